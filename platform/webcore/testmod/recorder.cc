/*
 * Opens, writes and closes the file on each call, so no descriptor or buffer is kept between
 * calls.
 */
#include "recorder.h"

#include <fcntl.h>
#include <unistd.h>

void recordLine(const std::string& path, const std::string& line) {
    if (path.empty()) return;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string l = line + "\n";
    ssize_t n = ::write(fd, l.data(), l.size());
    (void)n;
    ::close(fd);
}
