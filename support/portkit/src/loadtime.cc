// loadtime.cc - load and unload functions of libportkit.
#include "loadtime.h"

#include "sync.h"

void PortkitLoadTime::load() { Atomic::_lock = new CriticalSection(); }

void PortkitLoadTime::unload() {
    delete Atomic::_lock;
    Atomic::_lock = NULL;
}

namespace {

__attribute__((constructor)) void portkitLoad() { PortkitLoadTime::load(); }

__attribute__((destructor)) void portkitUnload() { PortkitLoadTime::unload(); }

}  // namespace
