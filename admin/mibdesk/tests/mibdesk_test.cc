// mibdesk as a real CGI process against the real stand-in subagent, which
// receives real signals, and a real listener on the SMUX port 127.0.0.1:199.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console_apache.h"
#include "fixture.h"
#include "kxtest.h"

namespace fs = std::filesystem;

namespace {

using admtest::AdminRoot;
using admtest::CgiRequest;
using admtest::CgiResponse;

// Runs the built CGI in a test root and checks the page text, the pid file and the processes left
// behind. SetUp puts the subagent binary where the start code looks for it, and each request is a
// separate process, so the pid file is what carries state from one request to the next. Tests that
// need a master hold a SmuxListener for their whole length. Pids are gathered in started_, and
// TearDown kills those that still belong to a subagent. Expected texts come from the bundle
// source, not from copies in the tests.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A listener on 127.0.0.1:199, the SMUX master's port.
class SmuxListener {
public:
    // The three steps are chained, so ok_ is true only when the socket listens. Binding a port
    // this low normally needs root, and it fails when something else already holds the port; tests
    // assert ok() to tell that from a fault in the page.
    SmuxListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(199);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
    }
    ~SmuxListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// Counts the SIGTERMs that reach the test process itself. It is atomic because a signal handler
// changes it while the test reads it.
std::atomic<int> termSeen{0};
void onTerm(int) { termSeen++; }

// A separate check through /proc, so that the tests do not lean on the code they test. When the
// process is gone the file does not open, arg0 stays empty and the answer is false.
bool isSubagent(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
    std::string arg0;
    std::getline(f, arg0, '\0');
    return fs::path(arg0).filename() == "tesvad-agt";
}

class MibdeskTest : public ::testing::Test {
protected:
    void SetUp() override {
        kxtest::makeDirs(root_.path("lib"));
        // httpagt_start changes to lib under the root and runs ./tesvad-agt there, so the binary
        // must sit at exactly this place.
        fs::copy_file(kxtest::buildDir() + "/bin/tesvad-agt", root_.path("lib/tesvad-agt"));
        kxtest::makeDirs(root_.path("admin-server/logs"));
        pidFile_ = root_.path("admin-server/logs/pid.tesvadagt");
        text_ = readBundle();
    }
    void TearDown() override {
        // Adds whatever the pid file names at the end, so a subagent is cleaned up even when an
        // assertion left the test before its pid was recorded. A pid listed twice does no harm.
        started_.push_back(readPid());
        // Only pids of our subagents are ever signalled (never 0, -1 or 1).
        for (int pid : started_)
            if (pid > 1 && isSubagent(pid)) ::kill(pid, SIGKILL);
    }

    // The newadmin1 texts by key, read from the kit's bundle source.
    static std::map<std::string, std::string> readBundle() {
        std::map<std::string, std::string> m;
        std::ifstream f(kxtest::sourceDir() + "/platform/kit/admin/messages/newadmin1/root.txt");
        std::string line;
        while (std::getline(f, line)) {
            // The key is the first quoted part and the value lies between the brace-quote pairs.
            // For "k" { "Some text" } the quotes are at 0 and 2, v1 is 4 and v2 is 16, so the
            // value starts at 7 and is 9 characters long. Lines without such a value are skipped.
            size_t k1 = line.find('"'), k2 = line.find('"', k1 + 1);
            size_t v1 = line.find("{ \""), v2 = line.rfind("\" }");
            if (k1 == std::string::npos || v1 == std::string::npos || v2 == std::string::npos) continue;
            m[line.substr(k1 + 1, k2 - k1 - 1)] = line.substr(v1 + 3, v2 - v1 - 3);
        }
        return m;
    }
    // at() throws for an unknown key and so fails the test. An empty expected text would be found
    // in every body.
    std::string t(const std::string& key) { return text_.at(key) + "<BR>\n"; }

    CgiResponse post(const std::string& action, std::map<std::string, std::string> env = {},
                     const std::string& program = "mibdesk") {
        CgiRequest r;
        r.method = "POST";
        // An empty action sends no body at all, which is how the missing field is tested.
        if (!action.empty()) r.body = admtest::formEncode({{"ACTION", action}});
        r.env = root_.env("");
        // Entries given by the test replace those of the root's environment. They also reach the
        // subagent, because the CGI starts it with execv, which passes the environment on.
        for (auto& [k, v] : env) r.env[k] = v;
        // Must exceed the slowest request: a restart may wait about 10 seconds for the stop and 7
        // for the start.
        r.timeout = std::chrono::seconds(40);
        return root_.run(program, r);
    }
    CgiResponse get(const std::string& method = "GET") {
        CgiRequest r;
        r.method = method;
        r.env = root_.env("");
        return root_.run("mibdesk", r);
    }
    // Returns -1 for a missing or unreadable number. stoi accepts trailing text, so this is looser
    // than the page's own parser; callers compare the result or check the process before using it.
    int readPid() {
        if (!kxtest::fileExists(pidFile_)) return -1;
        try {
            return std::stoi(kxtest::readFile(pidFile_));
        } catch (...) {
            return -1;
        }
    }
    // A wrapper program in the bin directory that runs mibdesk through a command.
    std::string wrapper(const std::string& name, const std::string& command) {
        std::string path = root_.binDir() + "/" + name;
        kxtest::writeFile(path, "#!/bin/sh\n" + command + "\n", 0755);
        return name;
    }

    AdminRoot root_;
    std::string pidFile_;
    std::map<std::string, std::string> text_;
    std::vector<int> started_;
};

// One life cycle in a fixed order: each step relies on the pid file and the process that the step
// before it left.
TEST_F(MibdeskTest, StartStatusStopAndRestart) {
    SmuxListener smux;
    ASSERT_TRUE(smux.ok());
    CgiResponse off = get();
    EXPECT_EQ(off.header, "Content-type: text/html; charset=UTF-8\n");
    EXPECT_TRUE(has(off.body, "<B>" + text_["snmp_off"] + "</B>\n")) << off.body;

    CgiResponse start = post("START");
    EXPECT_EQ(start.status, 0);
    EXPECT_TRUE(has(start.body, t("smux_running")));
    EXPECT_TRUE(has(start.body, t("start_subagent") + "Starting subagent ...<BR>\n")) << start.body;
    EXPECT_TRUE(has(start.body, t("subag_started"))) << start.body;
    int pid = readPid();
    ASSERT_GT(pid, 1);
    started_.push_back(pid);
    EXPECT_TRUE(isSubagent(pid));
    EXPECT_EQ(kxtest::readFile(pidFile_), std::to_string(pid) + "\n");

    for (const char* m : {"GET", "HEAD"}) {
        CgiResponse on = get(m);
        EXPECT_TRUE(has(on.body, "<B>" + text_["snmp_on"] + "</B>\n")) << m << on.body;
    }
    // A second START must be refused without touching the running process, so the pid in the file
    // stays the same.
    CgiResponse again = post("START");
    EXPECT_TRUE(has(again.body, t("subagent_running")));
    EXPECT_EQ(readPid(), pid);

    CgiResponse stop = post("STOP");
    // Joining two texts into one search also proves that they come in this order with nothing
    // between them.
    EXPECT_TRUE(has(stop.body, t("shut_subag") + t("subag_down"))) << stop.body;
    EXPECT_FALSE(isSubagent(pid));
    EXPECT_FALSE(kxtest::fileExists(pidFile_));

    // Nothing runs at this point, so the restart skips the stop and its text must be absent.
    CgiResponse restart = post("RESTART");
    EXPECT_TRUE(has(restart.body, t("subag_started") + t("subag_restart"))) << restart.body;
    EXPECT_FALSE(has(restart.body, t("shut_subag")));
    int second = readPid();
    started_.push_back(second);
    EXPECT_TRUE(second > 1 && isSubagent(second));

    CgiResponse restart2 = post("RESTART");
    // The master test of the new start follows directly on the end of the stop, which shows that
    // the old process was gone first.
    EXPECT_TRUE(has(restart2.body, t("subag_down") + t("smux_running"))) << restart2.body;
    EXPECT_TRUE(has(restart2.body, t("subag_restart")));
    int third = readPid();
    started_.push_back(third);
    EXPECT_NE(third, second);
    EXPECT_FALSE(isSubagent(second));
}

TEST_F(MibdeskTest, SubagentIgnoringTermIsReportedAfterTenWaits) {
    SmuxListener smux;
    ASSERT_TRUE(smux.ok());
    CgiResponse start = post("START", {{"AGT_IGNORE_TERM", "1"}});
    ASSERT_TRUE(has(start.body, t("subag_started"))) << start.body;
    int pid = readPid();
    started_.push_back(pid);
    auto t0 = std::chrono::steady_clock::now();
    CgiResponse stop = post("STOP");
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(has(stop.body, t("subag_failed_shut"))) << stop.body;
    // The stop sleeps ten times for one second, so less than 10 seconds would mean it gave up
    // early. The upper limit leaves 2.5 seconds for the rest of the request.
    EXPECT_GE(secs, 10.0);
    EXPECT_LE(secs, 12.5);
    ASSERT_TRUE(isSubagent(pid));
    // SIGTERM has no effect on this process, so the test ends it with SIGKILL.
    EXPECT_EQ(::kill(pid, SIGKILL), 0);
}

TEST_F(MibdeskTest, FailedAndForegroundSubagents) {
    SmuxListener smux;
    ASSERT_TRUE(smux.ok());
    // The process ends without leaving a pid file, so the start must report failure although fork
    // and exec worked.
    CgiResponse dies = post("START", {{"AGT_DIE_AT_ONCE", "1"}});
    EXPECT_TRUE(has(dies.body, t("subagent_failed_start") + t("check_subagent"))) << dies.body;
    EXPECT_FALSE(kxtest::fileExists(pidFile_));

    auto t0 = std::chrono::steady_clock::now();
    CgiResponse fg = post("START", {{"AGT_NO_DETACH", "1"}});
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int pid = readPid();
    started_.push_back(pid);
    EXPECT_EQ(fg.status, 0);
    // A process that stays in the foreground uses up the 5 second wait and the 2 second sleep,
    // about 7 in all. The limit of 9 shows that the page does not wait for it to end.
    EXPECT_LT(secs, 9.0);
    EXPECT_TRUE(has(fg.body, t("subag_started"))) << fg.body;
    EXPECT_TRUE(isSubagent(pid));
}

TEST_F(MibdeskTest, NoMasterStartsNothing) {
    // No listener is held here, so the page's own bind succeeds, and that is its sign that no
    // master runs.
    CgiResponse r = post("START");
    EXPECT_TRUE(has(r.body, t("smux_not_running") + "<A HREF=\"../admin/bin/snmpmctl\"> " + text_["start_snmp"] +
                                "</A><BR>\n"))
        << r.body;
    EXPECT_FALSE(has(r.body, "Starting subagent"));
    EXPECT_FALSE(kxtest::fileExists(pidFile_));

    // A non-root server cannot bind port 199 at all; that says nothing about a master.
    root_.shareWith("nobody");
    std::string prog = wrapper("mibdesk-nobody", "exec runuser -u nobody -- ./mibdesk");
    // The wrapper runs ./mibdesk, so the program has to be in place before the request.
    root_.installProgram("mibdesk");
    CgiResponse n = post("START", {}, prog);
    EXPECT_TRUE(has(n.body, t("cannot_get_socket"))) << n.body << n.err;
    EXPECT_FALSE(has(n.body, t("smux_running")));
    EXPECT_FALSE(has(n.body, "Starting subagent"));
    EXPECT_FALSE(kxtest::fileExists(pidFile_));
}

TEST_F(MibdeskTest, ServicesWithoutSmuxStillTestPort199) {
    SmuxListener smux;
    ASSERT_TRUE(smux.ok());
    std::string services = root_.path("services");
    std::string kept;
    {
        // Keeps each line that does not begin with smux, so that the lookup by name fails and the
        // page falls back to its default port.
        std::ifstream f("/etc/services");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("smux", 0) != 0) kept += line + "\n";
    }
    kxtest::writeFile(services, kept);
    root_.installProgram("mibdesk");
    // The bind mount is made in a private mount namespace, so the machine's own services file
    // stays as it is. The grep stops the run if an smux line is still visible, so the test cannot
    // pass without having tested the fallback.
    std::string prog = wrapper("mibdesk-nosmux", "exec unshare -m sh -c 'mount --bind " + services +
                                                     " /etc/services && ! grep -q ^smux /etc/services && exec ./mibdesk'");
    CgiResponse r = post("START", {}, prog);
    EXPECT_TRUE(has(r.body, t("smux_running"))) << r.body << r.err;
    EXPECT_TRUE(has(r.body, t("subag_started"))) << r.body;
    started_.push_back(readPid());
}

TEST_F(MibdeskTest, BadPidFilesSignalNothing) {
    SmuxListener smux;
    ASSERT_TRUE(smux.ok());
    kxtest::Process sleeper({"/bin/sleep", "60"});
    struct sigaction sa {}, old{};
    // A SIGTERM sent to the process group or to every process would normally end the test program.
    // The handler counts it instead, and the old action is put back at the end.
    sa.sa_handler = onTerm;
    sigaction(SIGTERM, &sa, &old);
    termSeen = 0;
    // The first three parse as numbers but are not above 1, the next three fail to parse, and the
    // last names a live process that is not the subagent. All must look the same to the user: not
    // running.
    for (const std::string& content : std::vector<std::string>{"0\n", "-1\n", "1\n", "abc\n", "", "12 x\n", std::to_string(sleeper.pid()) + "\n"}) {
        kxtest::writeFile(pidFile_, content);
        CgiResponse r = post("STOP");
        EXPECT_TRUE(has(r.body, t("subag_not_run"))) << content << r.body;
        EXPECT_FALSE(has(r.body, t("shut_subag"))) << content;
        CgiResponse g = get();
        EXPECT_TRUE(has(g.body, text_["snmp_off"])) << content;
    }
    // Leaves time for a late signal to arrive before the count is checked.
    usleep(200 * 1000);
    EXPECT_EQ(termSeen.load(), 0);
    EXPECT_TRUE(sleeper.running());
    sigaction(SIGTERM, &old, nullptr);
}

TEST_F(MibdeskTest, ActionFieldAndMethods) {
    // The value carries markup, so the same request also shows that the error page escapes what it
    // repeats.
    CgiResponse unknown = post("FOO<b>");
    EXPECT_EQ(unknown.result(), "error 3");
    EXPECT_TRUE(has(unknown.body, "FOO&lt;b&gt;")) << unknown.body;
    EXPECT_FALSE(has(unknown.body, "FOO<b>"));
    EXPECT_TRUE(has(unknown.body, text_["not_cmd"]));

    CgiResponse missing = post("");
    EXPECT_EQ(missing.result(), "error 3");
    EXPECT_TRUE(has(missing.body, text_["missing_cmd"]));
    EXPECT_TRUE(has(missing.body, text_["sepc_start"]));

    // With a master present, a START that got through would really start the subagent, so its
    // absence below means something.
    SmuxListener smux;
    ASSERT_TRUE(smux.ok());
    for (const char* m : {"PUT", "OPTIONS", "DELETE"}) {
        CgiRequest r;
        r.method = m;
        r.body = admtest::formEncode({{"ACTION", "START"}});
        r.contentLength = std::to_string(r.body.size());
        r.env = root_.env("");
        CgiResponse res = root_.run("mibdesk", r);
        EXPECT_EQ(res.result(), "error 3") << m;
        EXPECT_FALSE(has(res.body, "Starting subagent")) << m;
    }
    EXPECT_FALSE(kxtest::fileExists(pidFile_));
}

// Apache's workers are not root, so their bind of port 199 is refused and
// the page must say so rather than claim a master; the CGI driver's runs
// above show that a started subagent keeps no response pipe open.
TEST_F(MibdeskTest, StartThroughApacheEndsPromptly) {
    SmuxListener smux;
    ASSERT_TRUE(smux.ok());
    admtest::ConsoleApache console(root_, "mibdesk");
    ASSERT_TRUE(console.started());
    auto t0 = std::chrono::steady_clock::now();
    std::string body = admtest::formEncode({{"ACTION", "START"}});
    std::string resp = console.apache().request("POST", "/https-admserv/bin/mibdesk", body,
                                                {{"Content-Type", "application/x-www-form-urlencoded"}});
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(kxtest::httpStatus(resp), 200) << resp;
    EXPECT_TRUE(has(resp, "Content-Type: text/html; charset=UTF-8")) << resp;
    // This text comes only after the request has passed through Apache into the start code, so it
    // also proves that the POST body arrived.
    EXPECT_TRUE(has(resp, t("cannot_get_socket"))) << resp;
    EXPECT_FALSE(has(resp, t("smux_running")));
    EXPECT_LT(secs, 8.0);
    // Apache logs this when a CGI ends before its header is complete.
    EXPECT_FALSE(has(console.apache().errorLog(), "Premature end of script headers"));
    EXPECT_FALSE(kxtest::fileExists(pidFile_));
}

}  // namespace
