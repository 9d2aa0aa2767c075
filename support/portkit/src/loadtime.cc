// loadtime.cc - load function of libportkit.
#include "loadtime.h"

#include "portkit/sync.h"
#include "portkit/threadsafe.h"

// Sets both lock pointers; a second run would replace locks that threads may hold.
void PortkitLoadTime::load() {
    Atomic::_lock = new CriticalSection();
    ThreadSafe::_libc_timelock = new CriticalSection();
}

namespace {

// Goes through load() because only the class has friend access to the pointers.
__attribute__((constructor)) void portkitLoad() { PortkitLoadTime::load(); }

}  // namespace
