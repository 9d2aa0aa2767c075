// The shared part of the HTTP parser: the parse loops, the header-field
// machine, completion and the key registry.
#include "HttpParser.h"

#include <cstring>

#include "HttpChars.h"

using namespace httpchars;

namespace {

inline bool sameName(const HttpString& a, const HttpString& b) {
    return a.len == b.len && std::memcmp(a.ptr, b.ptr, static_cast<size_t>(a.len)) == 0;
}

}  // namespace

HttpParser::HttpParser()
    : fields_(new HttpHeader[maxFields]()),
      buckets_(new HttpHeader*[bucketCount]()),
      keyBuckets_(new HttpHeaderKeyNode*[bucketCount]()),
      distinctFields_(new HttpHeader*[maxFields]()),
      distinctKeys_(new HttpHeaderKey*[maxFields]()) {}

HttpParser::~HttpParser() {
    for (int i = 0; i < bucketCount; ++i) {
        HttpHeaderKeyNode* node = keyBuckets_[i];
        while (node) {
            HttpHeaderKeyNode* next = node->next;
            INTsystem_free(node->name);
            delete node;
            node = next;
        }
    }
    delete[] distinctKeys_;
    delete[] distinctFields_;
    delete[] keyBuckets_;
    delete[] buckets_;
    delete[] fields_;
}

void HttpParser::reset() {
    // Every bucket entry points at a stored field or at the field being read.
    for (int i = 0; i <= fieldCount_ && i < maxFields; ++i) buckets_[fields_[i].hashIndex] = nullptr;
    fieldCount_ = 0;
    distinctCount_ = 0;
    phase_ = kPhaseStartLine;
    line_ = HttpString{nullptr, 0};
    current_ = nullptr;
    tooManyFields_ = 0;
}

int HttpParser::finish(int stopReason) {
    if (phase_ == kPhaseComplete) {
        doneHeaders();
        return 0;
    }
    // A full field table is "too large" only once a further field line began;
    // a header of exactly 128 lines that is still arriving is just incomplete.
    if (tooManyFields_) return 413;
    if (phase_ == kPhaseError) return 400;
    return stopReason;
}

int HttpParser::parse(netbuf* buf) {
    unsigned char* data = buf->inbuf;
    if (buf->pos > 0) {
        int left = buf->cursize - buf->pos;
        if (left < 0) left = 0;
        std::memmove(data, data + buf->pos, static_cast<size_t>(left));
        buf->cursize = left;
        buf->pos = 0;
    }

    // One byte stays free for the NUL after the data.
    const int capacity = buf->maxsize - 1;
    if (capacity < 0) return 413;
    int end = buf->cursize;
    bool setAside = false;
    unsigned char aside = 0;
    if (end > capacity) {
        aside = data[capacity];
        setAside = true;
        end = capacity;
    }
    data[end] = 0;

    reset();

    char* const start = reinterpret_cast<char*>(data);
    char* p = start;
    int stop = 408;
    while (phase_ != kPhaseComplete && phase_ != kPhaseError) {
        if (*p == '\0') {
            if (p != start + end) {
                stop = 400;  // a NUL inside the data
                break;
            }
            if (end >= capacity) {
                stop = 413;  // no room left for more of the header
                break;
            }
            int n = buf->sd ? INTnet_read(buf->sd, data + end, capacity - end, buf->rdtimeout) : -1;
            if (n <= 0) {
                stop = 408;  // end of stream, or nothing available now
                break;
            }
            end += n;
            data[end] = 0;
            continue;
        }
        p = phase_ == kPhaseStartLine ? parseStartline(p) : parseHeaders(p);
    }

    buf->pos = static_cast<int>(p - start);
    if (setAside) {
        data[capacity] = aside;
        end = capacity + 1;
    }
    buf->cursize = end;
    return finish(stop);
}

int HttpParser::parse(char* text) {
    reset();
    char* p = text;
    while (phase_ != kPhaseComplete && phase_ != kPhaseError && *p != '\0') p = phase_ == kPhaseStartLine ? parseStartline(p) : parseHeaders(p);
    return finish(400);
}

char* HttpParser::parseHeaders(char* p) {
    for (;;) {
        unsigned char c;
        switch (phase_) {
        case kPhaseAfterCr:  // after CR: a CR not followed by LF would end a line for some
                 // readers and not for others, so it makes the header malformed
            c = static_cast<unsigned char>(*p);
            if (c == '\0') return p;
            if (c != '\n') {
                phase_ = kPhaseError;
                return p;
            }
            ++p;
            phase_ = kPhaseLineStart;
            break;

        case kPhaseLineStart:  // line start
            c = static_cast<unsigned char>(*p);
            if (c == '\0') return p;
            if (c == '\r') {
                ++p;
                phase_ = kPhaseAfterEmptyCr;
            } else if (c == '\n') {
                ++p;
                phase_ = kPhaseComplete;
                return p;
            } else if (c == ' ' || c == '\t') {
                if (fieldCount_ == 0) {
                    phase_ = kPhaseError;
                    return p;
                }
                // Continuation: the last field's value runs on to this line's end.
                --fieldCount_;
                current_ = &fields_[fieldCount_];
                phase_ = kPhaseValue;
            } else {
                if (fieldCount_ == maxFields) {
                    tooManyFields_ = 1;
                    phase_ = kPhaseError;
                    return p;
                }
                current_ = &fields_[fieldCount_];
                current_->name = HttpString{p, 0};
                current_->value = HttpStringNode{nullptr, 0, nullptr};
                phase_ = kPhaseName;
            }
            break;

        case kPhaseName: {  // name, lower-cased in place
            unsigned char lower;
            while ((lower = toLowerExceptCrLfColon[static_cast<unsigned char>(*p)]) != 0) *p++ = static_cast<char>(lower);
            c = static_cast<unsigned char>(*p);
            if (c == '\0') return p;
            if (c != ':') {  // CR or LF: a line without ':'
                phase_ = kPhaseError;
                return p;
            }
            int len = static_cast<int>(p - current_->name.ptr);
            if (len == 0) {
                phase_ = kPhaseError;
                return p;
            }
            current_->name.len = len;
            int h = hashIndex(current_->name.ptr, len);
            current_->hashIndex = h;
            current_->bucketLink = buckets_[h];
            buckets_[h] = current_;
            ++p;
            phase_ = kPhaseBeforeValue;
            break;
        }

        case kPhaseBeforeValue:  // blanks before the value
            while (*p == ' ' || *p == '\t') ++p;
            if (*p == '\0') return p;
            current_->value.ptr = p;
            phase_ = kPhaseValue;
            break;

        case kPhaseValue:  // value
            while (!isCrLfQuoteNul[static_cast<unsigned char>(*p)]) ++p;
            c = static_cast<unsigned char>(*p);
            if (c == '\0') return p;
            if (c == '"') {
                ++p;
                phase_ = kPhaseQuoted;
                break;
            }
            current_->value.len = static_cast<int>(p - current_->value.ptr);
            ++fieldCount_;
            ++p;
            phase_ = c == '\n' ? kPhaseLineStart : kPhaseAfterCr;
            break;

        case kPhaseQuoted:  // quoted text; a line break cannot hide inside quotes
            while ((c = static_cast<unsigned char>(*p)) != '\0' && c != '"' && c != '\\' && c != '\r' && c != '\n') ++p;
            if (c == '\0') return p;
            if (c == '\r' || c == '\n') {
                phase_ = kPhaseError;
                return p;
            }
            ++p;
            phase_ = c == '"' ? kPhaseValue : kPhaseEscaped;
            break;

        case kPhaseEscaped:  // escaped byte (a line break is never escaped)
            c = static_cast<unsigned char>(*p);
            if (c == '\0') return p;
            if (c == '\r' || c == '\n') {
                phase_ = kPhaseError;
                return p;
            }
            ++p;
            phase_ = kPhaseQuoted;
            break;

        case kPhaseAfterEmptyCr:  // after an empty line's CR
            if (*p == '\0') return p;
            if (*p != '\n') {
                phase_ = kPhaseError;
                return p;
            }
            ++p;
            phase_ = kPhaseComplete;
            return p;

        default:
            return p;
        }
    }
}

void HttpParser::doneHeaders() {
    if (line_.ptr) line_.ptr[line_.len] = '\0';
    if (distinctCount_ > 0 || fieldCount_ == 0) return;
    for (int i = 0; i < fieldCount_; ++i) {
        HttpHeader* f = &fields_[i];
        f->name.ptr[f->name.len] = '\0';
        f->value.ptr[f->value.len] = '\0';
        HttpHeader* earlier = f->bucketLink;
        while (earlier && !sameName(earlier->name, f->name)) earlier = earlier->bucketLink;
        if (earlier) {
            earlier->value.next = &f->value;
            continue;
        }
        distinctFields_[distinctCount_] = f;
        HttpHeaderKeyNode* node = findKeyNode(f->name);
        distinctKeys_[distinctCount_] = node ? node->key : nullptr;
        if (node) *node->slot = f;
        ++distinctCount_;
    }
}

HttpHeaderKeyNode* HttpParser::findKeyNode(HttpString name) const {
    if (!name.ptr || name.len <= 0) return nullptr;
    for (HttpHeaderKeyNode* n = keyBuckets_[hashIndex(name.ptr, name.len)]; n; n = n->next)
        if (n->length == name.len && std::memcmp(n->name, name.ptr, static_cast<size_t>(name.len)) == 0) return n;
    return nullptr;
}

HttpHeaderKeyNode* HttpParser::getHeaderKeyNode(HttpString name) {
    if (!name.ptr || name.len <= 0) return nullptr;
    if (HttpHeaderKeyNode* found = findKeyNode(name)) return found;
    HttpHeaderKeyNode* node = new HttpHeaderKeyNode{dupString(name), name.len, nullptr, nullptr, nullptr, nullptr};
    node->slot = &node->shortcut;
    int h = hashIndex(name.ptr, name.len);
    node->next = keyBuckets_[h];
    keyBuckets_[h] = node;
    return node;
}

void HttpParser::setHeaderKey(HttpString name, HttpHeaderKey* key) {
    if (HttpHeaderKeyNode* node = getHeaderKeyNode(name)) node->key = key;
}

void HttpParser::setHeaderShortcut(HttpString name, HttpHeader** slot) {
    if (HttpHeaderKeyNode* node = getHeaderKeyNode(name)) node->slot = slot ? slot : &node->shortcut;
}
