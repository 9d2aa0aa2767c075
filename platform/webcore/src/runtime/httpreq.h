// httpreq.h - parsing of a request line and its header block.
#ifndef KX_RUNTIME_HTTPREQ_H
#define KX_RUNTIME_HTTPREQ_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kxcore {

struct ParsedRequest {
    std::string method;
    std::string path;      // decoded, without the query
    std::string query;     // as sent
    std::string protocol;  // "HTTP/1.1", empty for HTTP/0.9
    std::string clf;       // the request line without CR LF
    int protv = 9;         // 9, 100, 101
    int methodNum = 7;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower case, in order
    long long contentLength = -1;
    bool chunked = false;
};

enum { kParseComplete = 0, kParseIncomplete = 1 };

// Parses data[0..len): kParseComplete with consumed set to the length of the
// request line and headers, kParseIncomplete when the header block has not
// ended yet, or the HTTP status of the fault (400).
int parseRequest(const char* data, size_t len, ParsedRequest& out, size_t& consumed);

// Method number for a method name (HEAD 0, GET 1, POST 2, ... other 7).
int methodNumber(const std::string& method);

}  // namespace kxcore

#endif
