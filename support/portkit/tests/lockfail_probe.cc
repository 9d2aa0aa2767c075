// portkit_lockfail_probe crit|rw|none: makes one lock of the named kind, then says so.
#include <cstdio>
#include <cstring>

#include "portkit/crit.h"
#include "portkit/sync.h"

int main(int argc, char** argv) {
    const char* what = argc > 1 ? argv[1] : "none";
    if (std::strcmp(what, "crit") == 0) {
        CriticalSection cs;
        cs.lock();
        cs.unlock();
    } else if (std::strcmp(what, "rw") == 0) {
        ReadWriteLock rw;
        SafeWriteLock guard(rw);
    }
    std::printf("survived %s\n", what);
    return 0;
}
