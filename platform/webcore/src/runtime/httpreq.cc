// Request line and headers: strict framing, lower-cased header names.
#include "runtime/httpreq.h"

#include <cctype>
#include <cstring>

#include "kxapi.h"

namespace kxcore {

namespace {

// Turns the raw bytes of a request head into a ParsedRequest. parseRequest cuts the buffer into
// lines, gives the first to parseRequestLine, which passes its target on to parseTarget, and the
// later ones to parseHeaderLine until an empty line ends the block. Nothing is kept between calls:
// out is reset at the start, so after kParseIncomplete the caller has to pass the whole head again
// with more data. A line that a helper refuses becomes status 400.
bool isTokenChar(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(const std::string& s) {
    if (s.empty()) return false;
    // strchr also matches the NUL that ends its list, so a zero byte has to be ruled out before
    // isTokenChar sees it.
    for (unsigned char c : s)
        if (!c || !isTokenChar(c)) return false;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits the request target into the decoded path and the query.
bool parseTarget(const std::string& target, ParsedRequest& out) {
    std::string t = target;
    if (t == "*") {
        out.path = "*";
        return true;
    }
    std::string lt = lower(t.substr(0, 8));
    if (lt.compare(0, 7, "http://") == 0 || lt.compare(0, 8, "https://") == 0) {
        size_t authority = t.find("://") + 3;
        size_t slash = t.find_first_of("/?", authority);
        t = slash == std::string::npos ? "/" : t.substr(slash);
        if (t[0] == '?') t = "/" + t;
    }
    if (t.empty() || t[0] != '/') return false;
    // The query is split off before unescaping, so a "%3F" stays part of the path instead of
    // starting a query.
    size_t q = t.find('?');
    std::string raw = q == std::string::npos ? t : t.substr(0, q);
    if (q != std::string::npos) out.query = t.substr(q + 1);
    // "%00" would cut the decoded path short of what the client asked for.
    for (size_t i = 0; i + 2 < raw.size(); ++i)
        if (raw[i] == '%' && raw[i + 1] == '0' && raw[i + 2] == '0') return false;
    std::vector<char> buf(raw.begin(), raw.end());
    buf.push_back('\0');
    INTutil_uri_unescape(buf.data());
    out.path = buf.data();
    return true;
}

bool parseRequestLine(const std::string& line, ParsedRequest& out) {
    // Stored ahead of the checks, so the line is there in out even when the request is refused.
    out.clf = line;
    size_t sp1 = line.find(' ');
    if (sp1 == std::string::npos) return false;
    out.method = line.substr(0, sp1);
    if (!isToken(out.method)) return false;
    // Only the first two spaces separate fields. A third, as in "GET /a b HTTP/1.1", lands in the
    // protocol text, which then fails the length check.
    size_t sp2 = line.find(' ', sp1 + 1);
    std::string target = line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    if (target.empty()) return false;
    for (unsigned char c : target)
        if (c <= 0x20 || c == 0x7f) return false;
    if (sp2 == std::string::npos) {
        if (out.method != "GET") return false;  // HTTP/0.9 knows GET only
        out.protv = 9;
    } else {
        out.protocol = line.substr(sp2 + 1);
        const std::string& p = out.protocol;
        // Takes "HTTP/1." and one digit: "HTTP/1.0" gives protv 100, while "HTTP/1.1" and
        // "HTTP/1.7" both give 101.
        if (p.size() != 8 || p.compare(0, 5, "HTTP/") != 0 || !std::isdigit(static_cast<unsigned char>(p[5])) ||
            p[6] != '.' || !std::isdigit(static_cast<unsigned char>(p[7])) || p[5] != '1')
            return false;
        out.protv = p[7] == '0' ? 100 : 101;
    }
    out.methodNum = methodNumber(out.method);
    return parseTarget(target, out);
}

// The line must not be empty; parseRequest deals with the empty one itself.
bool parseHeaderLine(const std::string& line, ParsedRequest& out) {
    if (line[0] == ' ' || line[0] == '\t') return false;  // obsolete line folding
    size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string name = line.substr(0, colon);
    // A blank before the colon, as in "Host : x", is no token character and refuses the line.
    if (!isToken(name)) return false;
    size_t b = colon + 1, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
    std::string value = line.substr(b, e - b);
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    name = lower(name);
    if (name == "content-length") {
        // Eighteen digits stay below the long long limit of about 9.2e18, so stoll cannot
        // overflow.
        if (value.empty() || value.size() > 18) return false;
        for (unsigned char c : value)
            if (!std::isdigit(c)) return false;
        long long v = std::stoll(value);
        // Repeated headers must agree: "5" and "05" both give 5 and pass, "5" and then "6" is
        // refused. -1 means none was seen yet.
        if (out.contentLength >= 0 && out.contentLength != v) return false;
        out.contentLength = v;
    } else if (name == "transfer-encoding") {
        // The last coding decides: "gzip, chunked" sets chunked, "chunked, gzip" is refused.
        std::string lv = lower(value);
        size_t comma = lv.rfind(',');
        std::string last = comma == std::string::npos ? lv : lv.substr(comma + 1);
        while (!last.empty() && (last[0] == ' ' || last[0] == '\t')) last.erase(0, 1);
        if (last != "chunked") return false;
        out.chunked = true;
    }
    out.headers.emplace_back(std::move(name), std::move(value));
    return true;
}

}  // namespace

int methodNumber(const std::string& m) {
    static const char* const names[] = {"HEAD", "GET", "POST", "PUT", "DELETE", "OPTIONS", "TRACE"};
    // The position in names is the number and case counts: "GET" gives 1, "get" gives
    // KX_METHOD_OTHER.
    for (int i = 0; i < 7; ++i)
        if (m == names[i]) return i;
    return KX_METHOD_OTHER;
}

int parseRequest(const char* data, size_t len, ParsedRequest& out, size_t& consumed) {
    size_t pos = 0;
    // Blank lines before a request line are skipped.
    while (pos < len && (data[pos] == '\r' || data[pos] == '\n')) ++pos;
    bool haveRequestLine = false;
    out = ParsedRequest();
    while (pos < len) {
        const void* nl = std::memchr(data + pos, '\n', len - pos);
        // consumed is left alone here; it is set only together with kParseComplete.
        if (!nl) return kParseIncomplete;
        size_t lineEnd = static_cast<const char*>(nl) - data;
        size_t e = lineEnd;
        if (e > pos && data[e - 1] == '\r') --e;
        std::string line(data + pos, e - pos);
        pos = lineEnd + 1;
        if (line.find('\0') != std::string::npos) return 400;
        if (!haveRequestLine) {
            if (!parseRequestLine(line, out)) return 400;
            haveRequestLine = true;
            if (out.protv == 9) {
                consumed = pos;
                return kParseComplete;
            }
            continue;
        }
        if (line.empty()) {
            // Checked at the end of the block because the two headers can come in either order.
            if (out.chunked && out.contentLength >= 0) return 400;
            consumed = pos;
            return kParseComplete;
        }
        if (!parseHeaderLine(line, out)) return 400;
    }
    return kParseIncomplete;
}

}  // namespace kxcore
