// backups_impl.h - operations shared by the backups store and its version operations.
#ifndef PROVISION_BACKUPS_IMPL_H
#define PROVISION_BACKUPS_IMPL_H

#include <string>

#include "backups.h"

namespace bk {

// Copies `from` to `to` in blocks of 1024 bytes; the target is created 0600, truncated when
// it exists, never opened through a link. Modes and times are not copied. 0 or an errno.
int copyFile(const std::string& from, const std::string& to);

// Appends a tag with the time, the description (null: a line feed) and one entry per
// registered file (its current version).
void tag(ADM_bkTree* tree, long time, const std::string& description);

// "<store>/<name>.<version>".
std::string versionPath(const ADM_bkTree* tree, int index, int version);

// Checks and normalises a description: EINVAL when a line feed stands anywhere but last;
// otherwise 0 and `out` is the text with exactly one final line feed (null: "\n").
int normaliseDescription(const char* text, std::string& out);

// KB used by the version copies the tags reference, each copy counted once per run of
// equal versions and rounded up to whole blocks of the size stat reports for it.
long spaceUsed(const ADM_bkTree* tree);

bool writable(const ADM_bkTree* tree);
void countChange(ADM_bkTree* tree);

}  // namespace bk

#endif
