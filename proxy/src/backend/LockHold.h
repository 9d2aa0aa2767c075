// LockHold - holds an NSPR lock for the lifetime of a scope.
#ifndef FERROW_LOCKHOLD_H
#define FERROW_LOCKHOLD_H

#include <prlock.h>

class LockHold {
public:
    explicit LockHold(PRLock* lock) : lock_(lock) { PR_Lock(lock_); }
    ~LockHold() { PR_Unlock(lock_); }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

private:
    PRLock* lock_;
};

#endif
