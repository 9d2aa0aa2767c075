/* sync.h - read-write lock, counting semaphore, atomic counters, interval timer and
   64-bit integer of libportkit. */
#ifndef PORTKIT_SYNC_H
#define PORTKIT_SYNC_H

#include <prinrval.h>
#include <prrwlock.h>
#include <prtypes.h>
#include <semaphore.h>

#include "portkit/crit.h"
#include "portkit/portkit_export.h"

/* Reader/writer lock over PR_NewRWLock (rank 0, name "ReadWriteLock"). When the lock
   cannot be created the process writes "(lock!=0)" to stderr and aborts. */
class PORTKIT_EXPORT ReadWriteLock {
public:
    ReadWriteLock();
    ~ReadWriteLock();
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    void acquireRead();   /* blocks until a read lock is held */
    void acquireWrite();  /* blocks until the write lock is held */
    void release();       /* gives back the read or write lock the caller holds */

private:
    PRRWLock* lock;
};

/* Holds a read lock of rwlock for the guard's lifetime. */
class PORTKIT_EXPORT SafeReadLock {
public:
    explicit SafeReadLock(ReadWriteLock& rwlock);
    ~SafeReadLock();
    SafeReadLock(const SafeReadLock&) = delete;
    SafeReadLock& operator=(const SafeReadLock&) = delete;

private:
    ReadWriteLock& rwlock;
};

/* Holds the write lock of rwlock for the guard's lifetime. */
class PORTKIT_EXPORT SafeWriteLock {
public:
    explicit SafeWriteLock(ReadWriteLock& rwlock);
    ~SafeWriteLock();
    SafeWriteLock(const SafeWriteLock&) = delete;
    SafeWriteLock& operator=(const SafeWriteLock&) = delete;

private:
    ReadWriteLock& rwlock;
};

/* Counting semaphore private to the process. When it cannot be created it holds
   no semaphore: acquire() then reports and aborts, try_acquire() returns 0, and
   release() and the destructor do nothing. */
class PORTKIT_EXPORT CountingSemaphore {
public:
    explicit CountingSemaphore(int initial);  /* initial units */
    ~CountingSemaphore();
    CountingSemaphore(const CountingSemaphore&) = delete;
    CountingSemaphore& operator=(const CountingSemaphore&) = delete;

    /* Waits for a unit; retries when a signal interrupts the wait. Any other failure
       writes a line to stderr and aborts. */
    void acquire();
    /* Takes a unit without waiting: 1 when one was taken, else 0. */
    int try_acquire();
    /* Returns a unit. */
    void release();

private:
    sem_t* sem;
};

/* The same semaphore as an opaque handle. NULL handles give -1 (cs_terminate: nothing). */
/* A new semaphore with initial units, or NULL when memory or the semaphore fails. */
PORTKIT_EXPORT void* cs_init(int initial);
/* Waits for a unit: 0, or -1 on failure (also when a signal interrupts the wait, EINTR). */
PORTKIT_EXPORT int cs_wait(void* h);
/* Takes a unit without waiting: 0 when taken, -1 when none was free or on failure. */
PORTKIT_EXPORT int cs_trywait(void* h);
/* Returns a unit: 0, or -1 on failure. */
PORTKIT_EXPORT int cs_release(void* h);
/* Destroys the semaphore and frees the handle. */
PORTKIT_EXPORT void cs_terminate(void* h);

class PortkitLoadTime;

/* Counters changed under one process-wide lock, created when the library loads and
   never destroyed: it lives until the process ends, so threads still counting while
   the process exits (or the library is unloaded) never use a destroyed lock.
   Every operation returns the value held before the change. The operations are
   atomic against each other, not against plain accesses of the same int. */
class PORTKIT_EXPORT Atomic {
public:
    static int Increment(int* p);         /* *p = old + 1 */
    static int Decrement(int* p);         /* *p = old - 1 */
    static int Add(int* p, int n);        /* *p = old + n */
    /* When old equals test, *p = old + 1; otherwise unchanged. value is accepted
       and not read: the counter is incremented, never set to value. */
    static int TestAndSet(int* p, int test, int value);

private:
    friend class PortkitLoadTime;
    PORTKIT_HIDDEN static CriticalSection* _lock;  /* made at load, kept until the process ends */
};

/* Expiry timer on NSPR interval ticks; tick arithmetic is unsigned 32-bit and wraps.
   Fields are protected so that tests can set them through a subclass. */
class PORTKIT_EXPORT IntervalTimer {
public:
    explicit IntervalTimer(int seconds);  /* starts now, not expired */
    void reset();                         /* not expired, starts now */
    void expire();                        /* expired until reset() */
    /* 1 when expired or more than the interval has elapsed (then stays expired), else 0. */
    int expired();
    /* Ticks left; 0 (and expired from then on) once the interval has elapsed. */
    PRIntervalTime timeleft();

protected:
    PRIntervalTime start;
    PRIntervalTime interval;
    int expiredFlag;
};

/* A signed 64-bit value built on NSPR's 64-bit operations. */
class PORTKIT_EXPORT PRLongLong {
public:
    void copy(long long& dst, const long long& src);  /* dst = src */
    void fromInt(int v);                              /* value = v, sign-extended */
    /* The value 1, computed once from NSPR's largest 64-bit value; a concurrent
       first call may allocate its cell twice and lose one. */
    static long long one();

    long long value = 0;
};

#endif
