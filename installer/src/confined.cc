// File operations below the creation's domain root that never follow a link (confined.h).
#include "confined.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace confined {

namespace {

// The confining directory without a trailing '/'; empty when none is set. The natives run
// one at a time, so one library-wide value serves the running creation.
std::string g_root;

bool below(const std::string& path) {
    return !g_root.empty() && path.size() > g_root.size() + 1 &&
           path.compare(0, g_root.size(), g_root) == 0 && path[g_root.size()] == '/';
}

std::vector<std::string> components(const std::string& rest) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string::npos) slash = rest.size();
        std::string part = rest.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    return parts;
}

// The walk below the confining directory: the parent's descriptor and the last component.
UniqueFd walkToParent(const std::string& path, std::string* name) {
    std::vector<std::string> parts = components(path.substr(g_root.size() + 1));
    if (parts.empty()) {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd dir(::open(g_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = 0; dir.ok() && i < parts.size(); ++i) {
        if (parts[i] == "..") {  // would climb out of the tree
            errno = EACCES;
            return UniqueFd();
        }
        if (i + 1 == parts.size()) {
            *name = parts[i];
            return dir;
        }
        UniqueFd next(::openat(dir.get(), parts[i].c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (next.ok() && (::fstat(next.get(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            errno = ENOTDIR;
            return UniqueFd();
        }
        dir = std::move(next);
    }
    return UniqueFd();
}

}  // namespace

ConfinedRoot::ConfinedRoot(const std::string& dir) : saved_(g_root) {
    g_root = dir;
    while (!g_root.empty() && g_root.back() == '/') g_root.pop_back();
}

ConfinedRoot::~ConfinedRoot() { g_root = saved_; }

UniqueFd openParent(const std::string& path, std::string* name) {
    if (below(path)) return walkToParent(path, name);
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    *name = slash == std::string::npos ? p : p.substr(slash + 1);
    return UniqueFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace {

// One operation on path: `plain` with the whole path when it is not below the confining
// directory, else `at` with its parent's descriptor and its last component.
template <typename Plain, typename At>
int onEntry(const std::string& path, Plain plain, At at) {
    if (!below(path)) return plain(path.c_str());
    std::string name;
    UniqueFd parent = walkToParent(path, &name);
    if (!parent.ok()) return -1;
    return at(parent.get(), name.c_str());
}

}  // namespace

int openFile(const std::string& path, int flags, mode_t mode) {
    return onEntry(
        path, [&](const char* p) { return ::open(p, flags | O_CLOEXEC, mode); },
        [&](int dir, const char* name) { return ::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC, mode); });
}

UniqueFd openDirectory(const std::string& path) {
    UniqueFd fd(openFile(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    struct stat st;
    if (fd.ok() && (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        errno = ENOTDIR;
        return UniqueFd();
    }
    return fd;
}

int statEntry(const std::string& path, struct stat* st) {
    return onEntry(
        path, [&](const char* p) { return ::lstat(p, st); },
        [&](int dir, const char* name) { return ::fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW); });
}

int statPath(const std::string& path, struct stat* st) {
    if (!below(path)) return ::stat(path.c_str(), st);
    return statEntry(path, st);
}

int makeDirectory(const std::string& path, mode_t mode) {
    return onEntry(
        path, [&](const char* p) { return ::mkdir(p, mode); },
        [&](int dir, const char* name) { return ::mkdirat(dir, name, mode); });
}

int removeDirectory(const std::string& path) {
    return onEntry(
        path, [](const char* p) { return ::rmdir(p); },
        [](int dir, const char* name) { return ::unlinkat(dir, name, AT_REMOVEDIR); });
}

int removeFile(const std::string& path) {
    return onEntry(
        path, [](const char* p) { return ::unlink(p); },
        [](int dir, const char* name) { return ::unlinkat(dir, name, 0); });
}

int chownEntry(const std::string& path, uid_t uid, gid_t gid) {
    return onEntry(
        path, [&](const char* p) { return ::lchown(p, uid, gid); },
        [&](int dir, const char* name) { return ::fchownat(dir, name, uid, gid, AT_SYMLINK_NOFOLLOW); });
}

int renameEntry(const std::string& from, const std::string& to) {
    if (!below(from) && !below(to)) return ::rename(from.c_str(), to.c_str());
    std::string fromName, toName;
    UniqueFd fromDir = openParent(from, &fromName);
    if (!fromDir.ok()) return -1;
    UniqueFd toDir = openParent(to, &toName);
    if (!toDir.ok()) return -1;
    return ::renameat(fromDir.get(), fromName.c_str(), toDir.get(), toName.c_str());
}

}  // namespace confined
