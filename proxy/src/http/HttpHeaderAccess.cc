// Lookup and copy helpers over a parsed header.
#include <cstring>

#include "HttpParser.h"

HttpHeader* HttpParser::getHeader(HttpString name) const {
    if (!name.ptr || name.len <= 0) return nullptr;
    int h = hashIndex(name.ptr, name.len);
    // The bucket chain runs from the newest field to the oldest: the last
    // match is the first occurrence.
    HttpHeader* first = nullptr;
    for (HttpHeader* f = buckets_[h]; f; f = f->bucketLink)
        if (f->name.len == name.len && std::memcmp(f->name.ptr, name.ptr, static_cast<size_t>(name.len)) == 0) first = f;
    return first;
}

int HttpParser::isProtocol(const char* name) const {
    HttpString protocol = getProtocol();
    if (!name || !protocol.ptr || protocol.len <= 0) return 0;
    int n = static_cast<int>(std::strlen(name));
    if (protocol.len < n || std::memcmp(protocol.ptr, name, static_cast<size_t>(n)) != 0) return 0;
    return protocol.len == n || protocol.ptr[n] == '/' ? 1 : 0;
}

char* HttpParser::dupString(HttpString s) {
    int len = s.ptr && s.len > 0 ? s.len : 0;
    char* copy = static_cast<char*>(INTsystem_malloc(len + 1));
    if (!copy) return nullptr;
    if (len) std::memcpy(copy, s.ptr, static_cast<size_t>(len));
    copy[len] = '\0';
    return copy;
}

void HttpParser::freeString(char* s) { INTsystem_free(s); }

namespace {

// Length of the values of a list joined with ",".
int joinedLength(const HttpStringNode* node) {
    int total = 0;
    for (const HttpStringNode* n = node; n; n = n->next) {
        if (n != node) ++total;
        total += n->ptr && n->len > 0 ? n->len : 0;
    }
    return total;
}

char* appendJoined(char* out, const HttpStringNode* node) {
    for (const HttpStringNode* n = node; n; n = n->next) {
        if (n != node) *out++ = ',';
        if (n->ptr && n->len > 0) {
            std::memcpy(out, n->ptr, static_cast<size_t>(n->len));
            out += n->len;
        }
    }
    return out;
}

}  // namespace

char* HttpParser::dupHeaderValue(HttpStringNode value) {
    const HttpStringNode* list = value.ptr || value.next ? &value : nullptr;
    char* copy = static_cast<char*>(INTsystem_malloc(joinedLength(list) + 1));
    if (!copy) return nullptr;
    *appendJoined(copy, list) = '\0';
    return copy;
}

char* HttpParser::dupHeader(HttpHeader header) {
    int nameLen = header.name.ptr && header.name.len > 0 ? header.name.len : 0;
    const HttpStringNode* list = header.value.ptr || header.value.next ? &header.value : nullptr;
    char* copy = static_cast<char*>(INTsystem_malloc(nameLen + 2 + joinedLength(list) + 1));
    if (!copy) return nullptr;
    char* out = copy;
    if (nameLen) {
        std::memcpy(out, header.name.ptr, static_cast<size_t>(nameLen));
        if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
        out += nameLen;
    }
    *out++ = ':';
    *out++ = ' ';
    *appendJoined(out, list) = '\0';
    return copy;
}
