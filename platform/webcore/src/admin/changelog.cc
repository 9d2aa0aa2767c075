// The change log and the console's current resource.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "adm.h"
#include "admin/paths.h"
#include "admin/state.h"

namespace {

// "[dd/Mon/yyyy:HH:MM:SS +zzzz]" in local time.
std::string stamp() {
    // Formats the present moment, for example "[05/Mar/2024:14:07:09 +0100]".
    time_t now = std::time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "[%d/%b/%Y:%H:%M:%S %z]", &tm);
    return buf;
}

// CR and LF become blanks, so one call writes exactly one line.
std::string oneLine(std::string text) {
    // Each character is replaced one for one, so "a\r\nb" becomes "a", two blanks and "b".
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

extern "C" {

// Appends "<time> <user> <label>: <text>" to the change log. Returns -1 without a log path or
// format, or when the file cannot be opened, written in full or closed.
int log_change(const char* label, const char* format, ...) {
    auto path = adm::paths::changeLog();
    if (!path || !format) return -1;
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // The first vsnprintf only measures and uses up its argument list, so it works on a copy and
    // ap stays fresh for the real formatting.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        // One more byte than the measured length, for the terminating NUL that vsnprintf writes
        // and the assign below leaves out.
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, ap);
        text.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap);
    // An unset or empty user is logged as "-", which keeps the field present in the line.
    const char* user = std::getenv("REMOTE_USER");
    std::string line = stamp() + " " + oneLine((user && *user) ? user : "-") + " " +
                       oneLine(label ? label : "") + ": " + oneLine(text) + "\n";
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    // One write with O_APPEND keeps concurrent writers' lines whole.
    ssize_t w = ::write(fd, line.data(), line.size());
    int rc = ::close(fd);
    // A short write counts as failure, although the part already written stays in the log.
    return (w == static_cast<ssize_t>(line.size()) && rc == 0) ? 0 : -1;
}

// A config with its own resource wins; otherwise the process-wide configuration answers. The
// pointer belongs to that configuration, not to the caller.
char* get_current_resource(AdmConfig* config) {
    if (config && config->resource) return config->resource;
    return get_adm_config()->resource;
}

int get_current_restype(AdmConfig* config) {
    const char* r = get_current_resource(config);
    // A "path=" anywhere or a wildcard character marks type 2; a plain name such as "default" is
    // type 1.
    if (std::strstr(r, "path=") || std::strchr(r, '*') || std::strchr(r, '?')) return 2;
    return 1;
}

char* log_curres(AdmConfig* config) { return get_current_resource(config); }

}  // extern "C"
