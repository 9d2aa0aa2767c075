#include "PblockUtil.h"

#include <cstring>

void removeAllEntries(const char* name, pblock* pb) {
    if (!pb) return;
    while (pb_param* pp = INTpblock_remove(name, pb)) INTparam_free(pp);
}

std::vector<pb_param*> entriesNamed(pblock* pb, const char* name) {
    std::vector<pb_param*> out;
    if (!pb) return out;
    for (int i = 0; i < pb->hsize; ++i)
        for (pb_entry* e = pb->ht[i]; e; e = e->next)
            if (e->param && e->param->name && e->param->value && std::strcmp(e->param->name, name) == 0)
                out.push_back(e->param);
    return out;
}
