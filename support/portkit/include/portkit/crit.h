/* crit.h - CriticalSection, the scoped NSPR lock of libportkit. */
#ifndef PORTKIT_CRIT_H
#define PORTKIT_CRIT_H

#include <prlock.h>

#include <cstdio>
#include <cstdlib>

class Sleeper;

/* A non-recursive NSPR lock owned by this object. Construction creates it; when
   PR_NewLock fails the process writes a line naming "(_crtsec!=0)" to stderr and
   aborts, in every build type. Not copyable. */
class CriticalSection {
public:
    CriticalSection() : _crtsec(PR_NewLock()) {
        if (_crtsec == 0) {
            std::fputs("CriticalSection: lock creation failed: (_crtsec!=0)\n", stderr);
            std::abort();
        }
    }
    ~CriticalSection() {
        if (_crtsec != 0) PR_DestroyLock(_crtsec);
    }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    /* Blocks until the calling thread holds the lock. Must not be held already. */
    void lock() { PR_Lock(_crtsec); }
    /* Gives the lock back; the calling thread must hold it. */
    void unlock() { PR_Unlock(_crtsec); }

private:
    friend class Sleeper;  /* waits on a condition variable made on this lock */
    PRLock* _crtsec;
};

#endif
