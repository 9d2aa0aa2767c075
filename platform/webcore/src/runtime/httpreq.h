// httpreq.h - parsing of a request line and its header block.
#ifndef KX_RUNTIME_HTTPREQ_H
#define KX_RUNTIME_HTTPREQ_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/records.h"

namespace kxcore {

// The header lines of a request, in order; the first kInline in place.
class HeaderViews {
public:
    HeaderViews() = default;
    HeaderViews(const HeaderViews&) = delete;
    HeaderViews& operator=(const HeaderViews&) = delete;
    void clear() {
        count_ = 0;
        more_.clear();
    }
    void add(std::string_view name, std::string_view value);
    size_t size() const { return count_; }
    // Contiguous: the inline ones, or all of them once they overflowed.
    const HeaderView* data() const { return count_ <= kInline ? inline_ : more_.data(); }
    const HeaderView& operator[](size_t i) const { return data()[i]; }
    const HeaderView* begin() const { return data(); }
    const HeaderView* end() const { return data() + count_; }

private:
    static constexpr size_t kInline = 32;
    HeaderView inline_[kInline];
    std::vector<HeaderView> more_;
    size_t count_ = 0;
};

// The parts of a request header. Every text points into the parsed buffer
// and stays valid while its bytes stay there.
struct ParsedRequest {
    std::string_view method;
    std::string_view path;      // %-encoded, without the query (decodedPath gives it decoded)
    std::string_view query;     // as sent
    std::string_view protocol;  // "HTTP/1.1", empty for HTTP/0.9
    std::string_view clf;       // the request line without CR LF
    int protv = 9;              // 9, 100, 101
    int methodNum = 7;
    HeaderViews headers;        // names lower case, in order
    long long contentLength = -1;
    bool chunked = false;
};

enum { kParseComplete = 0, kParseIncomplete = 1 };

// Parses data[0..len): kParseComplete with consumed set to the length of the
// request line and headers, kParseIncomplete when the header block has not
// ended yet, or the HTTP status of the fault (400). Header names are
// lower-cased in place, so a buffer parsed again gives the same result.
int parseRequest(char* data, size_t len, ParsedRequest& out, size_t& consumed);

// The request's path with its %XX escapes decoded.
std::string decodedPath(const ParsedRequest& pr);

// Method number for a method name (HEAD 0, GET 1, POST 2, ... other 7).
int methodNumber(std::string_view method);

}  // namespace kxcore

#endif
