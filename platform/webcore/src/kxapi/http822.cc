// RFC 822 header lines out of a parameter block.
#include "kxapi.h"

#include <cstring>

extern "C" {

// Appends the entries of a parameter block to a growable buffer as "name: value" lines, with *pos
// as the write offset, and ends the text with a NUL. The buffer can move while growing, so the
// caller must go on with the returned pointer, and t must be null or a block that
// INTsystem_realloc accepts.
char* INThttp_dump822(const pblock* pb, char* t, int* pos, int tsize) {
    if (!pos) return t;
    int at = *pos > 0 ? *pos : 0;
    int size = t ? (tsize > 0 ? tsize : 0) : 0;
    auto reserve = [&](long need) -> bool {  // room for need more bytes and the NUL
        long want = static_cast<long>(at) + need + 1;
        if (want <= size) return true;
        if (want > 0x7fffffffL) return false;
        // Doubling keeps reallocations few: 256 bytes grow to 512, or straight to want if that is
        // more.
        long grown = size > 0 ? static_cast<long>(size) * 2 : 256;
        if (grown < want) grown = want;
        if (grown > 0x7fffffffL) grown = 0x7fffffffL;
        char* moved = static_cast<char*>(INTsystem_realloc(t, static_cast<int>(grown)));
        if (!moved) return false;
        t = moved;
        size = static_cast<int>(grown);
        return true;
    };

    // Makes room for the NUL even when there are no entries; a null t gets its first 256 bytes
    // here.
    if (!reserve(0)) return t;
    for (int i = 0; pb && pb->ht && i < pb->hsize; ++i) {
        for (const pb_entry* e = pb->ht[i]; e; e = e->next) {
            const char* name = e->param->name;
            const char* value = e->param->value ? e->param->value : "";
            size_t nl = std::strlen(name), vl = std::strlen(value);
            // On allocation failure the buffer keeps the whole lines written so far.
            if (!reserve(static_cast<long>(nl + vl + 4))) goto done;
            std::memcpy(t + at, name, nl);
            at += static_cast<int>(nl);
            t[at++] = ':';
            t[at++] = ' ';
            std::memcpy(t + at, value, vl);
            at += static_cast<int>(vl);
            t[at++] = '\r';
            t[at++] = '\n';
        }
    }
done:
    t[at] = '\0';
    *pos = at;
    return t;
}

}  // extern "C"
