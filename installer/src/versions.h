// versions.h - backup versions, expiry, restore and commit (maintenance; no creation calls these).
#ifndef PROVISION_VERSIONS_H
#define PROVISION_VERSIONS_H

#include "backups.h"

// A new version of every file and one tag (time now), then expiry. Returns 0 or an errno:
// 13 for a read-only tree; the stat errno of a file that is gone, or the errno of a failed
// version copy, at once (earlier files keep their new versions, no tag). Null tree: -1.
int instADM_bk_doBackups(ADM_bkTree* tree, const char* description);

// Loads the index writable, instADM_bk_doBackups, instADM_bk_done. -1 when the index cannot
// be loaded; else the result of doBackups, or when that is 0 the result of done.
int instADM_bk_makeBackups(const char* index_path, const char* root, const char* description);

// Expiry by space (quota), then by tag count (limit), for a writable tree.
void instADM_bk_expire(ADM_bkTree* tree);
void instADM_bk_setQuota(ADM_bkTree* tree, long kb);
void instADM_bk_setMaxTags(ADM_bkTree* tree, int count);

// Copies version `version` of file `index` over its full path (never through a link).
// Returns 0 or an errno (EINVAL for an index out of range).
int instADM_bk_restoreFile(ADM_bkTree* tree, int index, int version);

typedef void (*ADM_bkRestoreCallback)(void* user_data, ADM_bkTree* tree, int index, int version);

// Restores every file to the versions of one tag: nothing (0) when there are no tags or the
// time is later than the newest tag; otherwise the last tag, among all but the newest,
// whose time is at or before `time`, else the oldest tag. Returns 1 when a restore failed
// and on_failure is given, else 0. Either callback may be null.
int instADM_bk_restoreToTime(ADM_bkTree* tree, long time, ADM_bkRestoreCallback on_failure,
                             ADM_bkRestoreCallback on_success, void* user_data);

// Copies each registered file that has a description to the place it names (an absolute
// description as it stands, a relative one against the tree's root; its line feed dropped)
// with mode 0644, and sets that file's times to the recorded mtime. Stops with -1 at the
// first failure (earlier files stay committed); -1 for a null tree; else 0.
// Note: a relative description resolves against the tree's root, so the administration
// store's "config/keyfile" would be committed to <root>/config/keyfile. Nothing calls this.
int instADM_commitBackups(ADM_bkTree* tree);

#endif
