// portkit_lock_holder PATH DIR MODE: takes a ProcessLock on PATH, creates DIR/held,
// waits (at most 30 s) for DIR/go, then gives the lock up: MODE "release" releases it
// before the object goes, "destroy" destroys the object while holding it.
// portkit_lock_holder PATH DIR count COUNTER N: four threads each add 1 to the number
// in the file COUNTER N times, each step under the lock.
// portkit_lock_holder PATH DIR fork-holder|fork-holder-release|fork-other: takes the
// lock on a static object, then a child is forked by the holding thread or by another
// thread; the child exits normally, destroying its copy ("fork-holder-release": after
// a release() that must fail). Once the child is gone (within 10 s) the holder creates
// DIR/held and goes on as "release".
// Exit status 4: the child hung; 5: the child's release() succeeded; 6: the lock
// file was gone while the lock was held.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

void waitForGo(const std::string& dir) {
    for (int i = 0; i < 3000 && !exists(dir + "/go"); ++i) usleep(10000);
}

// Forks a child that exits normally (which destroys the static object), after trying
// release() on its copy when tryRelease is set. Returns the child's status, or 4 when
// it had not ended after 10 s (it is then killed).
int forkChild(ProcessLock& lock, bool tryRelease) {
    pid_t pid = ::fork();
    if (pid == 0) std::exit(tryRelease && lock.release() == PR_SUCCESS ? 5 : 0);
    if (pid < 0) return 1;
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return 4;
}

// Takes plain texts and keeps its objects static: a child forked by another thread has
// no copy of this thread's stack, so the leak checker of sanitizer builds would take
// heap blocks referenced only from there for leaks.
int holdAcrossFork(const char* path, const char* dir, bool byHolder, bool tryRelease) {
    static ProcessLock lock(path, ProcessLock::DEFAULT_SLEEP_TIMEOUT, ProcessLock::DEFAULT_RETRY_COUNT);
    static Sleeper sleeper;
    if (!lock.isValid() || lock.acquire(sleeper) != PR_SUCCESS) return 1;
    int child = 1;
    if (byHolder) {
        child = forkChild(lock, tryRelease);
    } else {
        std::thread other([&] { child = forkChild(lock, tryRelease); });
        other.join();
    }
    int status = child != 0 ? child : exists(path) ? 0 : 6;
    touch(std::string(dir) + "/held");
    waitForGo(dir);
    if (lock.release() != PR_SUCCESS && status == 0) status = 1;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[3], "count") == 0) return count(argv[1], argv[4], std::atoi(argv[5]));
    if (argc == 4 && std::strncmp(argv[3], "fork-", 5) == 0)
        return holdAcrossFork(argv[1], argv[2], std::strncmp(argv[3], "fork-holder", 11) == 0,
                              std::strcmp(argv[3], "fork-holder-release") == 0);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PATH DIR release|destroy|fork-holder[-release]|fork-other\n", argv[0]);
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
    waitForGo(dir);
    if (!destroyHeld && lock->release() != PR_SUCCESS) {
        delete lock;
        return 1;
    }
    delete lock;
    return 0;
}
