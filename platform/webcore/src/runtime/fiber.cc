// Fibers: a hand-written stack switch (callee-saved registers and the FPU
// control words, nothing else: no signal mask, so no system call), stacks
// mapped with a guard page, and the switch announced to AddressSanitizer and
// ThreadSanitizer so they follow the change of stack.
#include "runtime/fiber.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KX_TSAN 1
#endif
#endif

extern "C" {
#ifdef KX_ASAN
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, size_t* size_old);
#endif
#ifdef KX_TSAN
void* __tsan_get_current_fiber(void);
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
#endif
// Saves the callee-saved state on the current stack, stores the stack
// pointer in *save and continues on the stack whose pointer is next.
void kx_fiber_switch(void** save, void* next);
void kx_fiber_entry();
}

#if !defined(__x86_64__)
#error "the fiber switch is written for x86-64"
#endif

asm(R"(
    .text
    .globl kx_fiber_switch
    .hidden kx_fiber_switch
    .type kx_fiber_switch,@function
kx_fiber_switch:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size kx_fiber_switch,.-kx_fiber_switch

    .globl kx_fiber_entry
    .hidden kx_fiber_entry
    .type kx_fiber_entry,@function
kx_fiber_entry:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size kx_fiber_entry,.-kx_fiber_entry
)");

namespace kxcore {

namespace {

thread_local Fiber* tCurrent = nullptr;
thread_local int tHeldLocks = 0;

#if defined(KX_ASAN) || defined(KX_TSAN)
constexpr size_t kStackSize = 2u << 20;  // sanitizers need more room per frame
#else
constexpr size_t kStackSize = 512u << 10;
#endif
constexpr size_t kGuard = 4096;

}  // namespace

int& heldLocks() { return tHeldLocks; }

Fiber* Fiber::current() { return tCurrent; }

Fiber::Fiber() {
    stackSize_ = kStackSize;
    void* m = mmap(nullptr, stackSize_ + kGuard, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    stack_ = static_cast<char*>(m);
    mprotect(stack_, kGuard, PROT_NONE);
    // Initial frame, popped by kx_fiber_switch: FPU control words, r15, r14,
    // r13 (the function), r12 (its argument), rbx, rbp, then the return
    // address kx_fiber_entry; the stack is 16-byte aligned after that return.
    auto top = reinterpret_cast<uintptr_t>(stack_ + kGuard + stackSize_) & ~uintptr_t(15);
    auto* slot = reinterpret_cast<uint64_t*>(top - 16 - 8);
    slot[0] = reinterpret_cast<uint64_t>(&kx_fiber_entry);
    uint64_t* f = slot - 7;
    f[0] = (uint64_t(0x037F) << 32) | 0x1F80;  // default MXCSR, x87 control word above it
    f[1] = 0;                                         // r15
    f[2] = 0;                                         // r14
    f[3] = reinterpret_cast<uint64_t>(&Fiber::trampoline);  // r13
    f[4] = reinterpret_cast<uint64_t>(this);          // r12
    f[5] = 0;                                         // rbx
    f[6] = 0;                                         // rbp
    sp_ = f;
#ifdef KX_TSAN
    tsanFiber_ = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber() {
#ifdef KX_TSAN
    if (tsanFiber_) __tsan_destroy_fiber(tsanFiber_);
#endif
    if (stack_) munmap(stack_, stackSize_ + kGuard);
}

void Fiber::start(Entry entry, void* arg) {
    entry_ = entry;
    arg_ = arg;
    done_ = false;
}

void Fiber::trampoline(void* self) {
    auto* f = static_cast<Fiber*>(self);
#ifdef KX_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &f->callerStackBottom_, &f->callerStackSize_);
#endif
    f->loop();
}

void Fiber::loop() {
    for (;;) {
        entry_(arg_);
        done_ = true;
        suspend();
    }
}

void Fiber::resume() {
    Fiber* outer = tCurrent;
    tCurrent = this;
#ifdef KX_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, stack_ + kGuard, stackSize_);
#endif
#ifdef KX_TSAN
    tsanCaller_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(tsanFiber_, 0);
#endif
    kx_fiber_switch(&callerSp_, sp_);
#ifdef KX_ASAN
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    tCurrent = outer;
}

void Fiber::suspend() {
#ifdef KX_ASAN
    __sanitizer_start_switch_fiber(&fakeStack_, callerStackBottom_, callerStackSize_);
#endif
#ifdef KX_TSAN
    __tsan_switch_to_fiber(tsanCaller_, 0);
#endif
    kx_fiber_switch(&sp_, callerSp_);
#ifdef KX_ASAN
    __sanitizer_finish_switch_fiber(fakeStack_, &callerStackBottom_, &callerStackSize_);
#endif
}

FiberPool::~FiberPool() {
    for (Fiber* f : free_) delete f;
}

Fiber* FiberPool::take() {
    if (free_.empty()) return new Fiber;
    Fiber* f = free_.back();
    free_.pop_back();
    return f;
}

void FiberPool::give(Fiber* f) { free_.push_back(f); }

}  // namespace kxcore
