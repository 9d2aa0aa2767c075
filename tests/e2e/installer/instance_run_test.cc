// End to end: the Java driver creates the administration server and an instance in the
// installed kit, and the created instance runs under tesvadd, then through its own
// startserv, rotatelogs and stopserv.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kxtest.h"
#include "provision_test_util.h"

namespace {

using kxtest::readFile;

kxtest::RunResult driver(const std::vector<std::string>& args) { return ptest::runInstallerDriver(args); }

// Content-Length is sent even for an empty body, as 0, and "Connection: close" asks the server to
// end the connection after its response.
std::string request(int port, const std::string& method, const std::string& path,
                    const std::string& body = "") {
    return kxtest::tcpExchange(port, method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n"
                                     "Connection: close\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Everything after the blank line that ends the headers, or an empty string when there is none.
std::string bodyOf(const std::string& response) {
    size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? "" : response.substr(at + 4);
}

// Counts newlines, so a last line without one is not included.
int countLines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// Signal 0 only tests whether the process can be signalled. A child that has exited but was not
// waited for still exists, so call this after wait.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0; }

TEST(CreatedInstance, RunsUnderTesvaddAndItsScripts) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the java launcher does not load sanitizer-built JNI libraries";
#endif
    const std::string R = ptest::installedKit();
    kxtest::TempDir base("e2einst");
    ::chmod(base.path().c_str(), 0755);
    const std::string D = base / "dom ain";
    const std::string I = D + "/inst1";
    const std::string user = ptest::serviceUser();
    const int port = kxtest::freePort();

    // Every path the natives get lies in this test's directory; perl is a link to the system's.
    kxtest::makeDirs(base / "perl");
    ASSERT_EQ(0, ::symlink("/usr/bin/perl", (base / "perl/perl").c_str()));
    const std::string perl = base / "perl", icu = base / "icu", ws = base / "ws", xb = base / "xb",
                      xl = base / "xl", jh = base / "jh", icr = base / "icr";
    auto adm = driver({"adm", "en", icu, ws, perl, R, "localhost", "@null", D,
                       std::to_string(kxtest::freePort()), user, "admin", "secret", D + "/admin-docs",
                       "@null", "@null", "@null", "@null", "jmsuser", "jmspass", "7676", xb, xl, jh,
                       "3700", icr, "false"});
    ASSERT_EQ(0, adm.status) << adm.err;
    ASSERT_EQ("RESULT:null\n", adm.out);
    auto svr = driver({"svr", "en", icu, ws, perl, "inst1", std::to_string(port), R, D, user,
                       "localhost", "@null", "localhost", D + "/docs", "7676", "jmsuser", "p\"<&w", xb,
                       xl, jh, "3700", icr});
    ASSERT_EQ(0, svr.status) << svr.err;
    ASSERT_EQ("RESULT:null\n", svr.out);

    const std::string index = readFile(R + "/lib/install/templates/index.html");
    {
        kxtest::Process::Options opts;
        opts.stderrPath = base / "tesvadd.err";
        kxtest::Process server({R + "/bin/tesvadd", "-d", I + "/config"}, opts);
        ASSERT_TRUE(kxtest::waitForPort(port, std::chrono::seconds(10)))
            << readFile(base / "tesvadd.err");
        std::string get = request(port, "GET", "/");
        EXPECT_EQ(0u, get.find("HTTP/1.1 200 ")) << get;
        EXPECT_EQ(index, bodyOf(get));
        std::string head = request(port, "HEAD", "/");
        EXPECT_EQ(0u, head.find("HTTP/1.1 200 ")) << head;
        EXPECT_EQ("", bodyOf(head));
        std::string put = request(port, "PUT", "/x", "data");
        EXPECT_EQ(0u, put.find("HTTP/1.1 403 ")) << put;
        EXPECT_FALSE(kxtest::fileExists(D + "/docs/x"));
        EXPECT_EQ(std::to_string(server.pid()), readFile(I + "/logs/pid").substr(0, readFile(I + "/logs/pid").find('\n')));
        EXPECT_EQ(3, countLines(readFile(I + "/logs/access")));
        server.signal(SIGTERM);
        EXPECT_EQ(0, server.wait(std::chrono::seconds(10)));
    }

    // The same through the generated scripts: one pid through startserv, the watchdog and
    // tesvadd; rotation while the server runs; stopserv. Run as root, rotatelogs works as
    // the owner of logs/, so the logs the server (which does not drop to its User) left
    // there are given to that owner first.
    if (ptest::isRoot()) {
        for (const char* log : {"/logs/access", "/logs/errors"}) {
            ::chown((I + log).c_str(), ptest::uidOf(user.c_str()), ptest::gidOf(user.c_str()));
        }
    }
    kxtest::Process started({I + "/bin/startserv"});
    ASSERT_TRUE(kxtest::waitForPort(port, std::chrono::seconds(10)));
    // The core writes its pid file after binding its listeners (and before it serves).
    std::string pidText;
    for (int i = 0; i < 200 && (pidText = readFile(I + "/logs/pid")).find('\n') == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(std::to_string(started.pid()), pidText.substr(0, pidText.find('\n')));
    EXPECT_EQ(0u, request(port, "GET", "/").find("HTTP/1.1 200 "));
    EXPECT_EQ(0u, request(port, "GET", "/index.html").find("HTTP/1.1 200 "));
    const std::string before = readFile(I + "/logs/access");
    auto rot = kxtest::run({I + "/bin/rotatelogs"});
    EXPECT_EQ(0, rot.status) << rot.err;
    EXPECT_EQ(0u, request(port, "GET", "/").find("HTTP/1.1 200 "));
    auto ls = kxtest::run({"/bin/sh", "-c", "ls \"$0\"/logs/access.*", I});
    ASSERT_EQ(0, ls.status) << ls.err;
    std::string rotated = ls.out.substr(0, ls.out.find('\n'));
    EXPECT_EQ(before, readFile(rotated));
    EXPECT_EQ(1, countLines(readFile(I + "/logs/access")));

    if (ptest::isRoot()) {
        // A link the service user plants in logs/ reaches nothing that user may not write.
        const std::string victim = base / "victim";
        kxtest::writeFile(victim, "keep\n", 0600);
        ASSERT_EQ(0, ::rename((I + "/logs/access").c_str(), (I + "/logs/access.real").c_str()));
        ASSERT_EQ(0, ::symlink(victim.c_str(), (I + "/logs/access").c_str()));
        kxtest::run({I + "/bin/rotatelogs"});
        EXPECT_EQ("keep\n", readFile(victim));
        ::unlink((I + "/logs/access").c_str());
        ASSERT_EQ(0, ::rename((I + "/logs/access.real").c_str(), (I + "/logs/access").c_str()));

        // A pid the service user writes into logs/pid is signalled only when it is this
        // instance's server.
        kxtest::Process other({"/bin/sleep", "60"});
        kxtest::writeFile(I + "/logs/pid", std::to_string(other.pid()) + "\n");
        auto refused = kxtest::run({I + "/bin/stopserv"});
        EXPECT_EQ(1, refused.status);
        EXPECT_NE(std::string::npos, refused.err.find("not running")) << refused.err;
        EXPECT_EQ(0, ::kill(other.pid(), 0));
        kxtest::writeFile(I + "/logs/pid", pidText);
    }

    auto stop = kxtest::run({I + "/bin/stopserv"});
    EXPECT_EQ(0, stop.status) << stop.err;
    EXPECT_EQ(0, started.wait(std::chrono::seconds(10)));
    EXPECT_TRUE(gone(started.pid()));
    auto again = kxtest::run({I + "/bin/stopserv"});
    EXPECT_EQ(1, again.status);
}

}  // namespace
