// The forwarded request: request line, Via, Proxy-jroute, cleaned headers,
// Host and client facts.
#include "ProxyRequest.h"

#include <cstdint>
#include <cstring>
#include <string>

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

// A piece of text of known length.
struct Piece {
    const char* text;
    size_t length;
};

Piece piece(const char* text) { return text ? Piece{text, std::strlen(text)} : Piece{"", 0}; }

char* heapText(const std::string& s) {
    char* copy = static_cast<char*>(INTsystem_malloc(static_cast<int>(s.size()) + 1));
    if (copy) std::memcpy(copy, s.c_str(), s.size() + 1);
    return copy;
}

}  // namespace

int decimalText(PRInt64 value, char* out) {
    int sign = 0;
    if (value < 0) {
        out[sign++] = '-';
        value = -value;
    }
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = 0; i < n; ++i) out[sign + i] = digits[n - 1 - i];
    out[sign + n] = '\0';
    return sign + n;
}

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
    clientHeaders_ = rq ? rq->headers : nullptr;
    scanHeaders();
    headRequest_ = rq && rq->method_num == KX_METHOD_HEAD;

    const char* uri = rq && rq->reqpb ? INTpblock_findval("uri", rq->reqpb) : nullptr;
    requestedId_ = extractDaemonId(config, uri, jroute_ ? jroute_->value : nullptr, nullptr);
    if (cookie_) {
        const DaemonId fromCookie = consumeRouteCookie(config, cookie_->value, cookieText_);
        if (requestedId_ == DaemonId::Invalid) requestedId_ = fromCookie;
    }
    setHost(sn, rq);
}

KxapiProxyRequest::~KxapiProxyRequest() {
    INTsystem_free(builtLine_);
    // A buffer still of its first size goes back to the thread's spares.
    if (buffer_ && capacity_ == kBufferSize + 1) {
        spareBuffers.give(buffer_);
        buffer_ = nullptr;
    }
}

bool KxapiProxyRequest::dropped(const char* name) const {
    return isCleanedHeader(name) || (!hopNames_.empty() && hopNames_.has(name));
}

void KxapiProxyRequest::scanHeaders() {
    const pblock* pb = clientHeaders_;
    if (pb && pb->ht && INTpblock_find("connection", const_cast<pblock*>(pb))) {
        for (int i = 0; i < pb->hsize; ++i)
            for (const pb_entry* e = pb->ht[i]; e; e = e->next)
                if (std::strcmp(e->param->name, "connection") == 0) hopNames_.add(e->param->value);
    }
    // The first of each that the cleaning leaves.
    auto first = [this](const char* name) -> const pb_param* {
        return dropped(name) ? nullptr : INTpblock_find(name, const_cast<pblock*>(clientHeaders_));
    };
    via_ = first("via");
    jroute_ = first("proxy-jroute");
    cookie_ = first("cookie");

    // The body's presence and length come from the client's own header, read
    // before any header is dropped: a Content-Length named by Connection
    // leaves the forwarded header without a length, and such a body must not
    // be left in the client's stream.
    const char* clientLength = pb ? INTpblock_findval("content-length", pb) : nullptr;
    const bool clientChunked = pb && INTpblock_findval("transfer-encoding", pb);
    hasContentLength_ = clientLength && !dropped("content-length");
    hasBody_ = hasContentLength_ || clientChunked || clientLength;
    bodyLength_ = parseContentLength(clientLength);
    // Repeated lines with the same value go out as one; differing values
    // make the length unusable (which one would the backend believe?).
    if (!clientLength || !pb->ht) return;
    int lengths = 0;
    for (int i = 0; i < pb->hsize; ++i)
        for (const pb_entry* e = pb->ht[i]; e; e = e->next)
            if (std::strcmp(e->param->name, "content-length") == 0 && e->param->value) {
                ++lengths;
                if (std::strcmp(e->param->value, clientLength) != 0) bodyLength_ = -1;
            }
    oneContentLength_ = lengths > 1;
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

PRStatus KxapiProxyRequest::refuse(const char* rule) {
    // Every backend would refuse the same way: one line is enough.
    if (!refusalLogged_) INTlog_error(LOG_FAILURE, "service-ferrow", sn_, rq_, "cannot forward the request: %s", rule);
    refusalLogged_ = true;
    return PR_FAILURE;
}

void KxapiProxyRequest::setHost(Session* sn, Request* rq) {
    const char* host = dropped("host") ? nullptr : INTpblock_findval("host", clientHeaders_);
    if (host && std::strchr(host, ':')) return;
    char* url = INThttp_uri2url_dynamic("", "", sn, rq);
    if (!url) return;
    const bool secure = std::strncmp(url, "https", 5) == 0;
    const char* authority = std::strchr(url, '/');
    if (authority) {
        while (*authority == '/') ++authority;
        if (*authority) {
            hostText_ = authority;
            if (!std::strchr(authority, ':')) hostText_ += secure ? ":443" : ":80";
            hostReplaced_ = true;
        }
    }
    INTsystem_free(url);
}

bool KxapiProxyRequest::append(const char* text, size_t n) {
    const long want = static_cast<long>(length_) + static_cast<long>(n) + 1;
    if (want > capacity_) {
        if (want > 0x7fffffffL) return false;
        long grown = static_cast<long>(capacity_) * 2;
        if (grown < want) grown = want;
        if (grown > 0x7fffffffL) grown = 0x7fffffffL;
        char* moved = static_cast<char*>(INTsystem_realloc(buffer_, static_cast<int>(grown)));
        if (!moved) return false;
        buffer_ = moved;
        capacity_ = static_cast<int>(grown);
    }
    std::memcpy(buffer_ + length_, text, n);
    length_ += static_cast<int>(n);
    buffer_[length_] = '\0';
    return true;
}

bool KxapiProxyRequest::appendLine(const char* name, const char* value) {
    if (!value) value = "";
    return append(name, std::strlen(name)) && append(": ", 2) && append(value, std::strlen(value)) &&
           append("\r\n", 2);
}

// Every line of the client's header in the block's walk order, less the ones
// this hop drops, the rewritten ones in their new form; then this hop's
// Host (when it replaces the client's) and the client facts.
bool KxapiProxyRequest::writeHeaders() {
    const pblock* pb = clientHeaders_;
    bool lengthWritten = false;
    for (int i = 0; pb && pb->ht && i < pb->hsize; ++i) {
        for (const pb_entry* e = pb->ht[i]; e; e = e->next) {
            const pb_param* pp = e->param;
            if (pp == via_ || pp == jroute_ || dropped(pp->name)) continue;
            if (pp == cookie_) {
                if (!cookieText_.empty() && !appendLine(pp->name, cookieText_.c_str())) return false;
                continue;
            }
            if (hostReplaced_ && std::strcmp(pp->name, "host") == 0) continue;
            if (oneContentLength_ && std::strcmp(pp->name, "content-length") == 0) {
                if (lengthWritten) continue;
                lengthWritten = true;
            }
            if (!appendLine(pp->name, pp->value)) return false;
        }
    }
    if (hostReplaced_ && !appendLine("host", hostText_.c_str())) return false;
    ProxyFact facts[kMaxProxyFacts];
    const int n = collectProxyFacts(sn_, rq_, facts);
    for (int i = 0; i < n; ++i) {
        const bool ok = facts[i].escaped ? appendLine(facts[i].header, escapeFact(facts[i].value).c_str())
                                         : appendLine(facts[i].header, facts[i].value);
        if (!ok) return false;
    }
    return true;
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
        capacity_ = kBufferSize + 1;
    }
    // The request line and the hop lines must fit the first size.
    const int size = kBufferSize;

    int len = static_cast<int>(std::strlen(requestLine_));
    if (len > size - 1) len = size - 1;
    std::memcpy(buffer_, requestLine_, static_cast<size_t>(len));
    buffer_[len] = '\0';

    bool keepAlive = false;
    if (version_ == 100) {
        if (!dropped("range") && INTpblock_findval("range", clientHeaders_))
            keepAlive = true;  // stays HTTP/1.0 and asks for keep-alive
        else if (len > 0 && buffer_[len - 1] == '0')
            buffer_[len - 1] = '1';
    } else if (version_ < 100) {
        static const char kProtocol[] = " HTTP/1.1";
        const int n = static_cast<int>(sizeof kProtocol - 1);
        if (len + n >= size - 1) return refuse("the request line with Via and Proxy-jroute is too long");
        std::memcpy(buffer_ + len, kProtocol, static_cast<size_t>(n));
        len += n;
    }

    // The lines this hop writes: [Connection,] Via and Proxy-jroute.
    const conf_global_vars_s* globals = INTconf_getglobals();
    char version[24];
    int v = decimalText(version_ / 100, version);
    version[v++] = '.';
    v += decimalText(version_ % 100, version + v);
    const Piece pieces[] = {
        {"\r\n", 2},
        keepAlive ? Piece{"Connection: keep-alive\r\n", 24} : Piece{"", 0},
        {"Via: ", 5},
        piece(via_ ? via_->value : nullptr),
        via_ ? Piece{", ", 2} : Piece{"", 0},
        {version, static_cast<size_t>(v)},
        {" ", 1},
        piece(globals ? globals->Vserver_hostname : nullptr),
        {"\r\nProxy-jroute: ", 16},
        piece(jroute_ ? jroute_->value : nullptr),
        {route, static_cast<size_t>(r)},
        {"\r\n", 2},
    };
    size_t n = 0;
    for (const Piece& part : pieces) n += part.length;
    if (static_cast<size_t>(len) + n >= static_cast<size_t>(size - 1))
        return refuse("the request line with Via and Proxy-jroute is too long");
    for (const Piece& part : pieces) {
        std::memcpy(buffer_ + len, part.text, part.length);
        len += static_cast<int>(part.length);
    }
    buffer_[len] = '\0';

    length_ = len;
    if (!writeHeaders()) return PR_FAILURE;
    return PR_SUCCESS;
}
