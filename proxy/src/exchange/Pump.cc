// The request and response pump: one exchange on one backend connection, with
// non-blocking reads, blocking writes and one poll timeout. What the client
// sends is read straight into the ring written to the backend, and the
// response is written to the client from the connection's own buffers.
#include <prerror.h>
#include <prnetdb.h>
#include <prprf.h>

#include "PblockUtil.h"
#include "Proxy.h"
#include "ProxyConfig.h"
#include "ProxyHeaders.h"
#include "ProxyRequest.h"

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

// One exchange on one backend connection, step by step: the poll set, the
// reads, the header take-over once the backend's header is complete, and the
// drain of the response towards the client. The reuse verdict is left to the
// connection (settleReuse) at the end.
class PumpRun {
public:
    PumpRun(DaemonChannel& channel, ProxyRequest& request, const ProxyConfig& config, Session* sn, Request* rq)
        : channel_(channel), request_(request), config_(config), sn_(sn), rq_(rq) {
        client_.input = &channel.requestRing;
        client_.output = &channel.responseRing;
        client_.fd = sn->csd;
        // The client is read only for this request's own body, so the bytes
        // of a following request stay with the core.
        bodyLeft_ = request.hasBody() && request.bodyLength() > 0 ? request.bodyLength() : 0;
        if (bodyLeft_ == 0) client_.canRead = 0;
    }

    // The exchange: PR_SUCCESS once a response began for the client.
    PRStatus run();

    bool clientGone = false;    // the client went away
    bool answerBroken = false;  // the body broke after the header went out

private:
    // The sockets to wait for and their interests (pointers into pds: the
    // set is filled in place, never copied).
    struct PollSet {
        PollSet() = default;
        PollSet(const PollSet&) = delete;
        PollSet& operator=(const PollSet&) = delete;
        PRPollDesc pds[2];
        int count = 0;
        PRPollDesc* backend = nullptr;
        PRPollDesc* client = nullptr;
        bool moving = false;  // some bytes can still move (a watch alone is not enough)
    };
    void pollSet(PollSet& set);
    // Whether the exchange is over before the next poll.
    bool over(const PollSet& set);
    // A poll that timed out: true to finish the exchange, false when it ends
    // with PR_FAILURE at once (the header never came).
    bool timedOut();
    // Reads the sockets the poll reported, then writes the request ring to
    // the backend.
    void transfer(const PollSet& set);
    void readClient();
    // Once the backend's header is complete, hands status and headers to the
    // core; false while it is still incomplete.
    bool takeOverHeader();
    // De-chunks and sends what can be sent; the writes stop at the response's
    // length. A client that can no longer be written ends the exchange.
    void drain();
    // The backend's "host:port" for a log line, made on the first use.
    const char* backend();
    // Settles the connection's verdict, writes why a body broke, and gives
    // the result.
    PRStatus finish();

    DaemonChannel& channel_;
    ProxyRequest& request_;
    const ProxyConfig& config_;
    Session* sn_;
    Request* rq_;
    EndPoint client_;
    PRInt64 bodyLeft_ = 0;
    char backend_[80] = "";
    bool headerPending_ = true;
    bool watchClient_ = true;  // a client not being read is watched for a reset
    bool bodyLogged_ = false;  // the line saying why the body broke is written
};

PRStatus PumpRun::run() {
    if (channel_.sendRequest(request_) != PR_SUCCESS) {
        INTlog_error(LOG_VERBOSE, kSource, sn_, rq_, "error sending request header");
        return PR_FAILURE;
    }
    if (client_.canRead) readClient();
    while (!clientGone) {
        PollSet set;
        pollSet(set);
        if (over(set)) break;
        if (PR_Poll(set.pds, set.count, config_.pollTimeout()) <= 0) {
            if (timedOut()) break;
            return PR_FAILURE;
        }
        transfer(set);
        if (clientGone) break;
        if (headerPending_ && !takeOverHeader()) continue;
        drain();
    }
    return finish();
}

void PumpRun::pollSet(PollSet& set) {
    PRInt16 flags = 0;
    if (channel_.canRead && channel_.responseRing.writable && !channel_.responseRing.full()) flags |= PR_POLL_READ;
    if (channel_.canWrite && channel_.requestRing.count > 0) flags |= PR_POLL_WRITE;
    if (flags) {
        set.backend = &set.pds[set.count++];
        *set.backend = PRPollDesc{channel_.fd, flags, 0};
    }
    flags = 0;
    if (client_.canRead && channel_.requestRing.writable && !channel_.requestRing.full()) flags |= PR_POLL_READ;
    if (!headerPending_ && client_.canWrite && client_.output->count > 0) flags |= PR_POLL_WRITE;
    set.moving = set.backend || flags;
    if (!client_.canRead && watchClient_) flags |= PR_POLL_READ;
    if (flags) {
        set.client = &set.pds[set.count++];
        *set.client = PRPollDesc{client_.fd, flags, 0};
    }
}

bool PumpRun::over(const PollSet& set) {
    if (!set.moving) return true;
    if (channel_.contentLength >= 0 && client_.bytesWritten >= channel_.contentLength) return true;
    if (!channel_.canRead && channel_.responseRing.count == 0) return true;
    if (!channel_.canWrite && !client_.canWrite) {
        channel_.forbidReuse();
        return true;
    }
    return false;
}

bool PumpRun::timedOut() {
    if (client_.canRead) {
        channel_.forbidReuse();
        INTlog_error(LOG_FAILURE, kSource, sn_, rq_, "timed out waiting for request body");
        bodyLogged_ = true;
        return true;
    }
    channel_.fail();
    if (channel_.responseRing.count) channel_.forbidReuse();
    if (headerPending_) {
        INTlog_error(LOG_FAILURE, kSource, sn_, rq_, "timed out waiting for response header");
        return false;
    }
    INTlog_error(LOG_FAILURE, kSource, sn_, rq_, "timed out waiting for response body from %s", backend());
    bodyLogged_ = true;
    return true;
}

void PumpRun::readClient() {
    // A client whose body ends before its length has gone away.
    const PRInt32 n = readEndPoint(client_, bodyLeft_);
    if (n > 0) request_.markBodyBegun();
    bodyLeft_ -= n;
    if (bodyLeft_ <= 0) client_.canRead = 0;
    else if (!client_.canRead) clientGone = true;
}

void PumpRun::transfer(const PollSet& set) {
    // A side reported in error or hung up is read too: the read tells what
    // happened to it.
    if (set.backend && (set.backend->in_flags & PR_POLL_READ) && (set.backend->out_flags & kReadable))
        readEndPoint(channel_, -1);
    if (set.client && (set.client->in_flags & PR_POLL_READ) && (set.client->out_flags & kReadable)) {
        if (client_.canRead) readClient();
        else if (clientReset(client_.fd, watchClient_)) clientGone = true;
    }
    if (clientGone) return;
    if (channel_.canWrite) writeEndPoint(channel_, -1);
}

bool PumpRun::takeOverHeader() {
    removeAllEntries("content-type", rq_->srvhdrs);
    const char* reason = nullptr;
    int status = channel_.parseResponse(rq_->srvhdrs, reason);
    if (status == 0) return false;
    if (status >= 500 && status <= 599)
        INTlog_error(LOG_VERBOSE, kSource, sn_, rq_, "remote server returned error code %d", status);
    if (status < 0) {
        INTlog_error(LOG_VERBOSE, kSource, sn_, rq_, "error communicating with remote server");
        status = 502;
        // The bytes received so far are the body: never sniffed as markup.
        INTpblock_nvinsert("content-type", "text/plain", rq_->srvhdrs);
        INTpblock_nvinsert("x-content-type-options", "nosniff", rq_->srvhdrs);
    }
    rewriteCookies(config_, channel_.id, rq_->srvhdrs);
    client_.output = channel_.getResponseBuffer();
    INThttp_status(sn_, rq_, status, reason);
    if (INThttp_start_response(sn_, rq_) == -1) client_.canWrite = 0;
    headerPending_ = false;
    return true;
}

void PumpRun::drain() {
    for (;;) {
        channel_.unchunk();
        if (client_.canWrite)
            writeEndPoint(client_, channel_.contentLength >= 0 ? channel_.contentLength - client_.bytesWritten : -1);
        if (!client_.canWrite) {
            clientGone = true;
            return;
        }
        if (channel_.responseRing.count == 0 || client_.output->count > 0 || channel_.chunkState == kChunkComplete ||
            channel_.chunkState == kChunkBroken)
            return;
    }
}

const char* PumpRun::backend() {
    if (!backend_[0]) backendText(channel_, backend_, sizeof backend_);
    return backend_;
}

PRStatus PumpRun::finish() {
    ExchangeEnd end;
    end.headerSent = !headerPending_;
    end.written = client_.bytesWritten;
    end.requestLeft = bodyLeft_ > 0;
    end.clientGone = clientGone;
    end.clientReadable = client_.canRead != 0;
    channel_.settleReuse(end);
    if (headerPending_) return PR_FAILURE;
    // A body the backend broke must not look complete to the client: its
    // connection is reset. A close-delimited body ends when the backend
    // closes, so it breaks only by a time-out.
    const bool delimited = channel_.contentLength >= 0 || channel_.chunked;
    const bool broken = delimited ? !channel_.bodyComplete(client_.bytesWritten) : bodyLogged_;
    if (broken && !clientGone) {
        answerBroken = true;
        if (channel_.chunkState == kChunkBroken)
            INTlog_error(LOG_FAILURE, kSource, sn_, rq_, "invalid chunked framing in the response body from %s",
                         backend());
        else if (!bodyLogged_)
            INTlog_error(LOG_FAILURE, kSource, sn_, rq_, "%s closed the connection before the end of the response body",
                         backend());
    }
    return PR_SUCCESS;
}

}  // namespace

PRStatus KxapiProxy::process(DaemonChannel& channel) {
    PumpRun run(channel, request_, config_, sn_, rq_);
    const PRStatus status = run.run();
    clientGone_ = run.clientGone;
    answerBroken_ = run.answerBroken;
    return status;
}
