// Test helpers: ports, temporary trees, child processes and loopback clients.
#include "kxtest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

// Everything here serves tests that start real servers and talk to them on loopback. A typical
// test asks freePort() for a number, starts a program as a Process, polls waitForPort() until
// something accepts, and then exchanges bytes through a TcpClient. run() joins the pieces for
// short programs: a TempDir holds the stdin, stdout and stderr files, and the Process is finished
// before they are read back. Exit statuses pass through decodeStatus(), and failed setup steps
// such as fork or mkdtemp end in die(), which aborts the test process. The port helpers share a
// process-wide set of numbers already handed out, guarded by a mutex.
extern char** environ;

namespace kxtest {

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "kxtest: %s: %s\n", what.c_str(), std::strerror(errno));
    std::abort();
}

sockaddr_in loopback(int port, const char* host) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

int connectTo(int port, const char* host) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(port, host);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Folds a waitpid() status into one number, as shells do: exit code 3 gives 3, and death by
// SIGKILL (9) gives 128 + 9 = 137.
int decodeStatus(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    // Zero tells nftw() to go on, so one entry that cannot be removed does not end the walk.
    return 0;
}

// Child side of a fork: redirect, set the environment, exec.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const Process::Options& o) {
    auto redirect = [](const std::string& p, int fd, int flags) {
        // The mode 0644 matters just for the output files, which O_CREAT may have to make.
        int f = ::open(p.empty() ? "/dev/null" : p.c_str(), flags, 0644);
        if (f >= 0) {
            ::dup2(f, fd);
            // When the parent had this descriptor closed, open() can return fd itself; closing it
            // then would undo the redirection.
            if (f != fd) ::close(f);
        }
    };
    redirect(o.stdinPath, 0, O_RDONLY);
    // O_APPEND keeps stdout and stderr from overwriting each other when both name the same file,
    // and leaves earlier content in place.
    redirect(o.stdoutPath, 1, O_WRONLY | O_CREAT | O_APPEND);
    redirect(o.stderrPath, 2, O_WRONLY | O_CREAT | O_APPEND);
    for (const auto& [k, v] : o.env) ::setenv(k.c_str(), v.c_str(), 1);
    // The redirections are opened before this chdir(), so relative output paths are taken from the
    // parent's directory, while a relative argv[0] is looked up from workDir. _exit() avoids
    // running the parent's exit handlers and flushing its copied stdio buffers in the child.
    if (!o.workDir.empty() && ::chdir(o.workDir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv() needs a null pointer at the end of the array. It does no PATH search, so argv[0] has
    // to be a path. The setpgid() before it gives the child its own process group, so signals sent
    // to the test's group, such as Ctrl-C at a terminal, do not reach it.
    args.push_back(nullptr);
    ::setpgid(0, 0);
    ::execv(args[0], args.data());
    // Reached when execv() fails; the parent sees this as exit status 127.
    _exit(127);
}

// The span test ports come from: below the kernel's ephemeral range where there
// is room (else above it), so that no connect() of this or another process is
// given one of them as its local port between our check and the server's bind.
std::pair<int, int> testPortSpan() {
    int lo = 32768, hi = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        // A partial read may have changed lo already, so both ends go back to the defaults
        // together.
        if (std::fscanf(f, "%d %d", &lo, &hi) != 2) lo = 32768, hi = 60999;
        std::fclose(f);
    }
    // With the default 32768 to 60999 this gives 10000 to 32767. If the range were 1024 to 60999,
    // nothing would be left below it and the next line would give 61000 to 65535. Either side
    // needs at least about 2,000 ports to be used.
    if (lo - 10000 >= 2000) return {10000, lo - 1};
    if (65535 - hi >= 2000) return {hi + 1, 65535};
    return {0, 0};  // no room outside: the kernel picks
}

// True when 127.0.0.1:port can be bound now (port 0: the kernel's pick, returned in *port).
bool bindable(int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    sockaddr_in a = loopback(*port, "127.0.0.1");
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    // For port 0 this is where the number chosen by the kernel becomes known. The socket is closed
    // right after, so the answer holds for this moment and reserves nothing.
    if (ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) *port = ntohs(a.sin_port);
    ::close(fd);
    return ok;
}

}  // namespace

int freePort() {
    // A port is never given out twice in one process: a test that asks for
    // several before it starts its servers (several nginx sites, a listener and
    // a backend) needs them all distinct. Ports are drawn at random outside the
    // ephemeral range, so other test processes' connections cannot take them.
    static std::mutex lock;
    static std::set<int> given;
    static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::lock_guard<std::mutex> hold(lock);
    const auto span = testPortSpan();
    for (int tries = 0;; ++tries) {
        int port = 0;
        // The first 1,000 tries draw from the span. After that, or when there is no span, port
        // stays 0 and the kernel chooses.
        if (span.first > 0 && tries < 1000)
            port = std::uniform_int_distribution<int>(span.first, span.second)(pick);
        if (port != 0 && given.count(port)) continue;
        // The insert is checked too, because the kernel may choose a port that was given out
        // earlier.
        if (bindable(&port) && given.insert(port).second) return port;
        if (tries >= 2000) die("no free port");
    }
}

// Each probe is a real connection that is closed at once, so the server under test sees a client
// that sends nothing. A timeout of zero returns false without a single try.
bool waitForPort(int port, std::chrono::milliseconds timeout, const char* host) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int fd = connectTo(port, host);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string buildDir() {
    const char* d = std::getenv("KX_BUILD_DIR");
    return d ? d : "build";
}

std::string sourceDir() {
    const char* d = std::getenv("KX_SOURCE_DIR");
    return d ? d : ".";
}

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the directory would land in the root.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) die("mkdtemp " + tmpl);
    path_ = buf.data();
    owner_ = ::getpid();
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
    // KX_KEEP_TMP keeps the tree whatever its value, even an empty one. The pid check stops a
    // forked child from deleting files its parent still uses.
    if (std::getenv("KX_KEEP_TMP") || ::getpid() != owner_) return;
    removeTree(path_);
}

// FTW_DEPTH visits a directory after its contents, which is needed because remove() deletes empty
// directories only. FTW_PHYS reports links instead of following them out of the tree. 16 caps the
// directories nftw() holds open at once.
void removeTree(const std::string& path) { ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) die("open " + path);
    f << content;
    // Closing flushes the buffer, so a write that fails late, as on a full disk, shows in the
    // check below. The chmod() then sets the mode exactly, whatever the umask or an earlier file
    // had.
    f.close();
    if (!f) die("write " + path);
    ::chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened reads as empty, so callers who must tell the two apart need
    // fileExists().
    if (!f) return std::string();
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool fileExists(const std::string& path) {
    struct stat st;
    // lstat() looks at the link itself, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string& path, mode_t mode) {
    std::string cur;
    std::stringstream ss(path);
    std::string part;
    if (!path.empty() && path[0] == '/') cur = "/";
    while (std::getline(ss, part, '/')) {
        // Empty parts come from leading, doubled or trailing slashes: "/a//b/" creates "/a/" and
        // then "/a/b/".
        if (part.empty()) continue;
        cur += part + "/";
        if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) die("mkdir " + cur);
    }
}

Process::Process(const std::vector<std::string>& argv, const Options& opts) {
    pid_ = ::fork();
    if (pid_ < 0) die("fork");
    // The child never returns from execChild(), so only the parent goes on to use this object.
    if (pid_ == 0) execChild(argv, opts);
}

Process::~Process() {
    if (pid_ > 0 && !reaped_) stop(std::chrono::seconds(5));
}

bool Process::running() {
    if (reaped_ || pid_ <= 0) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        // waitpid() hands out a status once, so it is stored here. From now on the kernel may
        // reuse the pid, and reaped_ keeps signal() and running() away from it.
        reaped_ = true;
        status_ = decodeStatus(st);
        return false;
    }
    return true;
}

void Process::signal(int sig) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

int Process::wait(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    // The state is checked before the deadline, so a process that has already ended gives its
    // status even with a timeout of zero.
    while (running()) {
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

int Process::stop(std::chrono::milliseconds grace) {
    if (!running()) return status_;
    signal(SIGTERM);
    // reaped_ separates a timeout from a process that ended with a status decodeStatus() turns
    // into -1.
    if (wait(grace) >= 0 || reaped_) return status_;
    signal(SIGKILL);
    return wait(std::chrono::seconds(10));
}

RunResult run(const std::vector<std::string>& argv, const std::string& input,
              const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout) {
    RunResult r;
    TempDir t("kxrun");
    Process::Options o;
    o.env = env;
    o.stdinPath = t / "in";
    o.stdoutPath = t / "out";
    o.stderrPath = t / "err";
    writeFile(o.stdinPath, input);
    {
        Process p(argv, o);
        r.status = p.wait(timeout);
        // On timeout the program is stopped and its real end is reported, for example 143 (128 +
        // 15) when SIGTERM ended it.
        if (r.status < 0) r.status = p.stop(std::chrono::seconds(2));
    }
    r.out = readFile(o.stdoutPath);
    r.err = readFile(o.stderrPath);
    return r;
}

std::string tcpExchange(int port, const std::string& request, std::chrono::milliseconds timeout,
                        const char* host) {
    TcpClient c(port, host);
    std::string out;
    if (!c.ok()) return out;
    c.send(request);
    c.recvToEof(out, timeout);
    return out;
}

SilentListener::SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in a is zero, so bind() lets the kernel choose and getsockname() reads the choice
    // back. On failure port_ stays 0, and the destructor still closes the socket.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 128) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
}

SilentListener::~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
}

TcpClient::TcpClient(int port, const char* host) : fd_(connectTo(port, host)) {}

TcpClient::~TcpClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool TcpClient::send(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // send() may take just part of the data, hence the offset. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; SIGPIPE would by default kill the test process.
        ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

bool TcpClient::recvSome(std::string& out, std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // A timeout or an interrupted poll() counts as "nothing yet", not as the end, so callers with
    // a deadline simply loop again.
    if (r <= 0) return true;
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A receive error, such as a connection reset, is reported the same way as EOF.
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
    return true;
}

bool TcpClient::recvUntil(std::string& out, const std::string& marker, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    // The whole of out is searched each time, so a marker split over two reads is found. Bytes
    // that arrived after it stay in out.
    while (out.find(marker) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!recvSome(out, left)) return out.find(marker) != std::string::npos;
    }
    return true;
}

bool TcpClient::recvToEof(std::string& out, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than one millisecond left counts as expired.
        if (left.count() <= 0) return false;
        if (!recvSome(out, left)) return true;
    }
}

void TcpClient::shutdownWrite() {
    // Sends the peer an EOF while the reading side stays open for its answer.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

std::vector<long> procStatusNumbers(pid_t pid, const std::string& field) {
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    std::vector<long> out;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size(), field) != 0) continue;
        std::istringstream numbers(line.substr(field.size()));
        // Extraction stops at the first word that is no number: "Uid:" followed by four ids gives
        // four values.
        long v;
        while (numbers >> v) out.push_back(v);
    }
    return out;
}

}  // namespace kxtest
