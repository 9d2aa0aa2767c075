// Files opened as root, and the switch to the service user.
#include "identity/identity.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kxcore {

int openServerFile(const std::string& path, int flags, std::string& err) {
    const bool root = ::geteuid() == 0;
    // Truncated only after the check, so a device or FIFO in its place is left alone.
    int open = O_WRONLY | O_CREAT | O_CLOEXEC | (flags & O_APPEND);
    if (root) open |= O_NOFOLLOW | O_NONBLOCK;  // a FIFO would block the open
    int fd = ::open(path.c_str(), open, 0644);
    if (fd < 0) {
        err = "cannot open " + path + ": " +
              (root && errno == ELOOP ? std::string("it is a symbolic link") : std::strerror(errno));
        return -1;
    }
    struct stat st;
    if (root && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        err = "cannot open " + path + ": it is not a regular file";
        ::close(fd);
        return -1;
    }
    if (root) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
        err = "cannot truncate " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool findServiceUser(const std::string& name, ServiceUser& out, std::string& err) {
    out = ServiceUser();
    if (::geteuid() != 0 || name.empty()) return true;
    std::vector<char> buf(65536);
    struct passwd pw, *found = nullptr;
    if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) {
        err = "User " + name + " does not exist";
        return false;
    }
    out.name = name;
    out.uid = pw.pw_uid;
    out.gid = pw.pw_gid;
    return true;
}

bool becomeServiceUser(const ServiceUser& user, std::string& err) {
    if (user.name.empty()) return true;
    if (::initgroups(user.name.c_str(), user.gid) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
        err = "cannot become User " + user.name + ": " + std::strerror(errno);
        return false;
    }
    // setuid from root drops every id; make sure root cannot be taken back.
    if (user.uid != 0 && (::setuid(0) == 0 || ::geteuid() != user.uid || ::getegid() != user.gid)) {
        err = "cannot become User " + user.name + ": root could be regained";
        return false;
    }
    return true;
}

}  // namespace kxcore
