// kxtest.h - helpers for tests that run real processes on loopback.
#ifndef KXTEST_H
#define KXTEST_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kxtest {

// A TCP port on 127.0.0.1 that was free a moment ago, never the same one twice in one
// process, and outside the ephemeral range where there is room for it.
int freePort();

// True once something accepts TCP connections on host:port, false after timeout.
bool waitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                 const char* host = "127.0.0.1");

// Build and source directories as CTest passes them (KX_BUILD_DIR, KX_SOURCE_DIR).
std::string buildDir();
std::string sourceDir();

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it when the object
// is destroyed in the process that made it (a forked child's copy leaves it alone).
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kxtest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
    // Removes the directory now when this process made it: for a process that ends with
    // _Exit (a death-test child that re-ran the test), which skips the destructor.
    void remove();

private:
    std::string path_;
    pid_t owner_;
};

// Removes path and everything below it (links are removed, never followed).
void removeTree(const std::string& path);

// File helpers; they abort the test process on I/O failure.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
void makeDirs(const std::string& path, mode_t mode = 0755);

// A child process started with argv (argv[0] is the program path). Output goes to the
// given files (or /dev/null). The destructor stops it by its pid: SIGTERM, then SIGKILL.
class Process {
public:
    struct Options {
        std::map<std::string, std::string> env;  // added to (or replacing in) the environment
        std::string stdoutPath;                   // empty: /dev/null
        std::string stderrPath;                   // empty: /dev/null
        std::string stdinPath;                    // empty: /dev/null
        std::string workDir;                      // empty: unchanged
    };
    Process(const std::vector<std::string>& argv, const Options& opts);
    explicit Process(const std::vector<std::string>& argv) : Process(argv, Options()) {}
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Sends sig; does not wait.
    void signal(int sig);
    // Waits up to timeout for exit; returns the exit status (128+signal when killed), or -1 on timeout.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // SIGTERM, wait up to grace, then SIGKILL; returns the exit status.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
};

// Runs argv to completion with optional stdin text; captures stdout and stderr.
struct RunResult {
    int status = -1;  // exit status, 128+signal when killed, -1 when it could not start
    std::string out;
    std::string err;
};
// The numbers of one line of /proc/<pid>/status ("Uid:", "Gid:", "Groups:"), in order;
// empty when the process or the line is not there.
std::vector<long> procStatusNumbers(pid_t pid, const std::string& field);

RunResult run(const std::vector<std::string>& argv, const std::string& input = "",
              const std::map<std::string, std::string>& env = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// One blocking TCP exchange on loopback: connect, send request, read until the peer
// closes or timeout passes. Returns what was read (empty when the connect failed).
std::string tcpExchange(int port, const std::string& request,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        const char* host = "127.0.0.1");

// A socket listening on 127.0.0.1 (port 0) that never accepts (RAII):
// connects succeed through the kernel's backlog (128) and nothing is ever
// answered. port() is 0 when it could not listen.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A connected loopback client socket (RAII); -1 fd when the connect failed.
class TcpClient {
public:
    explicit TcpClient(int port, const char* host = "127.0.0.1");
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    bool send(const std::string& data);
    // Reads what arrives within timeout (stops early at EOF); appends to out. Returns false at EOF.
    bool recvSome(std::string& out, std::chrono::milliseconds timeout);
    // Reads until out contains marker, EOF, or timeout. True when the marker was seen.
    bool recvUntil(std::string& out, const std::string& marker, std::chrono::milliseconds timeout);
    // Reads until the peer closes or timeout; true when it closed.
    bool recvToEof(std::string& out, std::chrono::milliseconds timeout);
    void shutdownWrite();

private:
    int fd_ = -1;
};

}  // namespace kxtest

#endif
