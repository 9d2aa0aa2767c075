// Token walk over header values.
#include "HttpTokenizer.h"

#include "HttpChars.h"

using namespace httpchars;

HttpTokenizer::HttpTokenizer(HttpString value)
    : value_(value), nextValue_(nullptr), token_{nullptr, -1}, previous_{nullptr, -1} {
    seek(value_.ptr);
}

HttpTokenizer::HttpTokenizer(const HttpStringNode& values)
    : value_{values.ptr, values.len}, nextValue_(values.next), token_{nullptr, -1}, previous_{nullptr, -1} {
    seek(value_.ptr);
}

HttpString HttpTokenizer::getToken(HttpString rest) {
    if (!rest.ptr || rest.len <= 0) return HttpString{nullptr, -1};
    char* p = rest.ptr;
    char* const end = rest.ptr + rest.len;
    while (p < end && isSeparator[static_cast<unsigned char>(*p)] && *p != '"') ++p;
    if (p == end) return HttpString{nullptr, -1};
    if (*p == '"') {
        // Quoted: up to the next quote that is not escaped; a backslash and the
        // byte it escapes stay in the token. Unclosed: to the end of the value.
        char* start = ++p;
        while (p < end && *p != '"') p += (*p == '\\' && p + 1 < end) ? 2 : 1;
        if (p > end) p = end;
        return HttpString{start, static_cast<int>(p - start)};
    }
    char* start = p;
    while (p < end && !isSeparator[static_cast<unsigned char>(*p)]) ++p;
    return HttpString{start, static_cast<int>(p - start)};
}

void HttpTokenizer::seek(char* from) {
    for (;;) {
        if (value_.ptr && value_.len > 0) {
            char* end = value_.ptr + value_.len;
            if (from < end) {
                HttpString t = getToken(HttpString{from, static_cast<int>(end - from)});
                while (t.len == 0) {  // an empty quoted token is passed over
                    char* next = t.ptr + 1;
                    if (next >= end) break;
                    t = getToken(HttpString{next, static_cast<int>(end - next)});
                }
                if (t.len > 0) {
                    token_ = t;
                    return;
                }
            }
        }
        if (!nextValue_) {
            token_ = HttpString{nullptr, -1};
            return;
        }
        value_ = HttpString{nextValue_->ptr, nextValue_->len};
        nextValue_ = nextValue_->next;
        from = value_.ptr;
    }
}

const HttpString* HttpTokenizer::operator++() {
    if (token_.len < 0) return nullptr;
    seek(token_.ptr + token_.len + 1);
    return token_.len < 0 ? nullptr : &token_;
}

const HttpString* HttpTokenizer::operator++(int) {
    previous_ = token_;
    if (token_.len >= 0) seek(token_.ptr + token_.len + 1);
    return previous_.len < 0 ? nullptr : &previous_;
}

int HttpTokenizer::matches(HttpString text) const {
    if (token_.len < 0 || token_.len != text.len) return 0;
    for (int i = 0; i < text.len; ++i) {
        unsigned char c = static_cast<unsigned char>(token_.ptr[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        if (c != static_cast<unsigned char>(text.ptr[i])) return 0;
    }
    return 1;
}
