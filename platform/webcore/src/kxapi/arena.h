// arena.h - per-request memory: bump allocation over fixed-size chunks that
// all lie in one reserved address range, the chunks kept in a pool per thread
// and reused request after request.
//
// Everything a request's records and blocks hold comes from its arena, and
// all of it is released at once when the request ends. Because every chunk
// lies in the one range, INTsystem_free and INTsystem_realloc tell arena
// memory from heap memory with one range compare: freeing arena memory does
// nothing (the arena releases it), reallocating it copies to the heap.
// When no chunk can be had (the range is used up, or it could not be
// reserved) an allocation returns nullptr and the caller uses the heap, so
// the request degrades to plain heap records, never fails.
#ifndef KX_KXAPI_ARENA_H
#define KX_KXAPI_ARENA_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kxapi.h"

namespace kxcore {

constexpr size_t kArenaChunkSize = 16 * 1024;
constexpr uintptr_t kArenaRangeSize = uintptr_t{1} << 30;  // reserved, touched only as used

namespace detail {
extern std::atomic<uintptr_t> gArenaBase;  // 0 until the range is reserved
}

// True when p lies in arena memory (of any request, live or not).
inline bool inArena(const void* p) {
    uintptr_t base = detail::gArenaBase.load(std::memory_order_relaxed);
    return base != 0 && reinterpret_cast<uintptr_t>(p) - base < kArenaRangeSize;
}

// Bytes from p (arena memory) to the end of its chunk.
inline size_t arenaBytesToChunkEnd(const void* p) {
    uintptr_t off = reinterpret_cast<uintptr_t>(p) - detail::gArenaBase.load(std::memory_order_relaxed);
    return kArenaChunkSize - off % kArenaChunkSize;
}

struct RequestArena;

// A new, empty arena (its record sits in its first chunk), or nullptr when no
// chunk can be had: the caller then uses the heap.
RequestArena* arenaCreate();
// Gives the arena's chunks back to the calling thread's pool; everything
// allocated from it is invalid from here on (poisoned in AddressSanitizer
// builds). Null is allowed.
void arenaDestroy(RequestArena* a);
// n bytes, 8-aligned, from a; nullptr when a is null, n does not fit a chunk,
// or no further chunk can be had.
void* arenaAlloc(RequestArena* a, size_t n);

// A request block: block, table, entries and params (name and value in one
// piece) from a. Falls back to INTpblock_create when a is null or full.
pblock* arenaPblockCreate(RequestArena* a, int n);
// The arena a block or param belongs to; nullptr for heap ones.
RequestArena* arenaOfBlock(const pblock* pb);
RequestArena* arenaOfParam(const pb_param* pp);
// INTpblock_nvinsert for texts that are not NUL-terminated (value never null).
pb_param* pblockInsert(pblock* pb, std::string_view name, std::string_view value);
// A NUL-terminated copy of n bytes of s in a, or nullptr when a is null or full.
char* arenaStrndup(RequestArena* a, const char* s, size_t n);

// For tests: chunks carved from the range so far, and a cap on carving
// (0: the whole range), to exercise exhaustion.
size_t arenaChunksCarved();
void arenaSetCarveLimitForTest(size_t chunks);

}  // namespace kxcore

#endif
