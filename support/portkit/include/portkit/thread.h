/* thread.h - Thread, the abstract NSPR thread of libportkit, and Sleeper. */
#ifndef PORTKIT_THREAD_H
#define PORTKIT_THREAD_H

#include <prcvar.h>
#include <prinrval.h>
#include <prthread.h>

#include "portkit/crit.h"
#include "portkit/portkit_export.h"

/* Entry function handed to NSPR by Thread::start(); arg is the Thread*. Runs run()
   with the same bookkeeping as Thread::run_(). */
extern "C" PORTKIT_EXPORT void ThreadMain(void* arg);

/* An NSPR thread whose body is run(). Derive, implement run(), call start().
   Lifetime: ThreadMain still writes `running` after run() returns, so the object must
   outlive it: delete a joinable thread's object after join(), an unjoinable one's only
   after running reads 0, and never delete this inside run(). The destructor neither
   stops nor joins the thread. Not copyable. */
class PORTKIT_EXPORT Thread {
public:
    /* Copies name, or "Anonymous" when name is NULL. */
    explicit Thread(const char* name);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /* The thread's body. */
    virtual void run() = 0;

    /* Creates the NSPR thread running ThreadMain(this). The scope is
       PR_GLOBAL_BOUND_THREAD when forcesGlobalThreadCreation() is exactly 1. A second
       start() makes another thread and replaces `thread`. PR_FAILURE when NSPR refuses. */
    PRStatus start(PRThreadScope scope, PRThreadState state, unsigned stackSize,
                   PRThreadPriority priority, PRThreadType type);
    /* The same with scope and type in swapped places. */
    PRStatus start(PRThreadType type, PRThreadState state, unsigned stackSize,
                   PRThreadPriority priority, PRThreadScope scope);

    const char* getName() const;  /* the name copy */
    /* PR_JoinThread on this object's thread; PR_FAILURE with PR_INVALID_STATE_ERROR
       when there is none (never started, or the start failed). */
    PRStatus join();
    /* PR_JoinThread on other; this object is not used. */
    PRStatus join(PRThread* other);
    int isJoinable();                     /* 1 when started PR_JOINABLE_THREAD */
    PRStatus yield(PRIntervalTime ticks); /* PR_Sleep(ticks) on the calling thread */
    /* This object's thread priority; PR_PRIORITY_NORMAL when there is no thread. */
    PRThreadPriority getPriority() const;
    /* Sets this object's thread priority; nothing when there is no thread. */
    void setPriority(PRThreadPriority priority);
    /* PR_Interrupt of this object's thread; PR_FAILURE with PR_INVALID_STATE_ERROR
       when there is none. */
    PRStatus interrupt();
    /* Clears the interrupt of the calling thread, whichever Thread it is called on. */
    void clearInterrupt();
    /* Runs run() on the calling thread, counted like a started thread. */
    void run_();

    /* Stores flag; a value of exactly 1 forces PR_GLOBAL_BOUND_THREAD in start(). */
    static void forceGlobalThreadCreation(int flag);
    static int forcesGlobalThreadCreation();

    /* Threads currently inside run() (through ThreadMain or run_()); changed only by
       NSPR's atomic operations, read it with an atomic load. */
    static int nThreads_;
    /* The forcing flag; accessed with atomic loads and stores. */
    static int bAlwaysCreateGlobalThreads_;

protected:
    char* name;
    PRThread* thread;
    PRThreadType type;
    PRThreadScope scope;    /* the scope start() actually used */
    PRThreadState state;
    int running;            /* 1 while run() executes; accessed atomically */

private:
    friend void ::ThreadMain(void* arg);
    PORTKIT_HIDDEN void runCounted();
};

/* A timed, interruptible wait: a lock and a condition variable that nobody signals.
   When either could not be made, sleep() returns at once. */
class PORTKIT_EXPORT Sleeper {
public:
    Sleeper();
    ~Sleeper();
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    /* Waits ticks (PR_INTERVAL_NO_TIMEOUT: until interrupted); PR_Interrupt of the
       sleeping thread or a spurious wake-up ends it early. */
    void sleep(PRIntervalTime ticks);

private:
    PRCondVar* condition;
    CriticalSection* guard;
};

#endif
