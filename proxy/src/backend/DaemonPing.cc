// Health-ping thread.
#include "DaemonPing.h"

#include <prcvar.h>
#include <prerror.h>
#include <prlock.h>
#include <prprf.h>
#include <prthread.h>

#include <atomic>
#include <cstring>

#include "Daemon.h"
#include "DaemonChannel.h"
#include "kxapi.h"

namespace {

// Only the pointer is stored, so the string given to startDaemonPingThread() must stay valid while
// the thread runs.
const char* _uriPing = "/";
PRIntervalTime _ticksPingInterval = 0;
PRLock* _lock = nullptr;
PRCondVar* _cvar = nullptr;
PRThread* _thread = nullptr;
std::atomic<int> _terminate{0};

const int kPollSeconds = 3;
const int kPollAttempts = 3;

bool terminating() { return _terminate.load(std::memory_order_relaxed) != 0; }

// Closes the idle connections that expired or that their backend closed, in
// every backend, so none lingers in CLOSE_WAIT in a pool nobody uses.
void sweep() {
    const PRIntervalTime now = PR_IntervalNow();
    for (Daemon* d : getAllDaemons()) d->sweepIdle(now);
}

// Waits on the condition variable for ticks, unless told to stop; sweeps the
// idle connections on waking.
void pause(PRIntervalTime ticks) {
    // The flag is tested under the lock that stopDaemonPingThread() holds while setting it and
    // notifying, so the wake-up cannot slip in between test and wait. An early wake-up merely
    // brings the sweep forward.
    PR_Lock(_lock);
    if (!terminating()) PR_WaitCondVar(_cvar, ticks);
    PR_Unlock(_lock);
    // Runs after the unlock, so a long sweep does not keep the stopping thread waiting for the
    // lock.
    if (!terminating()) sweep();
}

void probe(Daemon* daemon, PRIntervalTime connectTimeout) {
    // An idle connection is refused because only a new one shows that the backend accepts
    // connections. A null result needs no further step: getChannel() has already marked the
    // backend offline.
    DaemonChannel* channel = daemon->getChannel(connectTimeout, 0);
    if (!channel) return;
    if (!pingDaemon(daemon, channel)) {
        channel->fail();
    }
    // Needed after a failed ping as well: it balances the active count and turns the outcome into
    // the online or offline mark.
    daemon->addChannel(channel);
}

void DaemonPingThread(void*) {
    const PRIntervalTime connectTimeout = PR_SecondsToInterval(kPollSeconds);
    // A connection a probe leaves open goes where the serving threads find it.
    Daemon::useSharedListOnly();
    while (!terminating()) {
        ObjectList<DaemonReference> offline;
        getOfflineDaemons(offline);
        if (offline.count == 0) {
            pause(_ticksPingInterval);
            continue;
        }
        // Spreads one round over the ping interval: with 60 seconds and three backends offline,
        // one is probed about every 20 seconds. The count is not zero here, as the empty case has
        // continued above.
        const PRIntervalTime step = _ticksPingInterval / static_cast<PRIntervalTime>(offline.count);
        while (DaemonReference* node = offline.tail) {
            probe(node->daemon, connectTimeout);
            offline.remove(node);
            delete node;
            pause(step);
            if (terminating()) return;
        }
    }
}

}  // namespace

// Returns 1 for a status from 100 to 499, so a 404 still proves the backend alive; a 5xx, a
// timeout or a closed connection gives 0.
int pingDaemon(Daemon* daemon, DaemonChannel* channel) {
    char request[1024];
    int length = PR_snprintf(request, sizeof request, "HEAD %s HTTP/1.1\r\nHost: %s\r\nProxy-ping: true\r\n\r\n",
                             _uriPing, daemon->config.name);
    if (length < 0) return 0;
    if (INTnet_write(channel->fd, request, length) < length) return 0;
    // The request bypasses sendRequest(), which would otherwise record that the answer carries no
    // body.
    channel->headRequest = 1;
    // Each pass does at most one read, so a header arriving in pieces has three chances; a poll
    // that times out ends the ping at once.
    for (int attempt = 0; attempt < kPollAttempts; ++attempt) {
        CircularBuffer& ring = channel->responseRing;
        PRInt16 flags = 0;
        if (channel->canRead && ring.writable && !ring.full()) flags |= PR_POLL_READ;
        if (channel->canWrite && channel->requestRing.count > 0) flags |= PR_POLL_WRITE;
        if (!flags) return 0;
        PRPollDesc pd = {channel->fd, flags, 0};
        if (PR_Poll(&pd, 1, PR_SecondsToInterval(kPollSeconds)) != 1) return 0;
        if ((pd.out_flags & (PR_POLL_READ | PR_POLL_ERR | PR_POLL_HUP)) && channel->canRead) {
            const PRInt32 room = ring.room();
            // A read that returns 0 at end of stream sets no error, so the preset code marks the
            // connection closed. A read that would block overwrites it, and reading goes on.
            PR_SetError(PR_CONNECT_RESET_ERROR, 0);
            const int n = room > 0 ? INTnet_read(channel->fd, ring.data + ring.writeIndex, room, NET_NOWAIT) : 0;
            if (n > 0) {
                ring.added(n);
            } else {
                const PRErrorCode err = PR_GetError();
                if (err == PR_CONNECT_RESET_ERROR || err == PR_SOCKET_SHUTDOWN_ERROR) channel->canRead = 0;
            }
        }
        // Parsed even when the read just found the end, since the ring may already hold a whole
        // header.
        const char* reason = nullptr;
        const int status = channel->parseResponse(nullptr, reason);
        if (status >= 100 && status <= 499) return 1;
        if (status >= 500) return 0;
    }
    return 0;
}

void startDaemonPingThread(const char* uri, PRIntervalTime ticks) {
    _uriPing = uri ? uri : "/";
    _ticksPingInterval = ticks;
    _terminate.store(0, std::memory_order_relaxed);
    // Created even when ticks is 0 and no thread starts, because stopDaemonPingThread() uses both
    // unconditionally.
    _lock = PR_NewLock();
    _cvar = PR_NewCondVar(_lock);
    if (ticks != 0)
        _thread = PR_CreateThread(PR_SYSTEM_THREAD, DaemonPingThread, nullptr, PR_PRIORITY_NORMAL, PR_GLOBAL_THREAD,
                                  PR_JOINABLE_THREAD, 0);
}

void stopDaemonPingThread() {
    PR_Lock(_lock);
    _terminate.store(1, std::memory_order_relaxed);
    PR_NotifyCondVar(_cvar);
    PR_Unlock(_lock);
    // Joined after the unlock, since the woken thread must retake the lock to leave its wait, and
    // before the lock and condition variable it uses are destroyed. A probe in progress is waited
    // for.
    if (_thread) PR_JoinThread(_thread);
    _thread = nullptr;
    PR_DestroyCondVar(_cvar);
    PR_DestroyLock(_lock);
    _cvar = nullptr;
    _lock = nullptr;
}
