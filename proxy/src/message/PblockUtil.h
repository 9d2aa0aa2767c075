// Small helpers over the core's parameter blocks.
#ifndef FERROW_PBLOCKUTIL_H
#define FERROW_PBLOCKUTIL_H

#include <vector>

#include "kxapi.h"

// Removes and frees every entry named exactly name.
void removeAllEntries(const char* name, pblock* pb);

// The entries named exactly name that have a value, in the block's walk order
// (bucket by bucket, each chain in insertion order).
std::vector<pb_param*> entriesNamed(pblock* pb, const char* name);

#endif
