// backups.h - backups store (config/backup/backups.conf and the version copies).
#ifndef PROVISION_BACKUPS_H
#define PROVISION_BACKUPS_H

#include <string>
#include <vector>

struct ADM_bkFile {
    std::string name;         // unique in the tree, never holds ':'
    std::string path;         // as registered
    std::string fullPath;     // path, or root "/" path when relative
    int version = 1;
    long mtime = 0;           // of fullPath when last copied
    bool hasDescription = false;
    std::string description;  // ends with its line feed when present
};

struct ADM_bkTagEntry {
    int file;
    int version;
};

struct ADM_bkTag {
    long time = 0;
    std::vector<ADM_bkTagEntry> entries;  // entry j belongs to file j
    std::string description;              // with its line feed
};

struct ADM_bkTree {
    int state = 0;        // 0 read-only, 1 writable and unchanged, >1 unsaved changes
    long diskQuota = 0;   // KB, 0 = none
    int maxTags = 0;      // 0 = none
    std::string root;
    std::string storeDir;
    int indexFd = -1;     // open for a writable tree until instADM_bk_done
    std::vector<ADM_bkFile> files;
    std::vector<ADM_bkTag> tags;  // oldest first
};

// Loads the index (opened read-write, never through a link). Null when it cannot be
// examined or opened, or cannot be read. A read-only tree closes the index after loading.
ADM_bkTree* instADM_bk_initTree(const char* root, const char* index_path, int read_only);

// Writes the index when the state is above 1, closes it and releases the tree (in every
// case). Returns 0, or the errno of the failed write, flush or close. Null tree: 0.
int instADM_bk_done(ADM_bkTree* tree);

// Registers a file, copies it to "<store>/<name>.1" (mode 0600, never through a link) and
// tags the store. Returns 0 (also when the same path is already registered) or an errno:
// 13 read-only tree; EINVAL for ':' or a line feed in the path, or a line feed in a
// description other than as its last character; ENAMETOOLONG for a path or index line over
// the limit; the errno of stat of the path (nothing registered); the errno of the copy (the
// file stays registered, no tag). A description without a final line feed gets one; a
// description that is only a line feed counts as none.
int instADM_bk_addFile(ADM_bkTree* tree, const char* name, const char* path,
                       const char* description, const char* tag_description);

// Index of the first file with exactly that name, or -1.
int instADM_bk_findFile(const ADM_bkTree* tree, const char* name);

// Creates "<directory>/<name>" (mode 0600, never through a link) holding the 3.0 head.
// Returns 0 or an errno.
int instADM_bk_newConfFile(const char* directory, const char* name);

// Replaces every ':' of the text by '_' in place.
void morrowify(char* text);

#endif
