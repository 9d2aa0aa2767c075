// Response header and de-chunking: the backend's header is parsed in place in
// the response ring, the fields for the client are copied, and a chunked body
// is exposed chunk by chunk through the chunk view without copying.
#include <cstdint>
#include <cstring>

#include "DaemonChannel.h"
#include "HttpTokenizer.h"
#include "ProxyHeaders.h"

namespace {

bool sameName(const HttpString& name, const HttpString& constant) {
    return name.len == constant.len && std::memcmp(name.ptr, constant.ptr, static_cast<size_t>(name.len)) == 0;
}

// Reads a status text like a content length: 500 for one without digits
// (the text names no status at all), else the number, at most 1000000.
int readStatus(const HttpString& status) {
    char digits[16];
    int n = status.ptr && status.len > 0 ? status.len : 0;
    if (n >= static_cast<int>(sizeof digits)) n = sizeof digits - 1;
    if (n) std::memcpy(digits, status.ptr, static_cast<size_t>(n));
    digits[n] = '\0';
    const char* p = digits;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return 500;
    PRInt64 v = readContentLength(digits);
    return v < 0 || v > 1000000 ? 1000000 : static_cast<int>(v);
}

// An interim answer: consumed, and the final one is parsed after it.
bool isInterim(int status) { return status >= 100 && status <= 199 && status != 101; }

// A final status the front can relay: 100-599, never a protocol switch
// (the front relays no upgraded connection).
bool isRelayable(int status) { return status >= 100 && status <= 599 && status != 101; }

// The length a Content-Length field gives: every line must hold one valid
// non-negative number, and repeated lines the same one; -1 otherwise.
PRInt64 fieldLength(const HttpHeader& field) {
    PRInt64 length = -1;
    for (const HttpStringNode* v = &field.value; v; v = v->next) {
        const PRInt64 n = parseContentLength(v->ptr ? v->ptr : "");
        if (n < 0 || (length >= 0 && n != length)) return -1;
        length = n;
    }
    return length;
}

}  // namespace

constexpr HexDigits::HexDigits() : value() {
    for (int i = 0; i < 256; ++i) value[i] = notHex;
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 6; ++i) {
        value['a' + i] = static_cast<unsigned char>(10 + i);
        value['A' + i] = static_cast<unsigned char>(10 + i);
    }
}

// Built by the compiler: nothing to set up before concurrent use.
constexpr HexDigits fromHex;

PRInt64 readContentLength(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    PRInt64 v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int d = *p - '0';
        if (v > (INT64_MAX - d) / 10) return -1;
        v = v * 10 + d;
    }
    return v;
}

int DaemonChannel::parseResponse(pblock* headers, const char*& reason) {
    reason = nullptr;
    int status = 0;
    for (;;) {
        if (responseRing.count == 0) return 0;
        // The header lies contiguously from the read index: nothing of the
        // ring is consumed before the header is complete.
        netbuf nb{fd, responseRing.readIndex, responseRing.readIndex + responseRing.count, responseRing.size,
                  NET_NOWAIT, reinterpret_cast<unsigned char*>(responseRing.data)};
        int r = parser.parse(&nb);
        if (r != 0) {
            // The parser moved the header to the start of the buffer and may
            // have read more itself: the ring takes over its data.
            responseRing.readIndex = 0;
            responseRing.count = nb.cursize;
            responseRing.writeIndex = nb.cursize % responseRing.size;
            if (r == 408) return 0;
            fail();
            return -1;
        }
        responseRing.readIndex = nb.pos % responseRing.size;
        responseRing.writeIndex = nb.cursize == nb.maxsize ? 0 : nb.cursize;
        responseRing.count = nb.cursize - nb.pos;
        if (responseRing.count == 0) responseRing.clear();
        status = readStatus(parser.status());
        if (!isInterim(status)) break;
    }

    persistent = 100 * parser.majorVersion() + parser.minorVersion() >= 101 ? 1 : 0;
    // The framing is checked before anything is copied, so an unusable
    // header leaves none of its fields in the client's headers.
    if (!isRelayable(status) || checkFraming() != 0) {
        persistent = 0;
        fail();
        return -1;
    }
    copyHeaders(headers, status);
    chunkState = chunked ? kChunkStart : kChunkNone;

    HttpString phrase = parser.reason();
    if (phrase.ptr && phrase.len > 0) {
        phrase.ptr[phrase.len] = '\0';
        reason = phrase.ptr;
    }

    if (headRequest || (status >= 100 && status <= 199) || status == 204 || status == 304)
        contentLength = 0;
    else if (contentLength == -1 && !chunked)
        persistent = 0;  // the body ends when the backend closes

    if (status < 200 || status == 400 || status == 408 || status == 413) persistent = 0;
    if (status >= 500) {
        // Counted as a failure of the backend, but the body is relayed whole
        // (reading goes on); the request body is no longer needed.
        persistent = 0;
        failed = 1;
        canWrite = 0;
    }
    return status;
}

int DaemonChannel::checkFraming() {
    const HttpHeader* length = nullptr;
    for (int i = 0; i < parser.distinctCount(); ++i) {
        const HttpHeader* field = parser.distinctField(i);
        if (sameName(field->name, sTransferEncoding)) {
            chunked = 1;
        } else if (sameName(field->name, sContentLength)) {
            length = field;
        } else if (sameName(field->name, sConnection)) {
            HttpTokenizer tokens(field->value);
            for (const HttpString* t = &tokens.token(); t && t->len >= 0; t = ++tokens) {
                if (tokens.matches(sClose)) persistent = 0;
                else if (tokens.matches(sKeepAlive)) persistent = 1;
            }
        }
    }
    if (!length) return 0;
    const PRInt64 n = fieldLength(*length);
    if (n < 0) return -1;
    if (chunked) {
        // The chunked framing wins; a backend that sent both cannot be
        // trusted with the next exchange on this connection.
        forbidReuse();
        return 0;
    }
    contentLength = n;
    return 0;
}

// The backend's Connection header and the fields it names are hop-by-hop:
// they are not copied, and what the client's headers already held under
// those names goes too.
void DaemonChannel::copyHeaders(pblock* headers, int status) {
    if (!headers) return;
    HopNames hopNames;
    if (const HttpHeader* connection = parser.getHeader(sConnection))
        for (const HttpStringNode* v = &connection->value; v; v = v->next) hopNames.add(v->ptr);
    for (int i = 0; i < parser.distinctCount(); ++i) {
        HttpHeader* field = parser.distinctField(i);
        const HttpString& name = field->name;
        if (sameName(name, sTransferEncoding) || sameName(name, sServer) || sameName(name, sConnection)) continue;
        if (!hopNames.empty() && hopNames.has(name.ptr)) continue;
        if (sameName(name, sSetCookie)) {
            for (HttpStringNode* v = &field->value; v; v = v->next)
                INTpblock_nvinsert(name.ptr, v->ptr ? v->ptr : "", headers);
            continue;
        }
        if (sameName(name, sContentLength)) {
            // One line with the checked number; none beside chunked framing
            // or on a 204, which has no body.
            if (chunked || status == 204) continue;
            char text[24];
            decimalText(fieldLength(*field), text);
            INTpblock_nvinsert(name.ptr, text, headers);
            continue;
        }
        if (!field->value.next) {
            INTpblock_nvinsert(name.ptr, field->value.ptr ? field->value.ptr : "", headers);
        } else {
            pb_param* pp = INTparam_create(name.ptr, nullptr);
            if (!pp) continue;
            pp->value = HttpParser::dupHeaderValue(field->value);
            INTpblock_pinsert(pp, headers);
        }
    }
    hopNames.removeFrom(headers);
    removeConnectionHeader(headers);
}

CircularBuffer* DaemonChannel::getResponseBuffer() { return chunked ? &chunkView : &responseRing; }

void DaemonChannel::breakChunking() {
    // Nothing more of this body is relayed, and the connection is not kept;
    // like an unusable header, it counts as a failure of the backend.
    fail();
    forbidReuse();
    chunkState = kChunkBroken;
}

void DaemonChannel::unchunk() {
    if (chunkState == kChunkNone || chunkState == kChunkBroken) return;
    CircularBuffer& ring = responseRing;
    auto takeByte = [&ring]() {
        char c = ring.data[ring.readIndex];
        ring.consumed(1);
        return c;
    };
    for (;;) {
        if (chunkState == kChunkComplete) {
            canRead = 0;
            return;
        }
        if (ring.count == 0 || chunkView.count > 0 || chunkState == kChunkBroken) return;
        switch (chunkState) {
        case kChunkStart:
            hexAccumulator = 0;
            sizeDigits = 0;
            chunkState = kChunkSize;
            break;
        case kChunkSize:
            while (ring.count > 0) {
                const char next = ring.data[ring.readIndex];
                unsigned char digit = fromHex[static_cast<unsigned char>(next)];
                if (digit == HexDigits::notHex) {
                    // A size line holds digits, then an extension, blanks or
                    // its line end.
                    if (sizeDigits == 0 ||
                        (next != ';' && next != ' ' && next != '\t' && next != '\r' && next != '\n')) {
                        breakChunking();
                        break;
                    }
                    chunkSize = remaining = hexAccumulator;
                    exposed = 0;
                    chunkState = kChunkSizeLine;
                    break;
                }
                if (hexAccumulator > (INT32_MAX - digit) / 16) {
                    breakChunking();  // a chunk size beyond 31 bits
                    break;
                }
                hexAccumulator = hexAccumulator * 16 + digit;
                ++sizeDigits;
                ring.consumed(1);
            }
            break;
        case kChunkSizeLine:
            if (takeByte() == '\n') chunkState = kChunkData;
            break;
        case kChunkData:
            if (exposed) {
                ring.consumed(exposed);  // the pump has sent them
                exposed = 0;
            }
            if (remaining == 0) {
                chunkState = chunkSize == 0 ? kChunkLastLine : kChunkDataEnd;
                break;
            }
            if (ring.count == 0) return;
            {
                PRInt32 n = remaining < ring.count ? remaining : ring.count;
                chunkView.data = ring.data;
                chunkView.readIndex = ring.readIndex;
                chunkView.writeIndex = ring.writeIndex;
                chunkView.size = ring.size;
                chunkView.ownsData = 0;
                chunkView.writable = 0;
                chunkView.count = n;
                exposed = n;
                remaining -= n;
            }
            return;
        case kChunkDataEnd: {
            // Chunk data ends with CR LF (or a bare LF); any other byte means
            // the chunk was longer than its size said.
            const char c = takeByte();
            if (c == '\n') {
                hexAccumulator = 0;
                sizeDigits = 0;
                chunkState = kChunkSize;
            } else if (c != '\r') {
                breakChunking();
            }
            break;
        }
        case kChunkLastLine:
            if (takeByte() == '\n') chunkState = kChunkComplete;
            break;
        default:
            breakChunking();
            break;
        }
    }
}
