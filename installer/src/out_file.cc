// A configuration file written whole, with every write checked (see out_file.h).
#include "out_file.h"

#include <fcntl.h>
#include <stdarg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "provision.h"

OutFile::~OutFile() {
    if (stream_) std::fclose(stream_);
    // The name is still set only when finish() never ran, so an abandoned temporary file goes and
    // the target keeps its old content.
    if (!temp_.empty()) unlink(temp_.c_str());
}

bool OutFile::open(const std::string& path, mode_t mode) {
    if (path.size() > kMaxPath) {
        errno = ENAMETOOLONG;
        return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    stream_ = fdopen(fd, "w");
    if (!stream_) {
        // close() may overwrite errno, so the fdopen failure is saved across it for the caller.
        int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    target_ = path;
    return true;
}

bool OutFile::openTemporary(const std::string& path) {
    std::string pattern = path + ".tmpXXXXXX";
    // The suffix counts towards the limit: its 10 characters leave 1013 bytes for the target path.
    if (pattern.size() > kMaxPath) {
        errno = ENAMETOOLONG;
        return false;
    }
    // mkostemp replaces the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return false;
    stream_ = fdopen(fd, "w");
    if (!stream_) {
        int err = errno;
        ::close(fd);
        unlink(name.data());
        errno = err;
        return false;
    }
    target_ = path;
    temp_ = name.data();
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
    // A second call lands here: it repeats the stored error, or gives EBADF after a success.
    if (!stream_) return error_ ? error_ : EBADF;
    if (std::fflush(stream_) != 0) remember(errno);
    if (std::fclose(stream_) != 0) remember(errno);
    stream_ = nullptr;
    if (!temp_.empty()) {
        // A failed rename sets error_ too, so the next line removes the temporary file.
        if (error_ == 0 && rename(temp_.c_str(), target_.c_str()) != 0) remember(errno);
        if (error_ != 0) unlink(temp_.c_str());
        temp_.clear();
    }
    return error_;
}
