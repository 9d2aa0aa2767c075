// Thread, ThreadMain and Sleeper of libportkit.
#include <prerror.h>
#include <prinrval.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "portkit/sync.h"
#include "portkit/thread.h"

namespace {

// The count is shared by all Thread objects and changed by running threads, so it is read
// atomically. It is exact only when the test knows where its threads stand, hence the semaphores
// in GatedThread.
int threadsInRun() { return __atomic_load_n(&Thread::nThreads_, __ATOMIC_ACQUIRE); }

// A thread that reports entry, then waits for a gate before leaving run().
class GatedThread : public Thread {
public:
    explicit GatedThread(const char* name) : Thread(name), entered(0), gate(0) {}
    // seenInside is written before entered is released, so a test that has acquired entered can
    // read it without a race. Each run uses up one unit of gate, so every start needs its own
    // gate.release() or join() hangs.
    void run() override {
        seenInside = threadsInRun();
        entered.release();
        gate.acquire();
    }
    int isRunning() const { return __atomic_load_n(&running, __ATOMIC_ACQUIRE); }
    PRThreadScope usedScope() const { return scope; }
    PRThread* nsprThread() const { return thread; }

    // Both semaphores start at 0 and remember units, so it does not matter whether the release or
    // the wait comes first.
    CountingSemaphore entered;
    CountingSemaphore gate;
    // Stays -1 if run() was never entered, which no real count can equal.
    int seenInside = -1;
};

// The setting is global to all threads, so it is put back to 0 at the end of the scope, even when
// an ASSERT leaves the test early. It does not restore an earlier value.
class ForcingFlag {
public:
    explicit ForcingFlag(int flag) { Thread::forceGlobalThreadCreation(flag); }
    ~ForcingFlag() { Thread::forceGlobalThreadCreation(0); }
};

TEST(Thread, Names) {
    GatedThread anonymous(NULL);
    EXPECT_STREQ("Anonymous", anonymous.getName());
    char given[] = "worker-1";
    GatedThread named(given);
    // Overwrites the caller's buffer to show that the thread keeps its own copy of the name. The
    // new text has 8 characters like the old one, so it just fits.
    std::strcpy(given, "changed!");
    EXPECT_STREQ("worker-1", named.getName());
}

TEST(Thread, CountsThreadsInsideRun) {
    // A thread left over from an earlier test would spoil every count below, so the test stops
    // here in that case.
    ASSERT_EQ(0, threadsInRun());
    GatedThread t("counted");
    ASSERT_EQ(PR_SUCCESS, t.start(PR_GLOBAL_THREAD, PR_JOINABLE_THREAD, 0, PR_PRIORITY_NORMAL, PR_USER_THREAD));
    // start() may return before the new thread reaches run(); only after this wait is the count
    // certain to include it.
    t.entered.acquire();
    EXPECT_EQ(1, threadsInRun());
    EXPECT_EQ(1, t.isRunning());
    EXPECT_EQ(1, t.seenInside);
    t.gate.release();
    ASSERT_EQ(PR_SUCCESS, t.join());
    EXPECT_EQ(0, threadsInRun());
    EXPECT_EQ(0, t.isRunning());
}

TEST(Thread, CountIsExactWithHundredsOfThreads) {
    const int n = 300;
    // Held by pointer because the vector reallocates as it grows, and a running thread's object,
    // with the semaphores it waits on, must keep its address.
    std::vector<std::unique_ptr<GatedThread>> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back(new GatedThread("many"));
        // Odd indexes ask for global threads and even ones for local, 150 of each, so the count is
        // checked across both kinds.
        PRThreadScope scope = (i % 2) ? PR_GLOBAL_THREAD : PR_LOCAL_THREAD;
        ASSERT_EQ(PR_SUCCESS, threads.back()->start(PR_USER_THREAD, PR_JOINABLE_THREAD, 0, PR_PRIORITY_NORMAL, scope));
    }
    // Once all 300 have reported entry and none can pass its gate, the count must be exactly 300.
    for (auto& t : threads) t->entered.acquire();
    EXPECT_EQ(n, threadsInRun());
    for (auto& t : threads) t->gate.release();
    for (auto& t : threads) ASSERT_EQ(PR_SUCCESS, t->join());
    EXPECT_EQ(0, threadsInRun());
}

TEST(Thread, RunOnCallingThreadIsCounted) {
    GatedThread t("inline");
    t.gate.release();  // run() passes the gate at once
    // Runs on the test's own thread with no start() and no join(). The 1 in seenInside shows that
    // run_() itself does the counting.
    t.run_();
    EXPECT_EQ(1, t.seenInside);
    EXPECT_EQ(0, threadsInRun());
    EXPECT_EQ(0, t.isRunning());
}

TEST(Thread, ForcedGlobalBoundScope) {
    {
        ForcingFlag force(1);
        EXPECT_EQ(1, Thread::forcesGlobalThreadCreation());
        GatedThread t("forced");
        ASSERT_EQ(PR_SUCCESS, t.start(PR_LOCAL_THREAD, PR_JOINABLE_THREAD, 0, PR_PRIORITY_NORMAL, PR_USER_THREAD));
        t.entered.acquire();
        // The first check reads the scope the object recorded, the second asks NSPR about the real
        // thread. Both happen while the thread is held at its gate, because its PRThread is not
        // valid after the join.
        EXPECT_EQ(PR_GLOBAL_BOUND_THREAD, t.usedScope());
        EXPECT_EQ(PR_GLOBAL_BOUND_THREAD, PR_GetThreadScope(t.nsprThread()));
        t.gate.release();
        ASSERT_EQ(PR_SUCCESS, t.join());
    }
    {
        ForcingFlag two(2);  // only exactly 1 forces
        GatedThread t("requested");
        ASSERT_EQ(PR_SUCCESS, t.start(PR_USER_THREAD, PR_JOINABLE_THREAD, 0, PR_PRIORITY_NORMAL, PR_LOCAL_THREAD));
        t.entered.acquire();
        EXPECT_EQ(PR_LOCAL_THREAD, t.usedScope());
        t.gate.release();
        ASSERT_EQ(PR_SUCCESS, t.join());
    }
}

TEST(Thread, JoinableAndUnjoinable) {
    GatedThread joinable("j");
    ASSERT_EQ(PR_SUCCESS, joinable.start(PR_GLOBAL_THREAD, PR_JOINABLE_THREAD, 0, PR_PRIORITY_NORMAL, PR_USER_THREAD));
    EXPECT_EQ(1, joinable.isJoinable());
    joinable.gate.release();
    EXPECT_EQ(PR_SUCCESS, joinable.join(joinable.nsprThread()));  // the other-thread form

    // Lives on this test's stack and can't be joined, so the test has to poll before the object is
    // destroyed.
    GatedThread unjoinable("u");
    ASSERT_EQ(PR_SUCCESS,
              unjoinable.start(PR_GLOBAL_THREAD, PR_UNJOINABLE_THREAD, 0, PR_PRIORITY_NORMAL, PR_USER_THREAD));
    EXPECT_EQ(0, unjoinable.isJoinable());
    unjoinable.entered.acquire();
    unjoinable.gate.release();
    // An unjoinable thread's object may go only once running reads 0.
    for (int i = 0; i < 1000 && unjoinable.isRunning(); ++i) PR_Sleep(PR_MillisecondsToInterval(5));
    // The polling above ends after 1000 rounds of 5 ms, about 5 seconds, so a thread that never
    // finishes fails here and does not hang the program.
    EXPECT_EQ(0, unjoinable.isRunning());
    // Waits for the shared count as well, so that a late decrement does not disturb the tests that
    // follow.
    for (int i = 0; i < 1000 && threadsInRun() != 0; ++i) PR_Sleep(PR_MillisecondsToInterval(5));
}

TEST(Thread, NeverStartedHasNoThreadToActOn) {
    GatedThread t("idle");
    // Clears any earlier error, so the code checked afterwards must come from this call; the same
    // is done again before interrupt().
    PR_SetError(0, 0);
    EXPECT_EQ(PR_FAILURE, t.join());
    EXPECT_EQ(PR_INVALID_STATE_ERROR, PR_GetError());
    PR_SetError(0, 0);
    EXPECT_EQ(PR_FAILURE, t.interrupt());
    EXPECT_EQ(PR_INVALID_STATE_ERROR, PR_GetError());
    EXPECT_EQ(PR_PRIORITY_NORMAL, t.getPriority());
    t.setPriority(PR_PRIORITY_HIGH);  // nothing to change
    EXPECT_EQ(PR_PRIORITY_NORMAL, t.getPriority());
}

TEST(Thread, PriorityOfStartedThread) {
    GatedThread t("prio");
    ASSERT_EQ(PR_SUCCESS, t.start(PR_GLOBAL_THREAD, PR_JOINABLE_THREAD, 0, PR_PRIORITY_LOW, PR_USER_THREAD));
    EXPECT_EQ(PR_PRIORITY_LOW, t.getPriority());
    // The gate is still closed, so the thread can't have ended and there is a live thread to
    // change.
    t.setPriority(PR_PRIORITY_HIGH);
    EXPECT_EQ(PR_PRIORITY_HIGH, t.getPriority());
    t.gate.release();
    EXPECT_EQ(PR_SUCCESS, t.join());
}

TEST(Thread, SecondStartMakesAnotherThread) {
    GatedThread t("twice");
    ASSERT_EQ(PR_SUCCESS, t.start(PR_GLOBAL_THREAD, PR_JOINABLE_THREAD, 0, PR_PRIORITY_NORMAL, PR_USER_THREAD));
    t.gate.release();
    ASSERT_EQ(PR_SUCCESS, t.join());
    // The first run consumed its unit of gate, so the second waits again until the next release.
    // The object can be started anew because the earlier thread has been joined.
    ASSERT_EQ(PR_SUCCESS, t.start(PR_GLOBAL_THREAD, PR_JOINABLE_THREAD, 0, PR_PRIORITY_NORMAL, PR_USER_THREAD));
    EXPECT_NE(nullptr, t.nsprThread());
    t.gate.release();
    EXPECT_EQ(PR_SUCCESS, t.join());
    // yield() must succeed even though the object's thread has already been joined.
    EXPECT_EQ(PR_SUCCESS, t.yield(PR_MillisecondsToInterval(1)));
}

// Sleeps on a Sleeper and records how long it took.
class SleepingThread : public Thread {
public:
    explicit SleepingThread(PRIntervalTime ticks) : Thread("sleeper"), ticks_(ticks) {}
    void run() override {
        // Tells the test that run() is under way, not that the sleep has begun; the order matters
        // because nothing could be signalled during the sleep.
        started.release();
        sleeper.sleep(ticks_);
        done = true;
    }
    Sleeper sleeper;
    CountingSemaphore started{0};
    std::atomic<bool> done{false};

private:
    PRIntervalTime ticks_;
};

TEST(Sleeper, SleepsTheGivenTime) {
    Sleeper s;
    auto t0 = std::chrono::steady_clock::now();
    s.sleep(PR_MillisecondsToInterval(50));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Allows 5 ms for rounding between NSPR ticks and the steady clock. There is no upper limit,
    // since a busy machine may wake the thread late.
    EXPECT_GE(ms, 45);
}

TEST(Sleeper, InterruptEndsTheSleep) {
    // With no timeout only the interrupt can end this sleep, so a successful join proves that it
    // did.
    SleepingThread t(PR_INTERVAL_NO_TIMEOUT);
    ASSERT_EQ(PR_SUCCESS, t.start(PR_GLOBAL_THREAD, PR_JOINABLE_THREAD, 0, PR_PRIORITY_NORMAL, PR_USER_THREAD));
    t.started.acquire();
    // Gives the thread time to get from its started signal into the sleep, so the check below
    // would catch a sleep that returns at once.
    PR_Sleep(PR_MillisecondsToInterval(20));
    EXPECT_FALSE(t.done.load());
    EXPECT_EQ(PR_SUCCESS, t.interrupt());
    ASSERT_EQ(PR_SUCCESS, t.join());
    EXPECT_TRUE(t.done.load());
}

// Interrupts itself, clears it, then sleeps the full time.
class SelfClearingThread : public Thread {
public:
    SelfClearingThread() : Thread("clearing") {}
    void run() override {
        // NSPR keeps an interrupt pending until the thread's next blocking call, so if it were not
        // cleared it would cut the sleep below short.
        PR_Interrupt(PR_GetCurrentThread());
        clearInterrupt();
        auto t0 = std::chrono::steady_clock::now();
        sleeper.sleep(PR_MillisecondsToInterval(30));
        elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                        .count();
    }
    Sleeper sleeper;
    // Stays -1 if run() never got to its end, which fails the test's lower limit. The test reads
    // it only after join(), so it needs no lock.
    long elapsedMs = -1;
};

TEST(Sleeper, ClearedInterruptDoesNotShortenTheSleep) {
    SelfClearingThread t;
    ASSERT_EQ(PR_SUCCESS, t.start(PR_GLOBAL_THREAD, PR_JOINABLE_THREAD, 0, PR_PRIORITY_NORMAL, PR_USER_THREAD));
    ASSERT_EQ(PR_SUCCESS, t.join());
    // The sleep is 30 ms, less 5 ms for rounding; one cut short by the old interrupt would take
    // close to 0.
    EXPECT_GE(t.elapsedMs, 25);
}

}  // namespace
