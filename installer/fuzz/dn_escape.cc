// DN escaping for the directory URL: every byte outside [-./0-9@A-Z_a-z]
// becomes %XX, the escaped text is appended to what the buffer held, stays
// within three bytes per input byte, and unescapes to the input.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "provision.h"

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = std::string(reinterpret_cast<const char*>(data), size).c_str();
    const std::string prefix = "ldap://host/";
    // Exactly the documented room: the text already there, 3 per byte, the NUL.
    std::vector<char> out(prefix.size() + 3 * text.size() + 1);
    std::memcpy(out.data(), prefix.c_str(), prefix.size() + 1);
    escape_ldap_uri(out.data(), text.c_str());
    std::string got = out.data();
    KX_FUZZ_CHECK(got.compare(0, prefix.size(), prefix) == 0);
    std::string back;
    for (size_t i = prefix.size(); i < got.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(got[i]);
        if (c == '%') {
            KX_FUZZ_CHECK(i + 2 < got.size() && hex(got[i + 1]) >= 0 && hex(got[i + 2]) >= 0);
            back += static_cast<char>(hex(got[i + 1]) * 16 + hex(got[i + 2]));
            i += 2;
            continue;
        }
        KX_FUZZ_CHECK(std::strchr("-./@_", c) != nullptr || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                      (c >= 'a' && c <= 'z'));
        back += static_cast<char>(c);
    }
    KX_FUZZ_CHECK(back == text);
    return 0;
}
