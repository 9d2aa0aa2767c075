// nonblocking_io.h - readiness waits and time limits of the non-blocking channels (no JNI).
#ifndef ORVEL_NONBLOCKING_IO_H
#define ORVEL_NONBLOCKING_IO_H

#include <prio.h>

#include <cstdint>

namespace orvel {

// The time-out value with which connect and accept do not wait at all.
constexpr int kNoWaitAtAll = -1;

// Poll limit of the non-blocking accept for a time-out other than -1: 0 polls without waiting,
// 1 to 2^31-1 ms, below -1 or 2^31 and above no limit (the value is never cut to 32 bits).
PRIntervalTime NonBlockingAcceptLimit(int64_t timeoutMs);

// Waits up to limit until fd is ready for flags (a one-entry poll set). Returns PR_Poll's result
// (1 ready, 0 time-out, -1 failure) pd receives the entry with its returned flags.
PRInt32 WaitReady(PRFileDesc* fd, PRInt16 flags, PRIntervalTime limit, PRPollDesc* pd);

// Sets NSPR's non-blocking option on fd (accepted sockets come back with it off, whatever the
// listener had: "no wait" sends on them report failure after sending, idle receives time out).
bool SetNonBlocking(PRFileDesc* fd);

}  // namespace orvel

#endif
