// The core's allocator: every text or block that crosses the interface.
// A request's own records and blocks live in its arena (kxapi/arena.h):
// freeing arena memory does nothing (the request's end releases it), and
// reallocating it moves the text to the heap.
#include "kxapi.h"

#include "kxapi/arena.h"

#include <cstdlib>
#include <cstring>

extern "C" {

// Wraps the C heap and stat. A size of zero or less becomes one byte, so a null result from malloc
// means failure.
void* INTsystem_malloc(int size) {
    return std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
}

void* INTsystem_realloc(void* ptr, int size) {
    size_t n = size > 0 ? static_cast<size_t>(size) : 1;
    if (!kxcore::inArena(ptr)) return std::realloc(ptr, n);
    // Arena memory that plug-ins reach is text (names and values): its
    // content ends at its NUL, and never past the end of its chunk.
    void* moved = std::malloc(n);
    if (!moved) return nullptr;
    size_t inChunk = kxcore::arenaBytesToChunkEnd(ptr);
    size_t have = strnlen(static_cast<const char*>(ptr), inChunk);
    if (have < inChunk) ++have;  // the NUL
    std::memcpy(moved, ptr, have < n ? have : n);
    return moved;
}

char* INTsystem_strdup(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void INTsystem_free(void* ptr) {
    if (!kxcore::inArena(ptr)) std::free(ptr);
}

int INTsystem_stat(const char* path, struct stat* st) {
    if (!path || !st) return -1;
    return ::stat(path, st) == 0 ? 0 : -1;
}

}  // extern "C"
