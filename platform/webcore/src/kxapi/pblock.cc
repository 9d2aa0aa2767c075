// Parameter blocks: hashed name/value lists on the core heap.
//
// A block has hsize buckets; an entry goes into the bucket its name hashes
// to and is appended at the tail of that bucket's chain, so entries sharing a
// name keep their insertion order and a walk bucket by bucket, chain by
// chain, sees them in that order.
//
// A request's blocks (arenaPblockCreate) live in its arena: block and table
// in one piece, entries, and params with name and value in one piece. Heap
// params may be linked into them (INTpblock_pinsert); freeing such a block
// frees only what is on the heap. An arena param put into a block of another
// owner (a heap block, another request's block) is copied there, so a block
// that outlives the request never points into its arena.
#include "kxapi.h"

#include <climits>
#include <cstring>
#include <cstdlib>
#include <new>

#include "kxapi/arena.h"

namespace kxcore {

namespace {

struct ArenaBlock {
    pblock pub;
    RequestArena* arena;
    // the table follows
};

struct ArenaParam {
    pb_param pub;
    RequestArena* arena;
    // name and value follow
};

constexpr size_t kBlockHead = (sizeof(ArenaBlock) + 7) & ~size_t{7};

}  // namespace

RequestArena* arenaOfBlock(const pblock* pb) {
    return inArena(pb) ? reinterpret_cast<const ArenaBlock*>(pb)->arena : nullptr;
}

RequestArena* arenaOfParam(const pb_param* pp) {
    return inArena(pp) ? reinterpret_cast<const ArenaParam*>(pp)->arena : nullptr;
}

pblock* arenaPblockCreate(RequestArena* a, int n) {
    int hsize = n > 0 ? n : 1;
    size_t table = sizeof(pb_entry*) * static_cast<size_t>(hsize);
    void* mem = static_cast<size_t>(hsize) < kArenaChunkSize ? arenaAlloc(a, kBlockHead + table) : nullptr;
    if (!mem) return INTpblock_create(n);
    auto* b = new (mem) ArenaBlock{{hsize, reinterpret_cast<pb_entry**>(static_cast<char*>(mem) + kBlockHead)}, a};
    std::memset(b->pub.ht, 0, table);
    return &b->pub;
}

}  // namespace kxcore

using kxcore::RequestArena;

namespace {

// Copies n bytes of s and a NUL to dst.
char* copyText(char* dst, const char* s, size_t n) {
    std::memcpy(dst, s, n);
    dst[n] = '\0';
    return dst;
}

// A param with copies of name (nl bytes) and value (vl bytes; value may be
// null) in arena a, name and value in one piece; nullptr when a has no room.
pb_param* arenaParam(RequestArena* a, const char* name, size_t nl, const char* value, size_t vl) {
    void* mem = kxcore::arenaAlloc(a, sizeof(kxcore::ArenaParam) + nl + 1 + (value ? vl + 1 : 0));
    if (!mem) return nullptr;
    auto* p = static_cast<kxcore::ArenaParam*>(mem);
    char* text = reinterpret_cast<char*>(p + 1);
    p->pub.name = copyText(text, name, nl);
    p->pub.value = value ? copyText(text + nl + 1, value, vl) : nullptr;
    p->arena = a;
    return &p->pub;
}

// The same on the heap: param, name and value each their own allocation.
pb_param* heapParam(const char* name, size_t nl, const char* value, size_t vl) {
    pb_param* pp = static_cast<pb_param*>(INTsystem_malloc(sizeof(pb_param)));
    if (!pp) return nullptr;
    char* n = static_cast<char*>(std::malloc(nl + 1));
    char* v = value ? static_cast<char*>(std::malloc(vl + 1)) : nullptr;
    if (!n || (value && !v)) {
        std::free(n);
        std::free(v);
        INTsystem_free(pp);
        return nullptr;
    }
    pp->name = copyText(n, name, nl);
    pp->value = value ? copyText(v, value, vl) : nullptr;
    return pp;
}

// A param for block pb: in pb's arena when it has one and room, else on the heap.
pb_param* paramFor(const pblock* pb, const char* name, size_t nl, const char* value, size_t vl) {
    RequestArena* a = kxcore::arenaOfBlock(pb);
    pb_param* pp = a ? arenaParam(a, name, nl, value, vl) : nullptr;
    return pp ? pp : heapParam(name, nl, value, vl);
}

unsigned bucketOf(const char* name, int hsize) {
    unsigned h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        h = h * 31u + *p;
    return h % static_cast<unsigned>(hsize);
}

// A heap block's table follows the block in the same allocation.
constexpr size_t kBlockWithTable = (sizeof(pblock) + alignof(pb_entry*) - 1) & ~(alignof(pb_entry*) - 1);
pb_entry** inlineTable(pblock* pb) {
    return reinterpret_cast<pb_entry**>(reinterpret_cast<char*>(pb) + kBlockWithTable);
}

// Appends an entry holding pp at the tail of its bucket; false when out of memory.
bool appendEntry(pb_param* pp, pblock* pb) {
    pb_entry* e = static_cast<pb_entry*>(kxcore::arenaAlloc(kxcore::arenaOfBlock(pb), sizeof(pb_entry)));
    if (!e) e = static_cast<pb_entry*>(INTsystem_malloc(sizeof(pb_entry)));
    if (!e) return false;
    e->param = pp;
    e->next = nullptr;
    pb_entry** link = &pb->ht[bucketOf(pp->name, pb->hsize)];
    while (*link) link = &(*link)->next;
    *link = e;
    return true;
}

// A param with copies of name and value (value may be null) appended to pb;
// nullptr when out of memory.
pb_param* insertCopy(pblock* pb, const char* name, size_t nl, const char* value, size_t vl) {
    pb_param* pp = paramFor(pb, name, nl, value, vl);
    if (!pp) return nullptr;
    if (!appendEntry(pp, pb)) {
        INTparam_free(pp);
        return nullptr;
    }
    return pp;
}

// The link that points at the first entry named name, or NULL.
pb_entry** findLink(const char* name, const pblock* pb) {
    if (!name || !pb || !pb->ht || pb->hsize <= 0) return nullptr;
    pb_entry** link = &pb->ht[bucketOf(name, pb->hsize)];
    for (; *link; link = &(*link)->next)
        if (std::strcmp((*link)->param->name, name) == 0) return link;
    return nullptr;
}

}  // namespace

extern "C" {

pb_param* INTparam_create(const char* name, const char* value) {
    if (!name) return nullptr;
    return heapParam(name, std::strlen(name), value, value ? std::strlen(value) : 0);
}

int INTparam_free(pb_param* pp) {
    if (!pp) return 0;
    INTsystem_free(pp->name);
    INTsystem_free(pp->value);
    INTsystem_free(pp);
    return 1;
}

pblock* INTpblock_create(int n) {
    int hsize = n > 0 ? n : 1;
    if (static_cast<size_t>(hsize) > (static_cast<size_t>(INT_MAX) - kBlockWithTable) / sizeof(pb_entry*))
        return nullptr;
    // Block and table in one allocation (INTpblock_free knows the table).
    size_t table = sizeof(pb_entry*) * static_cast<size_t>(hsize);
    auto* pb = static_cast<pblock*>(INTsystem_malloc(static_cast<int>(kBlockWithTable + table)));
    if (!pb) return nullptr;
    pb->hsize = hsize;
    pb->ht = inlineTable(pb);
    std::memset(pb->ht, 0, table);
    return pb;
}

void INTpblock_free(pblock* pb) {
    if (!pb) return;
    // Arena parts are left to the arena (INTsystem_free skips them); what a
    // plug-in put on the heap (a param, a replaced value) is freed here.
    const bool arena = kxcore::inArena(pb);
    for (int i = 0; pb->ht && i < pb->hsize; ++i) {
        pb_entry* e = pb->ht[i];
        if (arena) pb->ht[i] = nullptr;  // a second free finds it empty
        while (e) {
            pb_entry* next = e->next;
            INTparam_free(e->param);
            INTsystem_free(e);
            e = next;
        }
    }
    if (pb->ht != inlineTable(pb)) INTsystem_free(pb->ht);
    INTsystem_free(pb);
}

pblock* INTpblock_dup(const pblock* src) {
    if (!src) return nullptr;
    pblock* copy = INTpblock_create(src->hsize);
    if (!copy) return nullptr;
    // Same bucket count and hash: appending bucket by bucket keeps every chain's order.
    for (int i = 0; src->ht && i < src->hsize; ++i) {
        for (const pb_entry* e = src->ht[i]; e; e = e->next) {
            if (!INTpblock_nvinsert(e->param->name, e->param->value, copy)) {
                INTpblock_free(copy);
                return nullptr;
            }
        }
    }
    return copy;
}

char* INTpblock_findval(const char* name, const pblock* pb) {
    pb_entry** link = findLink(name, pb);
    return link ? (*link)->param->value : nullptr;
}

pb_param* INTpblock_fr(const char* name, pblock* pb, int remove) {
    pb_entry** link = findLink(name, pb);
    if (!link) return nullptr;
    pb_entry* e = *link;
    pb_param* pp = e->param;
    if (remove == 1) {
        *link = e->next;
        INTsystem_free(e);
    }
    return pp;
}

pb_param* INTpblock_nvinsert(const char* name, const char* value, pblock* pb) {
    if (!pb || !name) return nullptr;
    return insertCopy(pb, name, std::strlen(name), value, value ? std::strlen(value) : 0);
}

void INTpblock_pinsert(pb_param* pp, pblock* pb) {
    if (!pp) return;
    // The block owns pp from here on; a param that cannot be linked is freed.
    if (!pb || !pb->ht || pb->hsize <= 0 || !pp->name) {
        INTparam_free(pp);
        return;
    }
    // A request's param going into a block of another owner (one that may
    // outlive the request) is copied into that block's memory.
    RequestArena* from = kxcore::arenaOfParam(pp);
    if (from && from != kxcore::arenaOfBlock(pb)) {
        INTpblock_nvinsert(pp->name, pp->value, pb);
        INTparam_free(pp);
        return;
    }
    if (!appendEntry(pp, pb)) INTparam_free(pp);
}

}  // extern "C"

namespace kxcore {

pb_param* pblockInsert(pblock* pb, std::string_view name, std::string_view value) {
    if (!pb) return nullptr;
    return insertCopy(pb, name.data() ? name.data() : "", name.size(), value.data() ? value.data() : "",
                      value.size());
}

}  // namespace kxcore
