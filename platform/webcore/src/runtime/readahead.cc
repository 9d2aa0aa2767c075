// The read-ahead layer: buffered bytes first, then the socket below.
#include "runtime/readahead.h"

#include <prerror.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kxapi/poison.h"

namespace kxcore {

namespace {

// Buffers kept by each thread: a connection that goes idle gives its buffer
// back, and the next connection of the thread to read takes it, so a request
// costs no allocation. Trivially destructible, so the pool still works while
// the thread's other thread-local objects are destroyed.
constexpr size_t kPooledBuffers = 32;
// A stack of free buffers: the first tBufferCount entries are filled, all tBufferCap bytes long,
// and the last one given back is reused first. Being per thread, it needs no lock.
thread_local char* tBuffers[kPooledBuffers];
thread_local size_t tBufferCount = 0;
thread_local size_t tBufferCap = 0;
// Once set, giveBuffer frees directly, since nothing would empty the pool again.
thread_local bool tBuffersGone = false;

// A thread gets this destructor registered only when it uses its flusher, which giveBuffer does
// through armed. Without that use, pooled buffers could leak at thread end.
struct BufferPoolFlusher {
    bool armed = false;
    ~BufferPoolFlusher() {
        tBuffersGone = true;
        while (tBufferCount > 0) std::free(tBuffers[--tBufferCount]);
    }
};
thread_local BufferPoolFlusher tBufferFlusher;

char* takeBuffer(size_t cap) {
    if (tBufferCount > 0 && tBufferCap == cap) {
        char* b = tBuffers[--tBufferCount];
        KX_UNPOISON(b, cap);
        return b;
    }
    return static_cast<char*>(std::malloc(cap));
}

void giveBuffer(char* b, size_t cap) {
    if (!b) return;
    if (tBuffersGone) {
        std::free(b);
        return;
    }
    // The pool holds one size at a time; a buffer of another size empties it first.
    if (tBufferCap != cap) {
        while (tBufferCount > 0) std::free(tBuffers[--tBufferCount]);
        tBufferCap = cap;
    }
    if (tBufferCount == kPooledBuffers) {
        std::free(b);
        return;
    }
    if (!tBufferFlusher.armed) tBufferFlusher.armed = true;  // frees the pool when the thread ends
    KX_POISON(b, cap);
    tBuffers[tBufferCount++] = b;
}

PRDescIdentity gIdentity = PR_INVALID_IO_LAYER;
PRIOMethods gMethods;
std::once_flag gOnce;

ReadAhead* state(PRFileDesc* fd) { return reinterpret_cast<ReadAhead*>(fd->secret); }

PRInt32 takeBuffered(ReadAhead* ra, void* buf, PRInt32 amount) {
    size_t n = ra->buffered();
    if (static_cast<size_t>(amount) < n) n = static_cast<size_t>(amount);
    std::memcpy(buf, ra->buf + ra->pos, n);
    ra->pos += n;
    // Resetting a drained buffer gives the next fill the whole space without a memmove.
    if (ra->pos == ra->end) ra->pos = ra->end = 0;
    ra->delivered += n;
    return static_cast<PRInt32>(n);
}

// Buffered bytes alone answer the call, even when fewer than asked for: going on to the socket
// could block with data already in hand. A peek neither moves pos nor counts as delivered.
PRInt32 raRecv(PRFileDesc* fd, void* buf, PRInt32 amount, PRIntn flags, PRIntervalTime timeout) {
    ReadAhead* ra = state(fd);
    if (amount <= 0) return 0;
    if (ra->buffered() > 0) {
        if (flags & PR_MSG_PEEK) {
            size_t n = ra->buffered() < static_cast<size_t>(amount) ? ra->buffered() : static_cast<size_t>(amount);
            std::memcpy(buf, ra->buf + ra->pos, n);
            return static_cast<PRInt32>(n);
        }
        return takeBuffered(ra, buf, amount);
    }
    PRInt32 n = fd->lower->methods->recv(fd->lower, buf, amount, flags, timeout);
    if (n > 0 && !(flags & PR_MSG_PEEK)) ra->delivered += static_cast<uint64_t>(n);
    return n;
}

PRInt32 raRead(PRFileDesc* fd, void* buf, PRInt32 amount) {
    return raRecv(fd, buf, amount, 0, PR_INTERVAL_NO_TIMEOUT);
}

PRInt16 raPoll(PRFileDesc* fd, PRInt16 inFlags, PRInt16* outFlags) {
    ReadAhead* ra = state(fd);
    // The socket's own poll knows nothing of bytes already read from it, so a caller could wait
    // for data that sits in the buffer. Setting outFlags here reports the descriptor ready at
    // once.
    if ((inFlags & PR_POLL_READ) && ra->buffered() > 0) {
        *outFlags = PR_POLL_READ;
        return inFlags;
    }
    return fd->lower->methods->poll(fd->lower, inFlags, outFlags);
}

PRInt32 raAvailable(PRFileDesc* fd) {
    PRInt32 below = fd->lower->methods->available(fd->lower);
    return static_cast<PRInt32>(state(fd)->buffered()) + (below > 0 ? below : 0);
}

// A held response header goes out before anything else written through the
// layer by NSPR's own calls (the core's writes send it in the same write).
bool sendHeld(PRFileDesc* fd, PRIntervalTime timeout) {
    ReadAhead* ra = state(fd);
    while (!ra->held.empty()) {
        PRInt32 n = fd->lower->methods->send(fd->lower, ra->held.data(), static_cast<PRInt32>(ra->held.size()), 0,
                                             timeout);
        if (n <= 0) return false;
        ra->sent += static_cast<uint64_t>(n);
        // Only the unsent rest stays, so a later write resumes where a failed one stopped.
        ra->held.erase(0, static_cast<size_t>(n));
    }
    return true;
}

// The result covers the caller's bytes only; header bytes sent on the way show up just in the sent
// counter.
PRInt32 raSend(PRFileDesc* fd, const void* buf, PRInt32 amount, PRIntn flags, PRIntervalTime timeout) {
    if (!sendHeld(fd, timeout)) return -1;
    PRInt32 n = fd->lower->methods->send(fd->lower, buf, amount, flags, timeout);
    if (n > 0) state(fd)->sent += static_cast<uint64_t>(n);
    return n;
}

PRInt32 raWrite(PRFileDesc* fd, const void* buf, PRInt32 amount) {
    return raSend(fd, buf, amount, 0, PR_INTERVAL_NO_TIMEOUT);
}

PRInt32 raWritev(PRFileDesc* fd, const PRIOVec* iov, PRInt32 size, PRIntervalTime timeout) {
    if (!sendHeld(fd, timeout)) return -1;
    PRInt32 n = fd->lower->methods->writev(fd->lower, iov, size, timeout);
    if (n > 0) state(fd)->sent += static_cast<uint64_t>(n);
    return n;
}

PRStatus raClose(PRFileDesc* fd) {
    // Popping the top layer swaps descriptor contents: fd stays the caller's pointer but now is
    // the layer below, while the returned descriptor carries this layer's state. Hence the state
    // is read from top and the final close goes through fd.
    PRFileDesc* top = PR_PopIOLayer(fd, PR_TOP_IO_LAYER);
    ReadAhead* ra = state(top);
    giveBuffer(ra->buf, ra->cap);
    delete ra;
    top->secret = nullptr;
    top->dtor(top);
    return fd->methods->close(fd);
}

void initLayer() {
    gIdentity = PR_GetUniqueIdentity("kx-readahead");
    // The default methods pass calls to the layer below, so an operation not replaced here
    // bypasses the buffer and the counters.
    gMethods = *PR_GetDefaultIOMethods();
    gMethods.recv = raRecv;
    gMethods.read = raRead;
    gMethods.poll = raPoll;
    gMethods.available = raAvailable;
    gMethods.send = raSend;
    gMethods.write = raWrite;
    gMethods.writev = raWritev;
    gMethods.close = raClose;
}

}  // namespace

ReadAhead* pushReadAhead(PRFileDesc* fd, size_t cap) {
    std::call_once(gOnce, initLayer);
    PRFileDesc* layer = PR_CreateIOLayerStub(gIdentity, &gMethods);
    if (!layer) return nullptr;
    auto* ra = new ReadAhead;
    ra->cap = cap;
    layer->secret = reinterpret_cast<PRFilePrivate*>(ra);
    // On failure the layer is not linked to fd, so its state and descriptor are released by hand.
    if (PR_PushIOLayer(fd, PR_TOP_IO_LAYER, layer) != PR_SUCCESS) {
        delete ra;
        layer->secret = nullptr;
        layer->dtor(layer);
        return nullptr;
    }
    return ra;
}

ReadAhead* readAheadOf(PRFileDesc* fd) {
    // Looks at the top of the stack only: with another layer pushed above, the result is nullptr.
    if (!fd || gIdentity == PR_INVALID_IO_LAYER || fd->identity != gIdentity) return nullptr;
    return state(fd);
}

int fillReadAhead(PRFileDesc* fd, ReadAhead* ra, PRIntervalTime timeout) {
    if (!ra->buf) {
        ra->buf = takeBuffer(ra->cap);
        if (!ra->buf) {
            PR_SetError(PR_OUT_OF_MEMORY_ERROR, 0);
            return -1;
        }
        ra->pos = ra->end = 0;
    }
    // With cap 8192, pos 100 and end 300, the 200 unread bytes move to the front and leave 7992
    // free. Delivered stays as it is, since bytes count only when a reader takes them.
    if (ra->pos > 0) {
        std::memmove(ra->buf, ra->buf + ra->pos, ra->buffered());
        ra->end -= ra->pos;
        ra->pos = 0;
    }
    // Checked after the move, so the buffer is full of unread bytes. A receive of zero length
    // would return 0 and look like end of stream.
    if (ra->end >= ra->cap) {
        PR_SetError(PR_BUFFER_OVERFLOW_ERROR, 0);
        return -1;
    }
    PRInt32 n = fd->lower->methods->recv(fd->lower, ra->buf + ra->end, static_cast<PRInt32>(ra->cap - ra->end), 0,
                                         timeout);
    if (n > 0) ra->end += static_cast<size_t>(n);
    return n;
}

void releaseIdleBuffer(ReadAhead* ra) {
    if (ra->buf && ra->buffered() == 0) {
        giveBuffer(ra->buf, ra->cap);
        ra->buf = nullptr;
        ra->pos = ra->end = 0;
    }
}

}  // namespace kxcore
