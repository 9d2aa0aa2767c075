// The scheduler threads. Each owns an epoll set in which every descriptor it
// has seen stays registered, edge-triggered, for the descriptor's life; the
// events only set readiness flags and wake the fiber waiting on them. The
// listen sockets sit in every set (EPOLLEXCLUSIVE); the thread that accepts
// a connection hands it to the next thread in turn, which keeps it to the
// end. At most the process's request cap is served at once; ready
// connections beyond it wait on their thread in order, and one that waits
// long gets the next place freed on any thread.
#include "runtime/scheduler.h"

#include <prerror.h>
#include <private/pprio.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "runtime/accesslog.h"
#include "runtime/fiber.h"
#include "runtime/fiberio.h"
#include "runtime/settings.h"

namespace kxcore {

namespace {

constexpr uint64_t kTagWake = uint64_t(1) << 62;
constexpr uint64_t kTagListener = uint64_t(1) << 61;
constexpr int kEventBatch = 256;
constexpr Deadline kMs = 1000 * 1000;
constexpr Deadline kSweepEvery = 250 * kMs;
// A ready connection that has waited this long for a place gets the next one
// freed on any thread.
constexpr int64_t kStarveNs = 5 * kMs;

// Registration generations by descriptor number, bumped when a descriptor is
// closed or another thread takes it over: a thread whose entry carries an
// older generation registers the number again. Each descriptor sits in the
// set of one thread only, the last one that waited on it (owner), so its
// events wake no other thread: a backend connection handed from one thread's
// requests to another's moves its registration along.
struct Generations {
    size_t size = 0;
    std::atomic<uint32_t>* gen = nullptr;
    std::atomic<int>* owner = nullptr;  // index of the thread whose set holds it, -1 none
    Generations() {
        rlimit rl{};
        size = 65536;
        if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur > size)
            size = rl.rlim_cur > (1u << 21) ? (1u << 21) : rl.rlim_cur;
        gen = new std::atomic<uint32_t>[size];
        owner = new std::atomic<int>[size];
        for (size_t i = 0; i < size; ++i) {
            gen[i].store(0, std::memory_order_relaxed);
            owner[i].store(-1, std::memory_order_relaxed);
        }
    }
};

Generations& generations() {
    static Generations* g = new Generations;  // lives as long as the process
    return *g;
}

struct Task {
    Fiber* fiber = nullptr;
    Connection* conn = nullptr;
    bool keep = false;          // the connection stays open after this stretch
    bool queued = false;        // in the run queue
    Deadline deadline = kNever;
    bool waiting = false;       // in the waiting list
};

struct IoEntry {
    uint32_t gen = 0;
    bool registered = false;
    bool readable = false;
    bool writable = false;
    bool ended = false;   // the peer ended its stream (or the socket failed)
    bool failed = false;  // the socket failed or hung up both ways
    Task* waiter = nullptr;
    int waitWhat = 0;
    Connection* conn = nullptr;  // a connection this thread owns
};

}  // namespace

// What the scheduler threads share: the request cap (a count of requests
// being served, not a lock), the round-robin turn for accepted connections,
// and each thread's oldest ready connection waiting for a place.
struct SchedulerShared {
    std::vector<Scheduler*> threads;
    int cap = 16;
    std::atomic<int> active{0};
    std::atomic<unsigned> turn{0};
    // Threads that hold ready connections waiting for a place: while none
    // does, a freed place needs no look at the other threads.
    std::atomic<int> threadsWaiting{0};

    bool acquire() {
        if (active.fetch_add(1) < cap) return true;
        active.fetch_sub(1);
        return false;
    }
};

class Scheduler {
public:
    Scheduler(SchedulerShared* shared, const std::vector<Listener*>& listeners, int idleTimeoutSec,
              SchedulerSet::OnFatal onFatal)
        : shared_(shared), listeners_(listeners), idleTimeoutSec_(idleTimeoutSec),
          onFatal_(std::move(onFatal)) {
        idle_.prev = idle_.next = &idle_;
    }
    ~Scheduler() {
        if (thread_.joinable()) thread_.join();
        for (Task* t : tasks_) delete t->fiber;
        for (Connection* c : inbox_) closeConnection(c);  // handed over after this thread ended
        for (Task* t : tasks_) delete t;
        if (ep_ >= 0) ::close(ep_);
        if (wake_ >= 0) ::close(wake_);
    }

    bool open(std::string& err);
    int index = 0;  // in shared_->threads
    int epollFd() const { return ep_; }
    void startThread() { thread_ = std::thread([this] { run(); }); }
    void requestDrain() {
        draining_.store(true);
        poke();
    }
    // Wakes the thread out of its epoll wait.
    void poke() {
        uint64_t one = 1;
        ssize_t r = ::write(wake_, &one, sizeof one);
        (void)r;
    }
    // Hands an accepted connection to this thread (from another one).
    void handOver(Connection* c) {
        {
            std::lock_guard<std::mutex> g(inboxMutex_);
            inbox_.push_back(c);
        }
        poke();
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    int wait(const int* fds, const int* what, int* ready, int n, Deadline deadline);
    void sleepUntil(Deadline deadline);
    void notReady(int fd, int what) {
        if (fd < 0 || static_cast<size_t>(fd) >= io_.size()) return;
        IoEntry& e = io_[static_cast<size_t>(fd)];
        // After the peer's end of stream (or an error) the descriptor stays
        // readable for good, and no further event would say so again.
        if ((what & kWaitRead) && !e.ended) e.readable = false;
        if ((what & kWaitWrite) && !e.failed) e.writable = false;
    }

private:
    void run();
    void dispatch(const epoll_event& ev);
    void accept(Listener* ls);
    bool ensure(int fd, Connection* conn);
    void adopt(Connection* c);
    void schedule(Connection* c);
    void startTask(Connection* c);
    void finish(Task* t);
    void park(Connection* c);
    void closeConn(Connection* c);
    void linkIdle(Connection* c);
    void unlinkIdle(Connection* c);
    void sweep(Deadline now, bool all);
    void beginDrain();
    void wake(Task* t);
    int timeoutMs();
    void suspend(Task* t);
    void leaveWaiting(Task* t);  // out of the deadline list after a wait
    static void taskEntry(void* arg);

    void takeInbox();
    void startPending();
    void publishOldest();
    Scheduler* oldestElsewhere(int64_t& since) const;

    SchedulerShared* shared_;
    std::mutex inboxMutex_;
    std::vector<Connection*> inbox_;  // connections other threads accepted for this one
    std::atomic<int64_t> oldest_{0};   // when the first pending connection became ready (0: none)
    std::atomic<int> running_{0};      // active_, for the other threads to read
    std::vector<Listener*> listeners_;
    int idleTimeoutSec_;
    SchedulerSet::OnFatal onFatal_;
    int ep_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> draining_{false};
    bool drainSeen_ = false;
    bool accepting_ = true;
    Deadline acceptPausedUntil_ = 0;
    std::vector<IoEntry> io_;
    std::deque<Task*> runq_;
    std::vector<Task*> waiting_;   // suspended with a deadline
    std::deque<Connection*> pending_;
    Connection idle_;              // idle list sentinel, in parking order
    size_t open_ = 0;              // connections owned
    int active_ = 0;               // tasks serving a connection
    std::vector<Task*> tasks_;     // every task made, for deletion
    std::vector<Task*> freeTasks_;
    FiberPool fibers_;
    Deadline nextSweep_ = 0;

public:
    Deadline now_ = 0;             // read once per turn (turnNow)
};

namespace {

thread_local Scheduler* tScheduler = nullptr;
thread_local Task* tTask = nullptr;

#ifdef KX_FIBER_CHECKS
void fatalSuspendWithLock() {
    std::fprintf(stderr, "fatal: a fiber suspends while holding %d lock(s)\n", heldLocks());
    std::abort();
}
#endif

}  // namespace

Deadline monoNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Deadline turnNow() {
    Scheduler* s = tScheduler;
    return s ? s->now_ : monoNow();
}

Deadline deadlineAfter(PRIntervalTime timeout) {
    if (timeout == PR_INTERVAL_NO_TIMEOUT) return kNever;
    // From the clock itself: the caller may have run long since its turn
    // began (a plug-in computing, or a wait that blocks the thread), and a
    // time-out must never end early.
    return monoNow() + static_cast<Deadline>(PR_IntervalToMicroseconds(timeout)) * 1000;
}

bool onFiber() { return tTask != nullptr; }

Connection* fiberConnection() { return tTask ? tTask->conn : nullptr; }

int waitNative(const int* fds, const int* what, int* ready, int n, Deadline deadline) {
    if (!tTask || !tScheduler) return -1;
    return tScheduler->wait(fds, what, ready, n, deadline);
}

void noteNotReady(int fd, int what) {
    if (tScheduler) tScheduler->notReady(fd, what);
}

void fiberSleepUntil(Deadline deadline) {
    if (tTask && tScheduler) tScheduler->sleepUntil(deadline);
}

void noteClosing(int fd) {
    Generations& g = generations();
    if (fd < 0 || static_cast<size_t>(fd) >= g.size) return;
    g.gen[fd].fetch_add(1, std::memory_order_relaxed);
    // Closing removes it from the set that holds it.
    g.owner[fd].store(-1, std::memory_order_relaxed);
}

bool Scheduler::open(std::string& err) {
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ep_ < 0 || wake_ < 0) {
        err = std::string("scheduler: ") + std::strerror(errno);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kTagWake;
    epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev);
    for (size_t i = 0; i < listeners_.size(); ++i) {
        ev.events = EPOLLIN | EPOLLEXCLUSIVE;
        ev.data.u64 = kTagListener | i;
        if (epoll_ctl(ep_, EPOLL_CTL_ADD, PR_FileDesc2NativeHandle(listeners_[i]->fd), &ev) != 0) {
            err = std::string("scheduler: cannot watch a listener: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool Scheduler::ensure(int fd, Connection* conn) {
    Generations& g = generations();
    if (fd < 0 || static_cast<size_t>(fd) >= g.size) return false;
    if (static_cast<size_t>(fd) >= io_.size()) io_.resize(static_cast<size_t>(fd) + 64);
    IoEntry& e = io_[static_cast<size_t>(fd)];
    uint32_t gen = g.gen[fd].load(std::memory_order_relaxed);
    if (!e.registered || e.gen != gen) {
        // Taken over from the thread that watched it last (the descriptor is
        // not in use there: one request uses it at a time): out of that
        // thread's set, and that thread's entry outdated.
        int prev = g.owner[fd].exchange(index, std::memory_order_acq_rel);
        if (prev >= 0 && prev != index) {
            if (static_cast<size_t>(prev) < shared_->threads.size())
                epoll_ctl(shared_->threads[static_cast<size_t>(prev)]->epollFd(), EPOLL_CTL_DEL, fd, nullptr);
            gen = g.gen[fd].fetch_add(1, std::memory_order_acq_rel) + 1;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.u64 = static_cast<uint64_t>(fd);
        if (epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0 &&
            (errno != EEXIST || epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev) != 0))
            return false;
        // The set reports the present state with the next wait.
        e = IoEntry{};
        e.registered = true;
        e.gen = gen;
    }
    if (conn) e.conn = conn;
    return true;
}

void Scheduler::suspend(Task* t) {
#ifdef KX_FIBER_CHECKS
    if (heldLocks() > 0) fatalSuspendWithLock();
#endif
    // NSPR's error code is per thread; every fiber keeps its own across a wait.
    PRErrorCode code = PR_GetError();
    PRInt32 os = PR_GetOSError();
    int savedErrno = errno;
    t->fiber->suspend();
    errno = savedErrno;
    PR_SetError(code, os);
}

// A response header held for the first body bytes, and body bytes held back
// for a fuller segment, go out before the fiber waits, so the hold never
// delays an answer. True when there was something to send (the send may
// itself have waited).
bool flushBeforeWait(Task* t) {
    Connection* c = t->conn;
    if (!c || !c->fd || !(c->corked || (c->ra && !c->ra->held.empty()))) return false;
    flushHeld(c->fd);
    return true;
}

int Scheduler::wait(const int* fds, const int* what, int* ready, int n, Deadline deadline) {
    Task* t = tTask;
    for (int i = 0; i < n; ++i)
        if (!ensure(fds[i], nullptr)) return -1;
    for (;;) {
        int count = 0;
        for (int i = 0; i < n; ++i) {
            const IoEntry& e = io_[static_cast<size_t>(fds[i])];
            ready[i] = ((what[i] & kWaitRead) && e.readable ? kWaitRead : 0) |
                       ((what[i] & kWaitWrite) && e.writable ? kWaitWrite : 0);
            if (ready[i]) ++count;
        }
        if (count > 0) return count;
        if (deadline != kNever && now_ >= deadline) return 0;
        // Only a wait that suspends sends what is held: look again after.
        if (flushBeforeWait(t)) continue;
        for (int i = 0; i < n; ++i) {
            IoEntry& e = io_[static_cast<size_t>(fds[i])];
            e.waiter = t;
            e.waitWhat = what[i];
        }
        t->deadline = deadline;
        if (deadline != kNever) {
            t->waiting = true;
            waiting_.push_back(t);
        }
        suspend(t);
        for (int i = 0; i < n; ++i) {
            IoEntry& e = io_[static_cast<size_t>(fds[i])];
            if (e.waiter == t) e.waiter = nullptr;
        }
        leaveWaiting(t);
    }
}

void Scheduler::leaveWaiting(Task* t) {
    if (!t->waiting) return;
    t->waiting = false;
    for (size_t k = 0; k < waiting_.size(); ++k)
        if (waiting_[k] == t) {
            waiting_[k] = waiting_.back();
            waiting_.pop_back();
            return;
        }
}

void Scheduler::sleepUntil(Deadline deadline) {
    Task* t = tTask;
    flushBeforeWait(t);
    if (deadline <= now_) {
        // A yield: run after the fibers that are ready now.
        t->queued = true;
        runq_.push_back(t);
        suspend(t);
        return;
    }
    while (now_ < deadline) {
        t->deadline = deadline;
        t->waiting = true;
        waiting_.push_back(t);
        suspend(t);
        leaveWaiting(t);
    }
}

void Scheduler::wake(Task* t) {
    if (t->queued) return;
    t->queued = true;
    runq_.push_back(t);
}

void Scheduler::taskEntry(void* arg) {
    auto* t = static_cast<Task*>(arg);
    t->keep = serveConnection(t->conn);
}

void Scheduler::startTask(Connection* c) {
    Task* t;
    if (!freeTasks_.empty()) {
        t = freeTasks_.back();
        freeTasks_.pop_back();
    } else {
        t = new Task;
        t->fiber = fibers_.take();
        tasks_.push_back(t);
    }
    t->conn = c;
    t->keep = false;
    c->phase = 2;
    ++active_;
    running_.store(active_, std::memory_order_relaxed);
    t->fiber->start(&Scheduler::taskEntry, t);
    wake(t);
}

void Scheduler::finish(Task* t) {
    Connection* c = t->conn;
    t->conn = nullptr;
    --active_;
    running_.store(active_, std::memory_order_relaxed);
    shared_->active.fetch_sub(1);
    freeTasks_.push_back(t);
    if (t->keep && !drainSeen_ && !isStopping()) {
        park(c);
    } else {
        // A client that sees its connection close finds its lines in the log.
        flushAccessLines();
        closeConn(c);
    }
    // The freed place goes to the oldest ready connection waiting elsewhere
    // when that one has waited too long, or when its thread serves nothing
    // (and so frees no place itself); a thread whose own requests run takes
    // up its waiting connections as they end, without being woken.
    int64_t since = 0;
    Scheduler* other = nullptr;
    if (shared_->threadsWaiting.load() > (pending_.empty() ? 0 : 1)) other = oldestElsewhere(since);
    if (other) {
        int64_t mine = pending_.empty() ? INT64_MAX : oldest_.load();
        bool starved = now_ - since > kStarveNs || other->running_.load(std::memory_order_relaxed) == 0;
        if (starved && since < mine) {
            other->poke();
            return;
        }
    }
    if (!pending_.empty()) startPending();
}

Scheduler* Scheduler::oldestElsewhere(int64_t& since) const {
    Scheduler* best = nullptr;
    for (Scheduler* s : shared_->threads) {
        if (s == this) continue;
        int64_t t = s->oldest_.load();
        if (t != 0 && (!best || t < since)) {
            best = s;
            since = t;
        }
    }
    return best;
}

void Scheduler::publishOldest() {
    int64_t was = oldest_.load(std::memory_order_relaxed);
    int64_t now = pending_.empty() ? 0 : pending_.front()->queuedAt;
    if (now == was) return;
    // The count goes up before the time shows and down after it is gone, so
    // a thread that sees a time also sees the count.
    if (was == 0) shared_->threadsWaiting.fetch_add(1);
    oldest_.store(now);
    if (now == 0) shared_->threadsWaiting.fetch_sub(1);
}

void Scheduler::startPending() {
    for (int round = 0; round < 2 && !pending_.empty(); ++round) {
        while (!pending_.empty() && shared_->acquire()) {
            Connection* p = pending_.front();
            pending_.pop_front();
            startTask(p);
        }
        // Published first, then tried once more: a place freed by a thread
        // that did not see the connections waiting here is taken now.
        publishOldest();
    }
}

void Scheduler::takeInbox() {
    std::vector<Connection*> got;
    {
        std::lock_guard<std::mutex> g(inboxMutex_);
        got.swap(inbox_);
    }
    for (Connection* c : got) {
        if (drainSeen_) {
            ++open_;
            closeConn(c);
        } else {
            adopt(c);
        }
    }
}

void Scheduler::linkIdle(Connection* c) {
    c->phase = 0;
    c->prev = idle_.prev;
    c->next = &idle_;
    idle_.prev->next = c;
    idle_.prev = c;
}

void Scheduler::unlinkIdle(Connection* c) {
    if (!c->prev) return;
    c->prev->next = c->next;
    c->next->prev = c->prev;
    c->prev = c->next = nullptr;
}

void Scheduler::park(Connection* c) {
    c->deadline = c->partial ? c->partialDeadline : now_ + Deadline(idleTimeoutSec_) * 1000 * kMs;
    linkIdle(c);
    // Input that arrived while the connection was being served has had its
    // event already: look at it now.
    if (io_[static_cast<size_t>(c->nativeFd)].readable) schedule(c);
}

void Scheduler::schedule(Connection* c) {
    if (c->phase != 0) return;
    unlinkIdle(c);
    if (pending_.empty() && shared_->acquire()) {
        startTask(c);
    } else {
        c->phase = 1;
        c->queuedAt = now_;
        pending_.push_back(c);
        startPending();
    }
}

void Scheduler::adopt(Connection* c) {
    if (!ensure(c->nativeFd, c)) {
        closeConnection(c);
        return;
    }
    ++open_;
    c->deadline = now_ + Deadline(idleTimeoutSec_) * 1000 * kMs;
    linkIdle(c);
}

void Scheduler::closeConn(Connection* c) {
    unlinkIdle(c);
    if (c->nativeFd >= 0 && static_cast<size_t>(c->nativeFd) < io_.size()) {
        IoEntry& e = io_[static_cast<size_t>(c->nativeFd)];
        e = IoEntry{};
    }
    noteClosing(c->nativeFd);
    closeConnection(c);
    --open_;
}

void Scheduler::accept(Listener* ls) {
    for (int k = 0; k < 16; ++k) {
        PRNetAddr peer;
        PRFileDesc* fd = PR_Accept(ls->fd, &peer, PR_INTERVAL_NO_WAIT);
        if (fd) {
            // Spread connections over the threads; each keeps its own.
            Connection* c = newConnection(fd, ls);
            size_t n = shared_->threads.size();
            Scheduler* to = shared_->threads[shared_->turn.fetch_add(1, std::memory_order_relaxed) % n];
            if (to == this) adopt(c);
            else to->handOver(c);
            continue;
        }
        PRErrorCode e = PR_GetError();
        if (e == PR_WOULD_BLOCK_ERROR || e == PR_IO_TIMEOUT_ERROR || e == PR_CONNECT_ABORTED_ERROR ||
            e == PR_CONNECT_RESET_ERROR || e == PR_PENDING_INTERRUPT_ERROR)
            return;
        if (e == PR_PROC_DESC_TABLE_FULL_ERROR || e == PR_SYS_DESC_TABLE_FULL_ERROR ||
            e == PR_INSUFFICIENT_RESOURCES_ERROR || e == PR_OUT_OF_MEMORY_ERROR) {
            // Out of descriptors: stop accepting for a moment, closes free some.
            for (Listener* l : listeners_) epoll_ctl(ep_, EPOLL_CTL_DEL, PR_FileDesc2NativeHandle(l->fd), nullptr);
            accepting_ = false;
            acceptPausedUntil_ = now_ + 20 * kMs;
            return;
        }
        for (Listener* l : listeners_) epoll_ctl(ep_, EPOLL_CTL_DEL, PR_FileDesc2NativeHandle(l->fd), nullptr);
        accepting_ = false;
        acceptPausedUntil_ = kNever;
        onFatal_("accept on LS " + ls->conf.id + " failed: " + PR_ErrorToName(e));
        return;
    }
}

void Scheduler::dispatch(const epoll_event& ev) {
    uint64_t tag = ev.data.u64;
    if (tag == kTagWake) {
        uint64_t v;
        ssize_t r = ::read(wake_, &v, sizeof v);
        (void)r;
        takeInbox();
        if (!pending_.empty()) startPending();
        return;
    }
    if (tag & kTagListener) {
        if (accepting_ && !drainSeen_) accept(listeners_[tag & ~kTagListener]);
        return;
    }
    size_t fd = static_cast<size_t>(tag);
    if (fd >= io_.size()) return;
    IoEntry& e = io_[fd];
    if (!e.registered) return;
    if (ev.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) e.readable = true;
    if (ev.events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) e.writable = true;
    if (ev.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) e.ended = true;
    if (ev.events & (EPOLLHUP | EPOLLERR)) e.failed = true;
    if (e.waiter && ((e.readable && (e.waitWhat & kWaitRead)) || (e.writable && (e.waitWhat & kWaitWrite))))
        wake(e.waiter);
    if (e.conn && e.conn->phase == 0 && e.readable) schedule(e.conn);
}

int Scheduler::timeoutMs() {
    if (!runq_.empty()) return 0;
    Deadline next = kNever;
    for (Task* t : waiting_)
        if (t->deadline < next) next = t->deadline;
    const Deadline nowNs = now_;
    if (idle_.next != &idle_ || !accepting_) {
        Deadline at = idle_.next != &idle_ ? nextSweep_ : acceptPausedUntil_;
        if (!accepting_ && acceptPausedUntil_ < at) at = acceptPausedUntil_;
        if (at < next) next = at;
    }
    if (next == kNever) return -1;
    if (next <= nowNs) return 0;
    Deadline ms = (next - nowNs + 999999) / 1000000;
    return ms > 60000 ? 60000 : static_cast<int>(ms);
}

void Scheduler::sweep(Deadline now, bool all) {
    for (Connection* c = idle_.next; c != &idle_;) {
        Connection* n = c->next;
        if (all || c->deadline <= now) closeConn(c);
        c = n;
    }
}

void Scheduler::beginDrain() {
    drainSeen_ = true;
    if (accepting_)
        for (Listener* l : listeners_) epoll_ctl(ep_, EPOLL_CTL_DEL, PR_FileDesc2NativeHandle(l->fd), nullptr);
    accepting_ = false;
    acceptPausedUntil_ = kNever;
    sweep(now_, true);
    while (!pending_.empty()) {
        Connection* c = pending_.front();
        pending_.pop_front();
        closeConn(c);
    }
    publishOldest();
    takeInbox();
}

void Scheduler::run() {
    tScheduler = this;
    // Access lines are held per thread and written in whole lines before the
    // thread waits with no fiber to run, and at the end (drain or stop).
    AccessLineBuffering accessLines;
    epoll_event evs[kEventBatch];
    now_ = monoNow();
    nextSweep_ = now_ + kSweepEvery;
    for (;;) {
        while (!runq_.empty()) {
            Task* t = runq_.front();
            runq_.pop_front();
            t->queued = false;
            tTask = t;
            t->fiber->resume();
            tTask = nullptr;
            // The fiber may have run long (or blocked the thread): what the
            // thread measures next starts from now.
            now_ = monoNow();
            if (t->fiber->done()) finish(t);
        }
        if (draining_.load(std::memory_order_relaxed) && !drainSeen_) beginDrain();
        if (drainSeen_ && open_ == 0 && active_ == 0) break;
        // Held access lines are written when the thread is about to wait
        // with nothing ready: under load the look finds events and the
        // lines wait for more.
        int timeout = timeoutMs();
        int n = 0;
        if (accessLinesHeld() && timeout != 0) {
            n = epoll_wait(ep_, evs, kEventBatch, 0);
            if (n == 0) {
                flushAccessLines();
                n = epoll_wait(ep_, evs, kEventBatch, timeout);
            }
        } else {
            n = epoll_wait(ep_, evs, kEventBatch, timeout);
        }
        if (n < 0 && errno != EINTR) {
            onFatal_(std::string("scheduler wait failed: ") + std::strerror(errno));
            break;
        }
        // The one clock read of the turn.
        now_ = monoNow();
        const Deadline now = now_;
        for (int i = 0; i < n; ++i) dispatch(evs[i]);
        for (Task* t : waiting_)
            if (t->deadline <= now) wake(t);
        if (now >= nextSweep_) {
            sweep(now, false);
            nextSweep_ = now + kSweepEvery;
        }
        if (!accepting_ && !drainSeen_ && now >= acceptPausedUntil_) {
            accepting_ = true;
            for (size_t i = 0; i < listeners_.size(); ++i) {
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLEXCLUSIVE;
                ev.data.u64 = kTagListener | i;
                epoll_ctl(ep_, EPOLL_CTL_ADD, PR_FileDesc2NativeHandle(listeners_[i]->fd), &ev);
            }
        }
    }
    tScheduler = nullptr;
}

SchedulerSet::SchedulerSet() = default;

SchedulerSet::~SchedulerSet() { drain(); }

bool SchedulerSet::start(int threads, int maxRequests, const std::vector<Listener*>& listeners, int idleTimeoutSec,
                         OnFatal onFatal, std::string& err) {
    if (threads > maxRequests) threads = maxRequests;
    if (threads < 1) threads = 1;
    shared_ = std::make_unique<SchedulerShared>();
    shared_->cap = maxRequests;
    for (int i = 0; i < threads; ++i) {
        threads_.push_back(std::make_unique<Scheduler>(shared_.get(), listeners, idleTimeoutSec, onFatal));
        threads_.back()->index = i;
        if (!threads_.back()->open(err)) {
            threads_.clear();
            return false;
        }
        shared_->threads.push_back(threads_.back().get());
    }
    for (auto& s : threads_) s->startThread();
    return true;
}

void SchedulerSet::drain() {
    for (auto& s : threads_) s->requestDrain();
    for (auto& s : threads_) s->join();
    threads_.clear();
}

}  // namespace kxcore
