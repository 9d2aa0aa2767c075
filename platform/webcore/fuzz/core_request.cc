// The core's request reader: the bytes whole, every prefix of them (as the
// connection reads them in pieces and parses its buffer again each time),
// and pipelined requests as consecutive calls on the rest.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "runtime/httpreq.h"

namespace {

bool sameHeaders(const kxcore::HeaderViews& a, const kxcore::HeaderViews& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
    return true;
}

bool same(const kxcore::ParsedRequest& a, const kxcore::ParsedRequest& b) {
    return a.method == b.method && a.path == b.path && a.query == b.query && a.protocol == b.protocol &&
           a.clf == b.clf && a.protv == b.protv && a.methodNum == b.methodNum && sameHeaders(a.headers, b.headers) &&
           a.contentLength == b.contentLength && a.chunked == b.chunked;
}

void checkShape(const kxcore::ParsedRequest& r) {
    KX_FUZZ_CHECK(r.protv == 9 || r.protv == 100 || r.protv == 101);
    KX_FUZZ_CHECK(decodedPath(r).find('\0') == std::string::npos);
    for (const auto& h : r.headers) {
        KX_FUZZ_CHECK(!h.name.empty());
        for (unsigned char c : h.name) KX_FUZZ_CHECK(c > 0x20 && c < 0x7f && c != ':' && !std::isupper(c));
        for (unsigned char c : h.value) KX_FUZZ_CHECK(c != '\r' && c != '\n' && c != '\0');
    }
    KX_FUZZ_CHECK(!(r.chunked && r.contentLength >= 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The parser lower-cases header names in place: it gets its own copy.
    std::vector<char> copy(data, data + size);
    char* text = copy.data();
    size_t pos = 0;
    for (int requests = 0; requests < 8 && pos <= size; ++requests) {
        size_t len = size - pos;
        kxcore::ParsedRequest whole;
        size_t consumed = 0;
        int r = kxcore::parseRequest(text + pos, len, whole, consumed);
        KX_FUZZ_CHECK(r == kxcore::kParseComplete || r == kxcore::kParseIncomplete || r == 400);
        if (r == kxcore::kParseComplete) {
            KX_FUZZ_CHECK(consumed > 0 && consumed <= len);
            checkShape(whole);
        }
        // A prefix is still incomplete, or gives what the whole gave.
        for (size_t k = 0; k < len; k += 1 + k / 8) {
            kxcore::ParsedRequest part;
            size_t c2 = 0;
            int r2 = kxcore::parseRequest(text + pos, k, part, c2);
            if (r2 == kxcore::kParseIncomplete) {
                KX_FUZZ_CHECK(r != kxcore::kParseComplete || k < consumed);
                continue;
            }
            KX_FUZZ_CHECK(r2 == r);
            if (r == kxcore::kParseComplete) KX_FUZZ_CHECK(c2 == consumed && same(part, whole));
        }
        if (r != kxcore::kParseComplete) break;
        pos += consumed;
    }
    return 0;
}
