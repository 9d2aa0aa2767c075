// nonblocking_io.cc - readiness waits and time limits of the non-blocking channels.
#include "nonblocking_io.h"

#include "netio.h"

namespace orvel {

// Turns accept time-outs into poll limits, waits on single descriptors and switches sockets to
// non-blocking; failures leave their reason in NSPR's error.
PRIntervalTime NonBlockingAcceptLimit(int64_t timeoutMs) {
    // Zero is caught first because AcceptLimit takes values below 1 as no limit.
    return timeoutMs == 0 ? PR_INTERVAL_NO_WAIT : AcceptLimit(timeoutMs);
}

PRInt32 WaitReady(PRFileDesc* fd, PRInt16 flags, PRIntervalTime limit, PRPollDesc* pd) {
    pd->fd = fd;
    pd->in_flags = flags;
    pd->out_flags = 0;
    return PR_Poll(pd, 1, limit);
}

bool SetNonBlocking(PRFileDesc* fd) {
    PRSocketOptionData opt;
    opt.option = PR_SockOpt_Nonblocking;
    opt.value.non_blocking = PR_TRUE;
    return PR_SetSocketOption(fd, &opt) == PR_SUCCESS;
}

}  // namespace orvel
