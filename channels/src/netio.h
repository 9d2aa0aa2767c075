// netio.h - socket, address, time-out and buffer routines the channel natives share (no JNI).
#ifndef ORVEL_NETIO_H
#define ORVEL_NETIO_H

#include <prerror.h>
#include <prio.h>

#include <cstdint>
#include <memory>

namespace orvel {

// Closes an NSPR descriptor that no registry entry owns yet.
struct SocketCloser {
    void operator()(PRFileDesc* fd) const { PR_Close(fd); }
};
using OwnedSocket = std::unique_ptr<PRFileDesc, SocketCloser>;

// A TCP socket of the NSPR family with NSPR's non-blocking option set to nonBlocking and address
// reuse on; null on failure (NSPR's error set). The OS non-blocking flag is left as NSPR keeps
// it: NSPR runs blocking calls with time-outs by polling that non-blocking descriptor.
PRFileDesc* NewTCPSocket(PRUint16 family, bool nonBlocking);

// Parses a numeric IPv4 or IPv6 text (no name lookup) and sets the port (host order in, network
// order stored). A null text or a port outside 0-65535 fails with PR_INVALID_ARGUMENT_ERROR.
bool ParseNetAddr(const char* text, int port, PRNetAddr* out);

// The port of an address, host order (IPv6 or IPv4 member by family).
int NetAddrPort(const PRNetAddr& addr);

// Time limit of connect and the timed receives: -1 (and below) no limit, 0 no wait, else ms.
PRIntervalTime WaitLimit(int32_t timeoutMs);
// Time limit of the blocking accept: below 1 no limit, 1 to 2^31-1 ms, 2^31 or more no limit.
PRIntervalTime AcceptLimit(int64_t timeoutMs);

// Hook called with the descriptor and NSPR error right after a failed connect, receive or accept;
// it does nothing and returns 0.
int CancelIO(PRFileDesc* fd, PRErrorCode error);

// A transfer buffer for size bytes: null for sizes up to 4096, else PR_Malloc of the size capped
// at 65536; *allocated receives the buffer's length (0 for none). Release with PR_Free.
char* NewTransferBuffer(int size, int* allocated);

// Where a byte-array native stages its data: an inline 32768-byte buffer when the length fits,
// else PR_Malloc of exactly the length, released on destruction.
class StagingBuffer {
public:
    static constexpr int kInline = 32768;
    // inlineLimit: the largest length served by the inline buffer (kInline, or kInline - 1).
    StagingBuffer(int length, int inlineLimit = kInline);
    ~StagingBuffer();
    StagingBuffer(const StagingBuffer&) = delete;
    StagingBuffer& operator=(const StagingBuffer&) = delete;
    // Null when the allocation failed (NSPR's error set).
    char* data() { return data_; }

private:
    char inline_[kInline];
    char* data_;
    bool heap_;
};

}  // namespace orvel

#endif
