// Route ids: text form and collision handling.
#include "DaemonId.h"

namespace {

// The inverse of toBase64, built at compile time.
struct DecodeTable {
    unsigned char v[256];
};

constexpr DecodeTable makeDecodeTable() {
    DecodeTable t{};
    for (int i = 0; i < 256; ++i) t.v[i] = 64;
    for (int k = 0; k < 64; ++k) t.v[static_cast<unsigned char>(DaemonId::toBase64[k])] = static_cast<unsigned char>(k);
    return t;
}

constexpr DecodeTable kDecode = makeDecodeTable();

}  // namespace

const DaemonId DaemonId::Invalid(0xFFFFFFFFu);

const unsigned char DaemonId::fromBase64[256] = {
#define FERROW_ROW(b) kDecode.v[b], kDecode.v[b + 1], kDecode.v[b + 2], kDecode.v[b + 3], \
                      kDecode.v[b + 4], kDecode.v[b + 5], kDecode.v[b + 6], kDecode.v[b + 7]
    FERROW_ROW(0),   FERROW_ROW(8),   FERROW_ROW(16),  FERROW_ROW(24),  FERROW_ROW(32),
    FERROW_ROW(40),  FERROW_ROW(48),  FERROW_ROW(56),  FERROW_ROW(64),  FERROW_ROW(72),
    FERROW_ROW(80),  FERROW_ROW(88),  FERROW_ROW(96),  FERROW_ROW(104), FERROW_ROW(112),
    FERROW_ROW(120), FERROW_ROW(128), FERROW_ROW(136), FERROW_ROW(144), FERROW_ROW(152),
    FERROW_ROW(160), FERROW_ROW(168), FERROW_ROW(176), FERROW_ROW(184), FERROW_ROW(192),
    FERROW_ROW(200), FERROW_ROW(208), FERROW_ROW(216), FERROW_ROW(224), FERROW_ROW(232),
    FERROW_ROW(240), FERROW_ROW(248),
#undef FERROW_ROW
};

DaemonId::DaemonId(const char* text) : id_(0xFFFFFFFFu) {
    if (!text) return;
    PRUint32 id = 0;
    for (int i = 0; i < sizeEncoded; ++i) {
        unsigned char v = kDecode.v[static_cast<unsigned char>(text[i])];
        if (v >= 64) return;  // NUL (text ended) or a byte outside the alphabet
        id |= static_cast<PRUint32>(v) << (6 * i);
    }
    id_ = id;
}

int DaemonId::encode(char* buffer, int length) const {
    if (!buffer || length <= 0) return 0;
    int n = length < sizeEncoded ? length : sizeEncoded;
    for (int i = 0; i < n; ++i) buffer[i] = toBase64[(id_ >> (6 * i)) & 0x3F];
    return n;
}

DaemonId resolveIdCollision(DaemonId base, const DaemonIdSet& used) {
    const PRUint32 b = base.value() & 0xFFFFFFu;
    if (!used.holds(DaemonId(b))) return DaemonId(b);
    for (PRUint32 k = 1; k < (1u << DaemonId::countBits); ++k) {
        DaemonId candidate(b ^ ((1u << DaemonId::countBits) - k));
        if (!used.holds(candidate)) return candidate;
    }
    return DaemonId::Invalid;
}
