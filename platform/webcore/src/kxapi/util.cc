// Text utilities of the plug-in interface: booleans, tokens, formatting.
#include "kxapi.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

extern "C" {

int INTutil_getboolean(const char* v, int def) {
    if (!v) return def;
    for (const char* yes : {"yes", "true", "on", "1"})
        if (strcasecmp(v, yes) == 0) return 1;
    for (const char* no : {"no", "false", "off", "0"})
        if (strcasecmp(v, no) == 0) return 0;
    return def;
}

char* INTutil_strtok(char* s1, const char* s2, char** lasts) {
    if (!lasts) return nullptr;
    char* s = s1 ? s1 : *lasts;
    if (!s) return nullptr;
    const char* seps = s2 ? s2 : "";
    s += std::strspn(s, seps);
    if (!*s) {
        *lasts = s;
        return nullptr;
    }
    char* end = s + std::strcspn(s, seps);
    if (*end) {
        *end = '\0';
        *lasts = end + 1;
    } else {
        *lasts = end;
    }
    return s;
}

int INTutil_sprintf(char* s, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsprintf(s, fmt, ap);
    va_end(ap);
    return n;
}

int INTutil_snprintf(char* s, int n, const char* fmt, ...) {
    if (!s || n <= 0) return 0;
    va_list ap;
    va_start(ap, fmt);
    int r = std::vsnprintf(s, static_cast<size_t>(n), fmt, ap);
    va_end(ap);
    // The count of characters stored, never more than fits, so that callers
    // advancing a write position by the result stay inside the buffer.
    if (r < 0) {
        s[0] = '\0';
        return 0;
    }
    return r < n ? r : n - 1;
}

}  // extern "C"
