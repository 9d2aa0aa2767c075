// The de-chunker, driven as the pump drives it (reads into the response ring,
// sends from the chunk view) over a segmentation, a ring position and a
// client write size taken from the input, against an independent decoder of
// the chunked framing: the same data relayed, the same end (complete,
// broken, or still waiting), the same bytes left after the body.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "DaemonChannel.h"
#include "fuzz_check.h"
#include "kxapi.h"
#include "pumpkit.h"

namespace {

enum End { kWaiting, kComplete, kBroken };

struct Decoded {
    std::string data;
    End end = kWaiting;
    size_t used = 0;  // bytes of the body the framing took
};

int hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Size lines: hex digits (at most 31 bits), then ';', a blank, CR or LF, and
// the rest of the line; chunk data; CRs and a LF after the data; after the
// zero-size chunk's line, the first LF ends the body.
Decoded decode(const std::string& b) {
    Decoded d;
    size_t i = 0;
    for (;;) {
        int64_t size = 0;
        size_t digits = 0;
        while (i < b.size() && hex(static_cast<unsigned char>(b[i])) >= 0) {
            size = size * 16 + hex(static_cast<unsigned char>(b[i]));
            if (size > INT32_MAX) {
                d.end = kBroken;
                return d;
            }
            ++digits, ++i;
        }
        if (i == b.size()) return d;
        if (digits == 0 || !std::strchr("; \t\r\n", b[i]) || b[i] == '\0') {
            d.end = kBroken;
            return d;
        }
        size_t lf = b.find('\n', i);
        if (lf == std::string::npos) return d;
        i = lf + 1;
        if (size == 0) {
            lf = b.find('\n', i);
            if (lf == std::string::npos) return d;
            d.end = kComplete;
            d.used = lf + 1;
            return d;
        }
        size_t take = std::min<size_t>(static_cast<size_t>(size), b.size() - i);
        d.data.append(b, i, take);
        i += take;
        if (take < static_cast<size_t>(size)) return d;
        while (i < b.size() && b[i] == '\r') ++i;
        if (i == b.size()) return d;
        if (b[i] != '\n') {
            d.end = kBroken;
            return d;
        }
        ++i;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const PRNetAddr addr = pumpkit::loopback(1);
    kxfuzz::Input in(data, size);
    size_t start = in.below(DaemonChannel::ringSize - 64);
    size_t reads[4], writes[4];
    for (size_t& r : reads) r = 1 + in.below(300);
    for (size_t& w : writes) w = 1 + in.below(300);
    std::string body = in.rest();

    DaemonChannel c(DaemonId(1), addr, 0, "h:1");
    // Padding in a header field puts the body at any ring position.
    std::string h = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Pad: " + std::string(start, 'p') + "\r\n\r\n";
    pumpkit::feedRing(c, h, 0, h.size());
    const char* reason = nullptr;
    KX_FUZZ_CHECK(c.parseResponse(nullptr, reason) == 200);

    std::string relayed;
    size_t at = 0, step = 0;
    for (int guard = 0; guard < 1000000; ++guard, ++step) {
        if (c.canRead && at < body.size()) at += pumpkit::feedRing(c, body, at, reads[step % 4]);
        for (;;) {
            c.unchunk();
            CircularBuffer* view = c.getResponseBuffer();
            PRInt32 n = std::min<PRInt32>(view->readable(), static_cast<PRInt32>(writes[step % 4]));
            if (n > 0) {
                relayed.append(view->data + view->readIndex, static_cast<size_t>(n));
                view->consumed(n);
            }
            if (c.responseRing.count == 0 || view->count > 0 || c.chunkState == 7 || c.chunkState == 8) break;
        }
        if (c.chunkState == 7 || c.chunkState == 8 || (at >= body.size() && c.responseRing.count == 0)) break;
        KX_FUZZ_CHECK(guard < 999999);
    }
    Decoded want = decode(body);
    KX_FUZZ_CHECK(relayed == want.data);
    if (want.end == kComplete) {
        KX_FUZZ_CHECK(c.chunkState == 7 && c.canRead == 0 && c.failed == 0);
        while (at < body.size()) at += pumpkit::feedRing(c, body, at, body.size());
        KX_FUZZ_CHECK(pumpkit::ringText(c.responseRing) == body.substr(want.used));
    } else if (want.end == kBroken) {
        KX_FUZZ_CHECK(c.chunkState == 8 && c.canRead == 0 && c.failed == 1 && c.noReuse == 1);
    } else {
        KX_FUZZ_CHECK(c.chunkState != 7 && c.chunkState != 8);
    }
    return 0;
}
