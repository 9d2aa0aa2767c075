// portkit_lock_holder PATH DIR MODE: takes a ProcessLock on PATH, creates DIR/held,
// waits (at most 30 s) for DIR/go, then gives the lock up: MODE "release" releases it
// before the object goes, "destroy" destroys the object while holding it.
// portkit_lock_holder PATH DIR count COUNTER N: four threads each add 1 to the number
// in the file COUNTER N times, each step under the lock.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// Adds 1 to the number in counter rounds times on each of four threads.
int count(const char* path, const char* counter, int rounds) {
    ProcessLock lock(path, ProcessLock::DEFAULT_SLEEP_TIMEOUT, ProcessLock::DEFAULT_RETRY_COUNT);
    if (!lock.isValid()) return 1;
    int failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            Sleeper sleeper;
            for (int i = 0; i < rounds; ++i) {
                if (lock.acquire(sleeper) != PR_SUCCESS) {
                    __atomic_add_fetch(&failures, 1, __ATOMIC_RELAXED);
                    return;
                }
                long v = 0;
                if (FILE* f = std::fopen(counter, "r")) {
                    if (std::fscanf(f, "%ld", &v) != 1) v = -1000000;
                    std::fclose(f);
                }
                if (FILE* f = std::fopen(counter, "w")) {
                    std::fprintf(f, "%ld", v + 1);
                    std::fclose(f);
                }
                lock.release();
            }
        });
    for (auto& th : threads) th.join();
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[3], "count") == 0) return count(argv[1], argv[4], std::atoi(argv[5]));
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
