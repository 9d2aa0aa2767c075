// A configuration file written whole, with every write checked (see out_file.h).
#include "out_file.h"

#include <fcntl.h>
#include <stdarg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "confined.h"
#include "messages.h"

OutFile::~OutFile() {
    if (stream_) std::fclose(stream_);
    if (!temp_.empty()) unlinkat(dir_.get(), temp_.c_str(), 0);
}

bool OutFile::open(const std::string& path, mode_t mode) {
    if (path.size() > kMaxPath) {
        errno = ENAMETOOLONG;
        return false;
    }
    int fd = confined::openFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    stream_ = fdopen(fd, "w");
    if (!stream_) {
        int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    target_ = path;
    return true;
}

bool OutFile::openTemporary(const std::string& path) {
    if (path.size() + std::strlen(".tmpXXXXXX") > kMaxPath) {
        errno = ENAMETOOLONG;
        return false;
    }
    // The temporary file is made, and later renamed, relative to the target's directory.
    std::string name;
    UniqueFd dir = confined::openParent(path, &name);
    if (!dir.ok()) return false;
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    int fd = -1;
    std::string temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = name + ".tmp";
        for (int i = 0; i < 6; ++i) temp += kLetters[random() % (sizeof kLetters - 1)];
        fd = openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    stream_ = fdopen(fd, "w");
    if (!stream_) {
        int err = errno;
        ::close(fd);
        unlinkat(dir.get(), temp.c_str(), 0);
        errno = err;
        return false;
    }
    target_ = name;
    temp_ = temp;
    dir_ = std::move(dir);
    return true;
}

void OutFile::remember(int err) {
    // The first error sticks; a zero errno becomes EIO so that a failure can't pass for success.
    if (error_ == 0) error_ = err ? err : EIO;
}

void OutFile::print(const char* format, ...) {
    if (!stream_) return;
    va_list ap;
    va_start(ap, format);
    if (std::vfprintf(stream_, format, ap) < 0) remember(errno);
    va_end(ap);
}

void OutFile::write(const std::string& text) {
    if (!stream_ || text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) remember(errno);
}

int OutFile::finish() {
    if (!stream_) return error_ ? error_ : EBADF;
    if (std::fflush(stream_) != 0) remember(errno);
    if (std::fclose(stream_) != 0) remember(errno);
    stream_ = nullptr;
    if (!temp_.empty()) {
        if (error_ == 0 && renameat(dir_.get(), temp_.c_str(), dir_.get(), target_.c_str()) != 0) {
            remember(errno);
        }
        if (error_ != 0) unlinkat(dir_.get(), temp_.c_str(), 0);
        temp_.clear();
    }
    return error_;
}
