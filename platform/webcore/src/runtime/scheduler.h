// scheduler.h - the scheduler threads: one per CPU the process may use, each
// with its own epoll set. A connection belongs to the thread that accepted it
// from accept to close; each stretch of requests on it runs on a fiber of
// that thread, and every wait inside the plug-in interface suspends the fiber
// instead of blocking the thread.
#ifndef KX_RUNTIME_SCHEDULER_H
#define KX_RUNTIME_SCHEDULER_H

#include <prio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/connection.h"

namespace kxcore {

// Monotonic time in nanoseconds; kNever for no time-out.
using Deadline = int64_t;
constexpr Deadline kNever = INT64_MAX;
Deadline monoNow();
// On a scheduler thread: the clock as the thread last read it (after each
// epoll wait and each time a fiber gives the thread back), so a deadline
// checked against it fires at most one fiber's run late. Elsewhere monoNow().
Deadline turnNow();
// The deadline timeout from the clock itself (PR_INTERVAL_NO_TIMEOUT: kNever).
Deadline deadlineAfter(PRIntervalTime timeout);

enum : int { kWaitRead = 1, kWaitWrite = 2 };

// True when the caller runs on a scheduler fiber, where the waits below
// suspend it; elsewhere every interface call behaves as plain NSPR.
bool onFiber();
// The connection the running fiber serves (nullptr off the fibers).
Connection* fiberConnection();

// Suspends the running fiber until one of the n native descriptors fds[i]
// may be ready for what[i] (kWaitRead, kWaitWrite), or until deadline.
// ready[i] gets the bits found. Returns how many are ready, 0 at the
// deadline, -1 when a descriptor cannot be watched (the caller then waits the
// plain way). Readiness is remembered from the thread's epoll events; it may
// be stale, so callers try the operation and report a miss with noteNotReady.
int waitNative(const int* fds, const int* what, int* ready, int n, Deadline deadline);
// Records that an operation on native descriptor fd found it not ready for
// what (it would block, or a read on a stream took less than asked).
void noteNotReady(int fd, int what);
// Suspends the running fiber until deadline (kNever is not allowed); with
// deadline 0 it lets the thread's other ready fibers run first.
void fiberSleepUntil(Deadline deadline);
// Descriptor fd is about to be closed: every thread forgets its registration.
void noteClosing(int fd);

class Scheduler;
struct SchedulerShared;

// All scheduler threads of the process.
class SchedulerSet {
public:
    using OnFatal = std::function<void(const std::string&)>;
    SchedulerSet();
    ~SchedulerSet();
    SchedulerSet(const SchedulerSet&) = delete;
    SchedulerSet& operator=(const SchedulerSet&) = delete;

    // Starts threads scheduler threads serving at most maxRequests requests
    // at once, accepting on listeners (round-robin over the threads). A fatal accept error goes to onFatal.
    bool start(int threads, int maxRequests, const std::vector<Listener*>& listeners, int idleTimeoutSec,
               OnFatal onFatal, std::string& err);
    // Drains: no more accepts, idle connections closed, running requests
    // finish; returns when every thread has ended.
    void drain();

private:
    std::unique_ptr<SchedulerShared> shared_;
    std::vector<std::unique_ptr<Scheduler>> threads_;
};

}  // namespace kxcore

#endif
