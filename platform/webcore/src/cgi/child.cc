// Child process of a CGI program: fork/exec, descriptors, identity, reaping.
#include "cgi/child.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kxcore {

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
}

int OwnedFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void OwnedFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// Writes "<what>errno <n>" to descriptor 2 of the child and ends it; async-signal-safe
// (strerror is not).
[[noreturn]] void childFails(const char* what) {
    char digits[16];
    int n = errno, i = sizeof digits;
    do {
        digits[--i] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && i > 0);
    ssize_t r = ::write(2, what, std::strlen(what));
    r = ::write(2, "errno ", 6);
    r = ::write(2, digits + i, sizeof digits - i);
    r = ::write(2, "\n", 1);
    (void)r;
    ::_exit(127);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeProgram(const ChildLaunch& launch, int inFd, int outFd, int errFd, char* const* argv,
                                char* const* envp) {
    // Descriptors 0, 1, 2 first (dup2 leaves the copies without close-on-exec), then
    // nothing else stays open.
    if (::dup2(errFd, 2) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(inFd, 0) < 0) ::_exit(127);
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
        for (int fd = 3; fd < 65536; ++fd) ::close(fd);
    // The server ignores SIGPIPE and blocks its stop signals; the program starts clean.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    if (::setsid() < 0) childFails("send-cgi: setsid: ");
    if (launch.setNice && ::setpriority(PRIO_PROCESS, 0, launch.nice) != 0) childFails("send-cgi: nice: ");
    if (!launch.chroot.empty() && (::chroot(launch.chroot.c_str()) != 0 || ::chdir("/") != 0))
        childFails("send-cgi: chroot: ");
    if (launch.setIds) {
        if (::setgroups(launch.groups.size(), launch.groups.data()) != 0) childFails("send-cgi: setgroups: ");
        if (::setgid(launch.gid) != 0) childFails("send-cgi: setgid: ");
        if (::setuid(launch.uid) != 0) childFails("send-cgi: setuid: ");
    }
    if (::chdir(launch.workDir.empty() ? "/" : launch.workDir.c_str()) != 0) childFails("send-cgi: chdir: ");
    ::execve(launch.program.c_str(), argv, envp);
    childFails("send-cgi: exec: ");
}

std::vector<char*> pointers(const std::vector<std::string>& v) {
    std::vector<char*> p;
    for (const auto& s : v) p.push_back(const_cast<char*>(s.c_str()));
    p.push_back(nullptr);
    return p;
}

bool makePipe(OwnedFd& readEnd, OwnedFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return ::fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0;
}

}  // namespace

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        killGroup();
        int status;
        reap(status, true);
    }
}

bool Child::start(const ChildLaunch& launch, std::string& err) {
    OwnedFd outWrite, errWrite, devNull;
    if (!makePipe(out_, outWrite) || !makePipe(err_, errWrite)) {
        err = std::string("cannot make pipes: ") + std::strerror(errno);
        return false;
    }
    int inFd = launch.stdinFd;
    if (inFd < 0) {
        devNull.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        inFd = devNull.get();
    }
    std::vector<char*> argv = pointers(launch.argv), envp = pointers(launch.env);
    pid_t pid = ::fork();
    if (pid < 0) {
        err = std::string("cannot fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) becomeProgram(launch, inFd, outWrite.get(), errWrite.get(), argv.data(), envp.data());
    pid_ = pid;
    // The child leads its own group once it called setsid; a kill before that reaches it
    // directly (killGroup signals the pid too).
    int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pfd >= 0) {
        ::fcntl(pfd, F_SETFD, FD_CLOEXEC);
        pidfd_.reset(pfd);
    }
    return true;
}

void Child::killGroup() {
    if (pid_ <= 0 || reaped_) return;
    // The child is not reaped yet, so its pid, and with it the group id, is not reused.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

bool Child::reap(int& status, bool block) {
    if (pid_ <= 0) return false;
    if (reaped_) return true;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            pidfd_.reset();
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace kxcore
