/* processlock.h - ProcessLock, mutual exclusion between processes through a lock file. */
#ifndef PORTKIT_PROCESSLOCK_H
#define PORTKIT_PROCESSLOCK_H

#include <prinrval.h>
#include <prthread.h>
#include <prtypes.h>
#include <sys/types.h>

#include "portkit/crit.h"
#include "portkit/portkit_export.h"
#include "portkit/thread.h"

/* An in-process lock serialises the threads of this process; a blocking write record
   lock on the whole file serialises processes. On EDEADLK the lock backs off for the
   sleep timeout and retries, up to maxRetries attempts.

   Every process that uses the file must lock it through ProcessLock: the lock file is
   deleted when its object is destroyed, and a ProcessLock re-checks after every granted
   lock that it still holds the file the path names (a plain fcntl locker does not).
   Record locks belong to the process: use one ProcessLock object per path per process.
   The lock is held by a thread of the process that made the object. In a child forked
   from that process (by any thread, the holder included) the inherited copy only
   closes its descriptor when destroyed: it never deletes the file and never waits on
   the inherited guard; acquire() and release() fail there. A child makes its own
   object to lock the file. Not copyable. */
class PORTKIT_EXPORT ProcessLock {
public:
    static const int DEFAULT_SLEEP_TIMEOUT = 10;   /* milliseconds */
    static const int DEFAULT_RETRY_COUNT = 6000;   /* attempts */

    /* Opens (creating with mode 0600) path for reading and writing. On failure the
       object is not valid and getErrorCode() tells the errno. */
    ProcessLock(const char* path, const int sleepMs, int maxRetries);
    /* Deletes the lock file when this process may: when the calling thread holds the
       lock, or when the file lock can be had at once and the path still names the
       open file. A file another process holds, or one never opened, stays; a forked
       child's copy only closes its descriptor. */
    ~ProcessLock();
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    /* Takes the in-process lock and the file lock; on PR_SUCCESS both are held. The
       caller must not hold it already. PR_FAILURE at once when not valid or maxRetries
       is below 1, on a record-lock error other than EDEADLK, or after maxRetries
       deadlock reports; then neither lock is held. */
    PRStatus acquire(Sleeper& sleeper);
    /* Gives both locks back. PR_FAILURE when the calling thread does not hold the lock
       (nothing changes) or the file unlock fails (both stay held). */
    PRStatus release();

    int isValid() const;            /* 1 when the guard exists and the file is open */
    const char* getName() const;    /* the path copy */
    int getErrorCode() const;       /* last errno seen */
    int getMaxRetries() const;
    int getSleepTimeout() const;    /* the pause in milliseconds */

private:
    int fd;
    CriticalSection* guard;
    char* name;
    PRIntervalTime sleepTimeout;
    int maxRetries;
    int errorCode;
    PRThread* holder;  /* the thread holding the lock, NULL when free; accessed atomically */
    pid_t process;     /* the process that made the object; holder is one of its threads */

    PORTKIT_HIDDEN int inOwnProcess() const;
    PORTKIT_HIDDEN int lockFile(int cmd);
    PORTKIT_HIDDEN int unlockFile();
    PORTKIT_HIDDEN int namesOpenFile() const;
    PORTKIT_HIDDEN int reopen();
};

#endif
