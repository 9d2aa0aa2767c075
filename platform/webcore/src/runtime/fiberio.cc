// Waiting NSPR calls on fibers. Each call first tries the operation without
// waiting; when it would block, the fiber waits on the bottom socket in its
// thread's epoll set (within what is left of the time-out) and tries again.
// Off the scheduler fibers, and for what cannot be watched, NSPR's own
// function runs. TLS stacks read the same way (NSS tolerates a read that
// would block); a TLS write first waits until the socket takes data and then
// runs NSS's write with the time-out, so NSS never sees a half-done write.
#include "runtime/fiberio.h"

#include <dlfcn.h>
#include <poll.h>
#include <prerror.h>
#include <private/pprio.h>
#include <prinrval.h>
#include <prlock.h>
#include <prthread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kxexport.h"
#include "runtime/connection.h"
#include "runtime/core.h"
#include "runtime/fiber.h"
#include "runtime/readahead.h"
#include "runtime/scheduler.h"
#include "runtime/settings.h"

namespace kxcore {

namespace {

// NSPR's own functions, found in the library that defines PR_GetError.
struct Nspr {
    PRInt32 (*poll)(PRPollDesc*, PRIntn, PRIntervalTime) = nullptr;
    PRInt32 (*recv)(PRFileDesc*, void*, PRInt32, PRIntn, PRIntervalTime) = nullptr;
    PRInt32 (*send)(PRFileDesc*, const void*, PRInt32, PRIntn, PRIntervalTime) = nullptr;
    PRStatus (*connect)(PRFileDesc*, const PRNetAddr*, PRIntervalTime) = nullptr;
    PRStatus (*sleep)(PRIntervalTime) = nullptr;
    PRStatus (*close)(PRFileDesc*) = nullptr;
    void (*lock)(PRLock*) = nullptr;
    PRStatus (*unlock)(PRLock*) = nullptr;
    void* handle = nullptr;

    template <typename F>
    void find(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        if (!f) std::abort();  // NSPR without its own interface cannot happen
    }
    Nspr() {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&PR_GetError), &info) && info.dli_fname)
            handle = dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_LAZY);
        if (!handle) handle = dlopen("libnspr4.so", RTLD_NOLOAD | RTLD_LAZY);
        find(poll, "PR_Poll");
        find(recv, "PR_Recv");
        find(send, "PR_Send");
        find(connect, "PR_Connect");
        find(sleep, "PR_Sleep");
        find(close, "PR_Close");
        find(lock, "PR_Lock");
        find(unlock, "PR_Unlock");
    }
};

const Nspr& nspr() {
    static const Nspr n;
    return n;
}

PRIntervalTime remaining(Deadline deadline) {
    if (deadline == kNever) return PR_INTERVAL_NO_TIMEOUT;
    Deadline left = deadline - monoNow();
    if (left <= 0) return PR_INTERVAL_NO_WAIT;
    return PR_MicrosecondsToInterval(static_cast<PRUint32>(left / 1000 > 0x7fffffff ? 0x7fffffff : left / 1000));
}

bool nonblocking(PRFileDesc* fd) {
    PRSocketOptionData opt;
    opt.option = PR_SockOpt_Nonblocking;
    return PR_GetSocketOption(fd, &opt) == PR_SUCCESS && opt.value.non_blocking;
}

// Waits until the native descriptor may be ready for what, or the deadline.
bool waitOne(int native, int what, Deadline deadline) {
    int ready = 0;
    int r = waitNative(&native, &what, &ready, 1, deadline);
    if (r >= 0) return r > 0;
    // Not watchable: wait the plain way (blocks the thread within the time-out).
    pollfd p{native, static_cast<short>((what & kWaitRead ? POLLIN : 0) | (what & kWaitWrite ? POLLOUT : 0)), 0};
    PRIntervalTime left = remaining(deadline);
    int ms = left == PR_INTERVAL_NO_TIMEOUT ? -1 : static_cast<int>(PR_IntervalToMilliseconds(left));
    return ::poll(&p, 1, ms) > 0;
}

bool retryable(PRFileDesc* fd, PRErrorCode e) {
    if (e == PR_IO_TIMEOUT_ERROR) return true;
    return e == PR_WOULD_BLOCK_ERROR && !nonblocking(fd);
}

// For a stack NSPR's own write should run on once the socket takes data.
// False with PR_IO_TIMEOUT_ERROR at the deadline.
bool waitWritableNow(int native, Deadline deadline) {
    pollfd p{native, POLLOUT, 0};
    if (::poll(&p, 1, 0) > 0) return true;
    noteNotReady(native, kWaitWrite);
    if (waitOne(native, kWaitWrite, deadline)) return true;
    PR_SetError(PR_IO_TIMEOUT_ERROR, 0);
    return false;
}

// A write on the client socket whose response declared more body than will
// have gone out after it is sent with MSG_MORE, so that the kernel fills
// whole segments (a body passed on in small pieces costs fewer packets); the
// held part goes out with the write that completes the body, as the fiber
// waits or reads, or as Service returns (flushHeld). client is the fiber's
// client connection when fd is its socket, else nullptr.
int sendFlags(PRFileDesc* fd, const ReadAhead* ra, uint64_t willHaveSent, Connection*& client) {
    client = nullptr;
    Connection* conn = ra ? fiberConnection() : nullptr;
    if (!conn || conn->fd != fd || !conn->rq || !conn->rq->core) return MSG_DONTWAIT | MSG_NOSIGNAL;
    client = conn;
    const KxCoreRequest* c = conn->rq->core;
    // sentBaseline is set once the header is out or held (it then counts
    // it); a send that carries no body bytes (the header alone) is not held.
    const long long body = static_cast<long long>(willHaveSent) - c->sentBaseline;
    if (c->started && !c->noBody && c->declaredLength >= 0 && c->sentBaseline > 0 && body > 0 &&
        body < c->declaredLength)
        return MSG_DONTWAIT | MSG_NOSIGNAL | MSG_MORE;
    return MSG_DONTWAIT | MSG_NOSIGNAL;
}

// Sends on the bottom socket of a plain stack without waiting, and counts the
// bytes in the read-ahead layer as its own send would. NSPR's send on a
// blocking socket cannot be asked not to wait: with no time-out it reports a
// partly done send as a time-out, losing the count.
// A header held in the read-ahead layer goes first, in the same write; the
// count returned is of iov's bytes only (a header that went out only in part
// keeps its rest and reports "would block").
PRInt32 rawSend(PRFileDesc* fd, int native, const PRIOVec* iov, PRInt32 size) {
    iovec v[PR_MAX_IOVECTOR_SIZE + 1];
    ReadAhead* ra = readAheadOf(fd);
    size_t heldLen = ra ? ra->held.size() : 0;
    int k = 0;
    uint64_t total = heldLen;
    if (heldLen > 0) v[k++] = {const_cast<char*>(ra->held.data()), heldLen};
    if (size > PR_MAX_IOVECTOR_SIZE) size = PR_MAX_IOVECTOR_SIZE;
    for (PRInt32 i = 0; i < size; ++i) {
        v[k++] = {iov[i].iov_base, static_cast<size_t>(iov[i].iov_len)};
        total += static_cast<uint64_t>(iov[i].iov_len);
    }
    msghdr m{};
    m.msg_iov = v;
    m.msg_iovlen = static_cast<size_t>(k);
    Connection* client = nullptr;
    const int flags = sendFlags(fd, ra, (ra ? ra->sent : 0) + total, client);
    ssize_t r = ::sendmsg(native, &m, flags);
    if (r >= 0) {
        // A send without MSG_MORE that takes bytes pushes what the socket
        // held back as well: nothing is left for flushHeld to push.
        if (client && r > 0) client->corked = (flags & MSG_MORE) != 0;
        if (ra) ra->sent += static_cast<uint64_t>(r);
        if (heldLen > 0) {
            size_t took = static_cast<size_t>(r) < heldLen ? static_cast<size_t>(r) : heldLen;
            ra->held.erase(0, took);
            r -= static_cast<ssize_t>(took);
            if (!ra->held.empty()) {
                PR_SetError(PR_WOULD_BLOCK_ERROR, EAGAIN);
                return -1;
            }
        }
        return static_cast<PRInt32>(r);
    }
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) {
        PR_SetError(PR_WOULD_BLOCK_ERROR, e);
        return -1;
    }
    PRErrorCode code = PR_UNKNOWN_ERROR;
    switch (e) {
    case EPIPE: case ECONNRESET: code = PR_CONNECT_RESET_ERROR; break;
    case ENOTCONN: code = PR_NOT_CONNECTED_ERROR; break;
    case EBADF: code = PR_BAD_DESCRIPTOR_ERROR; break;
    case ENOTSOCK: code = PR_NOT_SOCKET_ERROR; break;
    case ENOBUFS: case ENOMEM: code = PR_INSUFFICIENT_RESOURCES_ERROR; break;
    case EFAULT: code = PR_ACCESS_FAULT_ERROR; break;
    default: break;
    }
    PR_SetError(code, e);
    return -1;
}

// Sends what the plain stack takes of iov within the deadline: a count (part
// of iov when the socket filled), or -1 with the NSPR error.
PRInt32 sendPlain(PRFileDesc* fd, int native, const PRIOVec* iov, PRInt32 size, long long total, Deadline deadline) {
    const bool userNonblocking = nonblocking(fd);
    for (;;) {
        PRInt32 r = rawSend(fd, native, iov, size);
        if (r > 0) {
            if (r < total) noteNotReady(native, kWaitWrite);
            return r;
        }
        if (r == 0 && total == 0) return 0;
        if (r < 0 && PR_GetError() != PR_WOULD_BLOCK_ERROR) return r;
        if (userNonblocking) return -1;
        noteNotReady(native, kWaitWrite);
        if (!waitOne(native, kWaitWrite, deadline)) {
            PR_SetError(PR_IO_TIMEOUT_ERROR, 0);
            return -1;
        }
    }
}

}  // namespace

bool flushHeld(PRFileDesc* fd) {
    ReadAhead* ra = readAheadOf(fd);
    bool ok = true;
    if (ra && !ra->held.empty()) {
        std::string head;
        head.swap(ra->held);
        const PRInt32 n = static_cast<PRInt32>(head.size());
        ok = ioSend(fd, head.data(), n, 0, PR_SecondsToInterval(static_cast<PRUint32>(settings().ioTimeoutSec))) == n;
    }
    // Body bytes sent with MSG_MORE go out now: setting TCP_NODELAY (already
    // on) pushes what the socket holds.
    Connection* conn = fiberConnection();
    if (conn && conn->fd == fd && conn->corked) {
        conn->corked = false;
        int one = 1;
        setsockopt(PR_FileDesc2NativeHandle(fd), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return ok;
}

bool plainStack(PRFileDesc* fd) {
    for (PRFileDesc* l = fd; l; l = l->lower) {
        if (l->identity == PR_NSPR_IO_LAYER) return l->lower == nullptr;
        if (!readAheadOf(l)) return false;
    }
    return false;
}

PRInt32 ioRecv(PRFileDesc* fd, void* buf, PRInt32 amount, PRIntn flags, PRIntervalTime timeout) {
    const Nspr& n = nspr();
    if (!fd || !onFiber()) return n.recv(fd, buf, amount, flags, timeout);
    // A held header goes out before the function reads.
    if (!flushHeld(fd)) return -1;
    const int native = PR_FileDesc2NativeHandle(fd);
    const bool plain = plainStack(fd);
    const Deadline deadline = timeout == PR_INTERVAL_NO_WAIT ? 0 : deadlineAfter(timeout);
    for (;;) {
        ReadAhead* ra = readAheadOf(fd);
        const bool fromBuffer = ra && ra->buffered() > 0;
        PRInt32 r = n.recv(fd, buf, amount, flags, PR_INTERVAL_NO_WAIT);
        if (r >= 0) {
            if (plain && !fromBuffer && r < amount && !(flags & PR_MSG_PEEK)) noteNotReady(native, kWaitRead);
            return r;
        }
        PRErrorCode e = PR_GetError();
        if (e != PR_WOULD_BLOCK_ERROR && e != PR_IO_TIMEOUT_ERROR) return r;
        // What found nothing must not be reported ready again by PR_Poll.
        noteNotReady(native, kWaitRead);
        if (deadline == 0 || !retryable(fd, e)) return r;
        if (!waitOne(native, kWaitRead, deadline)) {
            PR_SetError(PR_IO_TIMEOUT_ERROR, 0);
            return -1;
        }
    }
}

PRInt32 ioSend(PRFileDesc* fd, const void* buf, PRInt32 amount, PRIntn flags, PRIntervalTime timeout) {
    const Nspr& n = nspr();
    if (!fd || !onFiber()) return n.send(fd, buf, amount, flags, timeout);
    if (timeout == PR_INTERVAL_NO_WAIT) return flushHeld(fd) ? n.send(fd, buf, amount, flags, timeout) : -1;
    const int native = PR_FileDesc2NativeHandle(fd);
    const Deadline deadline = deadlineAfter(timeout);
    if (!plainStack(fd))
        return waitWritableNow(native, deadline) ? n.send(fd, buf, amount, flags, remaining(deadline)) : -1;
    const char* p = static_cast<const char*>(buf);
    PRInt32 done = 0;
    while (done < amount) {
        PRIOVec v{const_cast<char*>(p + done), amount - done};
        PRInt32 r = sendPlain(fd, native, &v, 1, amount - done, deadline);
        if (r <= 0) return done > 0 ? done : r;
        done += r;
    }
    return done;
}

PRInt32 ioWritevSome(PRFileDesc* fd, const PRIOVec* iov, PRInt32 size, PRIntervalTime timeout) {
    if (!fd || !onFiber()) return PR_Writev(fd, iov, size, timeout);
    if (timeout == PR_INTERVAL_NO_WAIT) return flushHeld(fd) ? PR_Writev(fd, iov, size, timeout) : -1;
    const int native = PR_FileDesc2NativeHandle(fd);
    const Deadline deadline = deadlineAfter(timeout);
    if (!plainStack(fd)) return waitWritableNow(native, deadline) ? PR_Writev(fd, iov, size, remaining(deadline)) : -1;
    long long total = 0;
    for (PRInt32 i = 0; i < size; ++i) total += iov[i].iov_len;
    return sendPlain(fd, native, iov, size, total, deadline);
}

PRInt32 ioPoll(PRPollDesc* pds, PRIntn npds, PRIntervalTime timeout) {
    const Nspr& n = nspr();
    constexpr int kMax = 64;
    if (!onFiber() || timeout == PR_INTERVAL_NO_WAIT || npds < 0 || npds > kMax) return n.poll(pds, npds, timeout);
    int natives[kMax], what[kMax], ready[kMax], index[kMax];
    int count = 0, found = 0;
    for (PRIntn i = 0; i < npds; ++i) {
        pds[i].out_flags = 0;
        if (!pds[i].fd) continue;
        PRInt16 out = 0;
        PRInt16 bottom = pds[i].fd->methods->poll(pds[i].fd, pds[i].in_flags, &out);
        if (out) {
            // A layer holds data already (read-ahead bytes, decrypted TLS).
            pds[i].out_flags = out;
            ++found;
            continue;
        }
        int w = (bottom & PR_POLL_READ ? kWaitRead : 0) | (bottom & PR_POLL_WRITE ? kWaitWrite : 0);
        if (!w) continue;
        int native = PR_FileDesc2NativeHandle(pds[i].fd);
        if (native < 0) return n.poll(pds, npds, timeout);
        natives[count] = native;
        what[count] = w;
        index[count] = static_cast<int>(i);
        ++count;
    }
    if (found > 0) return found;
    if (count == 0) {
        if (ioSleep(timeout) != PR_SUCCESS) return -1;
        return 0;
    }
    int r = waitNative(natives, what, ready, count, deadlineAfter(timeout));
    if (r < 0) return n.poll(pds, npds, timeout);
    if (r == 0) return 0;
    for (int k = 0; k < count; ++k) {
        if (!ready[k]) continue;
        PRPollDesc& pd = pds[index[k]];
        PRInt16 out = 0;
        if ((ready[k] & kWaitRead) && (pd.in_flags & PR_POLL_READ)) out |= PR_POLL_READ;
        if ((ready[k] & kWaitWrite) && (pd.in_flags & PR_POLL_WRITE)) out |= PR_POLL_WRITE;
        // A layer that needs the other direction to make progress (TLS)
        // is reported ready for what its caller asked.
        if (!out) out = pd.in_flags & (PR_POLL_READ | PR_POLL_WRITE);
        pd.out_flags = out;
        if (out) ++found;
    }
    return found;
}

PRStatus ioConnect(PRFileDesc* fd, const PRNetAddr* addr, PRIntervalTime timeout) {
    const Nspr& n = nspr();
    if (!fd || !onFiber() || timeout == PR_INTERVAL_NO_WAIT || !plainStack(fd) || nonblocking(fd))
        return n.connect(fd, addr, timeout);
    const Deadline deadline = deadlineAfter(timeout);
    if (n.connect(fd, addr, PR_INTERVAL_NO_WAIT) == PR_SUCCESS) return PR_SUCCESS;
    PRErrorCode e = PR_GetError();
    if (e != PR_IO_TIMEOUT_ERROR && e != PR_IN_PROGRESS_ERROR && e != PR_WOULD_BLOCK_ERROR) return PR_FAILURE;
    const int native = PR_FileDesc2NativeHandle(fd);
    noteNotReady(native, kWaitWrite);
    if (!waitOne(native, kWaitWrite, deadline)) {
        PR_SetError(PR_IO_TIMEOUT_ERROR, 0);
        return PR_FAILURE;
    }
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (getsockopt(native, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
    if (soerr == 0) return PR_SUCCESS;
    PRErrorCode code = PR_UNKNOWN_ERROR;
    switch (soerr) {
    case ECONNREFUSED: code = PR_CONNECT_REFUSED_ERROR; break;
    case ETIMEDOUT: code = PR_IO_TIMEOUT_ERROR; break;
    case ENETUNREACH: code = PR_NETWORK_UNREACHABLE_ERROR; break;
    case EHOSTUNREACH: code = PR_HOST_UNREACHABLE_ERROR; break;
    case ECONNRESET: code = PR_CONNECT_RESET_ERROR; break;
    case EADDRNOTAVAIL: code = PR_ADDRESS_NOT_AVAILABLE_ERROR; break;
    case EACCES: case EPERM: code = PR_NO_ACCESS_RIGHTS_ERROR; break;
    default: break;
    }
    PR_SetError(code, soerr);
    return PR_FAILURE;
}

PRStatus ioSleep(PRIntervalTime ticks) {
    if (!onFiber()) return nspr().sleep(ticks);
    if (ticks == PR_INTERVAL_NO_WAIT) {
        fiberSleepUntil(0);
        return PR_SUCCESS;
    }
    if (ticks == PR_INTERVAL_NO_TIMEOUT) {
        for (;;) fiberSleepUntil(monoNow() + Deadline(3600) * 1000000000);
    }
    fiberSleepUntil(deadlineAfter(ticks));
    return PR_SUCCESS;
}

PRStatus ioClose(PRFileDesc* fd) {
    if (fd) noteClosing(PR_FileDesc2NativeHandle(fd));
    return nspr().close(fd);
}

bool waitsReachCore(std::string& why) {
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&plainStack), &self)) {
        why = "cannot tell where the core is loaded";
        return false;
    }
    for (const char* name : {"PR_Poll", "PR_Recv", "PR_Send", "PR_Connect", "PR_Sleep", "PR_Close"}) {
        void* f = dlsym(RTLD_DEFAULT, name);
        Dl_info info{};
        if (!f || !dladdr(f, &info) || info.dli_fbase != self.dli_fbase) {
            why = std::string(name) + " resolves to " + (info.dli_fname ? info.dli_fname : "nothing") +
                  ", not to libwebcore, so a plug-in's waits would block their thread (libwebcore must come "
                  "before libnspr4 in the program's libraries)";
            return false;
        }
    }
    return true;
}

}  // namespace kxcore

// The exported NSPR names: the one place where libwebcore exports names that
// are not its own interface (README.md).
extern "C" {

KX_EXPORT PRInt32 PR_Poll(PRPollDesc* pds, PRIntn npds, PRIntervalTime timeout) {
    return kxcore::ioPoll(pds, npds, timeout);
}

KX_EXPORT PRInt32 PR_Recv(PRFileDesc* fd, void* buf, PRInt32 amount, PRIntn flags, PRIntervalTime timeout) {
    return kxcore::ioRecv(fd, buf, amount, flags, timeout);
}

KX_EXPORT PRInt32 PR_Send(PRFileDesc* fd, const void* buf, PRInt32 amount, PRIntn flags, PRIntervalTime timeout) {
    return kxcore::ioSend(fd, buf, amount, flags, timeout);
}

KX_EXPORT PRStatus PR_Connect(PRFileDesc* fd, const PRNetAddr* addr, PRIntervalTime timeout) {
    return kxcore::ioConnect(fd, addr, timeout);
}

KX_EXPORT PRStatus PR_Sleep(PRIntervalTime ticks) { return kxcore::ioSleep(ticks); }

KX_EXPORT PRStatus PR_Close(PRFileDesc* fd) { return kxcore::ioClose(fd); }

#ifdef KX_FIBER_CHECKS
// Checked builds count the core's and the plug-ins' locks each thread holds,
// so that a fiber that would suspend while holding one stops the server at
// once. NSPR's and NSS's own locking is left out: those libraries pair their
// locks through paths that do not all pass here, and they never suspend a
// fiber (README.md).
namespace {

bool calledByPlatform(void* caller) {
    Dl_info info{};
    if (!dladdr(caller, &info) || !info.dli_fname) return false;
    const char* base = std::strrchr(info.dli_fname, '/');
    base = base ? base + 1 : info.dli_fname;
    for (const char* lib : {"libnspr4", "libplc4", "libplds4", "libnss3", "libssl3", "libsmime3", "libnssutil3",
                            "libsoftokn3", "libfreebl", "libnssdbm3", "libnsssysinit"})
        if (std::strncmp(base, lib, std::strlen(lib)) == 0) return true;
    return false;
}

}  // namespace

KX_EXPORT void PR_Lock(PRLock* lock) {
    kxcore::nspr().lock(lock);
    if (!calledByPlatform(__builtin_return_address(0))) ++kxcore::heldLocks();
}

KX_EXPORT PRStatus PR_Unlock(PRLock* lock) {
    if (!calledByPlatform(__builtin_return_address(0))) --kxcore::heldLocks();
    return kxcore::nspr().unlock(lock);
}
#endif

}  // extern "C"
