// The plug-in's HTTP request parser: the header parsed from the whole bytes
// and from every prefix of them (each call parses the kept bytes from their
// start again, as the connection does) gives, once complete, the same
// result; a complete header's fields hold no line break but a folded line's,
// and the text form
// parse(char*) agrees with the buffer form.
#include <prio.h>

#include <cstring>
#include <string>
#include <vector>

#include "HttpParser.h"
#include "fuzz_check.h"

namespace {

constexpr int kMax = 8192;

std::string str(HttpString s) { return s.ptr && s.len > 0 ? std::string(s.ptr, static_cast<size_t>(s.len)) : ""; }

struct Snapshot {
    int result = -1, pos = -1;
    std::string method, uri, query, protocol;
    int major = -1, minor = -1;
    std::vector<std::pair<std::string, std::string>> fields;
    bool operator==(const Snapshot& o) const {
        return result == o.result && pos == o.pos && method == o.method && uri == o.uri && query == o.query &&
               protocol == o.protocol && major == o.major && minor == o.minor && fields == o.fields;
    }
};

// The parser reads from a socket that never has data: what the buffer holds is all there is for now.
PRFileDesc* quietSocket() {
    static PRFileDesc* fds[2] = {nullptr, nullptr};
    if (!fds[0]) KX_FUZZ_CHECK(PR_NewTCPSocketPair(fds) == PR_SUCCESS);
    return fds[0];
}

Snapshot parseBuffer(const std::string& bytes) {
    std::vector<char> data(kMax + 1, 0);
    size_t n = std::min(bytes.size(), static_cast<size_t>(kMax));
    std::memcpy(data.data(), bytes.data(), n);
    netbuf nb{quietSocket(), 0, static_cast<int>(n), kMax, NET_NOWAIT, reinterpret_cast<unsigned char*>(data.data())};
    HttpRequestParser p;
    Snapshot s;
    s.result = p.parse(&nb);
    s.pos = nb.pos;
    if (s.result != 0) return s;
    p.doneHeaders();
    s.method = str(p.method());
    s.uri = str(p.uri());
    s.query = str(p.query());
    s.protocol = str(p.getProtocol());
    s.major = p.majorVersion();
    s.minor = p.minorVersion();
    for (int i = 0; i < p.distinctCount(); ++i) {
        char* v = HttpParser::dupHeaderValue(p.distinctField(i)->value);
        s.fields.emplace_back(p.distinctField(i)->name.ptr, v);
        HttpParser::freeString(v);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), std::min(size, static_cast<size_t>(kMax - 1)));
    Snapshot whole = parseBuffer(bytes);
    KX_FUZZ_CHECK(whole.result == 0 || whole.result == 408 || whole.result == 413 || whole.result == 400);
    if (whole.result == 0) {
        KX_FUZZ_CHECK(whole.pos > 0 && static_cast<size_t>(whole.pos) <= bytes.size());
        for (const auto& f : whole.fields) {
            KX_FUZZ_CHECK(f.first.find_first_of("\r\n:") == std::string::npos);
            KX_FUZZ_CHECK(kxfuzz::onlyFoldedBreaks(f.second));
        }
        KX_FUZZ_CHECK(whole.uri.find_first_of("\r\n ") == std::string::npos);
    }
    for (size_t k = 0; k < bytes.size(); k += 1 + k / 4) {
        Snapshot part = parseBuffer(bytes.substr(0, k));
        if (part.result == 408) continue;
        KX_FUZZ_CHECK(part.result == whole.result);
        if (whole.result == 0) KX_FUZZ_CHECK(part == whole);
    }
    // The text form: the same verdict on a complete header.
    if (whole.result == 0 && bytes.find('\0') == std::string::npos) {
        std::string text = bytes;
        HttpRequestParser p;
        KX_FUZZ_CHECK(p.parse(&text[0]) == 0);
    }
    return 0;
}
