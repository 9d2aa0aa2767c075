// Parameter blocks: hashed name/value lists on the core heap.
//
// A block has hsize buckets; an entry goes into the bucket its name hashes
// to and is appended at the tail of that bucket's chain, so entries sharing a
// name keep their insertion order and a walk bucket by bucket, chain by
// chain, sees them in that order.
#include "kxapi.h"

#include <climits>
#include <cstring>

namespace {

unsigned bucketOf(const char* name, int hsize) {
    unsigned h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        h = h * 31u + *p;
    return h % static_cast<unsigned>(hsize);
}

// Appends an entry holding pp at the tail of its bucket; false when out of memory.
bool appendEntry(pb_param* pp, pblock* pb) {
    pb_entry* e = static_cast<pb_entry*>(INTsystem_malloc(sizeof(pb_entry)));
    if (!e) return false;
    e->param = pp;
    e->next = nullptr;
    pb_entry** link = &pb->ht[bucketOf(pp->name, pb->hsize)];
    while (*link) link = &(*link)->next;
    *link = e;
    return true;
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
    pb_param* pp = static_cast<pb_param*>(INTsystem_malloc(sizeof(pb_param)));
    if (!pp) return nullptr;
    pp->name = INTsystem_strdup(name);
    pp->value = value ? INTsystem_strdup(value) : nullptr;
    if (!pp->name || (value && !pp->value)) {
        INTsystem_free(pp->name);
        INTsystem_free(pp->value);
        INTsystem_free(pp);
        return nullptr;
    }
    return pp;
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
    if (static_cast<size_t>(hsize) > static_cast<size_t>(INT_MAX) / sizeof(pb_entry*)) return nullptr;
    pblock* pb = static_cast<pblock*>(INTsystem_malloc(sizeof(pblock)));
    if (!pb) return nullptr;
    pb->hsize = hsize;
    pb->ht = static_cast<pb_entry**>(INTsystem_malloc(hsize * static_cast<int>(sizeof(pb_entry*))));
    if (!pb->ht) {
        INTsystem_free(pb);
        return nullptr;
    }
    std::memset(pb->ht, 0, sizeof(pb_entry*) * static_cast<size_t>(pb->hsize));
    return pb;
}

void INTpblock_free(pblock* pb) {
    if (!pb) return;
    for (int i = 0; pb->ht && i < pb->hsize; ++i) {
        pb_entry* e = pb->ht[i];
        while (e) {
            pb_entry* next = e->next;
            INTparam_free(e->param);
            INTsystem_free(e);
            e = next;
        }
    }
    INTsystem_free(pb->ht);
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
    if (!pb) return nullptr;
    pb_param* pp = INTparam_create(name, value);
    if (!pp) return nullptr;
    if (!appendEntry(pp, pb)) {
        INTparam_free(pp);
        return nullptr;
    }
    return pp;
}

void INTpblock_pinsert(pb_param* pp, pblock* pb) {
    if (!pp) return;
    // The block owns pp from here on; a param that cannot be linked is freed.
    if (!pb || !pb->ht || pb->hsize <= 0 || !pp->name || !appendEntry(pp, pb)) INTparam_free(pp);
}

}  // extern "C"
