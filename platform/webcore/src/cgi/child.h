// child.h - one CGI program as a child process: fork/exec without a shell, every other
// descriptor closed, its own process group, pipes for standard output and standard error.
#ifndef KX_CGI_CHILD_H
#define KX_CGI_CHILD_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace kxcore {

// A descriptor closed when the holder goes.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
    OwnedFd& operator=(OwnedFd&& o) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// What the child becomes before exec. Everything is resolved before the fork, so the child
// only makes async-signal-safe calls.
struct ChildLaunch {
    std::string program;              // absolute path, executed directly
    std::vector<std::string> argv;    // argv[0] first
    std::vector<std::string> env;     // NAME=value entries, the whole environment
    std::string workDir;              // chdir target (inside chroot when one is set); empty: "/"
    int stdinFd = -1;                 // becomes descriptor 0 (-1: /dev/null)
    // Identity (applied only when set; the caller checks that the server runs as root).
    std::string chroot;
    bool setIds = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    bool setNice = false;
    int nice = 0;
};

// A running child. The destructor kills its process group and reaps it if it is still
// there, so no program outlives a request by accident.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts the program as launch describes; false with err when the pipes or the fork
    // fail. A failed exec shows as exit status 127 with a line on the child's standard error.
    bool start(const ChildLaunch& launch, std::string& err);
    pid_t pid() const { return pid_; }
    int outFd() const { return out_.get(); }  // the child's standard output (non-blocking)
    int errFd() const { return err_.get(); }  // its standard error (non-blocking)
    int exitFd() const { return pidfd_.get(); }  // readable once the child has exited
    void closeOut() { out_.reset(); }
    void closeErr() { err_.reset(); }
    // Kills the whole process group (SIGKILL).
    void killGroup();
    // Reaps the child if it has exited; true then, with its wait status.
    bool reap(int& status, bool block);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    OwnedFd out_, err_, pidfd_;
};

}  // namespace kxcore

#endif
