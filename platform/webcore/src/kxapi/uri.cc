// URI %-escaping and unescaping.
#include "kxapi.h"

#include <cstring>

namespace {

bool needsEscape(unsigned char c) {
    if (c < 0x20 || c == ' ' || c >= 0x7f) return true;  // controls, blank, DEL, bytes from 0x80
    return std::strchr("%?#:+&*\"<>", c) != nullptr;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" {

char* INTutil_uri_escape(char* d, const char* s) {
    // Only the allocating form is offered: a caller's buffer has no size to check.
    if (d || !s) return nullptr;
    size_t len = std::strlen(s);
    if (len > (0x7fffffffu - 1) / 3) return nullptr;
    char* out = static_cast<char*>(INTsystem_malloc(static_cast<int>(len * 3 + 1)));
    if (!out) return nullptr;
    static const char hex[] = "0123456789ABCDEF";
    char* o = out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        if (needsEscape(*p)) {
            *o++ = '%';
            *o++ = hex[*p >> 4];
            *o++ = hex[*p & 0x0f];
        } else {
            *o++ = static_cast<char>(*p);
        }
    }
    *o = '\0';
    return out;
}

int INTutil_uri_unescape(char* s) {
    if (!s) return 0;
    int ok = 1;
    char* o = s;
    for (char* p = s; *p; ++p) {
        if (*p == '%') {
            int hi = hexValue(p[1]);
            int lo = hi < 0 ? -1 : hexValue(p[2]);
            if (lo >= 0) {
                char c = static_cast<char>(hi * 16 + lo);
                if (c == '\0') break;  // %00 ends the text
                *o++ = c;
                p += 2;
                continue;
            }
            ok = 0;  // a '%' without two hex digits stays as it is
        }
        *o++ = *p;
    }
    *o = '\0';
    return ok;
}

}  // extern "C"
