// fileops.h - file-system and user operations.
#ifndef PROVISION_FILEOPS_H
#define PROVISION_FILEOPS_H

#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

// 1 when stat(path) succeeds, else 0.
int httpconf_exists(const char* path);

// Creates every missing directory of path with exactly `mode` (chmod after mkdir, so the
// umask does not matter); existing prefixes keep mode and owner. When `created` is given,
// the prefixes this call created are appended to it, outermost first.
// Failure: ERR_MKDIR_FAILURE {prefix, system text}.
char* httpconf_mkdir_p(const char* path, mode_t mode, std::vector<std::string>* created = nullptr);

// One level: mkdir unless the path exists (-1 when that fails), then chmod to mode, also
// on an existing directory. Returns 0, or -1 with errno.
int httpconf_mkdir(const char* path, mode_t mode);

// Copies a regular file. Sets the process umask to 022 (and leaves it so). The target is
// opened without following a link, created with `mode`, truncated when it exists (keeping
// its mode). copy_file: 0 or -1; a source that is not a regular file gives 0 and no target.
int copy_file(const char* source, const char* target, mode_t mode);
// The same with messages: ERR_FILE_OPEN_READ, ERR_IRREGULAR_FILE, ERR_FILE_OPEN_WRITE,
// ERR_FILE_READ {source, error} and ERR_FILE_COPY {target, source, error}.
char* httpconf_copy(const char* source, const char* target, mode_t mode);
// httpconf_copy that also sets the target's access and modification times to `mtime`
// through its descriptor before closing it.
char* httpconf_copy_with_mtime(const char* source, const char* target, mode_t mode, time_t mtime);

// -1: no such user; -2: running as root, a probe directory cannot be given to the user;
// 0 otherwise (also when the probe cannot be made, or when not root).
int tryuser(const char* user);
// tryuser as a message: ERR_UNKNOWN_USER {user}, the plain ERR_INVALID_USER, or null.
char* httpconf_checkuser(const char* user);

// Gives an absolute path and, for a directory, its entries (names of at most 128 bytes;
// links are changed themselves, never entered) to uid:gid, depth first, descending through
// directory descriptors opened O_NOFOLLOW. Returns the result of the top's own owner change
// (0 or -1); -1 for a null, empty or relative path.
int recursive_chown(const char* path, uid_t uid, gid_t gid);

// As root and for an existing user, recursive_chown of the directory; otherwise nothing.
// Always null.
char* chownDirectory(const char* user, const char* directory);
char* chownDir(const char* user, const char* directory);

// True when the process's real user differs from the entry's uid.
bool acting_on_behalf_of(const struct passwd* pw);

// Gives one file (the entry itself, never a link's target) to the user unless the real
// user already is that user. ERR_GET_USER_NAME {user} or ERR_CHANGE_OWNER {file, error}.
char* chownFile(const char* file, const char* user);
// As root: gives "<directory>/logs" to the user. Not root: null.
char* chownlogs(const char* directory, const char* user);
// As root: gives "<directory>/config/generated.<id>.acl" and then
// "<directory>/config/genwork.<id>.acl", each only when it exists. Not root: null.
char* chownacl(const char* directory, const char* server_id, const char* user);

// Callback of the mode walk (nftw signature): regular files 0600, directories 0700,
// links neither changed nor entered. Returns 0 to go on, non-zero to stop (a failed mode
// change, an unreadable status or directory).
int chmodConfigItem(const char* path, const struct stat* status, int kind, struct FTW* ftw);
// The same mode walk over the directory, relative to directory descriptors (each entry is
// changed through a descriptor opened O_NOFOLLOW, so a link swapped in is never followed):
// 0, or non-zero when it stopped.
int chmodConfigDir(const char* directory);

// Runs argv[0] (looked up on PATH when it holds no '/') with the argument vector as given
// (null-terminated, no shell) and the inherited environment, and waits for it.
// Returns the exit status 0-255; 128 + signal when a signal killed it; -1 with errno when
// it could not be started; -2 when the wait ended with ECHILD (no status to collect).
int runCommand(const char* const* argv);

// Probes whether a TCP port can be bound on an IPv4 address text (null or "": any).
// Returns 0 when the bind succeeds, -1 otherwise (also for a text that is not IPv4).
int trybind(const char* address, int port);

// Errno-returning core of httpconf_mkdir_p: 0, or the errno of the failed prefix (named
// in *failed when given).
int mkdir_p_errno(const std::string& path, mode_t mode, std::vector<std::string>* created,
                  std::string* failed);

#endif
