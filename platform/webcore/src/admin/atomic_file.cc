// Atomic whole-file replacement and whole-file reads.
#include "admin/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace adm {

namespace {

// An open descriptor closed on every path out.
class Fd {
public:
    // Takes ownership of fd, which may be -1 after a failed open; the destructor then closes
    // nothing.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice, and the second close could hit an unrelated
    // file that had reused the number.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller and leaves -1 behind, so the destructor no longer closes
    // it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Loops because write may accept only part of the data; a call interrupted by a signal is repeated
// from the same offset. On false, errno is that of the failed write.
bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// "conf/a.conf" gives "conf", "/a.conf" gives "/" and a bare "a.conf" gives ".".
std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool atomicReplace(const std::string& path, const std::string& content, int mode) {
    // The file in path's place must be one the caller may write: a symbolic
    // link there is refused (its target stays as it is), and so is a file the
    // caller could not open for writing. Directory links earlier on the path
    // are followed as usual.
    struct stat old{};
    bool existed = false;
    {
        struct stat link;
        if (::lstat(path.c_str(), &link) == 0) {
            if (S_ISLNK(link.st_mode)) {
                errno = ELOOP;
                return false;
            }
            Fd probe(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (probe.get() < 0) return false;
            if (::fstat(probe.get(), &old) != 0) return false;
            existed = true;
        } else if (errno != ENOENT) {
            return false;
        }
    }
    mode_t perms = mode >= 0 ? static_cast<mode_t>(mode) : (existed ? (old.st_mode & 07777) : 0644);

    std::string tmpl = directoryOf(path) + "/.admtmpXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    Fd fd(::mkstemp(name.data()));
    if (fd.get() < 0) return false;
    auto fail = [&]() {
        int saved = errno;
        ::unlink(name.data());
        errno = saved;
        return false;
    };
    if (!writeAll(fd.get(), content)) return fail();
    if (existed) {
        // The replacement keeps the old owner and group; a caller that may
        // not give them to it leaves the file alone rather than take it over.
        struct stat mine;
        if (::fstat(fd.get(), &mine) != 0) return fail();
        if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
            ::fchown(fd.get(), old.st_uid, old.st_gid) != 0)
            return fail();
    }
    if (::fchmod(fd.get(), perms) != 0) return fail();
    if (::fsync(fd.get()) != 0) return fail();
    if (::close(fd.release()) != 0) return fail();
    if (::rename(name.data(), path.c_str()) != 0) return fail();
    int dirfd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
    return true;
}

std::optional<std::string> readWhole(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY));
    if (fd.get() < 0) return std::nullopt;
    std::string out;
    char buf[8192];
    for (;;) {
        // A read error discards what was gathered, so a caller gets the full content or nothing;
        // an empty file gives an empty string.
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::optional<std::vector<std::string>> readLines(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return std::nullopt;
    std::vector<std::string> lines;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    // getline allocates and grows the buffer itself, which is why one free after the loop is
    // enough.
    while ((n = getline(&line, &cap, f)) > 0) {
        std::string text(line, static_cast<size_t>(n));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        lines.push_back(std::move(text));
    }
    std::free(line);
    std::fclose(f);
    return lines;
}

}  // namespace adm
