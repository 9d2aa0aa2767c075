// netio.cc - sockets, numeric addresses, time-outs and buffers for the channel natives.
#include "netio.h"

#include <prmem.h>
#include <prnetdb.h>

#include <cstring>

namespace orvel {

// Opens TCP sockets, parses numeric addresses, converts millisecond time-outs to NSPR limits and
// supplies buffers for the channel natives. The socket and address routines report failure by
// their return value and leave the reason in NSPR's per-thread error, so a caller reads it before
// its next NSPR call. Nothing here is shared between calls.
PRFileDesc* NewTCPSocket(PRUint16 family, bool nonBlocking) {
    PRFileDesc* fd = PR_OpenTCPSocket(family);
    if (fd == nullptr) return nullptr;
    PRSocketOptionData opt;
    opt.option = PR_SockOpt_Nonblocking;
    opt.value.non_blocking = nonBlocking ? PR_TRUE : PR_FALSE;
    PRStatus st = PR_SetSocketOption(fd, &opt);
    if (st == PR_SUCCESS) {
        opt.option = PR_SockOpt_Reuseaddr;
        opt.value.reuse_addr = PR_TRUE;
        st = PR_SetSocketOption(fd, &opt);
    }
    if (st != PR_SUCCESS) {
        // PR_Close may overwrite the thread's error, so the option failure is saved and put back
        // for the caller.
        const PRErrorCode err = PR_GetError();
        PR_Close(fd);
        PR_SetError(err, 0);
        return nullptr;
    }
    return fd;
}

bool ParseNetAddr(const char* text, int port, PRNetAddr* out) {
    if (text == nullptr || port < 0 || port > 65535) {
        PR_SetError(PR_INVALID_ARGUMENT_ERROR, 0);
        return false;
    }
    // NSPR's parser leaves the IPv6 flow and scope members as it found them.
    std::memset(out, 0, sizeof *out);
    // The parse sets the family, which decides below whether the IPv6 or the IPv4 port member is
    // written.
    if (PR_StringToNetAddr(text, out) != PR_SUCCESS) return false;
    const PRUint16 netPort = PR_htons(static_cast<PRUint16>(port));
    if (out->raw.family == PR_AF_INET6) {
        out->ipv6.port = netPort;
    } else {
        out->inet.port = netPort;
    }
    return true;
}

int NetAddrPort(const PRNetAddr& addr) {
    return PR_ntohs(addr.raw.family == PR_AF_INET6 ? addr.ipv6.port : addr.inet.port);
}

PRIntervalTime WaitLimit(int32_t timeoutMs) {
    if (timeoutMs < 0) return PR_INTERVAL_NO_TIMEOUT;
    if (timeoutMs == 0) return PR_INTERVAL_NO_WAIT;
    return PR_MillisecondsToInterval(static_cast<PRUint32>(timeoutMs));
}

PRIntervalTime AcceptLimit(int64_t timeoutMs) {
    // The range is tested in 64 bits before the cast: 4294967297 gives no limit, where a cut to 32
    // bits would give 1 ms.
    if (timeoutMs < 1 || timeoutMs > INT32_MAX) return PR_INTERVAL_NO_TIMEOUT;
    return PR_MillisecondsToInterval(static_cast<PRUint32>(timeoutMs));
}

int CancelIO(PRFileDesc*, PRErrorCode) { return 0; }

char* NewTransferBuffer(int size, int* allocated) {
    *allocated = 0;
    // Size 4096 gives null, 4097 a buffer of 4097 and 100000 one of 65536, so a large transfer
    // needs several rounds.
    if (size <= 4096) return nullptr;
    const int length = size <= 65536 ? size : 65536;
    char* buf = static_cast<char*>(PR_Malloc(static_cast<PRUint32>(length)));
    if (buf != nullptr) *allocated = length;
    return buf;
}

StagingBuffer::StagingBuffer(int length, int inlineLimit)
    : data_(inline_), heap_(length > inlineLimit) {
    if (heap_) data_ = static_cast<char*>(PR_Malloc(static_cast<PRUint32>(length)));
}

StagingBuffer::~StagingBuffer() {
    // An inline buffer or a failed allocation leaves nothing to free.
    if (heap_ && data_ != nullptr) PR_Free(data_);
}

}  // namespace orvel
