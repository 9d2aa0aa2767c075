// The core's allocator: every text or block that crosses the interface.
#include "kxapi.h"

#include <cstdlib>
#include <cstring>

extern "C" {

// Wraps the C heap and stat. A size of zero or less becomes one byte, so a null result from malloc
// means failure.
void* INTsystem_malloc(int size) {
    return std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
}

void* INTsystem_realloc(void* ptr, int size) {
    // Asking for at least one byte matters here, as realloc with size zero may free the block.
    return std::realloc(ptr, size > 0 ? static_cast<size_t>(size) : 1);
}

char* INTsystem_strdup(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void INTsystem_free(void* ptr) { std::free(ptr); }

int INTsystem_stat(const char* path, struct stat* st) {
    if (!path || !st) return -1;
    return ::stat(path, st) == 0 ? 0 : -1;
}

}  // extern "C"
