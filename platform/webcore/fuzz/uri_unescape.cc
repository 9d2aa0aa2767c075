// URI unescaping against an independent decoder, and escaping then
// unescaping gives the text back.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_text.h"
#include "kxapi.h"

namespace {

// %XX decoded, a malformed '%' kept (result 0), %00 ends the text.
std::string reference(const std::string& s, int& ok) {
    std::string out;
    ok = 1;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && kxfuzz::hexValue(s[i + 1]) >= 0 && kxfuzz::hexValue(s[i + 2]) >= 0) {
            char c = static_cast<char>(kxfuzz::hexValue(s[i + 1]) * 16 + kxfuzz::hexValue(s[i + 2]));
            if (c == '\0') break;
            out += c;
            i += 2;
            continue;
        }
        if (s[i] == '%') ok = 0;
        out += s[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = std::string(reinterpret_cast<const char*>(data), size).c_str();
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    int ok = INTutil_uri_unescape(buf.data());
    int refOk = 0;
    std::string want = reference(text, refOk);
    KX_FUZZ_CHECK(std::string(buf.data()) == want);
    KX_FUZZ_CHECK(ok == refOk);
    char* esc = INTutil_uri_escape(nullptr, text.c_str());
    KX_FUZZ_CHECK(esc != nullptr);
    for (const char* p = esc; *p; ++p) KX_FUZZ_CHECK(*p > 0x20 && *p < 0x7f && *p != '?' && *p != '#');
    std::vector<char> back(esc, esc + std::strlen(esc) + 1);
    INTsystem_free(esc);
    KX_FUZZ_CHECK(INTutil_uri_unescape(back.data()) == 1);
    KX_FUZZ_CHECK(std::string(back.data()) == text);
    return 0;
}
