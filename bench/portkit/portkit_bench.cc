// portkit_bench format|buffer [iterations]: times libportkit against a C-library peer and
// prints both figures and their ratio.
//   format: ThreadSafe::strftime against glibc strftime, RFC 1123 date form.
//   buffer: 64-byte PR_Write calls into an NsprBuffer against fwrite into open_memstream.
#include <prio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "portkit/nsprlayer.h"
#include "portkit/threadsafe.h"

namespace {

using Clock = std::chrono::steady_clock;

double nsPerOp(Clock::time_point t0, Clock::time_point t1, long n) {
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(n);
}

void report(const char* what, const char* peer, double ours, double theirs) {
    std::printf("%s\n  libportkit: %.1f ns/op\n  %s: %.1f ns/op\n  ratio (ours/peer): %.2f\n", what, ours, peer,
                theirs, ours / theirs);
}

volatile int sink;

void benchFormat(long n) {
    time_t now = time(NULL);
    tm t;
    gmtime_r(&now, &t);
    char buf[64];
    const char* fmt = "%a, %d %b %Y %H:%M:%S GMT";
    auto t0 = Clock::now();
    for (long i = 0; i < n; ++i) {
        t.tm_sec = static_cast<int>(i % 60);
        sink = ThreadSafe::strftime(buf, fmt, t);
    }
    auto t1 = Clock::now();
    for (long i = 0; i < n; ++i) {
        t.tm_sec = static_cast<int>(i % 60);
        sink = static_cast<int>(::strftime(buf, sizeof buf, fmt, &t));
    }
    auto t2 = Clock::now();
    report("format: RFC 1123 date", "glibc strftime", nsPerOp(t0, t1, n), nsPerOp(t1, t2, n));
}

void benchBuffer(long n) {
    char chunk[64];
    std::memset(chunk, 'x', sizeof chunk);
    auto t0 = Clock::now();
    PRFileDesc* fd = PR_NewBuffer(0, 0);
    for (long i = 0; i < n; ++i) {
        if (i % 100000 == 0) {  // keep under the 2 GiB limit: start a fresh buffer
            PR_Close(fd);
            fd = PR_NewBuffer(0, 0);
        }
        PR_Write(fd, chunk, sizeof chunk);
    }
    PR_Close(fd);
    auto t1 = Clock::now();
    char* mem = NULL;
    size_t size = 0;
    FILE* f = open_memstream(&mem, &size);
    for (long i = 0; i < n; ++i) {
        if (i % 100000 == 0) {
            std::fclose(f);
            std::free(mem);
            mem = NULL;
            f = open_memstream(&mem, &size);
        }
        std::fwrite(chunk, 1, sizeof chunk, f);
    }
    std::fclose(f);
    std::free(mem);
    auto t2 = Clock::now();
    report("buffer: 64-byte writes", "glibc open_memstream", nsPerOp(t0, t1, n), nsPerOp(t1, t2, n));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s format|buffer [iterations]\n", argv[0]);
        return 2;
    }
    long n = argc > 2 ? std::atol(argv[2]) : 2000000;
    if (n < 1) n = 1;
    if (std::strcmp(argv[1], "format") == 0)
        benchFormat(n);
    else if (std::strcmp(argv[1], "buffer") == 0)
        benchBuffer(n);
    else
        return 2;
    return 0;
}
