// Response status, header block and the core's own pages.
#include "runtime/response.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxapi/arena.h"
#include "runtime/fiberio.h"
#include "runtime/readahead.h"
#include "runtime/scheduler.h"
#include "runtime/settings.h"
#include "runtime/timefmt.h"

namespace kxcore {

namespace {

// Builds response headers, sends them with or without a body, and decides whether the connection
// can carry another request. INThttp_status records the status; startResponse then does its work
// once per request, settling keep-alive, measuring and writing the header, and noting a baseline
// of sent bytes. After the body, responseAllowsKeepAlive compares what was sent beyond that
// baseline with the declared length. sendErrorPage takes the same path with a small HTML page, and
// INThttp_uri2url_dynamic separately builds absolute URLs.
std::string htmlEscape(const char* s) {
    std::string out;
    for (; *s; ++s) {
        switch (*s) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += *s;
        }
    }
    return out;
}

void removeAll(const char* name, pblock* pb) {
    while (pb_param* pp = INTpblock_fr(name, pb, 1)) INTparam_free(pp);
}

// Gives -1 when the header is missing, empty or holds anything but digits, so "-5" and "12 " both
// count as undeclared. startResponse then closes the connection after a body. A number too large
// for long long becomes its maximum.
long long declaredLength(pblock* srvhdrs) {
    const char* v = INTpblock_findval("content-length", srvhdrs);
    if (!v || !*v) return -1;
    for (const char* p = v; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
    return std::strtoll(v, nullptr, 10);
}

// The Host header comes from the client and ends up in a URL, so only letters, digits and ".-_:[]"
// pass. "[::1]:8080" is accepted; "a/b" is not, and the configured name is used instead.
bool hostIsPlain(const char* h) {
    if (!h || !*h) return false;
    for (const char* p = h; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && !std::strchr(".-_:[]", *p)) return false;
    return true;
}

}  // namespace

// Returns string literals, so the pointer can be stored in the request without a copy.
const char* reasonPhrase(int code) {
    switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 303: return "See Other";
    case 304: return "Use Local Copy";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested range not satisfiable";
    case 417: return "Expectation Failed";
    case 500: return "Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown reason";
    }
}

int sendErrorPage(Session* sn, Request* rq) {
    KxCoreRequest* c = rq->core;
    if (!c->statusSet) INThttp_status(sn, rq, 500, nullptr);
    std::string body;
    if (rq->method_num != KX_METHOD_HEAD) {
        std::string title = std::to_string(c->status) + " " + htmlEscape(c->reason);
        body = "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD>\n<BODY><H1>" + title + "</H1>\n";
        if (const char* desc = INTpblock_findval("kx-errordesc", rq->vars))
            body += "<P>" + htmlEscape(desc) + "</P>\n";
        body += "</BODY></HTML>\n";
    }
    // Entries set earlier describe some other body. A leftover content-length would contradict the
    // size of this page and spoil the keep-alive count.
    removeAll("content-type", rq->srvhdrs);
    removeAll("content-length", rq->srvhdrs);
    removeAll("transfer-encoding", rq->srvhdrs);
    INTpblock_nvinsert("content-type", "text/html", rq->srvhdrs);
    INTpblock_nvinsert("content-length", std::to_string(body.size()).c_str(), rq->srvhdrs);
    return startResponse(sn, rq, body.data(), body.size());
}

// Bypasses startResponse, so the request does not count as started and its real response can still
// follow.
bool sendContinue(Session* sn) {
    static const char msg[] = "HTTP/1.1 100 Continue\r\n\r\n";
    return INTnet_write(sn->csd, msg, sizeof msg - 1) == static_cast<int>(sizeof msg - 1);
}

bool responseAllowsKeepAlive(Session* sn, Request* rq) {
    KxCoreRequest* c = rq->core;
    if (!c->started || !c->keepAlive || c->forceClose || c->startResult == -1) return false;
    ReadAhead* ra = sn->core->ra;
    // The body must match its declared length exactly, or the client would misread where the next
    // response begins. With a baseline of 180 and a declared length of 50, ra->sent has to be 230.
    // Without the layer nothing is counted, so only a response with no body or a length of 0
    // qualifies.
    long long sent = ra ? static_cast<long long>(ra->sent) - c->sentBaseline : 0;
    if (c->noBody) return sent == 0;
    return sent == c->declaredLength;
}

namespace {

// Counts the bytes of a response header, or writes them when out is set.
struct HeadSink {
    char* out = nullptr;
    size_t n = 0;
    void put(const char* s, size_t len) {
        if (out) std::memcpy(out + n, s, len);
        // Advances in both modes, so a first pass of putHead yields the size that the second pass
        // fills. The sink does no bounds check; both passes must see the same input.
        n += len;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
};

// Status line, Date and Server unless set, the response headers in block
// order (as INThttp_dump822 writes them), the connection line, the blank line.
void putHead(HeadSink& h, Request* rq, const char* date, bool server) {
    KxCoreRequest* c = rq->core;
    char status[16];
    int sl = std::snprintf(status, sizeof status, "%d", c->status);
    h.put("HTTP/1.1 ", 9);
    h.put(status, static_cast<size_t>(sl));
    h.put(" ", 1);
    h.put(c->reason);
    h.put("\r\n", 2);
    if (date) {
        h.put("Date: ", 6);
        h.put(date);
        h.put("\r\n", 2);
    }
    if (server) {
        h.put("Server: ", 8);
        h.put(INTsystem_version());
        h.put("\r\n", 2);
    }
    const pblock* pb = rq->srvhdrs;
    for (int i = 0; pb && pb->ht && i < pb->hsize; ++i)
        for (const pb_entry* e = pb->ht[i]; e; e = e->next) {
            h.put(e->param->name);
            h.put(": ", 2);
            h.put(e->param->value ? e->param->value : "");
            h.put("\r\n", 2);
        }
    // HTTP/1.1 connections persist by default, so only closing has to be announced, whereas an
    // HTTP/1.0 client must be told that the connection stays open.
    if (!c->keepAlive) h.put("Connection: close\r\n");
    else if (rq->protv_num == 100) h.put("Connection: keep-alive\r\n");
    h.put("\r\n", 2);
}

}  // namespace

// Later calls return the first result and send nothing. 0 means that a body may follow, -2 that
// the header is out and no body belongs to it, and -1 that the write failed.
int startResponse(Session* sn, Request* rq, const char* body, size_t bodyLen) {
    if (!sn || !rq || !rq->core) return -1;
    KxCoreRequest* c = rq->core;
    if (c->started) return c->startResult;
    c->started = true;
    if (!*c->reason) c->reason = reasonPhrase(c->status);
    c->noBody = rq->method_num == KX_METHOD_HEAD || c->status < 200 || c->status == 204 || c->status == 304;
    c->declaredLength = declaredLength(rq->srvhdrs);
    ReadAhead* ra = sn->core ? sn->core->ra : nullptr;
    // The header is built in the request's arena (a local string when it
    // does not fit): it must outlive a write that waits on the fiber.
    const char* head = nullptr;
    size_t headLen = 0;
    std::string bigHead;
    if (rq->protv_num < 100) {
        // HTTP/0.9: body only; the end of the connection ends it.
        c->keepAlive = false;
    } else {
        // The client must be able to find the end of the response: either there is no body or its
        // length is declared. Otherwise closing the connection marks the end.
        c->keepAlive =
            c->clientKeepAlive && !c->forceClose && !isStopping() && (c->noBody || c->declaredLength >= 0);
        // putHead writes the Connection line from keepAlive; entries left in the block could
        // contradict it.
        removeAll("connection", rq->srvhdrs);
        removeAll("keep-alive", rq->srvhdrs);
        // Date and Server are settled once for both passes, since a change in between would make
        // the header longer or shorter than measured.
        const char* date = INTpblock_findval("date", rq->srvhdrs) ? nullptr : httpDateNowText();
        bool server = !INTpblock_findval("server", rq->srvhdrs);
        HeadSink count;
        putHead(count, rq, date, server);
        HeadSink fill;
        fill.out = static_cast<char*>(arenaAlloc(c->arena, count.n));
        if (!fill.out) {
            bigHead.resize(count.n);
            fill.out = bigHead.data();
        }
        putHead(fill, rq, date, server);
        head = fill.out;
        headLen = fill.n;
    }
    if (c->noBody) bodyLen = 0;
    // On a fiber, a header without body bytes waits for the first body write
    // to share its system call (or for a wait, a read, or the end of
    // Service). A failed send shows as that write's error, and the
    // connection is not kept: the count of sent bytes falls short.
    if (ra && body == nullptr && !c->noBody && headLen > 0 && onFiber() && plainStack(sn->csd)) {
        ra->held.append(head, headLen);
        // Held bytes join the sent count when they go out, so the baseline includes them already.
        // With nothing sent before and a header of 180 bytes, it is 180; a 50-byte body then ends
        // at 230.
        c->sentBaseline = static_cast<long long>(ra->sent + ra->held.size());
        c->startResult = 0;
        return 0;
    }
    // Header and body leave in one gathered write. For HTTP/0.9 the header vector is empty and
    // INTnet_writev steps over it.
    PRIOVec iov[2] = {{const_cast<char*>(head), static_cast<int>(headLen)},
                      {const_cast<char*>(body), static_cast<int>(bodyLen)}};
    if ((headLen > 0 || bodyLen > 0) && INTnet_writev(sn->csd, iov, 2) < 0) {
        c->keepAlive = false;
        c->startResult = -1;
        return -1;
    }
    // Baseline for counting the body: what the layer sent before the body.
    c->sentBaseline = ra ? static_cast<long long>(ra->sent) - static_cast<long long>(bodyLen) : 0;
    c->startResult = c->noBody ? -2 : 0;
    return c->startResult;
}

}  // namespace kxcore

using namespace kxcore;

extern "C" {

// Only records the status; nothing is sent, and a call after the header was built no longer
// changes it. A given reason is copied before editing, so the caller's string stays untouched.
KX_EXPORT void INThttp_status(Session*, Request* rq, int code, const char* reason) {
    if (!rq || !rq->core) return;
    KxCoreRequest* c = rq->core;
    c->status = code;
    c->statusSet = true;
    if (!reason) {
        c->reason = reasonPhrase(code);
        return;
    }
    // The reason goes into the status line: no line breaks.
    char* text = c->reasonText.set(c->arena, reason, std::strlen(reason));
    for (char* ch = text; *ch; ++ch)
        if (*ch == '\r' || *ch == '\n') *ch = ' ';
    c->reason = text;
}

KX_EXPORT int INThttp_start_response(Session* sn, Request* rq) { return startResponse(sn, rq, nullptr, 0); }

// Returns a string from INTsystem_strdup that the caller has to release. Without a session the
// scheme is http.
KX_EXPORT char* INThttp_uri2url_dynamic(const char* prefix, const char* suffix, Session* sn, Request* rq) {
    bool secure = sn && sn->core && sn->core->secure;
    std::string url = secure ? "https://" : "http://";
    const char* host = rq ? INTpblock_findval("host", rq->headers) : nullptr;
    if (hostIsPlain(host)) {
        std::string h = host;
        const char* dflt = secure ? ":443" : ":80";
        size_t dl = std::strlen(dflt);
        if (h.size() > dl && h.compare(h.size() - dl, dl, dflt) == 0) h.resize(h.size() - dl);
        url += h;
    } else {
        // With no usable Host header, the name is the virtual server's first URL host or else the
        // global host name, and the local port is added unless it is the scheme's default.
        VirtualServer* vs = rq && rq->core ? rq->core->vs : nullptr;
        if (vs && !vs->urlhosts.empty()) url += vs->urlhosts.front();
        else url += INTconf_getglobals()->Vserver_hostname;
        int port = sn && sn->core ? sn->core->localPort : 0;
        if (port > 0 && port != (secure ? 443 : 80)) url += ":" + std::to_string(port);
    }
    if (prefix) url += prefix;
    if (suffix) url += suffix;
    return INTsystem_strdup(url.c_str());
}

}  // extern "C"
