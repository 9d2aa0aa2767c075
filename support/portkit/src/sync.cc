// sync.cc - read-write lock, counting semaphore, atomic counters, interval timer, PRLongLong.
#include "portkit/sync.h"

#include <errno.h>
#include <prlong.h>
#include <prmem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loadtime.h"

// ---- ReadWriteLock ----

ReadWriteLock::ReadWriteLock() : lock(PR_NewRWLock(0, "ReadWriteLock")) {
    // Aborting on a failed creation lets every other method pass lock to NSPR without a null
    // check.
    if (lock == 0) {
        std::fputs("ReadWriteLock: lock creation failed: (lock!=0)\n", stderr);
        std::abort();
    }
}

ReadWriteLock::~ReadWriteLock() { PR_DestroyRWLock(lock); }

void ReadWriteLock::acquireRead() { PR_RWLock_Rlock(lock); }

void ReadWriteLock::acquireWrite() { PR_RWLock_Wlock(lock); }

// PR_RWLock_Unlock ends a read hold or a write hold alike, so this one method serves both
// SafeReadLock and SafeWriteLock.
void ReadWriteLock::release() { PR_RWLock_Unlock(lock); }

// The guard keeps a reference, so the ReadWriteLock must outlive it.
SafeReadLock::SafeReadLock(ReadWriteLock& rw) : rwlock(rw) { rwlock.acquireRead(); }

SafeReadLock::~SafeReadLock() { rwlock.release(); }

SafeWriteLock::SafeWriteLock(ReadWriteLock& rw) : rwlock(rw) { rwlock.acquireWrite(); }

SafeWriteLock::~SafeWriteLock() { rwlock.release(); }

// ---- counting semaphore ----

void* cs_init(int initial) {
    sem_t* s = static_cast<sem_t*>(PR_Malloc(sizeof(sem_t)));
    if (s == NULL) return NULL;
    // The sign test has to come before the cast, which would turn -1 into a huge unsigned count.
    // The block is freed on failure, so a caller gets either an initialised semaphore or NULL.
    if (initial < 0 || sem_init(s, 0, static_cast<unsigned>(initial)) != 0) {
        PR_Free(s);
        return NULL;
    }
    return s;
}

int cs_wait(void* h) {
    if (h == NULL) return -1;
    // An interrupted wait (EINTR) also returns -1 here, without a unit taken;
    // CountingSemaphore::acquire retries instead.
    return sem_wait(static_cast<sem_t*>(h)) == 0 ? 0 : -1;
}

int cs_trywait(void* h) {
    if (h == NULL) return -1;
    // -1 covers a zero count as well as a null handle or a real error.
    return sem_trywait(static_cast<sem_t*>(h)) == 0 ? 0 : -1;
}

int cs_release(void* h) {
    if (h == NULL) return -1;
    return sem_post(static_cast<sem_t*>(h)) == 0 ? 0 : -1;
}

// No thread may still be waiting on the semaphore. sem_destroy works on the block, so it has to
// run before PR_Free.
void cs_terminate(void* h) {
    if (h == NULL) return;
    sem_destroy(static_cast<sem_t*>(h));
    PR_Free(h);
}

// A failed cs_init, for instance with a negative count, leaves sem NULL. Then acquire aborts,
// try_acquire returns 0 and release does nothing.
CountingSemaphore::CountingSemaphore(int initial) : sem(static_cast<sem_t*>(cs_init(initial))) {}

CountingSemaphore::~CountingSemaphore() { cs_terminate(sem); }

// Returning means that a unit is held. There is no result to report a failure with, so errors
// other than EINTR abort.
void CountingSemaphore::acquire() {
    if (sem == NULL) {
        std::fputs("CountingSemaphore::acquire: no semaphore\n", stderr);
        std::abort();
    }
    while (sem_wait(sem) != 0) {
        if (errno == EINTR) continue;  // a signal handler ran; the unit is not ours yet
        std::fprintf(stderr, "CountingSemaphore::acquire: sem_wait failed: %s\n", std::strerror(errno));
        std::abort();
    }
}

int CountingSemaphore::try_acquire() {
    if (sem == NULL) return 0;
    // The result is 1 for a unit taken and 0 for none, unlike cs_trywait, where 0 means success.
    return sem_trywait(sem) == 0 ? 1 : 0;
}

void CountingSemaphore::release() {
    if (sem != NULL) sem_post(sem);
}

// ---- Atomic ----

CriticalSection* Atomic::_lock = NULL;

namespace {

// Holds Atomic's lock for one operation.
class CounterGuard {
public:
    explicit CounterGuard(CriticalSection* cs) : cs_(cs) { cs_->lock(); }
    ~CounterGuard() { cs_->unlock(); }
    // A copied guard would unlock the same section twice.
    CounterGuard(const CounterGuard&) = delete;
    CounterGuard& operator=(const CounterGuard&) = delete;

private:
    CriticalSection* cs_;
};

// Two's-complement addition without signed overflow.
int wrapAdd(int a, int b) {
    // Unsigned addition wraps, so INT_MAX plus 1 becomes INT_MIN instead of undefined behaviour.
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

}  // namespace

// Returns the value from before the change: with 5 in *p it stores 6 and returns 5. The read and
// the write happen under one lock, so concurrent calls lose no update.
int Atomic::Increment(int* p) {
    CounterGuard g(_lock);
    int old = *p;
    *p = wrapAdd(old, 1);
    return old;
}

// Also returns the old value, so the call that brings a counter from 1 to 0 returns 1.
int Atomic::Decrement(int* p) {
    CounterGuard g(_lock);
    int old = *p;
    *p = wrapAdd(old, -1);
    return old;
}

int Atomic::Add(int* p, int n) {
    CounterGuard g(_lock);
    int old = *p;
    *p = wrapAdd(old, n);
    return old;
}

int Atomic::TestAndSet(int* p, int test, int /*value*/) {
    CounterGuard g(_lock);
    int old = *p;
    if (old == test) *p = wrapAdd(old, 1);
    return old;
}

// ---- IntervalTimer ----

IntervalTimer::IntervalTimer(int seconds)
    : start(PR_IntervalNow()), interval(PR_SecondsToInterval(static_cast<PRUint32>(seconds))), expiredFlag(0) {}

void IntervalTimer::reset() {
    expiredFlag = 0;
    start = PR_IntervalNow();
}

// Forces the expired state, which lasts until reset() whatever the clock says.
void IntervalTimer::expire() { expiredFlag = 1; }

int IntervalTimer::expired() {
    if (expiredFlag) return 1;
    // Unsigned subtraction stays right across a clock wrap: from 0xFFFFFF00 to 0x100 gives 0x200
    // ticks.
    PRIntervalTime elapsed = PR_IntervalNow() - start;
    if (elapsed > interval) {
        // Expiry is latched, because after a full turn of the clock the elapsed value would be
        // small again.
        expiredFlag = 1;
        return 1;
    }
    return 0;
}

PRIntervalTime IntervalTimer::timeleft() {
    if (expiredFlag) return 0;
    PRIntervalTime elapsed = PR_IntervalNow() - start;
    // At elapsed == interval nothing is left and the flag is set here, while expired() on its own
    // still returns 0 at that tick.
    if (elapsed < interval) return interval - elapsed;
    expiredFlag = 1;
    return 0;
}

// ---- PRLongLong ----

void PRLongLong::copy(long long& dst, const long long& src) { dst = src; }

void PRLongLong::fromInt(int v) {
    PRInt64 w;
    LL_I2L(w, v);
    value = w;
}

long long PRLongLong::one() {
    static long long* cell = NULL;
    long long* c = __atomic_load_n(&cell, __ATOMIC_ACQUIRE);
    if (c == NULL) {
        PRInt64 max = LL_MAXINT;
        PRInt64 v;
        // The largest 64-bit value, 2^63 - 1, shifted right by 62 leaves 1.
        LL_SHR(v, max, 62);
        long long* fresh = static_cast<long long*>(PR_Malloc(sizeof(long long)));
        // Without memory the result is still right; it just isn't cached, and the next call tries
        // again.
        if (fresh == NULL) return v;
        *fresh = v;
        long long* expected = NULL;
        // Threads may race to fill the cell. The release half of the exchange makes *fresh visible
        // before the pointer; a loser frees its own block and uses the winner's, which the failed
        // exchange left in expected.
        if (__atomic_compare_exchange_n(&cell, &expected, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            c = fresh;
        } else {
            PR_Free(fresh);
            c = expected;
        }
    }
    return *c;
}
