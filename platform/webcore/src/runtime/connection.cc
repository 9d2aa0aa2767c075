// The request loop of one connection: read a header, run the stages, decide
// whether the connection stays open.
#include "runtime/connection.h"

#include <prerror.h>
#include <prnetdb.h>
#include <private/pprio.h>
#include <strings.h>

#include <cstring>
#include <string_view>

#include "runtime/fiberio.h"
#include "runtime/httpreq.h"
#include "runtime/records.h"
#include "runtime/response.h"
#include "runtime/scheduler.h"
#include "runtime/settings.h"
#include "runtime/stages.h"
#include "runtime/tlsglue.h"

namespace kxcore {

namespace {

PRIntervalTime ioTimeout() { return PR_SecondsToInterval(static_cast<PRUint32>(settings().ioTimeoutSec)); }
Deadline ioTimeoutNs() { return Deadline(settings().ioTimeoutSec) * 1000000000; }

// A fault found before any request record exists: status and close.
void sendPlainError(PRFileDesc* fd, int code) {
    std::string body = "<HTML><HEAD><TITLE>" + std::to_string(code) + " " + reasonPhrase(code) +
                       "</TITLE></HEAD>\n<BODY><H1>" + std::to_string(code) + " " + reasonPhrase(code) +
                       "</H1>\n</BODY></HTML>\n";
    std::string msg = "HTTP/1.1 " + std::to_string(code) + " " + reasonPhrase(code) +
                      "\r\nServer: " + INTsystem_version() +
                      "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
    INTnet_write(fd, msg.data(), static_cast<int>(msg.size()));
}

// After an answer to a request the core did not read to its end: stop
// sending and read what the client still sends for a moment, so that closing
// with unread input does not reset the connection before the answer arrives.
void lingerBeforeClose(PRFileDesc* fd) {
    PR_Shutdown(fd, PR_SHUTDOWN_SEND);
    char buf[16384];
    PRIntervalTime end = PR_IntervalNow() + PR_SecondsToInterval(2);
    for (int total = 0; total < (1 << 20) && static_cast<PRInt32>(end - PR_IntervalNow()) > 0;) {
        PRInt32 n = ioRecv(fd, buf, sizeof buf, 0, PR_MillisecondsToInterval(500));
        if (n <= 0) break;
        total += n;
    }
}

bool hasToken(const char* value, const char* token) {
    if (!value) return false;
    std::string_view v = value;
    size_t n = std::strlen(token), i = 0;
    while (i < v.size()) {
        size_t e = v.find(',', i);
        if (e == std::string_view::npos) e = v.size();
        size_t b = i;
        while (b < e && (v[b] == ' ' || v[b] == '\t')) ++b;
        size_t t = e;
        while (t > b && (v[t - 1] == ' ' || v[t - 1] == '\t')) --t;
        if (t - b == n && strncasecmp(v.data() + b, token, n) == 0) return true;
        i = e + 1;
    }
    return false;
}

enum SetUp { kSetUpFailed, kSetUpWait, kSetUpDone };

// Layers, session and (on TLS listeners) the handshake. The handshake runs
// without waiting: when it needs more from the client the connection goes
// back to its thread's epoll set, within the I/O time-out from its start.
SetUp setUp(Connection* c) {
    bool secure = c->ls && c->ls->conf.secure;
    if (!c->sn) {
        if (secure) {
            PRFileDesc* ssl = tlsServerSocket(c->ls->tlsModel, c->fd);
            if (!ssl) return kSetUpFailed;
            c->fd = ssl;
        }
        c->ra = pushReadAhead(c->fd, static_cast<size_t>(settings().maxHeaderSize));
        if (!c->ra) return kSetUpFailed;
        c->sn = newSession(c->fd, c->ip, c->ra);
        if (c->ls) {
            c->sn->core->secure = secure;
            c->sn->core->localPort = c->ls->conf.port;
        }
        if (secure) {
            c->partial = true;
            c->partialDeadline = turnNow() + ioTimeoutNs();
        }
    }
    if (secure) {
        if (!tlsHandshake(c->fd, PR_INTERVAL_NO_WAIT)) {
            PRErrorCode e = PR_GetError();
            bool more = e == PR_WOULD_BLOCK_ERROR || e == PR_IO_TIMEOUT_ERROR;
            if (more) noteNotReady(c->nativeFd, kWaitRead);
            return more && turnNow() < c->partialDeadline ? kSetUpWait : kSetUpFailed;
        }
        c->partial = false;
        c->sn->core->tlsVars = INTpblock_create(3);
        tlsFacts(c->fd, c->sn->client, c->sn->core->tlsVars);
    }
    c->ready = true;
    return kSetUpDone;
}

constexpr int kHeaderWait = -2;

// Reads what has arrived of a header without waiting. 0 with the parse, the
// status to answer (400, 413), kHeaderWait when the rest has not arrived yet
// (the connection goes back to its thread's epoll set with its bytes
// buffered, so a slow client holds no fiber), or -1 when the connection ended or the header took
// longer than the I/O time-out.
int readHeader(Connection* c, ParsedRequest& pr) {
    ReadAhead* ra = c->ra;
    for (;;) {
        if (ra->buffered() > 0) {
            size_t consumed = 0;
            int r = parseRequest(ra->buf + ra->pos, ra->buffered(), pr, consumed);
            if (r == kParseComplete) {
                ra->pos += consumed;
                if (ra->pos == ra->end) ra->pos = ra->end = 0;
                c->partial = false;
                return 0;
            }
            if (r != kParseIncomplete) return r;
            if (ra->pos == 0 && ra->end >= ra->cap) return 413;
        }
        if (c->partial && turnNow() >= c->partialDeadline) return -1;
        int n = fillReadAhead(c->fd, ra, PR_INTERVAL_NO_WAIT);
        // A plain socket that filled less than the room is empty now: its
        // next input comes with a new event.
        if (n > 0 && ra->end < ra->cap && !(c->ls && c->ls->conf.secure)) noteNotReady(c->nativeFd, kWaitRead);
        if (n > 0) continue;
        if (n == 0) return -1;
        PRErrorCode e = PR_GetError();
        if (e == PR_BUFFER_OVERFLOW_ERROR) return 413;
        if (e != PR_WOULD_BLOCK_ERROR && e != PR_IO_TIMEOUT_ERROR) return -1;
        noteNotReady(c->nativeFd, kWaitRead);
        if (ra->buffered() > 0 && !c->partial) {
            c->partial = true;
            // From the clock itself: a pipelined header is found here right
            // after the request before it, which may have held the thread.
            c->partialDeadline = monoNow() + ioTimeoutNs();
        }
        return kHeaderWait;
    }
}

// Reads and drops what is left of a request body the functions did not take.
bool discardBody(Connection* c, long long left) {
    if (left > 1 << 20) return false;  // too much to read for nothing
    char buf[16384];
    while (left > 0) {
        PRInt32 n = ioRecv(c->fd, buf, left < static_cast<long long>(sizeof buf) ? left : sizeof buf, 0,
                           ioTimeout());
        if (n <= 0) return false;
        left -= n;
    }
    return true;
}

// The parse's texts still point into the read-ahead buffer: nothing reads
// from the client before newRequest has copied them.
RequestLine toLine(const ParsedRequest& pr) {
    RequestLine l;
    l.method = pr.method;
    l.path = pr.path;
    l.decodePath = true;
    l.hasQuery = !pr.query.empty() || pr.clf.find('?') != std::string_view::npos;
    l.query = pr.query;
    l.protocol = pr.protocol.empty() ? std::string_view("HTTP/0.9") : pr.protocol;
    l.clf = pr.clf;
    l.protv = pr.protv;
    l.methodNum = pr.methodNum;
    l.headers = pr.headers.data();
    l.headerCount = pr.headers.size();
    return l;
}

// One request; true when the connection may carry another.
bool serveOne(Connection* c, ParsedRequest& pr) {
    long long bodyLength = pr.contentLength;
    bool chunked = pr.chunked;
    RequestLine line = toLine(pr);
    std::string_view host;
    for (const HeaderView& h : pr.headers)
        if (h.name == "host") {
            host = h.value;
            break;
        }
    Request* rq = newRequest(c->sn, line, selectVirtualServer(c->ls, host));
    KxCoreRequest* core = rq->core;
    const char* conn = INTpblock_findval("connection", rq->headers);
    if (rq->protv_num >= 101) core->clientKeepAlive = !hasToken(conn, "close");
    else if (rq->protv_num == 100) core->clientKeepAlive = hasToken(conn, "keep-alive");
    // After a chunked body the core cannot tell where the next request starts.
    core->forceClose = chunked;
    c->ra->delivered = 0;
    const char* expect = INTpblock_findval("expect", rq->headers);
    if (rq->protv_num >= 101 && expect && strcasecmp(expect, "100-continue") == 0 && (chunked || bodyLength > 0))
        sendContinue(c->sn);
    c->rq = rq;
    runStages(c->sn, rq);
    // Whatever the functions left held goes out (runStages sends it as
    // Service returns; an AddLog function may write too).
    flushHeld(c->fd);
    c->rq = nullptr;
    bool keep = responseAllowsKeepAlive(c->sn, rq) && !core->forceClose;
    if (keep && bodyLength > 0) {
        long long taken = static_cast<long long>(c->ra->delivered);
        keep = taken <= bodyLength && discardBody(c, bodyLength - taken);
    }
    freeRequest(rq);
    return keep && !isStopping();
}

}  // namespace

Connection* newConnection(PRFileDesc* accepted, Listener* ls) {
    auto* c = new Connection;
    c->fd = accepted;
    c->ls = ls;
    c->nativeFd = PR_FileDesc2NativeHandle(accepted);
    PRNetAddr addr;
    char ip[64] = "0.0.0.0";
    if (PR_GetPeerName(accepted, &addr) == PR_SUCCESS) {
        PR_NetAddrToString(&addr, ip, sizeof ip);
        if (std::strncmp(ip, "::ffff:", 7) == 0) std::memmove(ip, ip + 7, std::strlen(ip + 7) + 1);
    }
    c->ip = ip;
    PRSocketOptionData opt;
    opt.option = PR_SockOpt_NoDelay;
    opt.value.no_delay = PR_TRUE;
    PR_SetSocketOption(accepted, &opt);
    return c;
}

void closeConnection(Connection* c) {
    if (c->fd) PR_Close(c->fd);
    freeSession(c->sn);
    delete c;
}

VirtualServer* selectVirtualServer(Listener* ls, std::string_view host) {
    if (!ls) return nullptr;
    if (!host.empty()) {
        std::string_view h = host;
        size_t colon = h.rfind(':'), bracket = h.rfind(']');  // port after an IPv6 literal too
        if (colon != std::string_view::npos && (bracket == std::string_view::npos || bracket < colon))
            h = h.substr(0, colon);
        for (VirtualServer* vs : ls->servers)
            for (const auto& u : vs->urlhosts)
                if (u.size() == h.size() && strncasecmp(u.data(), h.data(), h.size()) == 0) return vs;
    }
    return ls->defaultVs;
}

bool serveConnection(Connection* c) {
    if (!c->ready) {
        SetUp st = setUp(c);
        if (st != kSetUpDone) return st == kSetUpWait;
    }
    for (;;) {
        ParsedRequest pr;
        int r = readHeader(c, pr);
        if (r == kHeaderWait) return true;
        if (r < 0) return false;
        if (r > 0) {
            sendPlainError(c->fd, r);
            lingerBeforeClose(c->fd);
            return false;
        }
        if (!serveOne(c, pr)) return false;
        if (c->ra->buffered() > 0) continue;  // a pipelined request is already here
        if (c->ls && c->ls->conf.secure && tlsPending(c->fd) > 0) continue;
        releaseIdleBuffer(c->ra);
        return true;
    }
}

}  // namespace kxcore
