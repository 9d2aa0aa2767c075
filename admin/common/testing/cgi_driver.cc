// Runs a CGI program in a child process with a clean environment.
#include "cgi_driver.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace admtest {

namespace {

// A pipe whose ends close with it.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        // O_CLOEXEC closes the original descriptors at execve, while the dup2 copies on 0, 1 and 2
        // stay open. Otherwise the program would hold the write end of its own standard input and
        // never see its end.
        if (::pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok() const { return fd[0] >= 0; }
    void closeEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        // -1 marks a closed end, which makes a second close harmless and tells the poll loop to
        // leave it out.
        fd[i] = -1;
    }
};

// Builds the variables in a map, so a later assignment replaces an earlier one and each name
// appears once in the result.
std::vector<std::string> buildEnv(const CgiRequest& r) {
    std::map<std::string, std::string> env;
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "TMPDIR"})
        if (const char* v = std::getenv(keep)) env[keep] = v;
    // ICU's default locale follows the environment: one fixed UTF-8 locale.
    env["LANG"] = "C.UTF-8";
    env["GATEWAY_INTERFACE"] = "CGI/1.1";
    env["SERVER_PROTOCOL"] = "HTTP/1.0";
    if (!r.method.empty()) env["REQUEST_METHOD"] = r.method;
    if (r.query) env["QUERY_STRING"] = *r.query;
    if (r.pathInfo) env["PATH_INFO"] = *r.pathInfo;
    // An explicit length is passed on even if it disagrees with the body. Without one, a POST with
    // body "a=1" gets CONTENT_LENGTH=3.
    if (r.contentLength)
        env["CONTENT_LENGTH"] = *r.contentLength;
    else if (r.method == "POST" && !r.omitContentLength)
        env["CONTENT_LENGTH"] = std::to_string(r.body.size());
    if (r.method == "POST") env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
    // Applied last, so the request can override any variable set above, LANG and PATH included.
    for (const auto& [k, v] : r.env) env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// Makes this process the reaper of orphaned descendants (PID 1 here does
// not reap), once.
void becomeSubreaper() {
    static const bool done = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)done;
}

// Reaps the descendants of a run that ended (they share its process group
// and were handed to this process when their parent exited): those that
// have exited, or, after the group was killed, all of them.
void reapGroup(pid_t group, bool killed) {
    int st = 0;
    // A negative pid waits for any child in that group. With WNOHANG the loop also ends on 0, when
    // the remaining members are still running.
    while (::waitpid(-group, &st, killed ? 0 : WNOHANG) > 0) {
    }
}

// Turns a wait status into one number: exit code 3 gives 3, death by SIGKILL (9) gives 137.
int decode(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

}  // namespace

CgiResponse runCgi(const CgiRequest& r) {
    CgiResponse res;
    Pipe in, out, err;
    if (!in.ok() || !out.ok() || !err.ok()) return res;
    std::vector<std::string> env = buildEnv(r);
    std::vector<char*> envp;
    // envp points into the strings of env, so env must stay unchanged until the fork.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = r.program;
    char* argv[] = {prog.data(), nullptr};
    // Looked up before the fork: the child only calls what is safe there.
    struct passwd* pw = r.user.empty() ? nullptr : ::getpwnam(r.user.c_str());
    // Kept apart from pw so that an unknown user fails with 125 instead of running as the caller.
    const bool switchUser = !r.user.empty();
    const uid_t uid = pw ? pw->pw_uid : 0;
    const gid_t gid = pw ? pw->pw_gid : 0;

    becomeSubreaper();
    pid_t pid = ::fork();
    if (pid < 0) return res;
    if (pid == 0) {
        ::setpgid(0, 0);  // its own group, so the whole run can be killed and reaped
        ::dup2(in.fd[0], 0);
        ::dup2(out.fd[1], 1);
        ::dup2(err.fd[1], 2);
        // Groups and gid are changed before the uid, because after setuid the process no longer
        // has the right to change them.
        if (switchUser && (!pw || ::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            _exit(125);
        if (!r.workDir.empty() && ::chdir(r.workDir.c_str()) != 0) _exit(126);
        ::execve(prog.c_str(), argv, envp.data());
        // Reached only when execve fails; 125, 126 and 127 tell the caller which step of the start
        // went wrong.
        _exit(127);
    }
    // The parent must drop the child's ends: while it held a write end of out or err, reading them
    // would never reach end of file.
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    ::setpgid(pid, pid);  // also here, so the group exists before the child runs
    ::signal(SIGPIPE, SIG_IGN);

    size_t written = 0;
    // With nothing to send, closing at once gives the program end of file on standard input.
    if (r.body.empty()) in.closeEnd(1);
    auto deadline = std::chrono::steady_clock::now() + r.timeout;
    bool timedOut = false;
    // Runs until both output pipes are closed, not until the program exits, so a descendant that
    // keeps one open can hold the run until the deadline.
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fds[3];
        int n = 0;
        int idxOut = -1, idxErr = -1, idxIn = -1;
        if (out.fd[0] >= 0) fds[idxOut = n++] = {out.fd[0], POLLIN, 0};
        if (err.fd[0] >= 0) fds[idxErr = n++] = {err.fd[0], POLLIN, 0};
        if (in.fd[1] >= 0) fds[idxIn = n++] = {in.fd[1], POLLOUT, 0};
        // Waits at most one second or the time left, whichever is shorter; with 400 ms left it
        // waits 400.
        int rc = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (rc < 0 && errno != EINTR) break;
        // Takes one read of up to 8192 bytes per round. A hang-up is read as well, since buffered
        // data may remain before the read returns 0 and closes the end.
        auto drain = [](int idx, pollfd* f, Pipe& p, std::string& sink) {
            if (idx < 0 || !(f[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            char buf[8192];
            ssize_t got = ::read(p.fd[0], buf, sizeof buf);
            if (got > 0)
                sink.append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                p.closeEnd(0);
        };
        drain(idxOut, fds, out, res.out);
        drain(idxErr, fds, err, res.err);
        if (idxIn >= 0 && (fds[idxIn].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(in.fd[1], r.body.data() + written, r.body.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // A write error, such as EPIPE when the program has closed its input, gives up the
            // rest of the body while output is still collected.
            if (w < 0 || written >= r.body.size()) in.closeEnd(1);
        }
    }
    in.closeEnd(1);
    int st = 0;
    if (timedOut) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        res.status = -1;
    } else {
        ::waitpid(pid, &st, 0);
        res.status = decode(st);
    }
    // The program itself has been waited for above, which leaves just its descendants to reap.
    reapGroup(pid, timedOut);
    // "A: b\n\nhi" gives header "A: b\n" and body "hi". Without an empty line the header stays
    // empty and everything is body.
    size_t split = res.out.find("\n\n");
    if (split != std::string::npos) {
        res.header = res.out.substr(0, split + 1);
        res.body = res.out.substr(split + 2);
    } else {
        res.body = res.out;
    }
    return res;
}

std::vector<std::string> CgiResponse::results() const {
    std::vector<std::string> found;
    const std::string tag = "<!-- adm-result: ";
    for (size_t p = out.find(tag); p != std::string::npos; p = out.find(tag, p + 1)) {
        size_t start = p + tag.size();
        size_t end = out.find(" -->", start);
        // A marker without its closing " -->" ends the search and is not reported.
        if (end == std::string::npos) break;
        found.push_back(out.substr(start, end - start));
    }
    return found;
}

std::string CgiResponse::result() const {
    auto all = results();
    return all.empty() ? std::string() : all.front();
}

std::string formEscape(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // The high four bits pick the first digit and the low four the second: '&' is 0x26 and
            // becomes %26.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        // The fields a=1 and b="x y" give "a=1&b=x+y".
        if (!out.empty()) out += '&';
        out += formEscape(k) + "=" + formEscape(v);
    }
    return out;
}

}  // namespace admtest
