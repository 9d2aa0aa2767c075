// INTlog_error: one line per call in logs/errors (standard error before Init).
#include "runtime/errlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "identity/identity.h"
#include "kxapi.h"
#include "runtime/settings.h"
#include "runtime/timefmt.h"

namespace kxcore {

namespace {

// Shared by every logging thread without a lock; -1 means no log is open, and writeLine then uses
// descriptor 2.
std::atomic<int> gFd{-1};

const char* degreeLabel(int degree) {
    switch (degree) {
    case LOG_MISCONFIG: return "config";
    case LOG_SECURITY: return "security";
    case LOG_FAILURE: return "failure";
    case LOG_CATASTROPHE: return "catastrophe";
    case LOG_INFORM: return "info";
    case LOG_VERBOSE: return "verbose";
    default: return "unknown";
    }
}

// Control characters would split or forge lines; they become blanks.
void flatten(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative and
    // UTF-8 text would be blanked.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
}

void writeLine(int degree, const char* source, const char* ip, std::string message) {
    if (degree == LOG_VERBOSE && !settings().logVerbose) return;
    flatten(message);
    std::string line = "[" + logTime() + "] " + degreeLabel(degree) + " (" + std::to_string(getpid()) + "): ";
    if (source && *source) line += std::string(source) + ": ";
    if (ip) line += std::string("for host ") + ip + ": ";
    line += message;
    line += '\n';
    int fd = gFd.load();
    if (fd < 0) fd = 2;
    // One write for the whole line, newline included, keeps lines of concurrent threads from
    // mixing in the O_APPEND file.
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
}

}  // namespace

bool openErrorLog(const std::string& path, std::string& err) {
    int fd = openServerFile(path, O_APPEND, err);
    if (fd < 0) return false;
    // Swapped only after the open succeeded, so a failed reopen leaves the current log in use.
    int old = gFd.exchange(fd);
    if (old >= 0) ::close(old);
    return true;
}

void closeErrorLog() {
    int old = gFd.exchange(-1);
    if (old >= 0) ::close(old);
}

void logLine(int degree, const char* source, const std::string& message) {
    writeLine(degree, source, nullptr, message);
}

}  // namespace kxcore

extern "C" KX_EXPORT int INTlog_error(int degree, const char* func, Session* sn, Request*, const char* fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 2047 bytes is cut and still logged; only a negative result, a formatting error,
    // drops the line.
    int n = std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
    va_end(ap);
    if (n < 0) return -1;
    // Without a session or client block ip stays null, and writeLine omits the host part.
    const char* ip = sn && sn->client ? INTpblock_findval("ip", sn->client) : nullptr;
    kxcore::writeLine(degree, func, ip, buf);
    return 0;
}
