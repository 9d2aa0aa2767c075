// File-system and user operations: directories with exact modes, copies, the user probe,
// ownership changes, the configuration mode walk, running a program, the bind probe.
#include "fileops.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "confined.h"
#include "messages.h"
#include "unique_fd.h"

// Makes directories, copies regular files, hands files over to a user, tightens configuration
// modes, runs a program and tests whether a port can be bound. The copy functions share
// copy_regular, whose CopyResult the wrappers turn into an errno or a message text. Ownership
// changes resolve the name through lookup_user and then use lchown, so a symbolic link is changed
// itself and its target is left alone. Functions returning char* give null when there is nothing
// to report; the int ones each have their own codes.
extern char** environ;

namespace {

constexpr size_t kMaxEntryName = 128;

std::string sys_text(int err) { return std::strerror(err); }

// A password-database entry with its own storage.
struct UserEntry {
    // The string pointers inside pw point into buf, so the entry is usable just as long as buf is
    // neither resized nor destroyed.
    struct passwd pw;
    std::vector<char> buf;
    bool found = false;
};

bool lookup_user(const char* user, UserEntry& out) {
    if (!user || !*user) return false;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    out.buf.resize(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd* result = nullptr;
    for (;;) {
        int rc = getpwnam_r(user, &out.pw, out.buf.data(), out.buf.size(), &result);
        if (rc == ERANGE) {
            // The entry did not fit, so the buffer is doubled and the lookup repeated, for example
            // with 16384 and then 32768 bytes.
            out.buf.resize(out.buf.size() * 2);
            continue;
        }
        // rc 0 with a null result means no such user. A lookup error gives the same false, so
        // callers cannot tell the two apart.
        out.found = rc == 0 && result != nullptr;
        return out.found;
    }
}

enum class CopyStatus { Ok, OpenRead, Irregular, OpenWrite, Read, Write };

struct CopyResult {
    CopyStatus status = CopyStatus::Ok;
    // The errno of the failed step; it stays 0 for Irregular, which is a refusal and not a system
    // error.
    int err = 0;
};

CopyResult copy_regular(const char* source, const char* target, mode_t mode,
                        const time_t* mtime) {
    umask(022);
    CopyResult r;
    if (!source || std::strlen(source) > kMaxPath) {
        return {CopyStatus::OpenRead, source ? ENAMETOOLONG : EINVAL};
    }
    // O_NONBLOCK so that a FIFO does not block the open; it is refused right after.
    UniqueFd in(confined::openFile(source, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!in.ok()) return {CopyStatus::OpenRead, errno};
    struct stat st;
    if (fstat(in.get(), &st) != 0) return {CopyStatus::OpenRead, errno};
    if (!S_ISREG(st.st_mode)) return {CopyStatus::Irregular, 0};
    int flags = fcntl(in.get(), F_GETFL);
    if (flags >= 0) fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);

    if (!target || std::strlen(target) > kMaxPath) {
        return {CopyStatus::OpenWrite, target ? ENAMETOOLONG : EINVAL};
    }
    UniqueFd out(confined::openFile(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode));
    if (!out.ok()) return {CopyStatus::OpenWrite, errno};

    char block[4096];
    off_t left = st.st_size;
    while (left > 0) {
        size_t want = left < static_cast<off_t>(sizeof block) ? static_cast<size_t>(left)
                                                              : sizeof block;
        ssize_t got = read(in.get(), block, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return {CopyStatus::Read, errno};
        }
        if (got == 0) break;
        if (write_all(out.get(), block, static_cast<size_t>(got)) != 0) {
            return {CopyStatus::Write, errno};
        }
        left -= got;
    }
    if (mtime) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = *mtime;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        if (futimens(out.get(), times) != 0) return {CopyStatus::Write, errno};
    }
    if (out.close() != 0) return {CopyStatus::Write, errno};
    if (in.close() != 0) return {CopyStatus::Read, errno};
    return r;
}

char* copy_message(const CopyResult& r, const char* source, const char* target) {
    const char* src = source ? source : "";
    const char* dst = target ? target : "";
    switch (r.status) {
    case CopyStatus::Ok: return nullptr;
    case CopyStatus::OpenRead: return httpconf_message("ERR_FILE_OPEN_READ", src, sys_text(r.err));
    case CopyStatus::Irregular: return httpconf_message("ERR_IRREGULAR_FILE", src);
    case CopyStatus::OpenWrite: return httpconf_message("ERR_FILE_OPEN_WRITE", dst, sys_text(r.err));
    case CopyStatus::Read: return httpconf_message("ERR_FILE_READ", src, sys_text(r.err));
    case CopyStatus::Write: return httpconf_message("ERR_FILE_COPY", dst, src, sys_text(r.err));
    }
    return nullptr;
}

bool is_root() { return geteuid() == 0; }

// The names in a directory (without "." and ".."), read through a duplicate of its
// descriptor. false when it cannot be read.
bool entry_names(int dirfd, std::vector<std::string>& names) {
    int fd = dup(dirfd);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) close(fd);
        return false;
    }
    rewinddir(dir);
    while (struct dirent* e = readdir(dir)) {
        if (e->d_ino == 0) continue;
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        names.push_back(e->d_name);
    }
    closedir(dir);
    return true;
}

// Gives every entry below the directory to uid:gid, depth first, relative to its
// descriptor: directories are entered only through O_NOFOLLOW opens, everything else is
// changed itself (a link, never its target). Names over kMaxEntryName bytes are skipped;
// failures below the top are not reported.
void chown_children(int dirfd, uid_t uid, gid_t gid) {
    std::vector<std::string> names;
    if (!entry_names(dirfd, names)) return;
    for (const std::string& name : names) {
        if (name.size() > kMaxEntryName) continue;
        struct stat st;
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            UniqueFd sub(openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.ok()) {
                chown_children(sub.get(), uid, gid);
                (void)fchown(sub.get(), uid, gid);
                continue;
            }
        }
        (void)fchownat(dirfd, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
    }
}

// The mode walk relative to descriptors: the directory 0700, then each entry, regular
// files 0600 and directories recursively; links and other entries are neither changed nor
// entered. Each entry is changed through a descriptor opened O_NOFOLLOW, so a link swapped
// in after its status check is refused. -1 when a change fails or a status or directory
// cannot be read.
int chmod_tree(int dirfd) {
    if (fchmod(dirfd, 0700) != 0) return -1;
    std::vector<std::string> names;
    if (!entry_names(dirfd, names)) return -1;
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
        if (S_ISDIR(st.st_mode)) {
            UniqueFd sub(openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.ok() || chmod_tree(sub.get()) != 0) return -1;
        } else if (S_ISREG(st.st_mode)) {
            UniqueFd file(openat(dirfd, name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat now;
            if (!file.ok() || fstat(file.get(), &now) != 0) return -1;
            if (S_ISREG(now.st_mode) && fchmod(file.get(), 0600) != 0) return -1;
        }
    }
    return 0;
}

// lchown of the entry when it exists (lstat), else nothing. Returns the message or null.
char* chown_if_exists(const std::string& path, const UserEntry& u) {
    struct stat st;
    if (confined::statEntry(path, &st) != 0) return nullptr;
    if (confined::chownEntry(path, u.pw.pw_uid, u.pw.pw_gid) != 0) {
        return httpconf_message("ERR_CHANGE_OWNER", path, sys_text(errno));
    }
    return nullptr;
}

}  // namespace

int httpconf_exists(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 ? 1 : 0;
}

// Works through the prefixes from the top: "/a/b/c" gives "/a", "/a/b" and "/a/b/c". Those that
// exist are left as they are, mode included; those made here are appended to created, parents
// first. On failure the directories already made stay, and failed names the prefix that could not
// be made.
int mkdir_p_errno(const std::string& whole, mode_t mode, std::vector<std::string>* created,
                  std::string* failed) {
    if (whole.size() > kMaxPath) {
        if (failed) *failed = whole;
        return ENAMETOOLONG;
    }
    std::vector<std::string> prefixes;
    // Starting at 1 keeps a leading slash from yielding an empty prefix.
    for (size_t i = 1; i < whole.size(); ++i) {
        if (whole[i] == '/') prefixes.push_back(whole.substr(0, i));
    }
    prefixes.push_back(whole);
    for (const std::string& prefix : prefixes) {
        struct stat st;
        if (stat(prefix.c_str(), &st) == 0) continue;
        if (mkdir(prefix.c_str(), mode) != 0) {
            if (failed) *failed = prefix;
            return errno;
        }
        // mkdir reduces the mode by the umask; chmod then sets the exact bits, for example 0775
        // where a umask of 022 had left 0755.
        chmod(prefix.c_str(), mode);
        if (created) created->push_back(prefix);
    }
    return 0;
}

char* httpconf_mkdir_p(const char* path, mode_t mode, std::vector<std::string>* created) {
    std::string failed;
    int err = mkdir_p_errno(path ? path : "", mode, created, &failed);
    if (err != 0) return httpconf_message("ERR_MKDIR_FAILURE", failed, sys_text(err));
    return nullptr;
}

// Makes a single level, so the parent must exist. Unlike mkdir_p_errno, it also sets the mode of a
// path that is already there.
int httpconf_mkdir(const char* path, mode_t mode) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (std::strlen(path) > kMaxPath) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (!httpconf_exists(path) && mkdir(path, mode) != 0) return -1;
    return chmod(path, mode) == 0 ? 0 : -1;
}

// Reports an irregular source as success without creating the target, whereas httpconf_copy
// returns a message for it.
int copy_file(const char* source, const char* target, mode_t mode) {
    CopyResult r = copy_regular(source, target, mode, nullptr);
    if (r.status == CopyStatus::Irregular) return 0;
    if (r.status != CopyStatus::Ok) {
        errno = r.err;
        return -1;
    }
    return 0;
}

char* httpconf_copy(const char* source, const char* target, mode_t mode) {
    return copy_message(copy_regular(source, target, mode, nullptr), source, target);
}

char* httpconf_copy_with_mtime(const char* source, const char* target, mode_t mode, time_t mtime) {
    return copy_message(copy_regular(source, target, mode, &mtime), source, target);
}

// Returns -1 for an unknown user and -2 when a probe directory cannot be given to that user.
// Without root, or when the probe cannot be made, 0 means just that the name was found.
int tryuser(const char* user) {
    UserEntry u;
    if (!lookup_user(user, u)) return -1;
    if (!is_root()) return 0;
    std::string probe = "/tmp/trychown." + std::to_string(static_cast<long>(getpid()));
    if (mkdir(probe.c_str(), 0777) != 0) return 0;
    int rc = lchown(probe.c_str(), u.pw.pw_uid, u.pw.pw_gid);
    rmdir(probe.c_str());
    return rc != 0 ? -2 : 0;
}

char* httpconf_checkuser(const char* user) {
    switch (tryuser(user)) {
    case -1: return httpconf_message("ERR_UNKNOWN_USER", user ? user : "");
    case -2: return get_resource_string_icu(rBundle, "ERR_INVALID_USER");
    default: return nullptr;
    }
}

int recursive_chown(const char* path, uid_t uid, gid_t gid) {
    if (!path || path[0] != '/' || std::strlen(path) > kMaxPath) return -1;
    struct stat st;
    if (confined::statEntry(path, &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        // The directory that was opened is the one changed: a link swapped in after the
        // status check is refused by the open, and nothing below is reached through one.
        UniqueFd dir = confined::openDirectory(path);
        if (dir.ok()) {
            chown_children(dir.get(), uid, gid);
            return fchown(dir.get(), uid, gid) == 0 ? 0 : -1;
        }
    }
    return confined::chownEntry(path, uid, gid) == 0 ? 0 : -1;
}

char* chownDirectory(const char* user, const char* directory) {
    UserEntry u;
    if (is_root() && lookup_user(user, u)) recursive_chown(directory, u.pw.pw_uid, u.pw.pw_gid);
    return nullptr;
}

char* chownDir(const char* user, const char* directory) { return chownDirectory(user, directory); }

// Compares the real user id, whereas is_root looks at the effective one.
bool acting_on_behalf_of(const struct passwd* pw) { return getuid() != pw->pw_uid; }

char* chownFile(const char* file, const char* user) {
    UserEntry u;
    if (!lookup_user(user, u)) return httpconf_message("ERR_GET_USER_NAME", user ? user : "");
    if (!acting_on_behalf_of(&u.pw)) return nullptr;
    const char* f = file ? file : "";
    if (lchown(f, u.pw.pw_uid, u.pw.pw_gid) != 0) {
        return httpconf_message("ERR_CHANGE_OWNER", f, sys_text(errno));
    }
    return nullptr;
}

char* chownlogs(const char* directory, const char* user) {
    if (!is_root()) return nullptr;
    UserEntry u;
    if (!lookup_user(user, u)) return httpconf_message("ERR_GET_USER_NAME", user ? user : "");
    std::string logs = std::string(directory ? directory : "") + "/logs";
    if (confined::chownEntry(logs, u.pw.pw_uid, u.pw.pw_gid) != 0) {
        return httpconf_message("ERR_CHANGE_OWNER", logs, sys_text(errno));
    }
    return nullptr;
}

char* chownacl(const char* directory, const char* server_id, const char* user) {
    if (!is_root()) return nullptr;
    UserEntry u;
    if (!lookup_user(user, u)) return httpconf_message("ERR_GET_USER_NAME", user ? user : "");
    std::string config = std::string(directory ? directory : "") + "/config/";
    std::string id = server_id ? server_id : "";
    // For directory /srv/x and id web1 the paths are /srv/x/config/generated.web1.acl and
    // /srv/x/config/genwork.web1.acl. A failure on the first leaves the second untouched.
    for (const char* kind : {"generated.", "genwork."}) {
        if (char* err = chown_if_exists(config + kind + id + ".acl", u)) return err;
    }
    return nullptr;
}

// Callback for nftw: 0 continues the walk, and another value stops it and becomes the result of
// chmodConfigDir. Items handled before the stop keep their new modes.
int chmodConfigItem(const char* path, const struct stat* status, int kind, struct FTW*) {
    switch (kind) {
    case FTW_SL:
    case FTW_SLN:
        return 0;  // a link is neither changed nor entered
    case FTW_D:
        return fchmodat(AT_FDCWD, path, 0700, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
    case FTW_F:
        if (!S_ISREG(status->st_mode)) return 0;
        return fchmodat(AT_FDCWD, path, 0600, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
    default:  // FTW_NS, FTW_DNR
        return -1;
    }
}

int chmodConfigDir(const char* directory) {
    if (!directory) return -1;
    UniqueFd dir = confined::openDirectory(directory);
    if (!dir.ok()) return -1;
    return chmod_tree(dir.get());
}

// Needs a null-terminated argv and waits for the program to end. Returns its exit status, 128 plus
// the signal number if it was killed (signal 9 gives 137), or -1 if it could not be started or
// waited for.
int runCommand(const char* const* argv) {
    if (!argv || !argv[0] || !*argv[0]) {
        errno = EINVAL;
        return -1;
    }
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ);
    // posix_spawnp returns the error number and need not set errno, so it is passed on by hand.
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, 0);
        if (w == pid) break;
        if (w < 0 && errno == EINTR) continue;
        // The status is no longer available, for instance because SIGCHLD is ignored: the program
        // was started, but its outcome is unknown.
        if (w < 0 && errno == ECHILD) return -2;
        return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int trybind(const char* address, int port) {
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (address && *address) {
        if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) return -1;
    } else {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    UniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.ok()) return -1;
    int one = 1;
    // Without SO_REUSEADDR, old connections in TIME_WAIT could make a free port look taken.
    if (setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return -1;
    if (bind(s.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) return -1;
    listen(s.get(), 5);
    return 0;
}
