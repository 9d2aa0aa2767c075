// processlock.cc - ProcessLock: in-process guard plus a whole-file record lock.
#include "portkit/processlock.h"

#include <errno.h>
#include <fcntl.h>
#include <prio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

const int kOpenFlags = O_RDWR | O_CREAT | O_CLOEXEC;
const mode_t kOpenMode = 0600;

char* copyPath(const char* path) {
    if (path == NULL) return NULL;
    size_t n = std::strlen(path) + 1;
    char* copy = new char[n];
    std::memcpy(copy, path, n);
    return copy;
}

}  // namespace

ProcessLock::ProcessLock(const char* path, const int sleepMs, int retries)
    : fd(-1), guard(NULL), name(copyPath(path)),
      sleepTimeout(PR_MillisecondsToInterval(static_cast<PRUint32>(sleepMs))),
      maxRetries(retries), errorCode(0), holder(NULL), process(::getpid()) {
    guard = new CriticalSection();
    if (name == NULL) {
        errorCode = EINVAL;
        return;
    }
    fd = ::open(name, kOpenFlags, kOpenMode);
    if (fd == -1) errorCode = errno;
}

ProcessLock::~ProcessLock() {
    if (!inOwnProcess()) {
        // A forked child's copy: its guard may be locked by a thread that does not
        // exist here, and the record lock, if any, is the parent's. Close the child's
        // descriptor only (that drops no lock of the parent's); the guard is left as
        // it is, never destroyed while it may be locked.
        if (fd != -1) ::close(fd);
        delete[] name;
        return;
    }
    if (guard != NULL && fd != -1) {
        if (__atomic_load_n(&holder, __ATOMIC_ACQUIRE) == PR_GetCurrentThread()) {
            // Unlink while the record lock is still ours: a waiter granted the old
            // file afterwards sees that the path no longer names it and reopens.
            PR_Delete(name);
            unlockFile();
            ::close(fd);
            __atomic_store_n(&holder, static_cast<PRThread*>(NULL), __ATOMIC_RELEASE);
            guard->unlock();
        } else {
            guard->lock();
            if (lockFile(F_SETLK) == 0) {
                if (namesOpenFile()) PR_Delete(name);
                unlockFile();
            }
            ::close(fd);
            guard->unlock();
        }
        fd = -1;
    }
    delete guard;
    delete[] name;
}

// 1 in the process that made the object; 0 in a child forked from it.
int ProcessLock::inOwnProcess() const { return process == ::getpid(); }

int ProcessLock::lockFile(int cmd) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return ::fcntl(fd, cmd, &fl);
}

int ProcessLock::unlockFile() {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return ::fcntl(fd, F_SETLK, &fl);
}

// 1 when the path still names the file open on fd (same device and inode).
int ProcessLock::namesOpenFile() const {
    struct stat open_st, path_st;
    if (::fstat(fd, &open_st) != 0) return 0;
    if (::stat(name, &path_st) != 0) return 0;
    return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

// Replaces fd by a fresh open of the path; 0, or -1 with errorCode set and fd -1.
int ProcessLock::reopen() {
    ::close(fd);
    // Stored atomically: isValid() reads fd from any thread.
    __atomic_store_n(&fd, ::open(name, kOpenFlags, kOpenMode), __ATOMIC_RELEASE);
    if (fd == -1) {
        errorCode = errno;
        return -1;
    }
    return 0;
}

PRStatus ProcessLock::acquire(Sleeper& sleeper) {
    // fd is checked under the guard (below): another thread may be reopening it.
    // A forked child never waits on the guard it inherited.
    if (guard == NULL || maxRetries < 1 || !inOwnProcess()) return PR_FAILURE;
    int attempts = 0;
    for (;;) {
        guard->lock();
        ++attempts;
        for (;;) {
            if (fd == -1) {
                // An earlier reopen failed while this thread waited for the guard.
                guard->unlock();
                return PR_FAILURE;
            }
            if (lockFile(F_SETLKW) != 0) break;
            if (namesOpenFile()) {
                __atomic_store_n(&holder, PR_GetCurrentThread(), __ATOMIC_RELEASE);
                return PR_SUCCESS;
            }
            // The file was deleted or replaced while we waited: lock the one the path
            // names now. This does not count as an attempt.
            if (reopen() != 0) {
                guard->unlock();
                return PR_FAILURE;
            }
        }
        errorCode = errno;
        if (errorCode != EDEADLK) {
            guard->unlock();
            return PR_FAILURE;
        }
        guard->unlock();
        sleeper.sleep(sleepTimeout);
        if (attempts >= maxRetries) return PR_FAILURE;
    }
}

PRStatus ProcessLock::release() {
    if (guard == NULL) return PR_FAILURE;
    // Only the holding thread may give the lock back: the guard is its own, and
    // unlocking the file for it would let another process in while it still works.
    // Checked before fd, which only the guard's holder may read. A child forked by
    // the holding thread sees the same thread pointer, so the process counts too.
    if (!inOwnProcess() || __atomic_load_n(&holder, __ATOMIC_ACQUIRE) != PR_GetCurrentThread()) return PR_FAILURE;
    if (fd == -1) return PR_FAILURE;
    if (unlockFile() != 0) {
        errorCode = errno;
        return PR_FAILURE;
    }
    __atomic_store_n(&holder, static_cast<PRThread*>(NULL), __ATOMIC_RELEASE);
    guard->unlock();
    return PR_SUCCESS;
}

int ProcessLock::isValid() const { return guard != NULL && __atomic_load_n(&fd, __ATOMIC_ACQUIRE) != -1 ? 1 : 0; }

const char* ProcessLock::getName() const { return name; }

int ProcessLock::getErrorCode() const { return errorCode; }

int ProcessLock::getMaxRetries() const { return maxRetries; }

int ProcessLock::getSleepTimeout() const {
    return static_cast<int>(PR_IntervalToMilliseconds(sleepTimeout));
}
