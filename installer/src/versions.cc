// Backup versions: new versions of every file, expiry by space and by tag count, restore
// of a version or of a tag's state, and commit of the registered copies to their places.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "backups_impl.h"
#include "confined.h"
#include "fileops.h"
#include "messages.h"
#include "versions.h"

namespace {

// A new version of one file: the version copy of version+1 is made from its full path.
int backup(ADM_bkTree* tree, int index, long mtime) {
    if (!bk::writable(tree)) return -1;
    ADM_bkFile& f = tree->files[static_cast<size_t>(index)];
    // Raised first because the copy is named after the new number: a file at version 3 gets the
    // copy for version 4.
    f.version += 1;
    f.mtime = mtime;
    bk::countChange(tree);
    return bk::copyFile(f.fullPath, bk::versionPath(tree, index, f.version));
}

// Deletes the copies of `old` whose versions differ from the same file's entry in `keep`.
void deleteUnshared(const ADM_bkTree* tree, const ADM_bkTag& old, const ADM_bkTag& keep) {
    for (size_t j = 0; j < old.entries.size(); ++j) {
        const ADM_bkTagEntry& e = old.entries[j];
        if (j < keep.entries.size() && keep.entries[j].version == e.version) continue;
        confined::removeFile(bk::versionPath(tree, e.file, e.version));
    }
}

// Drops the oldest tag until the space fits the quota, but keeps at least one tag even if that is
// still too large. A quota of 0 means no limit. Comparing with the next tag suffices as long as
// version numbers only rise from tag to tag.
void expireSpace(ADM_bkTree* tree) {
    if (!bk::writable(tree) || tree->diskQuota == 0) return;
    while (tree->tags.size() >= 2 && bk::spaceUsed(tree) > tree->diskQuota) {
        deleteUnshared(tree, tree->tags[0], tree->tags[1]);
        tree->tags.erase(tree->tags.begin());
        bk::countChange(tree);
    }
}

void expireTags(ADM_bkTree* tree) {
    if (!bk::writable(tree) || tree->maxTags <= 0) return;
    if (tree->tags.size() <= static_cast<size_t>(tree->maxTags)) return;
    // With 5 tags and maxTags 3, k is 2: tags 0 and 1 go, each compared with tag 2, the oldest
    // that stays. A copy shared by both is unlinked twice, and the second, failing attempt is
    // ignored.
    size_t k = tree->tags.size() - static_cast<size_t>(tree->maxTags);
    for (size_t i = 0; i < k; ++i) deleteUnshared(tree, tree->tags[i], tree->tags[k]);
    tree->tags.erase(tree->tags.begin(), tree->tags.begin() + static_cast<long>(k));
    bk::countChange(tree);
}

}  // namespace

namespace bk {

// KB used by the version copies the tags reference, each rounded up to whole blocks of the
// size stat reports for it; a copy stat cannot examine adds nothing.
long spaceUsed(const ADM_bkTree* tree) {
    std::vector<int> counted(tree->files.size(), 0);
    long long bytes = 0;
    for (const ADM_bkTag& t : tree->tags) {
        for (const ADM_bkTagEntry& e : t.entries) {
            size_t j = static_cast<size_t>(e.file);
            // Successive tags often share a version, which must be counted once; counted holds the
            // last version seen for each file. A negative file index becomes a huge size_t and is
            // skipped by the range test.
            if (j >= counted.size() || counted[j] == e.version) continue;
            counted[j] = e.version;
            struct stat st;
            if (stat(bk::versionPath(tree, e.file, e.version).c_str(), &st) != 0) continue;
            long long block = st.st_blksize > 0 ? st.st_blksize : 1;
            // With 4096-byte blocks, 5000 bytes count as 8192. The fallback block of 1 above
            // avoids a division by zero.
            bytes += (st.st_size + block - 1) / block * block;
        }
    }
    return static_cast<long>((bytes + 1023) / 1024);
}

}  // namespace bk

// Returns 0, -1 for a null tree, EACCES for one that is not writable, EINVAL for a bad
// description, else the error of the first file that fails. Files handled before such a failure
// keep their new version, but no tag is made.
int instADM_bk_doBackups(ADM_bkTree* tree, const char* description) {
    if (!tree) return -1;
    if (!bk::writable(tree)) return EACCES;
    std::string desc;
    if (bk::normaliseDescription(description, desc) != 0) return EINVAL;
    for (size_t i = 0; i < tree->files.size(); ++i) {
        struct stat st;
        if (stat(tree->files[i].fullPath.c_str(), &st) != 0) return errno;
        if (int rc = backup(tree, static_cast<int>(i), static_cast<long>(st.st_mtime))) return rc;
    }
    if (!tree->files.empty()) bk::tag(tree, static_cast<long>(std::time(nullptr)), desc);
    // Expiry comes last, once the new tag has been made.
    instADM_bk_expire(tree);
    return 0;
}

int instADM_bk_makeBackups(const char* index_path, const char* root, const char* description) {
    ADM_bkTree* tree = instADM_bk_initTree(root, index_path, 0);
    if (!tree) return -1;
    int rc = instADM_bk_doBackups(tree, description);
    // Called even when the backup failed, so that the tree is always finished; the backup's error
    // takes precedence over this one.
    int done = instADM_bk_done(tree);
    return rc != 0 ? rc : done;
}

void instADM_bk_expire(ADM_bkTree* tree) {
    if (!bk::writable(tree)) return;
    if (tree->diskQuota) expireSpace(tree);
    if (tree->maxTags) expireTags(tree);
}

// Takes kilobytes, the unit spaceUsed returns. Nothing is deleted here; the limit applies at the
// next expiry. On a tree that is not writable the value is set, but no change is counted.
void instADM_bk_setQuota(ADM_bkTree* tree, long kb) {
    if (!tree) return;
    tree->diskQuota = kb;
    if (bk::writable(tree)) bk::countChange(tree);
}

// Zero or a negative count means no limit. As with the quota, nothing expires until the next
// expiry.
void instADM_bk_setMaxTags(ADM_bkTree* tree, int count) {
    if (!tree) return;
    tree->maxTags = count;
    if (bk::writable(tree)) bk::countChange(tree);
}

// Overwrites the file at its full path with the stored copy. The tree's version number stays, so
// the next backup still gets a fresh one.
int instADM_bk_restoreFile(ADM_bkTree* tree, int index, int version) {
    if (!tree || index < 0 || static_cast<size_t>(index) >= tree->files.size()) return EINVAL;
    return bk::copyFile(bk::versionPath(tree, index, version),
                        tree->files[static_cast<size_t>(index)].fullPath);
}

int instADM_bk_restoreToTime(ADM_bkTree* tree, long time, ADM_bkRestoreCallback on_failure,
                             ADM_bkRestoreCallback on_success, void* user_data) {
    if (!tree || tree->tags.empty() || time > tree->tags.back().time) return 0;
    size_t chosen = 0;
    for (size_t i = 0; i + 1 < tree->tags.size(); ++i) {
        if (tree->tags[i].time <= time) chosen = i;
    }
    int result = 0;
    // A copy, because the callbacks receive the tree and could change its tags during the loop.
    const std::vector<ADM_bkTagEntry> entries = tree->tags[chosen].entries;
    for (const ADM_bkTagEntry& e : entries) {
        if (instADM_bk_restoreFile(tree, e.file, e.version) != 0) {
            if (on_failure) {
                on_failure(user_data, tree, e.file, e.version);
                result = 1;
            }
        } else if (on_success) {
            on_success(user_data, tree, e.file, e.version);
        }
    }
    return result;
}

int instADM_commitBackups(ADM_bkTree* tree) {
    if (!tree) return -1;
    for (const ADM_bkFile& f : tree->files) {
        if (!f.hasDescription) continue;
        // A description starting with a slash is the target itself; any other is taken relative to
        // the tree's root, so conf/a becomes root/conf/a.
        std::string target = f.description[0] == '/' ? f.description
                                                     : tree->root + "/" + f.description;
        if (!target.empty() && target.back() == '\n') target.pop_back();
        // The target gets the modification time recorded in the tree. The first failure ends the
        // commit, and targets already copied stay as they are.
        char* err = httpconf_copy_with_mtime(f.fullPath.c_str(), target.c_str(), 0644,
                                             static_cast<time_t>(f.mtime));
        if (err) {
            // The caller gets only -1, so the message is released here.
            std::free(err);
            return -1;
        }
    }
    return 0;
}
