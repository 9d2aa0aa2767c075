/* Preloaded by the lock-failure tests: PR_NewLock and PR_NewRWLock return NULL for
   callers whose object file name contains KX_FAIL_NEWLOCK_FROM (or
   KX_FAIL_NEWRWLOCK_FROM); every other caller, NSPR itself included, gets a real lock. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <prlock.h>
#include <prrwlock.h>
#include <stdlib.h>
#include <string.h>

static int callerMatches(void* caller, const char* variable) {
    const char* want = getenv(variable);
    Dl_info info;
    if (want == NULL || *want == '\0') return 0;
    if (dladdr(caller, &info) == 0 || info.dli_fname == NULL) return 0;
    return strstr(info.dli_fname, want) != NULL;
}

__attribute__((visibility("default"))) PRLock* PR_NewLock(void) {
    typedef PRLock* (*Fn)(void);
    if (callerMatches(__builtin_return_address(0), "KX_FAIL_NEWLOCK_FROM")) return NULL;
    Fn real = (Fn)dlsym(RTLD_NEXT, "PR_NewLock");
    return real();
}

__attribute__((visibility("default"))) PRRWLock* PR_NewRWLock(PRUint32 rank, const char* name) {
    typedef PRRWLock* (*Fn)(PRUint32, const char*);
    if (callerMatches(__builtin_return_address(0), "KX_FAIL_NEWRWLOCK_FROM")) return NULL;
    Fn real = (Fn)dlsym(RTLD_NEXT, "PR_NewRWLock");
    return real(rank, name);
}
