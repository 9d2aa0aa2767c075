// Locks, semaphores, counters, interval timer and PRLongLong of libportkit.
#include <dlfcn.h>
#include <prinrval.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "portkit/sync.h"

// ---- a controllable interval clock ----
// The test program's PR_IntervalNow takes precedence over NSPR's for libportkit's calls;
// it returns the fake time while a test sets one and NSPR's clock otherwise.
namespace {
std::atomic<bool> fakeClock{false};
// Read only while fakeClock is true.
std::atomic<PRUint32> fakeNow{0};
}  // namespace

extern "C" PRIntervalTime PR_IntervalNow(void) {
    if (fakeClock.load()) return fakeNow.load();
    using Fn = PRIntervalTime (*)(void);
    // RTLD_NEXT searches the objects loaded after this one, so the lookup finds NSPR's function
    // and not this one, which would recurse forever. The static makes the lookup happen once, even
    // with several threads calling.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "PR_IntervalNow"));
    return real();
}

namespace {

// Puts the fake time in force for one scope. It must be constructed before the timer under test,
// because the timer takes its start tick in its constructor. Instances must not be nested: the
// inner destructor would switch the outer one's clock off too.
class FakeClock {
public:
    explicit FakeClock(PRUint32 now) {
        // The time is stored before the flag, so a thread that sees the flag set also reads the
        // new time and not a stale one.
        fakeNow = now;
        fakeClock = true;
    }
    ~FakeClock() { fakeClock = false; }
    void set(PRUint32 now) { fakeNow = now; }
};

// Exposes the timer's fields.
class ProbeTimer : public IntervalTimer {
public:
    explicit ProbeTimer(int seconds) : IntervalTimer(seconds) {}
    PRIntervalTime startTick() const { return start; }
    PRIntervalTime length() const { return interval; }
    int flag() const { return expiredFlag; }
};

// ---- Atomic ----

struct AtomicCase {
    const char* what;
    int before;
    // Takes only the address, so operations with extra arguments are wrapped in small functions
    // that fix those arguments.
    int (*op)(int*);
    // What the call must return, which is the value held before the operation.
    int returned;
    int after;
};

int inc(int* p) { return Atomic::Increment(p); }
int dec(int* p) { return Atomic::Decrement(p); }
int addMinus3(int* p) { return Atomic::Add(p, -3); }
// The 100 differs from every expected result, so storing it instead of adding one would show up at
// once.
int tas7(int* p) { return Atomic::TestAndSet(p, 7, 100); }

TEST(Atomic, OperationsReturnTheOldValue) {
    // The last row writes the smallest int as -2147483647 - 1 because 2147483648 does not fit in
    // an int, so negating that literal would not give an int.
    const AtomicCase cases[] = {
        {"Increment 5", 5, inc, 5, 6},
        {"Decrement 0", 0, dec, 0, -1},
        {"Add -3 on 6", 6, addMinus3, 6, 3},
        {"TestAndSet 7 on 7 adds one, ignores value", 7, tas7, 7, 8},
        {"TestAndSet 7 on 9 leaves it", 9, tas7, 9, 9},
        {"Increment INT_MAX wraps", 2147483647, inc, 2147483647, -2147483647 - 1},
    };
    for (const AtomicCase& c : cases) {
        int v = c.before;
        EXPECT_EQ(c.returned, c.op(&v)) << c.what;
        EXPECT_EQ(c.after, v) << c.what;
    }
}

TEST(Atomic, ConcurrentIncrementsAreNotLost) {
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            // Each round changes the counter by +1 +2 -1 = 2, so 16 threads of 5000 rounds must
            // end at 160000. Mixing the three operations also shows that they are atomic with
            // respect to each other.
            for (int i = 0; i < 5000; ++i) {
                Atomic::Increment(&counter);
                Atomic::Add(&counter, 2);
                Atomic::Decrement(&counter);
            }
        });
    for (auto& th : threads) th.join();
    // Adding 0 reads the counter through the same atomic interface, since Add returns the value it
    // found.
    EXPECT_EQ(16 * 5000 * 2, Atomic::Add(&counter, 0));
}

// ---- counting semaphore ----

TEST(CountingSemaphore, TryAcquireCountsUnits) {
    CountingSemaphore s(0);
    EXPECT_EQ(0, s.try_acquire());
    s.release();
    EXPECT_EQ(1, s.try_acquire());
    EXPECT_EQ(0, s.try_acquire());
    CountingSemaphore two(2);
    EXPECT_EQ(1, two.try_acquire());
    EXPECT_EQ(1, two.try_acquire());
    EXPECT_EQ(0, two.try_acquire());
}

TEST(CountingSemaphore, FailedCreationHoldsNothing) {
    CountingSemaphore s(-1);  // sem_init refuses a negative count
    EXPECT_EQ(0, s.try_acquire());
    // With no semaphore behind the object, a release must not leave a unit that the next
    // try_acquire could take.
    s.release();
    EXPECT_EQ(0, s.try_acquire());
    // The death test runs the statement in a child process, so the abort does not end this
    // program. The text must match what the child writes to stderr.
    EXPECT_DEATH(s.acquire(), "no semaphore");
}

TEST(CountingSemaphore, AcquireWaitsForRelease) {
    CountingSemaphore s(0);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        s.acquire();
        got = true;
    });
    // Gives the waiter time to get through acquire if it wrongly could; got is set only after
    // acquire has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got.load());
    s.release();
    waiter.join();
    EXPECT_TRUE(got.load());
}

// Does nothing, but has to exist: SIGUSR1 would end the process by default, and an ignored signal
// would not interrupt a blocking call.
void onSignal(int) {}

// Installs a handler without SA_RESTART, so blocking calls fail with EINTR.
class InterruptingSignal {
public:
    // The previous action is kept in old_ and put back by the destructor. Tests declare this
    // object before their threads and join them before leaving, so no signal arrives once the
    // default action is back.
    InterruptingSignal() {
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGUSR1, &sa, &old_);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &old_, NULL); }

private:
    struct sigaction old_;
};

TEST(CountingSemaphore, AcquireSurvivesInterruptingSignals) {
    InterruptingSignal handler;
    CountingSemaphore s(0);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        s.acquire();
        got = true;
    });
    // A signal that lands before the waiter blocks only runs the handler, so one would prove
    // little. Twenty signals, 10 ms apart, make it likely that several hit the blocked call.
    for (int i = 0; i < 20; ++i) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(got.load()) << "acquire returned without a unit";
    s.release();
    waiter.join();
    EXPECT_TRUE(got.load());
    // The one released unit went to the waiter, so none may be left over.
    EXPECT_EQ(0, s.try_acquire());
}

// Producers and consumers on one semaphore while every consumer is hit by SIGUSR1 over
// and over: each consumer takes a fixed quota, so a unit handed out twice or an acquire
// that returned without one would leave units over or a consumer stuck.
TEST(CountingSemaphore, SignalStormLosesAndDuplicatesNoUnit) {
    InterruptingSignal handler;
    CountingSemaphore s(0);
    // 4 consumers times 3000 make 12000 units, and each of the 2 producers releases 6000. The
    // total must stay divisible by the number of producers, or too few units would be released.
    const int consumers = 4, producers = 2, quota = 3000, total = consumers * quota;
    std::atomic<int> taken{0};
    // Set only after the storm thread has been joined, so pthread_kill is not used on a consumer
    // that has already finished.
    std::atomic<bool> leave{false};
    std::vector<std::thread> eaters;
    for (int c = 0; c < consumers; ++c)
        eaters.emplace_back([&] {
            for (int i = 0; i < quota; ++i) {
                s.acquire();
                ++taken;
            }
            while (!leave.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // still a signal target
        });
    std::thread storm([&] {
        // The deadline turns a lost unit into a failed expectation; without it the storm would
        // wait forever for taken to reach the total.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (taken.load() < total && std::chrono::steady_clock::now() < end) {
            for (auto& e : eaters) pthread_kill(e.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> makers;
    for (int p = 0; p < producers; ++p)
        makers.emplace_back([&] {
            for (int i = 0; i < total / producers; ++i) {
                s.release();
                // The short pause lets the consumers drain the semaphore and block again, so
                // signals hit waiting calls and not just the fast path.
                if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    for (auto& m : makers) m.join();
    storm.join();
    EXPECT_EQ(total, taken.load()) << "a unit was lost";
    EXPECT_EQ(0, s.try_acquire()) << "an acquire returned without a unit";
    // If a unit was lost and taken stopped at 11999, one extra release lets the last acquire
    // return, so the joins below end.
    for (int i = taken.load(); i < total; ++i) s.release();  // free stuck eaters
    leave = true;
    for (auto& e : eaters) e.join();
}

// These functions report 0 for success and -1 for failure, unlike try_acquire, which gives 1 for a
// unit taken and 0 for none.
TEST(CsFunctions, HandleOperations) {
    void* h = cs_init(0);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(-1, cs_trywait(h));
    EXPECT_EQ(0, cs_release(h));
    EXPECT_EQ(0, cs_trywait(h));
    EXPECT_EQ(0, cs_release(h));
    EXPECT_EQ(0, cs_wait(h));
    EXPECT_EQ(-1, cs_trywait(h));
    cs_terminate(h);

    // A refused count gives no handle at all, and the other functions must accept that null
    // handle: the three with a result return -1, and cs_terminate just returns.
    EXPECT_EQ(nullptr, cs_init(-1));
    EXPECT_EQ(-1, cs_wait(NULL));
    EXPECT_EQ(-1, cs_trywait(NULL));
    EXPECT_EQ(-1, cs_release(NULL));
    cs_terminate(NULL);
}

// Unlike CountingSemaphore::acquire, which goes on waiting after a signal, cs_wait hands the
// interruption to its caller.
TEST(CsFunctions, WaitReportsInterruptionAsMinusOne) {
    InterruptingSignal handler;
    void* h = cs_init(0);
    ASSERT_NE(nullptr, h);
    // 1 is neither of the results cs_wait gives here, so it marks a call that has not returned
    // yet.
    std::atomic<int> result{1};
    std::thread waiter([&] { result = cs_wait(h); });
    // Repeats because a signal sent before the thread blocks has no effect on the wait. It gives
    // up after 500 rounds of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && result.load() == 1; ++i) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (result.load() == 1) cs_release(h);  // never interrupted: let the thread end
    waiter.join();
    EXPECT_EQ(-1, result.load());
    cs_terminate(h);
}

// ---- ReadWriteLock ----

TEST(ReadWriteLock, ReadersShareWritersExclude) {
    ReadWriteLock rw;
    rw.acquireRead();
    std::atomic<bool> secondReader{false};
    std::thread reader([&] {
        SafeReadLock second(rw);
        secondReader = true;
    });
    reader.join();  // would hang if readers excluded each other
    EXPECT_TRUE(secondReader.load());

    std::atomic<bool> writer{false};
    std::thread w([&] {
        SafeWriteLock lock(rw);
        writer = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(writer.load()) << "writer got in beside a reader";
    // Gives up the read hold taken by this thread at the top. It must come before w.join(), since
    // the writer can't finish while the hold lasts.
    rw.release();
    w.join();
    EXPECT_TRUE(writer.load());
}

TEST(ReadWriteLock, GuardsKeepPairsConsistent) {
    ReadWriteLock rw;
    // Plain variables on purpose: the lock alone protects them. A reader could see them differ
    // only if it got in between a writer's two increments.
    long a = 0, b = 0;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                SafeWriteLock lock(rw);
                ++a;
                ++b;
            }
        });
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                SafeReadLock lock(rw);
                if (a != b) torn = true;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(torn.load());
    // 4 writers of 2000 rounds each; a smaller sum would mean two writers overlapped and lost an
    // update.
    EXPECT_EQ(8000, a);
}

// ---- IntervalTimer ----

TEST(IntervalTimer, BoundariesOfExpiredAndTimeleft) {
    FakeClock clock(1000);
    ProbeTimer t(2);
    EXPECT_EQ(1000u, t.startTick());
    EXPECT_EQ(PR_SecondsToInterval(2), t.length());
    PRIntervalTime len = t.length();

    // len - 1 ticks have elapsed, so one is left and neither call may expire the timer.
    clock.set(1000 + len - 1);
    EXPECT_EQ(0, t.expired());
    EXPECT_EQ(1u, t.timeleft());

    clock.set(1000 + len);  // exactly the interval: expired() says no, timeleft() expires
    EXPECT_EQ(0, t.expired());
    EXPECT_EQ(0, t.flag());
    // timeleft() changes state here: finding nothing left, it sets the flag, and expired() then
    // answers 1 although the clock has not moved since it answered 0.
    EXPECT_EQ(0u, t.timeleft());
    EXPECT_EQ(1, t.flag());
    EXPECT_EQ(1, t.expired());

    t.reset();
    EXPECT_EQ(0, t.expired());
    clock.set(1000 + len + 1);
    EXPECT_EQ(len - 1, t.timeleft());  // reset restarted the period at 1000 + len
    // The period began at 1000 + len, so len + 1 ticks have now elapsed, one more than the
    // interval, which is the first point where expired() itself says yes.
    clock.set(1000 + 2 * len + 1);
    EXPECT_EQ(1, t.expired());
    EXPECT_EQ(0u, t.timeleft());

    // The clock stands still from here on, so the timer has its full period left and only expire()
    // can account for the results.
    t.reset();
    t.expire();
    EXPECT_EQ(1, t.expired());
    EXPECT_EQ(0u, t.timeleft());
}

TEST(IntervalTimer, ZeroSeconds) {
    FakeClock clock(500);
    ProbeTimer t(0);
    EXPECT_EQ(0, t.expired());  // no tick has elapsed
    clock.set(501);
    EXPECT_EQ(1, t.expired());
    // Needs a fresh timer because t has already expired. This one starts at 501 and asks
    // timeleft() first, which expires it with no tick elapsed.
    ProbeTimer u(0);
    EXPECT_EQ(0u, u.timeleft());  // at once
    EXPECT_EQ(1, u.expired());
}

TEST(IntervalTimer, SurvivesClockWrap) {
    // The start tick is 0xFFFFFFFA: 6 ticks lead to 0 and 4 more to the 4 set below, which makes
    // the 10. Only unsigned subtraction of start from now gives this; comparing now with start +
    // interval could fail across the wrap.
    FakeClock clock(0xFFFFFFFFu - 5);
    ProbeTimer t(1);
    PRIntervalTime len = t.length();
    clock.set(4);  // the clock wrapped: 10 ticks elapsed
    EXPECT_EQ(0, t.expired());
    EXPECT_EQ(len - 10, t.timeleft());
    // The sum passes 32 bits and wraps to a small tick, which is still len + 1 after the start.
    clock.set(static_cast<PRUint32>(0xFFFFFFFFu - 5 + len + 1));
    EXPECT_EQ(1, t.expired());
}

TEST(IntervalTimer, RealClock) {
    // No FakeClock is in scope, so this goes through the forwarding branch of PR_IntervalNow to
    // NSPR's clock.
    ProbeTimer t(1);
    EXPECT_EQ(0, t.expired());
    EXPECT_GT(t.timeleft(), 0u);
    EXPECT_LE(t.timeleft(), PR_SecondsToInterval(1));
}

// ---- PRLongLong ----

TEST(PRLongLong, ValuesAndOne) {
    PRLongLong v;
    v.fromInt(-5);
    EXPECT_EQ(-5LL, v.value);
    v.fromInt(2147483647);
    EXPECT_EQ(2147483647LL, v.value);
    long long dst = 0;
    // Needs more than 32 bits, so a copy that went through an int would lose it.
    const long long src = 1LL << 40;
    v.copy(dst, src);
    EXPECT_EQ(src, dst);
    EXPECT_EQ(1LL, PRLongLong::one());
}

TEST(PRLongLong, ConcurrentFirstCallsAgree) {
    std::vector<std::thread> threads;
    // The threads only count mismatches; the verdict is given once, after all of them have been
    // joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            if (PRLongLong::one() != 1) ++wrong;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
