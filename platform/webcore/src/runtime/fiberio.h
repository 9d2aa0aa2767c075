// fiberio.h - the waiting NSPR calls as the core runs them: on a scheduler
// fiber a call that would block suspends the fiber (the thread serves its
// other connections meanwhile) and keeps its time-out; anywhere else it is
// NSPR's own call. libwebcore exports PR_Poll, PR_Recv, PR_Send, PR_Connect,
// PR_Sleep and PR_Close with these behaviours, so that a plug-in's calls
// reach them (see README.md).
#ifndef KX_RUNTIME_FIBERIO_H
#define KX_RUNTIME_FIBERIO_H

#include <prio.h>

#include <string>

namespace kxcore {

// As PR_Recv; on a fiber the wait suspends it.
PRInt32 ioRecv(PRFileDesc* fd, void* buf, PRInt32 amount, PRIntn flags, PRIntervalTime timeout);
// As PR_Send: every byte or the time-out; on a fiber the wait suspends it.
PRInt32 ioSend(PRFileDesc* fd, const void* buf, PRInt32 amount, PRIntn flags, PRIntervalTime timeout);
// As PR_Writev, but may return after part of the vectors went out.
PRInt32 ioWritevSome(PRFileDesc* fd, const PRIOVec* iov, PRInt32 size, PRIntervalTime timeout);
// As PR_Poll, PR_Connect, PR_Sleep, PR_Close.
PRInt32 ioPoll(PRPollDesc* pds, PRIntn npds, PRIntervalTime timeout);
PRStatus ioConnect(PRFileDesc* fd, const PRNetAddr* addr, PRIntervalTime timeout);
PRStatus ioSleep(PRIntervalTime ticks);
PRStatus ioClose(PRFileDesc* fd);

// Sends the response header held in fd's read-ahead layer, if any (the
// header waits for the first body bytes to share their write; it also goes
// out before any wait or read, and when Service returns). False when it could
// not be sent.
bool flushHeld(PRFileDesc* fd);

// True when fd's stack is NSPR's TCP socket, optionally under the core's
// read-ahead layer: then a read that takes less than asked emptied the socket.
bool plainStack(PRFileDesc* fd);

// Start-up check: false with why when a name a plug-in calls (PR_Poll, ...)
// resolves to NSPR's own function instead of the core's (a plug-in's waits
// would then block its thread).
bool waitsReachCore(std::string& why);

}  // namespace kxcore

#endif
