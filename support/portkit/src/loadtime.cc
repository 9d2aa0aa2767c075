// loadtime.cc - load and unload functions of libportkit.
#include "loadtime.h"

#include "portkit/sync.h"
#include "portkit/threadsafe.h"

// Makes the two library-wide locks as the library is loaded and deletes them in reverse order at
// unload, through functions the loader runs because of their constructor and destructor
// attributes.
void PortkitLoadTime::load() {
    Atomic::_lock = new CriticalSection();
    ThreadSafe::_libc_timelock = new CriticalSection();
}

void PortkitLoadTime::unload() {
    delete ThreadSafe::_libc_timelock;
    ThreadSafe::_libc_timelock = NULL;
    delete Atomic::_lock;
    Atomic::_lock = NULL;
}

namespace {

__attribute__((constructor)) void portkitLoad() { PortkitLoadTime::load(); }

__attribute__((destructor)) void portkitUnload() { PortkitLoadTime::unload(); }

}  // namespace
