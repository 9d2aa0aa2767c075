// Response-header parsing rate: HttpResponseParser against libhttp-parser on
// the same bytes in the same run, with the allocations made while parsing.
#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HttpParser.h"

// Every allocation of the process goes through these and is counted.
static unsigned long long g_allocations = 0;

extern "C" {
// The allocator entry points of glibc. The replacements below forward to these, since calling
// malloc from within malloc would recurse without end. The memory still comes from the glibc heap,
// so free needs no replacement.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
    ++g_allocations;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    ++g_allocations;
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    ++g_allocations;
    return __libc_realloc(p, n);
}
}

namespace {

// A response header (without its body) read from the fixtures.
std::string header(const char* name) {
    // Binary mode keeps the CR LF pairs as they are, which the search for the blank line depends
    // on.
    std::ifstream in(std::string(KX_PARSER_DATA_DIR) + "/" + name, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "parser_bench: cannot read %s\n", name);
        std::exit(1);
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    size_t end = all.find("\r\n\r\n");
    // The 4 keeps the CR LF CR LF that ends the header, so both parsers see a complete one.
    return all.substr(0, end + 4);
}

const char* const kFixtures[] = {"nginx-static.http", "bench-cookies.http", "bench-large.http"};

// Call this after the timing loop, when the iteration count is final. With 1000 passes and 3000
// allocations since before, it reports 3 per parse.
void reportAllocations(benchmark::State& state, unsigned long long before, size_t bytes) {
    state.counters["allocs_per_parse"] =
        benchmark::Counter(static_cast<double>(g_allocations - before) / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_Ferrow(benchmark::State& state) {
    const std::string h = header(kFixtures[state.range(0)]);
    std::vector<unsigned char> buf(16384);
    HttpResponseParser parser;
    // Taken after the header, buffer and parser are set up, so their allocations are left out.
    unsigned long long before = g_allocations;
    for (auto _ : state) {
        // The parser works in place, so each pass starts from a fresh copy.
        std::memcpy(buf.data(), h.data(), h.size());
        netbuf nb{nullptr, 0, static_cast<int>(h.size()), static_cast<int>(buf.size()), NET_NOWAIT, buf.data()};
        int r = parser.parse(&nb);
        if (r != 0) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(parser.distinctCount());
    }
    reportAllocations(state, before, h.size());
    state.SetLabel(kFixtures[state.range(0)]);
}

// Callbacks that record each field like the plug-in's parser stores it.
struct Fields {
    // The entries point into the benchmark's buffer and are valid only until the next pass
    // overwrites it.
    const char* name[256];
    size_t nameLen[256];
    const char* value[256];
    size_t valueLen[256];
    int count;
    bool complete;
};

// Stores the name at the current index without advancing it; onValue completes the pair. From the
// 257th field on, names and values are dropped and parsing goes on.
int onField(http_parser* p, const char* at, size_t len) {
    Fields* f = static_cast<Fields*>(p->data);
    if (f->count < 256) {
        f->name[f->count] = at;
        f->nameLen[f->count] = len;
    }
    return 0;
}
int onValue(http_parser* p, const char* at, size_t len) {
    Fields* f = static_cast<Fields*>(p->data);
    if (f->count < 256) {
        f->value[f->count] = at;
        f->valueLen[f->count] = len;
        // The count moves on only here, so a name and its value share one index.
        ++f->count;
    }
    return 0;
}
int onComplete(http_parser* p) {
    static_cast<Fields*>(p->data)->complete = true;
    return 1;  // no body follows for this benchmark
}

void BM_HttpParser(benchmark::State& state) {
    const std::string h = header(kFixtures[state.range(0)]);
    std::vector<char> buf(16384);
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_header_field = onField;
    settings.on_header_value = onValue;
    settings.on_headers_complete = onComplete;
    Fields fields;
    http_parser parser;
    unsigned long long before = g_allocations;
    for (auto _ : state) {
        // http_parser only reads its input, but copying here as well keeps the cost of a pass
        // comparable with BM_Ferrow.
        std::memcpy(buf.data(), h.data(), h.size());
        fields.count = 0;
        fields.complete = false;
        // Each pass needs a parser in its start state, as the previous one stopped after a
        // complete header.
        http_parser_init(&parser, HTTP_RESPONSE);
        parser.data = &fields;
        size_t n = http_parser_execute(&parser, &settings, buf.data(), h.size());
        // A parse error shows as fewer bytes consumed. The flag also catches input that was
        // consumed but did not reach the end of the header.
        if (n != h.size() || !fields.complete) state.SkipWithError("http_parser failed");
        benchmark::DoNotOptimize(fields.count);
    }
    reportAllocations(state, before, h.size());
    state.SetLabel(kFixtures[state.range(0)]);
}

}  // namespace

// The range is inclusive, so 0 to 2 covers the three entries of kFixtures. A new fixture needs
// both ranges extended.
BENCHMARK(BM_Ferrow)->DenseRange(0, 2);
BENCHMARK(BM_HttpParser)->DenseRange(0, 2);
BENCHMARK_MAIN();
