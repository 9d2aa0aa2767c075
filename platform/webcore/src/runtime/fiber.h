// fiber.h - user-space execution contexts for the scheduler threads: each
// request runs on a fiber with its own stack, so a plug-in's Service call can
// block from its own point of view while its thread serves other connections.
#ifndef KX_RUNTIME_FIBER_H
#define KX_RUNTIME_FIBER_H

#include <cstddef>
#include <vector>

namespace kxcore {

class Fiber {
public:
    using Entry = void (*)(void* arg);

    // A fiber that runs entry(arg) in a loop each time it is resumed after
    // being handed work with start(). Its stack is reserved, not committed:
    // only touched pages count. Throws std::bad_alloc when no stack can be had.
    Fiber();
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Gives the fiber its next job; run it with resume().
    void start(Entry entry, void* arg);
    // Switches from the thread's scheduler context into the fiber until it
    // suspends or its job ends. Only the scheduler context calls this.
    void resume();
    // Switches from the running fiber back to the scheduler context. Only
    // the fiber itself calls this.
    void suspend();
    // True once the current job has returned (the fiber may take another).
    bool done() const { return done_; }

    // The fiber running on this thread, or nullptr in the scheduler context
    // and on threads that run no fibers.
    static Fiber* current();

private:
    static void trampoline(void* self);
    void loop();

    void* sp_ = nullptr;         // saved stack pointer while switched out
    void* callerSp_ = nullptr;   // the scheduler context's, while the fiber runs
    char* stack_ = nullptr;      // mapping, guard page first
    size_t stackSize_ = 0;
    Entry entry_ = nullptr;
    void* arg_ = nullptr;
    bool done_ = true;
    // sanitizer bookkeeping
    void* fakeStack_ = nullptr;
    void* tsanFiber_ = nullptr;
    void* tsanCaller_ = nullptr;
    const void* callerStackBottom_ = nullptr;
    size_t callerStackSize_ = 0;
};

// Fibers kept for reuse by one thread, so their stacks are mapped once.
class FiberPool {
public:
    FiberPool() = default;
    ~FiberPool();
    FiberPool(const FiberPool&) = delete;
    FiberPool& operator=(const FiberPool&) = delete;

    Fiber* take();
    void give(Fiber* f);

private:
    std::vector<Fiber*> free_;
};

// Count of locks the running thread holds (core and plug-in locks through
// NSPR's PR_Lock). A fiber must not suspend while it holds one.
int& heldLocks();

}  // namespace kxcore

#endif
