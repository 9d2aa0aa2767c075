// confined.h - file operations below the creation's domain root that never follow a link.
//
// While a creation runs, its domain root is the confining directory (ConfinedRoot). A path
// below it is reached component by component from that directory: each directory with
// openat(parent, name, O_DIRECTORY|O_NOFOLLOW) and checked with fstat, and the last
// component is then created, opened, renamed, removed, stat'ed or chowned relative to its
// parent's descriptor without following a link. A link (or a non-directory) swapped in for
// any directory on the way fails the operation (ELOOP or ENOTDIR), so the service user who
// owns the tree cannot make the installer write, read or chown outside it.
//
// A path that is not below the confining directory (or any path when none is set) keeps
// the plain behaviour of the calls these replace: the path is resolved by the kernel, and
// only where the caller asks (O_NOFOLLOW) the last component is not followed.
#ifndef PROVISION_CONFINED_H
#define PROVISION_CONFINED_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "unique_fd.h"

namespace confined {

// Sets the confining directory for the object's lifetime (the earlier one is restored).
class ConfinedRoot {
public:
    explicit ConfinedRoot(const std::string& dir);
    ~ConfinedRoot();
    ConfinedRoot(const ConfinedRoot&) = delete;
    ConfinedRoot& operator=(const ConfinedRoot&) = delete;

private:
    std::string saved_;
};

// The parent directory of path, opened as described above, and its last component in
// *name. Invalid descriptor with errno on failure.
UniqueFd openParent(const std::string& path, std::string* name);

// open(2) of path through its parent's descriptor; below the confining directory the last
// component is never followed (O_NOFOLLOW is added). -1 with errno on failure.
int openFile(const std::string& path, int flags, mode_t mode = 0);

// A directory, never through a link below the confining directory, checked with fstat.
UniqueFd openDirectory(const std::string& path);

// lstat(2) of the entry itself. 0, or -1 with errno.
int statEntry(const std::string& path, struct stat* st);
// stat(2); below the confining directory the last component is not followed (lstat).
int statPath(const std::string& path, struct stat* st);

// mkdir(2), rmdir(2), unlink(2) and lchown(2) of the entry itself. 0, or -1 with errno.
int makeDirectory(const std::string& path, mode_t mode);
int removeDirectory(const std::string& path);
int removeFile(const std::string& path);
int chownEntry(const std::string& path, uid_t uid, gid_t gid);

// Renames within one directory (from and to share their parent). 0, or -1 with errno.
int renameEntry(const std::string& from, const std::string& to);

}  // namespace confined

#endif
