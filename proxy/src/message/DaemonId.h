// DaemonId - the 24-bit route id of a backend and its four-character text form.
#ifndef FERROW_DAEMONID_H
#define FERROW_DAEMONID_H

#include <prio.h>
#include <prtypes.h>

class DaemonId {
public:
    static const int sizeEncoded = 4;  // characters in the text form
    static const int countBits = 24;   // bits in an id
    static const DaemonId Invalid;     // the all-ones word: no route id
    // Character k stands for the 6-bit value k.
    static constexpr char toBase64[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    // Alphabet position of each byte, 64 for bytes outside the alphabet.
    static const unsigned char fromBase64[256];

    constexpr DaemonId() : id_(0xFFFFFFFFu) {}
    constexpr explicit DaemonId(PRUint32 id) : id_(id) {}
    // Decodes the first four characters of a NUL-terminated text; Invalid when
    // any of them is missing or outside the alphabet. Later characters are ignored.
    explicit DaemonId(const char* text);

    // Writes min(length, 4) alphabet characters, least significant six bits
    // first, and returns their number. Writes no NUL.
    int encode(char* buffer, int length) const;

    PRUint32 value() const { return id_; }
    bool operator==(const DaemonId& o) const { return id_ == o.id_; }
    bool operator!=(const DaemonId& o) const { return id_ != o.id_; }

private:
    PRUint32 id_;
};

// The base id of a backend, from its network address, port and scheme, with
// the fixed mixing values (every front end that must agree on ids uses them).
DaemonId computeBaseId(const PRNetAddr& address, int secure);

// The ids already held by registered backends; the backend registry answers it.
class DaemonIdSet {
public:
    virtual bool holds(DaemonId id) const = 0;

protected:
    ~DaemonIdSet() = default;
};

// The first candidate that no registered backend holds: base, then
// base ^ 0xFFFFFF, base ^ 0xFFFFFE, and so on. Invalid only if all 2^24 are held.
DaemonId resolveIdCollision(DaemonId base, const DaemonIdSet& used);

#endif
