// poison.h - marks memory the core keeps for reuse as unusable in
// AddressSanitizer builds, so a use after its owner let it go is reported.
// Elsewhere the marks cost nothing.
#ifndef KX_KXAPI_POISON_H
#define KX_KXAPI_POISON_H

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KX_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KX_POISON(p, n) ((void)(p), (void)(n))
#define KX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#endif
