// portkit_lock_holder PATH DIR MODE: takes a ProcessLock on PATH, creates DIR/held,
// waits (at most 30 s) for DIR/go, then gives the lock up: MODE "release" releases it
// before the object goes, "destroy" destroys the object while holding it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "portkit/processlock.h"
#include "portkit/thread.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void touch(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f != NULL) std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PATH DIR release|destroy\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[2];
    const bool destroyHeld = std::strcmp(argv[3], "destroy") == 0;
    Sleeper sleeper;
    ProcessLock* lock = new ProcessLock(argv[1], ProcessLock::DEFAULT_SLEEP_TIMEOUT, ProcessLock::DEFAULT_RETRY_COUNT);
    if (!lock->isValid() || lock->acquire(sleeper) != PR_SUCCESS) {
        std::fprintf(stderr, "lock failed: %d\n", lock->getErrorCode());
        delete lock;
        return 1;
    }
    touch(dir + "/held");
    for (int i = 0; i < 3000 && !exists(dir + "/go"); ++i) usleep(10000);
    if (!destroyHeld && lock->release() != PR_SUCCESS) {
        delete lock;
        return 1;
    }
    delete lock;
    return 0;
}
