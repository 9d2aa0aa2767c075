// The SNMP subagent's control. A pid counts as the subagent's only when it
// is above 1 and its /proc cmdline names "tesvad-agt": a stale pid file must
// never make the page signal another process or a process group.
#include "subagent.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adm.h"

namespace {

// Controls a daemon through its pid file, its /proc entry and signals, and prints each step as it
// happens. No state is kept between calls: httpagt_is_running rereads the pid file each time, and
// start, stop and restart all judge their outcome by it. A start first needs the SMUX port to be
// taken, then forks, waits and looks again. A stop sends SIGTERM and polls. A restart chains the
// two and starts nothing when the stop failed.
constexpr int kSmuxDefaultPort = 199;
constexpr int kStartWaitMs = 5000;

std::string pidFilePath() {
    char dir[1024];
    // An empty path stands for failure here, and get_httpagt_pid turns it into -1.
    if (getServerLogDirPath("admin-server", dir, sizeof dir) != 0) return "";
    return std::string(dir) + "/pid.tesvadagt";
}

// The first argument of the process's command line has the basename
// "tesvad-agt" (a zombie's cmdline is empty and does not match).
bool isSubagentProcess(int pid) {
    if (pid <= 1) return false;
    std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return false;
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // Arguments in cmdline are separated by NUL bytes. With "./tesvad-agt", NUL, "-d", the string
    // ends after the first argument, the slash is at index 1 and the rest compares equal. An empty
    // read gives an empty name and no match.
    buf[n] = '\0';
    std::string arg0(buf);  // up to the first NUL
    size_t slash = arg0.rfind('/');
    return (slash == std::string::npos ? arg0 : arg0.substr(slash + 1)) == "tesvad-agt";
}

// The format goes straight to printf, so callers must pass a literal with exactly one %s. The
// bundle text is only an argument, and a percent sign in it prints as is.
void printWith(UResourceBundle* bundle, const char* key, const char* format) {
    char* text = get_resource_string_icu(bundle, key);
    std::printf(format, text);
    std::free(text);
}

void sleepMs(int ms) {
    struct timespec ts {
        ms / 1000, (ms % 1000) * 1000000L
    };
    // nanosleep stores the time left in ts when a signal interrupts it, so the loop sleeps the
    // remainder and not the full time again.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The child side of the start: no shell, stdio on /dev/null, no inherited
// descriptor left open (an inherited CGI pipe would hold the response open).
[[noreturn]] void execSubagent(const std::string& libDir, const std::string& cfgRoot) {
    // The change of directory comes first because the program is run as "./tesvad-agt". Failures
    // leave by _exit, so the child never flushes the stdio buffers it copied from the parent.
    if (chdir(libDir.c_str()) != 0) _exit(127);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull < 0) _exit(127);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    long maxFd = sysconf(_SC_OPEN_MAX);
    // sysconf may give -1 or a huge limit; the cap keeps the closing loop short.
    if (maxFd < 0 || maxFd > 65536) maxFd = 65536;
    for (int fd = 3; fd < maxFd; ++fd) close(fd);
    const char* argv[] = {"./tesvad-agt", "-d", cfgRoot.c_str(), nullptr};
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
}

// Waits for the started process to return, at most kStartWaitMs.
void waitBounded(pid_t child) {
    for (int waited = 0; waited < kStartWaitMs; waited += 50) {
        pid_t r = waitpid(child, nullptr, WNOHANG);
        // Returns when the child has been reaped or can't be waited for. A result of 0 means it
        // still runs, so after 100 polls of 50 ms a process that stays in the foreground is simply
        // left running.
        if (r == child || (r < 0 && errno != EINTR)) return;
        sleepMs(50);
    }
}

}  // namespace

void printText(UResourceBundle* bundle, const char* key) { printWith(bundle, key, "%s<BR>\n"); }

int get_httpagt_pid(int* pid) {
    *pid = -1;
    std::string path = pidFilePath();
    if (path.empty()) return -1;
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return -1;
    char line[64] = "";
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return -1;
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so it is zeroed first.
    errno = 0;
    long value = std::strtol(line, &end, 10);
    if (end == line || errno != 0 || value < INT32_MIN || value > INT32_MAX) return -1;
    // One newline may follow the number: "1234\n" gives 1234, while "12 x\n" stops at the space
    // and is refused. "0\n" and "-1\n" pass here and are turned down by isSubagentProcess.
    if (*end == '\n') ++end;
    if (*end != '\0') return -1;
    *pid = static_cast<int>(value);
    return 0;
}

int httpagt_is_running() {
    int pid;
    if (get_httpagt_pid(&pid) != 0) return 0;
    if (!isSubagentProcess(pid)) return 0;
    // Signal 0 delivers nothing and only tests that the process exists and may be signalled. A
    // process this user may not signal counts as not running.
    return kill(pid, 0) == 0 ? 1 : 0;
}

int smux_master_is_running(UResourceBundle* bundle) {
    struct servent* se = getservbyname("smux", "tcp");
    int port = se ? ntohs(static_cast<uint16_t>(se->s_port)) : kSmuxDefaultPort;
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));

    struct protoent* pe = getprotobyname("tcp");
    if (!pe) {
        printText(bundle, "cannot_get_tcp");
        return 0;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, pe->p_proto);
    if (s < 0) {
        printText(bundle, "cannot_get_socket");
        return 0;
    }
    int result;
    if (bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) {
        printText(bundle, "smux_not_running");
        printWith(bundle, "start_snmp", "<A HREF=\"../admin/bin/snmpmctl\"> %s</A><BR>\n");
        result = 0;
    } else if (errno == EADDRINUSE) {
        printText(bundle, "smux_running");
        result = 1;
    } else {
        // Only a port in use means a master; EACCES and the like say nothing.
        printText(bundle, "cannot_get_socket");
        result = 0;
    }
    // The socket never listened; closing it gives the port back after a bind that succeeded.
    close(s);
    return result;
}

int httpagt_start(UResourceBundle* bundle) {
    if (httpagt_is_running()) {
        printText(bundle, "subagent_running");
        return -1;
    }
    // The master test has already printed its reason, so nothing is added here.
    if (smux_master_is_running(bundle) != 1) return -1;
    printText(bundle, "start_subagent");
    std::fputs("Starting subagent ...<BR>\n", stdout);
    std::fflush(stdout);

    const char* root = std::getenv("ORLEN_ROOT");
    std::string libDir = std::string(root ? root : "") + "/lib";
    // Both paths are built before the fork, which leaves the child with no memory to allocate.
    std::string cfgRoot = getInstanceCfgRoot();
    pid_t child = fork();
    if (child == 0) execSubagent(libDir, cfgRoot);
    if (child > 0) waitBounded(child);

    // Allows two more seconds for the pid file to appear. The child's exit status is not used, and
    // a failed fork ends at the same test and the same failure texts.
    sleep(2);
    if (httpagt_is_running()) {
        printText(bundle, "subag_started");
        return 0;
    }
    printText(bundle, "subagent_failed_start");
    printText(bundle, "check_subagent");
    return -1;
}

int httpagt_shutdown(UResourceBundle* bundle) {
    if (!httpagt_is_running()) {
        printText(bundle, "subag_not_run");
        return -1;
    }
    int pid;
    // The running test does not hand back its pid, so the file is read and the process checked
    // again right before the signal.
    if (get_httpagt_pid(&pid) != 0 || !isSubagentProcess(pid)) {
        printText(bundle, "fail_subag_id");
        return -1;
    }
    printText(bundle, "shut_subag");
    std::fflush(stdout);
    if (kill(pid, SIGTERM) != 0) {
        printText(bundle, "subag_failed_term");
        return -1;
    }
    // Sleeps one second at a time, ten at most, and stops early once the pid file no longer leads
    // to a live subagent.
    for (int waits = 0; waits < 10 && httpagt_is_running(); ++waits) sleep(1);
    if (httpagt_is_running()) {
        printText(bundle, "subag_failed_shut");
        return -1;
    }
    printText(bundle, "subag_down");
    return 0;
}

void httpagt_restart(UResourceBundle* bundle) {
    if (httpagt_is_running() && httpagt_shutdown(bundle) != 0) {
        printText(bundle, "subag_restart_fail");
        return;
    }
    // The start runs while the argument is evaluated, so its own texts come before the restart's
    // outcome.
    printText(bundle, httpagt_start(bundle) == 0 ? "subag_restart" : "subag_restart_fail");
}
