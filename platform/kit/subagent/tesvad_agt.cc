// tesvad-agt -d <cfgroot>: the stand-in SNMP subagent.
//
// Forks; the parent exits 0 at once. The child starts a session, writes its
// pid ("%d\n") atomically to <cfgroot>/admin-server/logs/pid.tesvadagt and
// waits; SIGTERM removes the pid file and ends it with status 0.
// Test switches from the environment:
//   AGT_IGNORE_TERM=1  SIGTERM is ignored (only SIGKILL ends the child)
//   AGT_DIE_AT_ONCE=1  the child exits without writing the pid file
//   AGT_NO_DETACH=1    no fork: pid written and waiting in the foreground
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool switchOn(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

// Writes the pid through a temporary file and a rename; false on failure.
bool writePidFile(const std::string& path) {
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    char line[32];
    int n = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(getpid()));
    bool ok = write(fd, line, n) == n && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

[[noreturn]] void serve(const std::string& pidFile) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (switchOn("AGT_IGNORE_TERM"))
        signal(SIGTERM, SIG_IGN);
    else
        sigprocmask(SIG_BLOCK, &term, nullptr);
    if (!writePidFile(pidFile)) _exit(1);
    if (switchOn("AGT_IGNORE_TERM")) {
        for (;;) pause();
    }
    int sig = 0;
    while (sigwait(&term, &sig) != 0 || sig != SIGTERM) {
    }
    unlink(pidFile.c_str());
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "-d") != 0 || !*argv[2]) {
        std::fprintf(stderr, "usage: tesvad-agt -d <configuration root>\n");
        return 2;
    }
    const std::string pidFile = std::string(argv[2]) + "/admin-server/logs/pid.tesvadagt";
    if (switchOn("AGT_NO_DETACH")) serve(pidFile);
    pid_t child = fork();
    if (child < 0) {
        std::perror("tesvad-agt: fork");
        return 1;
    }
    if (child > 0) return 0;
    setsid();
    if (switchOn("AGT_DIE_AT_ONCE")) _exit(1);
    serve(pidFile);
}
