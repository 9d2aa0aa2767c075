/* Counts a process's heap allocations, for the request-path benchmarks.
 *
 * Preloaded (LD_PRELOAD=libkx_alloccount.so) into a server, it counts every
 * malloc, calloc, realloc, posix_memalign, aligned_alloc and memalign call
 * (operator new reaches malloc) and keeps the counts in the file named by
 * KX_ALLOCCOUNT_FILE, one 64-byte slot per thread so that threads do not
 * share a cache line: the file is KX_ALLOCCOUNT_SLOTS little-endian 64-bit
 * counters, each at the start of its slot. A benchmark sums them before and
 * after a run (bench_alloc_total and bench_allocs_per_request in bench/lib.sh) and divides by the requests
 * served. Calls made before the file is mapped (the loader's own) are not
 * counted. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

/* The build hides symbols by default; these must replace the C library's. */
#define KX_EXPORT __attribute__((visibility("default")))
#define KX_ALLOCCOUNT_SLOTS 512
#define SLOT_WORDS 8

void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

static uint64_t g_unmapped[KX_ALLOCCOUNT_SLOTS * SLOT_WORDS];
static uint64_t* volatile g_slots = g_unmapped;
static unsigned g_next_slot;
static __thread int t_slot __attribute__((tls_model("initial-exec"))) = -1;

static void count(void) {
    if (t_slot < 0) t_slot = (int)(__atomic_fetch_add(&g_next_slot, 1, __ATOMIC_RELAXED) % KX_ALLOCCOUNT_SLOTS);
    __atomic_fetch_add(&g_slots[t_slot * SLOT_WORDS], 1, __ATOMIC_RELAXED);
}

__attribute__((constructor)) static void map_counters(void) {
    const char* path = getenv("KX_ALLOCCOUNT_FILE");
    if (!path) return;
    size_t size = sizeof g_unmapped;
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (ftruncate(fd, (off_t)size) == 0) {
        void* m = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) g_slots = m;
    }
    close(fd);
}

KX_EXPORT void* malloc(size_t n) {
    count();
    return __libc_malloc(n);
}

KX_EXPORT void* calloc(size_t n, size_t m) {
    count();
    return __libc_calloc(n, m);
}

KX_EXPORT void* realloc(void* p, size_t n) {
    count();
    return __libc_realloc(p, n);
}

KX_EXPORT void* memalign(size_t align, size_t n) {
    count();
    return __libc_memalign(align, n);
}

KX_EXPORT void* aligned_alloc(size_t align, size_t n) {
    count();
    return __libc_memalign(align, n);
}

KX_EXPORT int posix_memalign(void** out, size_t align, size_t n) {
    count();
    if (align < sizeof(void*) || (align & (align - 1)) != 0) return 22; /* EINVAL */
    void* p = __libc_memalign(align, n);
    if (!p) return 12; /* ENOMEM */
    *out = p;
    return 0;
}
