// portkit_bench format|buffer [iterations]: times libportkit against a C-library peer and
// prints both figures and their ratio.
//   format: ThreadSafe::strftime against glibc strftime in the C locale, with the RFC 1123
//           format and with a format of every conversion the two share, on 1 and 8 threads.
//   buffer: one-byte PR_Write calls into PR_NewBuffer(0, 0) against fwrite into
//           open_memstream, then 64 KiB writes up to 1 GiB; for the one-byte run also
//           the number of storage (re)allocations.
#include <dlfcn.h>
#include <prio.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "portkit/nsprlayer.h"
#include "portkit/threadsafe.h"

// Counts libportkit's storage (re)allocations; forwards to NSPR.
namespace {
// Times the library and its C-library peer one after the other on the same workload and passes
// both durations to one printer. The format mode spreads its calls over a pool of threads and
// measures from before the first spawn to the last join, while the buffer mode runs on the calling
// thread. Replacements for two NSPR allocation functions bump a shared atomic counter, which the
// buffer mode samples around its one-byte writes.
std::atomic<long> allocations{0};
}  // namespace

// Default visibility lets the dynamic linker bind a shared library's PR_Malloc calls here ahead of
// NSPR's own definition, so they are counted.
extern "C" __attribute__((visibility("default"))) void* PR_Malloc(PRUint32 size) {
    ++allocations;
    using Fn = void* (*)(PRUint32);
    // RTLD_NEXT finds the definition after this one; an ordinary lookup by name could return this
    // function again and recurse. The static limits the lookup to the first call.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "PR_Malloc"));
    return real(size);
}

extern "C" __attribute__((visibility("default"))) void* PR_Realloc(void* p, PRUint32 size) {
    ++allocations;
    using Fn = void* (*)(void*, PRUint32);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "PR_Realloc"));
    return real(p, size);
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

void report(const char* what, const char* peer, double ours, double theirs) {
    std::printf("%s\n  libportkit: %.3f s\n  %s: %.3f s\n  ratio (ours/peer): %.2f\n", what, ours, peer, theirs,
                ours / theirs);
}

// Volatile, so the compiler must perform the stores and cannot discard a formatting result as
// unused.
volatile int sink;

const char kRfc1123[] = "%a, %d %b %Y %H:%M:%S GMT";
const char kShared[] = "%a %A %b %B %h %d %e %H %I %j %k %l %M %m %n %p %R %r %S %T %t %U %W %w %Y %y %D %x %X %%";

// Runs calls formatting calls split over threads; seconds of wall time.
template <typename F>
double onThreads(long calls, int threads, F format) {
    auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
        pool.emplace_back([=] {
            // Each thread starts one day after the previous one, so dates differ between threads;
            // the seconds then cycle from 0 to 59, so consecutive calls format different times.
            time_t base = 1797452800 + k * 86400;
            tm t;
            gmtime_r(&base, &t);
            char buf[512];
            for (long i = 0; i < calls / threads; ++i) {
                t.tm_sec = static_cast<int>(i % 60);
                sink = format(buf, t);
            }
        });
    for (auto& th : pool) th.join();
    return seconds(t0, Clock::now());
}

void benchFormat(long n) {
    std::setlocale(LC_ALL, "C");
    for (const char* fmt : {kRfc1123, kShared})
        for (int threads : {1, 8}) {
            double ours = onThreads(n, threads, [fmt](char* b, const tm& t) { return ThreadSafe::strftime(b, fmt, t); });
            double theirs = onThreads(
                n, threads, [fmt](char* b, const tm& t) { return static_cast<int>(::strftime(b, 512, fmt, &t)); });
            char what[160];
            std::snprintf(what, sizeof what, "format: %ld calls, %d thread(s), %s", n, threads,
                          fmt == kRfc1123 ? "RFC 1123" : "every shared conversion");
            report(what, "glibc strftime", ours, theirs);
        }
}

void benchBuffer(long n) {
    const char byte = 'x';
    allocations = 0;
    auto t0 = Clock::now();
    PRFileDesc* fd = PR_NewBuffer(0, 0);
    // Sampled after PR_NewBuffer, so allocations made while creating the descriptor stay out of
    // the count, although their time is inside the measurement.
    long before = allocations.load();
    for (long i = 0; i < n; ++i) PR_Write(fd, &byte, 1);
    long grown = allocations.load() - before;
    PR_Close(fd);
    auto t1 = Clock::now();
    char* mem = NULL;
    size_t size = 0;
    FILE* f = open_memstream(&mem, &size);
    for (long i = 0; i < n; ++i) std::fwrite(&byte, 1, 1, f);
    // fclose brings mem and size up to date and leaves the block to the caller. Freeing it before
    // t2 charges the peer for cleanup, as PR_Close before t1 does for the library.
    std::fclose(f);
    std::free(mem);
    auto t2 = Clock::now();
    char what[120];
    std::snprintf(what, sizeof what, "buffer: %ld one-byte writes", n);
    report(what, "glibc open_memstream", seconds(t0, t1), seconds(t1, t2));
    std::printf("  storage (re)allocations: %ld (at most 25)\n", grown);

    const size_t chunk = 64 * 1024, total = 1UL << 30;
    std::vector<char> block(chunk, 'y');
    auto t3 = Clock::now();
    fd = PR_NewBuffer(0, 0);
    // 1 GiB in 64 KiB blocks makes 16384 writes.
    for (size_t done = 0; done < total; done += chunk) PR_Write(fd, block.data(), static_cast<PRInt32>(chunk));
    PR_Close(fd);
    auto t4 = Clock::now();
    mem = NULL;
    f = open_memstream(&mem, &size);
    for (size_t done = 0; done < total; done += chunk) std::fwrite(block.data(), 1, chunk, f);
    std::fclose(f);
    std::free(mem);
    auto t5 = Clock::now();
    report("buffer: 64 KiB writes up to 1 GiB", "glibc open_memstream", seconds(t3, t4), seconds(t4, t5));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s format|buffer [iterations]\n", argv[0]);
        return 2;
    }
    long n = argc > 2 ? std::atol(argv[2]) : 10000000;
    // Eight is the largest thread count used, so each thread gets at least one call (8 / 8 = 1).
    // Text that atol cannot read gives 0 and also ends up as 8.
    if (n < 8) n = 8;
    if (std::strcmp(argv[1], "format") == 0)
        benchFormat(n);
    else if (std::strcmp(argv[1], "buffer") == 0)
        benchBuffer(n);
    else
        return 2;
    return 0;
}
