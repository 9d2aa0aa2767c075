// The request and response pump: one exchange on one backend connection, with
// non-blocking reads, blocking writes and one poll timeout. What the client
// sends is read straight into the ring written to the backend, and the
// response is written to the client from the connection's own buffers.
#include <prerror.h>
#include <prnetdb.h>
#include <prprf.h>

#include "PblockUtil.h"
#include "Proxy.h"
#include "ProxyHeaders.h"

namespace {

constexpr char kSource[] = "service-ferrow";
constexpr PRInt16 kReadable = PR_POLL_READ | PR_POLL_ERR | PR_POLL_HUP | PR_POLL_NVAL;

// Reads what is available from ep into its input ring, at most limit bytes
// (-1: no limit). Only "would block" and a time-out mean nothing was
// available; the end of the stream and every other error end that side.
// Returns the bytes read.
PRInt32 readEndPoint(EndPoint& ep, PRInt64 limit) {
    CircularBuffer& in = *ep.input;
    PRInt32 room = in.room();
    if (limit >= 0 && room > limit) room = static_cast<PRInt32>(limit);
    if (room <= 0) return 0;
    PR_SetError(PR_CONNECT_RESET_ERROR, 0);
    int n = INTnet_read(ep.fd, in.data + in.writeIndex, room, NET_NOWAIT);
    if (n > 0) {
        in.added(n);
        return n;
    }
    PRErrorCode err = PR_GetError();
    if (n < 0 && (err == PR_WOULD_BLOCK_ERROR || err == PR_IO_TIMEOUT_ERROR)) return 0;
    ep.canRead = 0;
    return 0;
}

// Writes the first contiguous piece of ep's output ring, at most limit bytes
// (-1: no limit). A failed write ends the writes to that side.
void writeEndPoint(EndPoint& ep, PRInt64 limit) {
    CircularBuffer& out = *ep.output;
    PRInt32 length = out.readable();
    if (limit >= 0 && length > limit) length = static_cast<PRInt32>(limit);
    if (length <= 0) return;
    int n = INTnet_write(ep.fd, out.data + out.readIndex, length);
    if (n < 0) {
        ep.canWrite = 0;
        return;
    }
    ep.bytesWritten += n;
    out.consumed(n);
}

// Whether a client that is not being read has gone away: a reset or an
// error ends it; bytes of a following request (left for the core) or a
// half-close mean it is still there and is no longer watched. Reads nothing.
bool clientReset(PRFileDesc* fd, bool& watch) {
    char byte;
    if (PR_Recv(fd, &byte, 1, PR_MSG_PEEK, PR_INTERVAL_NO_WAIT) >= 0) {
        watch = false;
        return false;
    }
    const PRErrorCode err = PR_GetError();
    if (err == PR_WOULD_BLOCK_ERROR || err == PR_IO_TIMEOUT_ERROR) {
        watch = false;  // readable with nothing to tell: stop asking
        return false;
    }
    return true;
}

// The backend's address as "host:port", for log lines.
void backendText(const DaemonChannel& channel, char* text, PRUint32 size) {
    char address[64];
    if (PR_NetAddrToString(&channel.address, address, sizeof address) != PR_SUCCESS) address[0] = '\0';
    PR_snprintf(text, size, "%s:%d", address, static_cast<int>(PR_ntohs(PR_NetAddrInetPort(&channel.address))));
}

}  // namespace

PRStatus KxapiProxy::process(DaemonChannel& channel) {
    EndPoint client;
    client.input = &channel.requestRing;
    client.output = &channel.responseRing;
    client.fd = sn_->csd;
    // The client is read only for this request's own body, so the bytes of a
    // following request stay with the core.
    PRInt64 bodyLeft = request_.hasBody() && request_.bodyLength() > 0 ? request_.bodyLength() : 0;
    if (bodyLeft == 0) client.canRead = 0;
    const PRIntervalTime pollTimeout = config_.pollTimeout();
    char backend[80];
    backendText(channel, backend, sizeof backend);

    if (channel.sendRequest(request_) != PR_SUCCESS) {
        INTlog_error(LOG_VERBOSE, kSource, sn_, rq_, "error sending request header");
        return PR_FAILURE;
    }
    // A client whose body ends before its length has gone away.
    auto readClient = [&]() {
        const PRInt32 n = readEndPoint(client, bodyLeft);
        if (n > 0) request_.markBodyBegun();
        bodyLeft -= n;
        if (bodyLeft <= 0) client.canRead = 0;
        else if (!client.canRead) clientGone_ = true;
    };
    if (client.canRead) readClient();

    bool headerPending = true;
    bool watchClient = true;  // a client not being read is watched for a reset
    bool bodyLogged = false;  // the line saying why the body broke is written
    while (!clientGone_) {
        PRPollDesc pds[2];
        int count = 0;
        PRPollDesc* backendPd = nullptr;
        PRPollDesc* clientPd = nullptr;
        PRInt16 flags = 0;
        if (channel.canRead && channel.responseRing.writable && !channel.responseRing.full()) flags |= PR_POLL_READ;
        if (channel.canWrite && channel.requestRing.count > 0) flags |= PR_POLL_WRITE;
        if (flags) {
            backendPd = &pds[count++];
            *backendPd = PRPollDesc{channel.fd, flags, 0};
        }
        flags = 0;
        if (client.canRead && channel.requestRing.writable && !channel.requestRing.full()) flags |= PR_POLL_READ;
        if (!headerPending && client.canWrite && client.output->count > 0) flags |= PR_POLL_WRITE;
        const bool waiting = backendPd || flags;  // something to move
        if (!client.canRead && watchClient) flags |= PR_POLL_READ;
        if (flags) {
            clientPd = &pds[count++];
            *clientPd = PRPollDesc{client.fd, flags, 0};
        }

        if (!waiting) break;
        if (channel.contentLength >= 0 && client.bytesWritten >= channel.contentLength) break;
        if (!channel.canRead && channel.responseRing.count == 0) break;
        if (!channel.canWrite && !client.canWrite) {
            channel.noReuse = 1;
            break;
        }

        if (PR_Poll(pds, count, pollTimeout) <= 0) {
            if (client.canRead) {
                channel.noReuse = 1;
                INTlog_error(LOG_FAILURE, kSource, sn_, rq_, "timed out waiting for request body");
                bodyLogged = true;
                break;
            }
            channel.failed = 1;
            channel.canRead = channel.canWrite = 0;
            if (channel.responseRing.count) channel.noReuse = 1;
            if (headerPending) {
                INTlog_error(LOG_FAILURE, kSource, sn_, rq_, "timed out waiting for response header");
                return PR_FAILURE;
            }
            INTlog_error(LOG_FAILURE, kSource, sn_, rq_, "timed out waiting for response body from %s", backend);
            bodyLogged = true;
            break;
        }

        // A side reported in error or hung up is read too: the read tells
        // what happened to it.
        if (backendPd && (backendPd->in_flags & PR_POLL_READ) && (backendPd->out_flags & kReadable))
            readEndPoint(channel, -1);
        if (clientPd && (clientPd->in_flags & PR_POLL_READ) && (clientPd->out_flags & kReadable)) {
            if (client.canRead) readClient();
            else if (clientReset(client.fd, watchClient)) clientGone_ = true;
        }
        if (clientGone_) break;
        if (channel.canWrite) writeEndPoint(channel, -1);

        if (headerPending) {
            removeAllEntries("content-type", rq_->srvhdrs);
            const char* reason = nullptr;
            int status = channel.parseResponse(rq_->srvhdrs, reason);
            if (status == 0) continue;
            if (status >= 500 && status <= 599)
                INTlog_error(LOG_VERBOSE, kSource, sn_, rq_, "remote server returned error code %d", status);
            if (status < 0) {
                INTlog_error(LOG_VERBOSE, kSource, sn_, rq_, "error communicating with remote server");
                status = 502;
                // The bytes received so far are the body: never sniffed as markup.
                INTpblock_nvinsert("content-type", "text/plain", rq_->srvhdrs);
                INTpblock_nvinsert("x-content-type-options", "nosniff", rq_->srvhdrs);
            }
            rewriteCookies(config_, channel.id, rq_->srvhdrs);
            client.output = channel.getResponseBuffer();
            INThttp_status(sn_, rq_, status, reason);
            if (INThttp_start_response(sn_, rq_) == -1) client.canWrite = 0;
            headerPending = false;
        }

        // Send what can be sent; the writes stop at the response's length. A
        // client that can no longer be written ends the exchange at once.
        for (;;) {
            channel.unchunk();
            if (client.canWrite)
                writeEndPoint(client, channel.contentLength >= 0 ? channel.contentLength - client.bytesWritten : -1);
            if (!client.canWrite) {
                clientGone_ = true;
                break;
            }
            if (channel.responseRing.count == 0 || client.output->count > 0 || channel.chunkState == 7 ||
                channel.chunkState == 8)
                break;
        }
    }

    if (channel.responseRing.count) channel.noReuse = 1;
    // A backend that answered before it had the whole request body would
    // read the next request as the rest of it.
    if (bodyLeft > 0 || channel.requestRing.count) channel.noReuse = 1;
    if (!headerPending) {
        // A body cut short (the backend closed, stalled or broke its framing
        // before the end, or the client stopped taking it) leaves the
        // connection unusable. A body the backend broke must not look
        // complete to the client: its connection is reset.
        // A close-delimited body ends when the backend closes: it breaks only
        // by a time-out.
        const bool delimited = channel.contentLength >= 0 || channel.chunked;
        const bool complete = channel.contentLength >= 0 ? client.bytesWritten == channel.contentLength
                                                         : channel.chunked && channel.chunkState == 7;
        if (!complete) channel.noReuse = 1;
        if (delimited ? !complete : bodyLogged) {
            if (!clientGone_) {
                answerBroken_ = true;
                if (channel.chunkState == 8)
                    INTlog_error(LOG_FAILURE, kSource, sn_, rq_, "invalid chunked framing in the response body from %s",
                                 backend);
                else if (!bodyLogged)
                    INTlog_error(LOG_FAILURE, kSource, sn_, rq_,
                                 "%s closed the connection before the end of the response body", backend);
            }
        }
        return PR_SUCCESS;
    }
    if (clientGone_) {
        // The client went away: nothing is charged to the backend.
        channel.noReuse = 1;
        return PR_FAILURE;
    }
    if (!client.canRead) {
        channel.canRead = channel.canWrite = 0;
        channel.failed = 1;
    }
    return PR_FAILURE;
}
