// Per-request arenas over pooled chunks of one reserved address range.
#include "kxapi/arena.h"

#include <sys/mman.h>

#include <cstring>
#include <mutex>

#include "kxapi/poison.h"

namespace kxcore {

namespace detail {
std::atomic<uintptr_t> gArenaBase{0};
}

namespace {

constexpr size_t kAlign = 8;
// Chunks a thread keeps for itself; more go to the shared list.
constexpr size_t kThreadPoolMax = 64;

struct Chunk {
    Chunk* next;
};

constexpr size_t kChunkHeader = (sizeof(Chunk) + kAlign - 1) & ~(kAlign - 1);

// Shared state: the range and the chunks no thread holds.
std::once_flag gReserveOnce;
std::mutex gMutex;
Chunk* gFree = nullptr;
size_t gCarved = 0;
size_t gCarveLimit = kArenaRangeSize / kArenaChunkSize;

void reserveRange() {
    // Reserved without commitment: a page costs memory only once touched.
    void* p = ::mmap(nullptr, kArenaRangeSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) detail::gArenaBase.store(reinterpret_cast<uintptr_t>(p), std::memory_order_release);
}

// The calling thread's spare chunks (trivially destructible, so still usable
// while the thread's other thread-local objects are destroyed).
thread_local Chunk* tFree = nullptr;
thread_local size_t tCount = 0;
thread_local bool tExited = false;

// Hands a thread's spare chunks to the shared list when the thread ends.
struct PoolFlusher {
    bool armed = false;
    ~PoolFlusher() {
        tExited = true;
        std::lock_guard<std::mutex> g(gMutex);
        while (tFree) {
            Chunk* c = tFree;
            KX_UNPOISON(c, kChunkHeader);
            tFree = c->next;
            c->next = gFree;
            gFree = c;
            KX_POISON(c, kChunkHeader);
        }
        tCount = 0;
    }
};
thread_local PoolFlusher tFlusher;

Chunk* takeChunk() {
    Chunk* c = tFree;
    if (c) {
        KX_UNPOISON(c, kChunkHeader);
        tFree = c->next;
        --tCount;
        return c;
    }
    std::call_once(gReserveOnce, reserveRange);
    uintptr_t base = detail::gArenaBase.load(std::memory_order_acquire);
    if (base == 0) return nullptr;
    std::lock_guard<std::mutex> g(gMutex);
    if (gFree) {
        c = gFree;
        KX_UNPOISON(c, kChunkHeader);
        gFree = c->next;
        return c;
    }
    if (gCarved >= gCarveLimit) return nullptr;
    c = reinterpret_cast<Chunk*>(base + gCarved * kArenaChunkSize);
    ++gCarved;
    // A fresh chunk's payload counts as unallocated until handed out.
    KX_POISON(reinterpret_cast<char*>(c) + kChunkHeader, kArenaChunkSize - kChunkHeader);
    return c;
}

void giveChunk(Chunk* c) {
    KX_POISON(reinterpret_cast<char*>(c) + kChunkHeader, kArenaChunkSize - kChunkHeader);
    if (!tExited && tCount < kThreadPoolMax) {
        if (!tFlusher.armed) tFlusher.armed = true;  // registers the thread-exit hand-over
        c->next = tFree;
        tFree = c;
        ++tCount;
        KX_POISON(c, kChunkHeader);
        return;
    }
    std::lock_guard<std::mutex> g(gMutex);
    c->next = gFree;
    gFree = c;
    KX_POISON(c, kChunkHeader);
}

}  // namespace

struct RequestArena {
    Chunk* chunks;  // newest first; the first chunk (last in the list) holds this record
    char* cur;
    char* end;
};

RequestArena* arenaCreate() {
    Chunk* c = takeChunk();
    if (!c) return nullptr;
    c->next = nullptr;
    char* start = reinterpret_cast<char*>(c) + kChunkHeader;
    KX_UNPOISON(start, sizeof(RequestArena));
    auto* a = new (start) RequestArena{c, start + ((sizeof(RequestArena) + kAlign - 1) & ~(kAlign - 1)),
                                       reinterpret_cast<char*>(c) + kArenaChunkSize};
    return a;
}

void arenaDestroy(RequestArena* a) {
    if (!a) return;
    Chunk* c = a->chunks;  // a lives in the last chunk of the list: read the list first
    while (c) {
        Chunk* next = c->next;
        giveChunk(c);
        c = next;
    }
}

void* arenaAlloc(RequestArena* a, size_t n) {
    if (!a) return nullptr;
    size_t want = (n + kAlign - 1) & ~(kAlign - 1);
    if (want == 0) want = kAlign;
    if (want > static_cast<size_t>(a->end - a->cur)) {
        if (want > kArenaChunkSize - kChunkHeader) return nullptr;
        Chunk* c = takeChunk();
        if (!c) return nullptr;
        c->next = a->chunks;
        a->chunks = c;
        a->cur = reinterpret_cast<char*>(c) + kChunkHeader;
        a->end = reinterpret_cast<char*>(c) + kArenaChunkSize;
    }
    void* p = a->cur;
    a->cur += want;
    KX_UNPOISON(p, n > 0 ? n : 1);
    return p;
}

char* arenaStrndup(RequestArena* a, const char* s, size_t n) {
    char* p = static_cast<char*>(arenaAlloc(a, n + 1));
    if (!p) return nullptr;
    std::memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

size_t arenaChunksCarved() {
    std::lock_guard<std::mutex> g(gMutex);
    return gCarved;
}

void arenaSetCarveLimitForTest(size_t chunks) {
    std::lock_guard<std::mutex> g(gMutex);
    gCarveLimit = chunks == 0 ? kArenaRangeSize / kArenaChunkSize : chunks;
}

}  // namespace kxcore
