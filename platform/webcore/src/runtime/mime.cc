// The built-in extension table of type-by-extension.
#include "runtime/mime.h"

#include <strings.h>

#include <cstring>

namespace kxcore {

// Looks up the content type for the last extension of a path in a fixed table. The result points
// to a string literal, so the caller must not free it; a null path and a missing, empty or
// unlisted extension give nullptr.
const char* mimeTypeFor(const char* path) {
    static const struct {
        const char* ext;
        const char* type;
    } table[] = {
        {"html", "text/html"},        {"htm", "text/html"},          {"txt", "text/plain"},
        {"css", "text/css"},          {"js", "application/x-javascript"}, {"json", "application/json"},
        {"xml", "text/xml"},          {"gif", "image/gif"},          {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"png", "image/png"},          {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},      {"pdf", "application/pdf"},    {"zip", "application/zip"},
        {"gz", "application/x-gzip"}, {"jar", "application/java-archive"}, {"class", "application/octet-stream"},
    };
    if (!path) return nullptr;
    const char* slash = std::strrchr(path, '/');
    // Searching from the last slash keeps dots in directories out: "/a.d/file" has no extension,
    // while "x.tar.gz" gives "gz".
    const char* dot = std::strrchr(slash ? slash : path, '.');
    if (!dot || !dot[1]) return nullptr;
    for (const auto& e : table)
        if (strcasecmp(dot + 1, e.ext) == 0) return e.type;
    return nullptr;
}

}  // namespace kxcore
