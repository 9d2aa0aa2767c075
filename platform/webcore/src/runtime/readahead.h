// readahead.h - the I/O layer on a client socket that keeps the bytes the core
// read past a request header readable for plug-ins, and counts what is sent.
#ifndef KX_RUNTIME_READAHEAD_H
#define KX_RUNTIME_READAHEAD_H

#include <prio.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kxcore {

struct ReadAhead {
    char* buf = nullptr;  // allocated on first fill, released while idle
    size_t cap = 0;
    size_t pos = 0;       // first unread byte
    size_t end = 0;       // one past the last buffered byte
    uint64_t delivered = 0;  // bytes handed out to readers of the layer
    uint64_t sent = 0;       // bytes written through the layer
    std::string held;        // a response header waiting to go out with the first body bytes
    size_t buffered() const { return end - pos; }
};

// Pushes the layer on top of fd (the pointer stays the top of the stack).
// cap is the buffer size. Returns the layer's state, or nullptr on failure.
ReadAhead* pushReadAhead(PRFileDesc* fd, size_t cap);

// The layer's state when fd is topped by it, else nullptr.
ReadAhead* readAheadOf(PRFileDesc* fd);

// Receives more bytes from the layers below into free buffer space (moving
// unread bytes to the front first). Count, 0 at end of stream, -1 with the
// NSPR error (PR_BUFFER_OVERFLOW_ERROR when the buffer is full).
int fillReadAhead(PRFileDesc* fd, ReadAhead* ra, PRIntervalTime timeout);

// Frees the buffer while it holds nothing (idle keep-alive connections).
void releaseIdleBuffer(ReadAhead* ra);

}  // namespace kxcore

#endif
