// thread.cc - Thread, ThreadMain and Sleeper.
#include "portkit/thread.h"

#include <prerror.h>
#include <prmem.h>
#include <pratom.h>

#include <cstring>
#include <new>

// Number of threads currently inside runCounted(), changed only with NSPR's atomic calls there.
int Thread::nThreads_ = 0;
int Thread::bAlwaysCreateGlobalThreads_ = 0;

namespace {

// The copy belongs to the Thread, so the caller's string may go away after construction. A null
// name becomes "Anonymous".
char* copyName(const char* name) {
    const char* src = name != NULL ? name : "Anonymous";
    size_t n = std::strlen(src) + 1;
    char* copy = new char[n];
    std::memcpy(copy, src, n);
    return copy;
}

}  // namespace

// NSPR entry point; arg is the Thread that start() passed. The object must live until runCounted()
// is done, since that writes running after run() returns.
extern "C" void ThreadMain(void* arg) { static_cast<Thread*>(arg)->runCounted(); }

Thread::Thread(const char* n)
    : name(copyName(n)), thread(NULL), type(PR_USER_THREAD), scope(PR_LOCAL_THREAD),
      state(PR_JOINABLE_THREAD), running(0) {}

// Frees only the name. It neither joins nor stops the NSPR thread.
Thread::~Thread() { delete[] name; }

void Thread::runCounted() {
    PR_AtomicIncrement(&nThreads_);
    __atomic_store_n(&running, 1, __ATOMIC_RELEASE);
    run();
    // Undone in reverse order, so running is 1 only while the thread is counted in nThreads_.
    __atomic_store_n(&running, 0, __ATOMIC_RELEASE);
    PR_AtomicDecrement(&nThreads_);
}

PRStatus Thread::start(PRThreadScope sc, PRThreadState st, unsigned stackSize,
                       PRThreadPriority priority, PRThreadType ty) {
    type = ty;
    state = st;
    // Only the exact value 1 overrides the requested scope; any other flag value leaves sc in
    // force.
    scope = forcesGlobalThreadCreation() == 1 ? PR_GLOBAL_BOUND_THREAD : sc;
    // The new thread may enter run() before this assignment is done, so type, state and scope are
    // set first and run() can't rely on thread.
    thread = PR_CreateThread(type, ThreadMain, this, priority, scope, state, stackSize);
    return thread != NULL ? PR_SUCCESS : PR_FAILURE;
}

// Same start with the arguments in another order.
PRStatus Thread::start(PRThreadType ty, PRThreadState st, unsigned stackSize,
                       PRThreadPriority priority, PRThreadScope sc) {
    return start(sc, st, stackSize, priority, ty);
}

const char* Thread::getName() const { return name; }

PRStatus Thread::join() {
    if (thread == NULL) {
        PR_SetError(PR_INVALID_STATE_ERROR, 0);
        return PR_FAILURE;
    }
    return PR_JoinThread(thread);
}

PRStatus Thread::join(PRThread* other) { return PR_JoinThread(other); }

// Reports the state asked for, so it is 1 even before start().
int Thread::isJoinable() { return state == PR_JOINABLE_THREAD ? 1 : 0; }

PRStatus Thread::yield(PRIntervalTime ticks) { return PR_Sleep(ticks); }

PRThreadPriority Thread::getPriority() const {
    return thread != NULL ? PR_GetThreadPriority(thread) : PR_PRIORITY_NORMAL;
}

void Thread::setPriority(PRThreadPriority priority) {
    // Before start() there is no NSPR thread, and the priority is dropped, not remembered.
    if (thread != NULL) PR_SetThreadPriority(thread, priority);
}

PRStatus Thread::interrupt() {
    if (thread == NULL) {
        PR_SetError(PR_INVALID_STATE_ERROR, 0);
        return PR_FAILURE;
    }
    return PR_Interrupt(thread);
}

// PR_ClearInterrupt acts on the calling thread, not on the one this object started.
void Thread::clearInterrupt() { PR_ClearInterrupt(); }

// Runs the body on the caller's own thread, with the same counting as a started one.
void Thread::run_() { runCounted(); }

void Thread::forceGlobalThreadCreation(int flag) {
    __atomic_store_n(&bAlwaysCreateGlobalThreads_, flag, __ATOMIC_RELEASE);
}

int Thread::forcesGlobalThreadCreation() {
    return __atomic_load_n(&bAlwaysCreateGlobalThreads_, __ATOMIC_ACQUIRE);
}

// ---- Sleeper ----

Sleeper::Sleeper() : condition(NULL), guard(new (std::nothrow) CriticalSection()) {
    // If either allocation fails, condition stays NULL and sleep() returns at once.
    if (guard != NULL) condition = PR_NewCondVar(guard->_crtsec);
}

Sleeper::~Sleeper() {
    // The condition variable refers to the guard's lock, so it goes first.
    if (condition != NULL) PR_DestroyCondVar(condition);
    delete guard;
}

void Sleeper::sleep(PRIntervalTime ticks) {
    if (condition == NULL || guard == NULL) return;
    guard->lock();
    // NSPR requires the lock to be held here; the wait gives it up and takes it again before
    // returning. No condition is rechecked, so a notify or an interrupt ends the sleep early.
    PR_WaitCondVar(condition, ticks);
    guard->unlock();
}
