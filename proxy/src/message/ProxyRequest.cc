// The forwarded request: request line, Via, Proxy-jroute, cleaned headers,
// Host and client facts.
#include "ProxyRequest.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "PblockUtil.h"
#include "ProxyHeaders.h"

namespace {

// Size of the text buffer before the header dump (a terminator is added).
constexpr int kBufferSize = 8192;

// Bytes of a URI that make the built request line use its escaped form.
constexpr char kEscapeTriggers[] = "% ?#:+&*\"<>\r\n";

// Request-text buffers of kBufferSize + 1 bytes kept by each thread for its
// next requests: a scheduler thread runs several requests at once on its
// fibers, each with a buffer of its own, and never two fibers at the same
// instant, so the stack needs no lock. Buffers that grew are not kept.
class SpareBuffers {
public:
    ~SpareBuffers() {
        for (int i = 0; i < count_; ++i) INTsystem_free(items_[i]);
    }
    // A buffer of kBufferSize + 1 bytes, or null when none can be had.
    char* take() {
        if (count_ > 0) return items_[--count_];
        return static_cast<char*>(INTsystem_malloc(kBufferSize + 1));
    }
    // Keeps buffer for a later take(), or frees it when enough are kept.
    void give(char* buffer) {
        if (count_ < kKept)
            items_[count_++] = buffer;
        else
            INTsystem_free(buffer);
    }

private:
    static constexpr int kKept = 16;
    char* items_[kKept];
    int count_ = 0;
};

thread_local SpareBuffers spareBuffers;

char* heapText(const std::string& s) {
    char* copy = static_cast<char*>(INTsystem_malloc(static_cast<int>(s.size()) + 1));
    if (copy) std::memcpy(copy, s.c_str(), s.size() + 1);
    return copy;
}

}  // namespace

PRInt64 parseContentLength(const char* text) {
    if (!text) return -1;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return -1;
    PRInt64 v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int d = *p - '0';
        if (v > (INT64_MAX - d) / 10) return -1;  // does not fit: unusable
        v = v * 10 + d;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return *p == '\0' ? v : -1;
}

ProxyRequest::~ProxyRequest() { INTsystem_free(buffer_); }

KxapiProxyRequest::KxapiProxyRequest(const ProxyConfig& config, Session* sn, Request* rq) : sn_(sn), rq_(rq) {
    buildRequestLine(rq);

    headers_ = rq && rq->headers ? INTpblock_dup(rq->headers) : INTpblock_create(11);
    cleanRequestHeaders(headers_);
    via_ = INTpblock_remove("via", headers_);
    jroute_ = INTpblock_remove("proxy-jroute", headers_);

    // The body's presence and length come from the client's own header, read
    // before any header is removed: a Content-Length named by Connection
    // leaves the forwarded header without a length, and such a body must not
    // be left in the client's stream.
    const char* clientLength = rq && rq->headers ? INTpblock_findval("content-length", rq->headers) : nullptr;
    const bool clientChunked = rq && rq->headers && INTpblock_findval("transfer-encoding", rq->headers);
    hasContentLength_ = INTpblock_findval("content-length", headers_) != nullptr;
    hasBody_ = hasContentLength_ || clientChunked || clientLength;
    bodyLength_ = parseContentLength(clientLength);
    foldContentLength(rq);
    headRequest_ = rq && rq->method_num == KX_METHOD_HEAD;

    const char* uri = rq && rq->reqpb ? INTpblock_findval("uri", rq->reqpb) : nullptr;
    requestedId_ = extractDaemonId(config, uri, jroute_ ? jroute_->value : nullptr, headers_);

    setHost(sn, rq);
    encodeProxyHeaders(sn, rq, headers_);
}

KxapiProxyRequest::~KxapiProxyRequest() {
    if (headers_) INTpblock_free(headers_);
    if (via_) INTparam_free(via_);
    if (jroute_) INTparam_free(jroute_);
    INTsystem_free(builtLine_);
    // A buffer still of its first size goes back to the thread's spares.
    if (buffer_ && length_ <= kBufferSize) {
        spareBuffers.give(buffer_);
        buffer_ = nullptr;
    }
}

void KxapiProxyRequest::buildRequestLine(Request* rq) {
    version_ = 101;
    if (!rq || !rq->reqpb) return;
    if (const char* line = INTpblock_findval("clf-request", rq->reqpb)) {
        requestLine_ = line;
        version_ = rq->protv_num;
        return;
    }
    const char* method = INTpblock_findval("method", rq->reqpb);
    const char* uri = INTpblock_findval("uri", rq->reqpb);
    if (!method || !uri) return;

    char* escaped = std::strpbrk(uri, kEscapeTriggers) ? INTutil_uri_escape(nullptr, uri) : nullptr;
    const char* query = INTpblock_findval("query", rq->reqpb);
    // Built on the heap, so a long URI is never cut.
    std::string line = std::string(method) + " " + (escaped ? escaped : uri);
    if (query) line += std::string("?") + query;
    line += " HTTP/1.1";
    INTsystem_free(escaped);
    builtLine_ = heapText(line);
    requestLine_ = builtLine_;
}

void KxapiProxyRequest::foldContentLength(Request* rq) {
    if (!rq || !rq->headers) return;
    const std::vector<pb_param*> lengths = entriesNamed(rq->headers, "content-length");
    if (lengths.size() < 2) return;
    const std::string first = lengths[0]->value;
    for (const pb_param* pp : lengths)
        if (first != pp->value) bodyLength_ = -1;  // which one would the backend believe?
    if (bodyLength_ < 0 || entriesNamed(headers_, "content-length").size() < 2) return;
    removeAllEntries("content-length", headers_);
    INTpblock_nvinsert("content-length", first.c_str(), headers_);
}

PRStatus KxapiProxyRequest::refuse(const char* rule) {
    // Every backend would refuse the same way: one line is enough.
    if (!refusalLogged_) INTlog_error(LOG_FAILURE, "service-ferrow", sn_, rq_, "cannot forward the request: %s", rule);
    refusalLogged_ = true;
    return PR_FAILURE;
}

void KxapiProxyRequest::setHost(Session* sn, Request* rq) {
    const char* host = INTpblock_findval("host", headers_);
    if (host && std::strchr(host, ':')) return;
    char* url = INThttp_uri2url_dynamic("", "", sn, rq);
    if (!url) return;
    const bool secure = std::strncmp(url, "https", 5) == 0;
    const char* authority = std::strchr(url, '/');
    if (authority) {
        while (*authority == '/') ++authority;
        if (*authority) {
            std::string value(authority);
            if (!std::strchr(authority, ':')) value += secure ? ":443" : ":80";
            removeAllEntries("host", headers_);
            INTpblock_nvinsert("host", value.c_str(), headers_);
        }
    }
    INTsystem_free(url);
}

PRStatus KxapiProxyRequest::format(DaemonId id) {
    if (hasBody_ && (!hasContentLength_ || bodyLength_ < 0)) return refuse("a body without a usable Content-Length");
    if (!requestLine_ || !*requestLine_) return refuse("no request line");

    char route[1 + DaemonId::sizeEncoded + 1];
    int r = 0;
    if (jroute_) route[r++] = '.';
    r += id.encode(route + r, DaemonId::sizeEncoded);
    route[r] = '\0';

    if (!buffer_) {
        buffer_ = spareBuffers.take();
        if (!buffer_) return PR_FAILURE;
        bufferSize_ = kBufferSize;
    }
    const int size = bufferSize_;

    int len = static_cast<int>(std::strlen(requestLine_));
    if (len > size - 1) len = size - 1;
    std::memcpy(buffer_, requestLine_, static_cast<size_t>(len));
    buffer_[len] = '\0';

    bool keepAlive = false;
    if (version_ == 100) {
        if (INTpblock_findval("range", headers_))
            keepAlive = true;  // stays HTTP/1.0 and asks for keep-alive
        else if (len > 0 && buffer_[len - 1] == '0')
            buffer_[len - 1] = '1';
    } else if (version_ < 100) {
        int n = std::snprintf(buffer_ + len, static_cast<size_t>(size + 1 - len), " HTTP/1.1");
        if (n < 0 || len + n >= size - 1) return refuse("the request line with Via and Proxy-jroute is too long");
        len += n;
    }

    const char* via = via_ && via_->value ? via_->value : "";
    const char* chain = jroute_ && jroute_->value ? jroute_->value : "";
    const conf_global_vars_s* globals = INTconf_getglobals();
    const char* hostName = globals && globals->Vserver_hostname ? globals->Vserver_hostname : "";
    int n = std::snprintf(buffer_ + len, static_cast<size_t>(size + 1 - len),
                          keepAlive ? "\r\nConnection: keep-alive\r\nVia: %s%s%d.%d %s\r\nProxy-jroute: %s%s\r\n"
                                    : "\r\nVia: %s%s%d.%d %s\r\nProxy-jroute: %s%s\r\n",
                          via, via_ ? ", " : "", version_ / 100, version_ % 100, hostName, chain, route);
    if (n < 0 || len + n >= size - 1) return refuse("the request line with Via and Proxy-jroute is too long");
    len += n;

    char* grown = INThttp_dump822(headers_, buffer_, &len, size + 1);
    if (!grown) return PR_FAILURE;
    buffer_ = grown;
    length_ = len;
    return PR_SUCCESS;
}
