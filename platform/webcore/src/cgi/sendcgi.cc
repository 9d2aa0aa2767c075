// Service send-cgi: runs a CGI/1.1 program for the request. The request body is taken
// whole first (into an anonymous memory file that becomes the program's standard input),
// so a program never waits for a slow client and a short body never reaches it; the
// program's header is parsed into the response, its body streamed to the client, its
// standard error written to the error log, and a program that runs past the time limit
// is killed with its whole process group.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <prerror.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cgi/cgi.h"
#include "cgi/child.h"
#include "runtime/core.h"
#include "runtime/response.h"
#include "runtime/settings.h"

namespace kxcore {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxHeader = 64 * 1024;        // a program's whole header
constexpr size_t kMaxErrorLogged = 64 * 1024;   // standard error logged per request
constexpr size_t kMaxErrorLine = 4096;          // longer lines are logged in pieces
constexpr char kFn[] = "send-cgi";

int refuse(Session* sn, Request* rq, int code) {
    INThttp_status(sn, rq, code, nullptr);
    return REQ_ABORTED;
}

// A directive parameter; "" when absent, empty, or still an unresolved "$name".
std::string param(pblock* pb, const char* name) {
    const char* v = INTpblock_findval(name, pb);
    if (!v || !*v || *v == '$') return "";
    return v;
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The identity parameters; false (logged) when they cannot be honoured.
bool applyIdentity(pblock* pb, Session* sn, Request* rq, ChildLaunch& launch) {
    const std::string user = param(pb, "user"), group = param(pb, "group"), root = param(pb, "chroot"),
                      nice = param(pb, "nice");
    if (user.empty() && group.empty() && root.empty() && nice.empty()) return true;
    if (::geteuid() != 0) {
        INTlog_error(LOG_MISCONFIG, kFn, sn, rq,
                     "user, group, chroot and nice need a server running as root; refusing %s",
                     launch.program.c_str());
        return false;
    }
    char buf[16384];
    if (!user.empty()) {
        struct passwd pw, *found = nullptr;
        if (getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &found) != 0 || !found) {
            INTlog_error(LOG_MISCONFIG, kFn, sn, rq, "no such user %s", user.c_str());
            return false;
        }
        launch.uid = pw.pw_uid;
        launch.gid = pw.pw_gid;
        int n = 64;
        launch.groups.resize(n);
        if (getgrouplist(user.c_str(), pw.pw_gid, launch.groups.data(), &n) < 0) {
            launch.groups.resize(n);
            getgrouplist(user.c_str(), pw.pw_gid, launch.groups.data(), &n);
        }
        launch.groups.resize(n);
        launch.setIds = true;
    }
    if (!group.empty()) {
        struct group gr, *found = nullptr;
        if (getgrnam_r(group.c_str(), &gr, buf, sizeof buf, &found) != 0 || !found) {
            INTlog_error(LOG_MISCONFIG, kFn, sn, rq, "no such group %s", group.c_str());
            return false;
        }
        if (!launch.setIds) launch.uid = ::geteuid();
        launch.gid = gr.gr_gid;
        launch.groups = {gr.gr_gid};
        launch.setIds = true;
    }
    if (!nice.empty()) {
        char* end = nullptr;
        long n = std::strtol(nice.c_str(), &end, 10);
        if (*end || n < -40 || n > 40) {
            INTlog_error(LOG_MISCONFIG, kFn, sn, rq, "bad nice value %s", nice.c_str());
            return false;
        }
        errno = 0;
        int now = ::getpriority(PRIO_PROCESS, 0);
        launch.nice = static_cast<int>(std::max(-20L, std::min(19L, now + n)));
        launch.setNice = true;
    }
    if (!root.empty()) {
        // Inside the new root the program and its directory lose the root's prefix.
        std::string r = root;
        while (r.size() > 1 && r.back() == '/') r.pop_back();
        auto inside = [&](std::string& p) {
            if (p.compare(0, r.size() + 1, r + "/") != 0) return false;
            p = p.substr(r.size());
            return true;
        };
        if (!inside(launch.program) || (!launch.workDir.empty() && !inside(launch.workDir))) {
            INTlog_error(LOG_MISCONFIG, kFn, sn, rq, "%s is not inside chroot %s", launch.program.c_str(), r.c_str());
            return false;
        }
        launch.chroot = r;
    }
    return true;
}

// Reads the request body (framed by Content-Length) into an anonymous memory file.
// Returns 0 or the status to refuse the request with (logged).
int takeBody(Session* sn, Request* rq, OwnedFd& body) {
    if (INTpblock_findval("transfer-encoding", rq->headers)) {
        INTlog_error(LOG_FAILURE, kFn, sn, rq, "a request body without Content-Length cannot be passed to a CGI program");
        rq->core->forceClose = true;
        return 411;
    }
    const char* cl = INTpblock_findval("content-length", rq->headers);
    long long left = cl ? std::strtoll(cl, nullptr, 10) : 0;
    if (left <= 0) return 0;
    const long long total = left;
    body.reset(::memfd_create("kx-cgi-body", MFD_CLOEXEC));
    if (body.get() < 0) {
        INTlog_error(LOG_FAILURE, kFn, sn, rq, "cannot hold the request body: %s", std::strerror(errno));
        rq->core->forceClose = true;
        return 500;
    }
    char buf[65536];
    while (left > 0) {
        int want = left < static_cast<long long>(sizeof buf) ? static_cast<int>(left) : static_cast<int>(sizeof buf);
        int n = INTnet_read(sn->csd, buf, want, settings().ioTimeoutSec);
        if (n <= 0) {
            bool timedOut = n < 0 && PR_GetError() == PR_IO_TIMEOUT_ERROR;
            INTlog_error(LOG_FAILURE, kFn, sn, rq, "request body %s after %lld of %lld bytes",
                         timedOut ? "timed out" : "ended", total - left, total);
            rq->core->forceClose = true;
            return timedOut ? 408 : 400;
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(body.get(), buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                INTlog_error(LOG_FAILURE, kFn, sn, rq, "cannot hold the request body: %s", std::strerror(errno));
                rq->core->forceClose = true;
                return 500;
            }
            off += w;
        }
        left -= n;
    }
    ::lseek(body.get(), 0, SEEK_SET);
    return 0;
}

// The program's standard error, line by line into the error log, bounded per request.
class ErrorLog {
public:
    ErrorLog(Session* sn, Request* rq, std::string program) : sn_(sn), rq_(rq), program_(std::move(program)) {}
    void feed(const char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (p[i] == '\n') flush();
            else if (line_.size() < kMaxErrorLine) line_ += p[i];
            else {
                flush();
                line_ += p[i];
            }
        }
    }
    void finish() {
        flush();
        if (dropped_ > 0)
            INTlog_error(LOG_FAILURE, kFn, sn_, rq_, "%s: %zu further bytes of standard error not logged",
                         program_.c_str(), dropped_);
    }

private:
    void flush() {
        if (line_.empty()) return;
        if (logged_ < kMaxErrorLogged) {
            INTlog_error(LOG_FAILURE, kFn, sn_, rq_, "%s: %s", program_.c_str(), line_.c_str());
            logged_ += line_.size() + 1;
        } else {
            dropped_ += line_.size() + 1;
        }
        line_.clear();
    }
    Session* sn_;
    Request* rq_;
    std::string program_, line_;
    size_t logged_ = 0, dropped_ = 0;
};

bool tokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c);
}

// Applies the program's header lines to the response; false on a malformed line.
bool applyHeader(const std::string& head, Request* rq, Session* sn, long long& declared, std::string& bad) {
    while (pb_param* pp = INTpblock_fr("content-type", rq->srvhdrs, 1)) INTparam_free(pp);  // the internal type
    int status = 0;
    std::string reason;
    bool location = false;
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find('\n', start);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        bool ok = colon != std::string::npos && colon > 0;
        for (size_t i = 0; ok && i < colon; ++i) ok = tokenChar(line[i]);
        for (char c : line) ok = ok && (c == '\t' || static_cast<unsigned char>(c) >= 0x20) && c != 0x7f;
        if (!ok) {
            bad = line;
            return false;
        }
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = line.find_first_not_of(" \t", colon + 1);
        std::string value = v == std::string::npos ? "" : line.substr(v);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        if (name == "status") {
            if (value.size() < 3 || !std::isdigit(static_cast<unsigned char>(value[0])) ||
                !std::isdigit(static_cast<unsigned char>(value[1])) || !std::isdigit(static_cast<unsigned char>(value[2])) ||
                (value.size() > 3 && value[3] != ' ')) {
                bad = line;
                return false;
            }
            status = std::atoi(value.substr(0, 3).c_str());
            if (status < 100 || status > 599) {
                bad = line;
                return false;
            }
            size_t r = value.find_first_not_of(' ', 3);
            reason = r == std::string::npos ? "" : value.substr(r);
            continue;
        }
        if (name == "connection" || name == "keep-alive") continue;  // the core frames the connection
        if (name == "content-length") {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 18) {
                bad = line;
                return false;
            }
            declared = std::strtoll(value.c_str(), nullptr, 10);
            while (pb_param* pp = INTpblock_fr("content-length", rq->srvhdrs, 1)) INTparam_free(pp);
        }
        if (name == "location") location = true;
        INTpblock_nvinsert(name.c_str(), value.c_str(), rq->srvhdrs);
    }
    if (!status) status = location ? 302 : 200;
    INThttp_status(sn, rq, status, reason.empty() ? nullptr : reason.c_str());
    return true;
}

// Position of the blank line ending the header (after it), or npos.
size_t headerEnd(const std::string& s, size_t& bodyAt) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\n') continue;
        if (i == 0) {
            bodyAt = 1;
            return 0;
        }
        if (s[i - 1] == '\n') {
            bodyAt = i + 1;
            return i - 1;
        }
        if (s[i - 1] == '\r' && i >= 2 && s[i - 2] == '\n') {
            bodyAt = i + 1;
            return i - 2;
        }
    }
    return std::string::npos;
}

std::string describe(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

int remainingMs(Clock::time_point deadline) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (ms <= 0) return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Runs one started program to its end for the request.
class Exchange {
public:
    Exchange(Session* sn, Request* rq, Child& child, const std::string& program)
        : sn_(sn), rq_(rq), child_(child), program_(program), log_(sn, rq, baseName(program)) {}

    int run() {
        const auto deadline = Clock::now() + std::chrono::seconds(settings().cgiTimeoutSec);
        bool timedOut = false;
        while (!failed_ && (child_.outFd() >= 0 || child_.errFd() >= 0)) {
            int ms = remainingMs(deadline);
            if (ms == 0) {
                timedOut = true;
                break;
            }
            pollfd fds[2] = {{child_.outFd(), POLLIN, 0}, {child_.errFd(), POLLIN, 0}};
            int r = ::poll(fds, 2, ms);
            if (r < 0 && errno != EINTR) break;
            if (r <= 0) continue;
            if (fds[1].revents) drainError();
            if (fds[0].revents) readOutput();
        }
        int status = 0;
        if (!failed_ && !timedOut) timedOut = !awaitExit(deadline, status);
        if (failed_ || timedOut) {
            child_.killGroup();
            child_.reap(status, true);
        }
        while (child_.errFd() >= 0) drainError();  // what a killed program wrote before
        log_.finish();
        if (timedOut)
            return abandon("%s ran longer than %d seconds and was killed", settings().cgiTimeoutSec);
        if (failed_) return result_;
        if (!headerDone_) {
            INTlog_error(LOG_FAILURE, kFn, sn_, rq_, "%s ended without a header (%s)", program_.c_str(),
                         describe(status).c_str());
            return refuse(sn_, rq_, 500);
        }
        if (WIFSIGNALED(status)) {
            INTlog_error(LOG_FAILURE, kFn, sn_, rq_, "%s was %s", program_.c_str(), describe(status).c_str());
            return REQ_EXIT;  // its body may be cut short
        }
        return REQ_PROCEED;
    }

private:
    // Ends the exchange for a program that is being killed: 500 while no header went out.
    int abandon(const char* fmt, int arg) {
        INTlog_error(LOG_FAILURE, kFn, sn_, rq_, fmt, program_.c_str(), arg);
        if (!rq_->core->started) return refuse(sn_, rq_, 500);
        return REQ_EXIT;
    }

    void drainError() {
        char buf[16384];
        for (;;) {
            ssize_t n = ::read(child_.errFd(), buf, sizeof buf);
            if (n > 0) {
                log_.feed(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            child_.closeErr();
            return;
        }
    }

    void readOutput() {
        char buf[65536];
        ssize_t n = ::read(child_.outFd(), buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            child_.closeOut();
            return;
        }
        if (headerDone_) {
            sendBody(buf, static_cast<size_t>(n));
            return;
        }
        head_.append(buf, static_cast<size_t>(n));
        size_t bodyAt = 0, end = headerEnd(head_, bodyAt);
        if (end == std::string::npos) {
            if (head_.size() > kMaxHeader) fail("%s wrote a header longer than %d bytes", static_cast<int>(kMaxHeader));
            return;
        }
        if (end > kMaxHeader) {
            fail("%s wrote a header longer than %d bytes", static_cast<int>(kMaxHeader));
            return;
        }
        std::string bad;
        if (!applyHeader(head_.substr(0, end), rq_, sn_, declared_, bad)) {
            INTlog_error(LOG_FAILURE, kFn, sn_, rq_, "%s wrote a malformed header line: %s", program_.c_str(), bad.c_str());
            failed_ = true;
            result_ = refuse(sn_, rq_, 500);
            return;
        }
        headerDone_ = true;
        std::string rest = head_.substr(bodyAt);
        head_.clear();
        size_t first = cap(rest.size());
        int r = startResponse(sn_, rq_, rest.data(), first);
        if (r == -1) clientGone();
        else sent_ += first;
    }

    size_t cap(size_t n) const {
        if (declared_ < 0) return n;
        long long room = declared_ - sent_;
        return room <= 0 ? 0 : static_cast<size_t>(std::min<long long>(room, static_cast<long long>(n)));
    }

    void sendBody(const char* p, size_t n) {
        if (rq_->core->noBody || rq_->core->startResult != 0) return;  // HEAD: the output is drained
        n = cap(n);
        if (n == 0) return;
        if (INTnet_write(sn_->csd, p, static_cast<int>(n)) < 0) clientGone();
        else sent_ += static_cast<long long>(n);
    }

    void clientGone() {
        INTlog_error(LOG_INFORM, kFn, sn_, rq_, "client went away; %s is stopped", program_.c_str());
        failed_ = true;
        result_ = REQ_EXIT;
    }

    void fail(const char* fmt, int arg) {
        failed_ = true;
        result_ = abandon(fmt, arg);
    }

    // Waits for the program's exit until the deadline; false when it did not end.
    bool awaitExit(Clock::time_point deadline, int& status) {
        for (;;) {
            if (child_.reap(status, false)) return true;
            int ms = remainingMs(deadline);
            if (ms == 0) return false;
            if (child_.exitFd() >= 0) {
                pollfd p{child_.exitFd(), POLLIN, 0};
                ::poll(&p, 1, ms);
            } else {
                ::poll(nullptr, 0, std::min(ms, 20));
            }
        }
    }

    Session* sn_;
    Request* rq_;
    Child& child_;
    std::string program_;
    ErrorLog log_;
    std::string head_;
    bool headerDone_ = false;
    bool failed_ = false;
    int result_ = REQ_ABORTED;
    long long declared_ = -1;
    long long sent_ = 0;
};

}  // namespace

int sendCgi(pblock* pb, Session* sn, Request* rq) {
    const char* path = INTpblock_findval("path", rq->vars);
    struct stat st;
    if (!path || ::stat(path, &st) != 0) {
        INTlog_error(LOG_FAILURE, kFn, sn, rq, "no program %s", path ? path : "(no path)");
        return refuse(sn, rq, 404);
    }
    if (!S_ISREG(st.st_mode) || ::access(path, X_OK) != 0) {
        INTlog_error(LOG_FAILURE, kFn, sn, rq, "%s is not an executable file", path);
        return refuse(sn, rq, 403);
    }
    ChildLaunch launch;
    launch.program = path;
    launch.argv = {baseName(path)};
    launch.env = cgiEnvironment(sn, rq);
    launch.workDir = param(pb, "dir");
    if (launch.workDir.empty()) launch.workDir = cgiWorkDir(rq);
    if (launch.workDir.empty()) launch.workDir = launch.program.substr(0, launch.program.rfind('/') + 1);
    if (!applyIdentity(pb, sn, rq, launch)) return refuse(sn, rq, 500);
    OwnedFd body;
    if (int code = takeBody(sn, rq, body)) return refuse(sn, rq, code);
    launch.stdinFd = body.get();
    Child child;
    std::string err;
    if (!child.start(launch, err)) {
        INTlog_error(LOG_FAILURE, kFn, sn, rq, "cannot run %s: %s", path, err.c_str());
        return refuse(sn, rq, 500);
    }
    body.reset();
    return Exchange(sn, rq, child, path).run();
}

}  // namespace kxcore
