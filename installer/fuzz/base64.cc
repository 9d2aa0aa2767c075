// The installer's base64: decoding what the encoders made gives the bytes
// back, the folded (LDIF) form keeps its line limits, and the decoder agrees
// with an independent one that follows the documented rules (groups of four,
// '=' ending a group after one or two bytes, anything else refused).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "provision.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value(unsigned char c) {
    if (c == 0 || c >= 0x80) return -1;
    const char* p = std::strchr(kAlphabet, c);
    return p ? static_cast<int>(p - kAlphabet) : -1;
}

// -1, or the decoded bytes in out.
int reference(const std::string& text, std::string& out) {
    if (text.size() % 4 != 0) return -1;
    for (size_t i = 0; i < text.size(); i += 4) {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            int d = c == '=' ? 0 : value(c);
            if (d < 0) return -1;
            v = (v << 6) | static_cast<unsigned>(d);
        }
        out += static_cast<char>(v >> 16);
        if (text[i + 2] == '=') break;
        out += static_cast<char>(v >> 8);
        if (text[i + 3] == '=') break;
        out += static_cast<char>(v);
    }
    return static_cast<int>(out.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::Input in(data, size);
    int lineUsed = static_cast<int>(in.byte()) - 1;  // -1 (no folding) to 254
    std::string bytes = in.rest();
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    int len = static_cast<int>(bytes.size());

    std::vector<char> plain(4 * (bytes.size() / 3 + 1) + 1);
    int n = do_uuencode(raw, plain.data(), len);
    KX_FUZZ_CHECK(n == static_cast<int>(std::strlen(plain.data())) && n == (len + 2) / 3 * 4);
    std::vector<unsigned char> back(bytes.size() + 3);
    KX_FUZZ_CHECK(ldif_base64_decode(plain.data(), back.data()) == len);
    KX_FUZZ_CHECK(std::memcmp(back.data(), raw, bytes.size()) == 0);

    // Folded: lines of at most 77 characters, continuations begin with a blank.
    std::vector<char> folded(2 * plain.size() + 8);
    int m = ldif_base64_encode(raw, folded.data(), len, lineUsed);
    std::string f(folded.data(), static_cast<size_t>(m));
    std::string unfolded;
    size_t start = 0;
    for (bool first = true;; first = false) {
        size_t nl = f.find('\n', start);
        std::string seg = f.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (first) {
            KX_FUZZ_CHECK(seg.empty() || seg.size() + static_cast<size_t>(lineUsed < 0 ? 0 : lineUsed) <= 77 ||
                          lineUsed < 0);
            unfolded += seg;
        } else {
            KX_FUZZ_CHECK(lineUsed >= 0 && seg.size() >= 2 && seg.size() <= 77 && seg[0] == ' ');
            unfolded += seg.substr(1);
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    KX_FUZZ_CHECK(unfolded == plain.data());

    // The decoder on arbitrary text, against the reference.
    std::string text = bytes.c_str();
    std::string want;
    int wantN = reference(text, want);
    std::vector<unsigned char> out(text.size() + 3);
    int got = ldif_base64_decode(text.c_str(), out.data());
    KX_FUZZ_CHECK(got == wantN);
    if (got > 0) KX_FUZZ_CHECK(std::memcmp(out.data(), want.data(), static_cast<size_t>(got)) == 0);
    return 0;
}
