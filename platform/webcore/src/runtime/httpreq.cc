// Request line and headers: strict framing, lower-cased header names. The
// parse copies nothing: its parts point into the buffer it was given.
#include "runtime/httpreq.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "kxapi.h"

namespace kxcore {

void HeaderViews::add(std::string_view name, std::string_view value) {
    if (count_ < kInline) {
        inline_[count_++] = {name, value};
        return;
    }
    if (count_ == kInline) more_.assign(inline_, inline_ + kInline);
    more_.push_back({name, value});
    ++count_;
}

namespace {

// Turns the raw bytes of a request head into a ParsedRequest. parseRequest cuts the buffer into
// lines, gives the first to parseRequestLine, which passes its target on to parseTarget, and the
// later ones to parseHeaderLine until an empty line ends the block. Nothing is kept between calls:
// out is reset at the start, so after kParseIncomplete the caller has to pass the whole head again
// with more data. A line that a helper refuses becomes status 400.
bool isTokenChar(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!c || !isTokenChar(c)) return false;
    return true;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Splits the request target into the (still encoded) path and the query.
bool parseTarget(std::string_view t, ParsedRequest& out) {
    if (t == "*") {
        out.path = t;
        return true;
    }
    std::string_view raw;
    if (t.size() >= 7 && (equalsNoCase(t.substr(0, 7), "http://") || (t.size() >= 8 && equalsNoCase(t.substr(0, 8), "https://")))) {
        size_t authority = t.find("://") + 3;
        size_t slash = t.find_first_of("/?", authority);
        if (slash == std::string_view::npos) {
            t = "/";
        } else if (t[slash] == '?') {
            out.query = t.substr(slash + 1);
            raw = "/";
            t = {};
        } else {
            t = t.substr(slash);
        }
    }
    if (!t.empty()) {
        if (t[0] != '/') return false;
        size_t q = t.find('?');
        raw = t.substr(0, q);
        if (q != std::string_view::npos) out.query = t.substr(q + 1);
    }
    // "%00" would cut the decoded path short of what the client asked for.
    for (size_t i = 0; i + 2 < raw.size(); ++i)
        if (raw[i] == '%' && raw[i + 1] == '0' && raw[i + 2] == '0') return false;
    out.path = raw;
    return true;
}

bool parseRequestLine(std::string_view line, ParsedRequest& out) {
    out.clf = line;
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return false;
    out.method = line.substr(0, sp1);
    if (!isToken(out.method)) return false;
    size_t sp2 = line.find(' ', sp1 + 1);
    std::string_view target =
        line.substr(sp1 + 1, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - sp1 - 1);
    if (target.empty()) return false;
    for (unsigned char c : target)
        if (c <= 0x20 || c == 0x7f) return false;
    if (sp2 == std::string_view::npos) {
        if (out.method != "GET") return false;  // HTTP/0.9 knows GET only
        out.protv = 9;
    } else {
        out.protocol = line.substr(sp2 + 1);
        std::string_view p = out.protocol;
        if (p.size() != 8 || p.substr(0, 5) != "HTTP/" || !std::isdigit(static_cast<unsigned char>(p[5])) ||
            p[6] != '.' || !std::isdigit(static_cast<unsigned char>(p[7])) || p[5] != '1')
            return false;
        out.protv = p[7] == '0' ? 100 : 101;
    }
    out.methodNum = methodNumber(out.method);
    return parseTarget(target, out);
}

bool parseHeaderLine(char* line, size_t len, ParsedRequest& out) {
    if (line[0] == ' ' || line[0] == '\t') return false;  // obsolete line folding
    const void* c = std::memchr(line, ':', len);
    if (!c) return false;
    size_t colon = static_cast<size_t>(static_cast<const char*>(c) - line);
    std::string_view name(line, colon);
    if (!isToken(name)) return false;
    size_t b = colon + 1, e = len;
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
    std::string_view value(line + b, e - b);
    for (unsigned char ch : value)
        if ((ch < 0x20 && ch != '\t') || ch == 0x7f) return false;
    for (size_t i = 0; i < colon; ++i) line[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    if (name == "content-length") {
        if (value.empty() || value.size() > 18) return false;
        long long v = 0;
        for (unsigned char ch : value) {
            if (!std::isdigit(ch)) return false;
            v = v * 10 + (ch - '0');
        }
        if (out.contentLength >= 0 && out.contentLength != v) return false;
        out.contentLength = v;
    } else if (name == "transfer-encoding") {
        size_t comma = value.rfind(',');
        std::string_view last = comma == std::string_view::npos ? value : value.substr(comma + 1);
        while (!last.empty() && (last[0] == ' ' || last[0] == '\t')) last.remove_prefix(1);
        if (!equalsNoCase(last, "chunked")) return false;
        out.chunked = true;
    }
    out.headers.add(name, value);
    return true;
}

}  // namespace

int methodNumber(std::string_view m) {
    static const char* const names[] = {"HEAD", "GET", "POST", "PUT", "DELETE", "OPTIONS", "TRACE"};
    for (int i = 0; i < 7; ++i)
        if (m == names[i]) return i;
    return KX_METHOD_OTHER;
}

std::string decodedPath(const ParsedRequest& pr) {
    std::string p(pr.path);
    INTutil_uri_unescape(p.data());
    return p.c_str();
}

int parseRequest(char* data, size_t len, ParsedRequest& out, size_t& consumed) {
    size_t pos = 0;
    // Blank lines before a request line are skipped.
    while (pos < len && (data[pos] == '\r' || data[pos] == '\n')) ++pos;
    bool haveRequestLine = false;
    out.method = out.path = out.query = out.protocol = out.clf = {};
    out.protv = 9;
    out.methodNum = 7;
    out.headers.clear();
    out.contentLength = -1;
    out.chunked = false;
    while (pos < len) {
        const void* nl = std::memchr(data + pos, '\n', len - pos);
        if (!nl) return kParseIncomplete;
        size_t lineEnd = static_cast<size_t>(static_cast<const char*>(nl) - data);
        size_t e = lineEnd;
        if (e > pos && data[e - 1] == '\r') --e;
        char* line = data + pos;
        size_t lineLen = e - pos;
        pos = lineEnd + 1;
        if (std::memchr(line, '\0', lineLen)) return 400;
        if (!haveRequestLine) {
            if (!parseRequestLine(std::string_view(line, lineLen), out)) return 400;
            haveRequestLine = true;
            if (out.protv == 9) {
                consumed = pos;
                return kParseComplete;
            }
            continue;
        }
        if (lineLen == 0) {
            if (out.chunked && out.contentLength >= 0) return 400;
            consumed = pos;
            return kParseComplete;
        }
        if (!parseHeaderLine(line, lineLen, out)) return 400;
    }
    return kParseIncomplete;
}

}  // namespace kxcore
