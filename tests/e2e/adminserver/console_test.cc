// End to end: the Java driver creates the administration server and an instance; the
// administration server starts under tesvadd as root and serves as the service user; curl
// meets its password and host checks; headless Chromium logs in and saves a directive-set
// page and a key=value page through the console's frames; the instance, started with its
// own script (which now loads the servlet engine), serves with the change. Runs in a private mount namespace whose hosts file is
// the fixture's.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "chromium.h"
#include "kxtest.h"
#include "provision_test_util.h"

namespace {

namespace fs = std::filesystem;
using kxtest::readFile;

kxtest::RunResult driver(const std::vector<std::string>& args) { return ptest::runInstallerDriver(args); }

kxtest::RunResult curl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "-i", "--max-time", "30"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kxtest::run(argv);
}

std::string statusOf(const std::string& r) { return r.substr(0, r.find("\r\n")); }

void chownTree(const std::string& path, uid_t uid, gid_t gid) {
    ::lchown(path.c_str(), uid, gid);
    if (fs::is_directory(path))
        for (const auto& e : fs::recursive_directory_iterator(path)) ::lchown(e.path().c_str(), uid, gid);
}

TEST(AdminServerConsole, CreatedConsoleEndToEnd) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the java launcher does not load sanitizer-built JNI libraries";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "the administration server starts as root here";
    // The administration programs find instances under the root that OrlenRoot names, so
    // the server root is also the domain root.
    const std::string R = ptest::installedKit();
    const std::string A = R + "/admin-server", I = R + "/https-inst1";
    const std::string user = ptest::serviceUser();
    struct passwd* pw = ::getpwnam(user.c_str());
    ASSERT_NE(nullptr, pw);
    const int adminPort = kxtest::freePort(), port = kxtest::freePort();

    auto adm = driver({"adm", "en", "/icu", "/ws", "/usr/bin", R, "localhost", "@null", R, std::to_string(adminPort),
                       user, "admin", "s3cret", R + "/admin-docs", "@null", "@null", "@null", "@null", "jmsuser",
                       "jmspass", "7676", "/xb", "/xl", "/jh", "3700", "/icr", "false"});
    ASSERT_EQ(0, adm.status) << adm.err;
    ASSERT_EQ("RESULT:null\n", adm.out);
    auto svr = driver({"svr", "en", "/icu", "/ws", "/usr/bin", "https-inst1", std::to_string(port), R, R, user,
                       "localhost", "@null", "localhost", R + "/docs1", "7676", "jmsuser", "jmspass", "/xb", "/xl",
                       "/jh", "3700", "/icr"});
    ASSERT_EQ(0, svr.status) << svr.err;
    ASSERT_EQ("RESULT:null\n", svr.out);

    // What deploying the instance's configuration to the console gives (the installer
    // writes neither): server.xml in conf_bk, where the programs read it, and the class's
    // own object file named there, the one the class pages edit.
    std::string xml = readFile(I + "/config/server.xml");
    std::smatch cls;
    ASSERT_TRUE(std::regex_search(xml, cls, std::regex("<VSCLASS id=\"([^\"]+)\" objectfile=\"obj.conf\"")));
    const std::string klass = cls[1];
    xml = std::regex_replace(xml, std::regex("objectfile=\"obj.conf\""), "objectfile=\"" + klass + ".obj.conf\"");
    kxtest::writeFile(I + "/config/server.xml", xml);
    kxtest::makeDirs(I + "/conf_bk");
    kxtest::writeFile(I + "/conf_bk/server.xml", xml);
    kxtest::writeFile(I + "/config/" + klass + ".obj.conf", readFile(I + "/config/obj.conf"));
    const std::string shop = R + "/shop";
    kxtest::makeDirs(shop);
    kxtest::writeFile(shop + "/hello.txt", "hello from the shop\n");
    chownTree(I, pw->pw_uid, pw->pw_gid);

    kxtest::Process::Options opts;
    opts.stderrPath = R + "/admin.err";
    kxtest::Process server({R + "/bin/tesvadd", "-d", A + "/config"}, opts);
    ASSERT_TRUE(kxtest::waitForPort(adminPort, std::chrono::seconds(20))) << readFile(R + "/admin.err");
    // Listening comes before the switch; serving after it.
    for (int i = 0; i < 200 && kxtest::procStatusNumbers(server.pid(), "Uid:") != std::vector<long>(4, pw->pw_uid); ++i)
        ::usleep(50000);
    EXPECT_EQ(std::vector<long>(4, pw->pw_uid), kxtest::procStatusNumbers(server.pid(), "Uid:"));
    EXPECT_EQ(std::vector<long>(4, pw->pw_gid), kxtest::procStatusNumbers(server.pid(), "Gid:"));

    const std::string base = "http://127.0.0.1:" + std::to_string(adminPort);
    const std::string frameset = base + "/https-inst1/class-" + klass + "/hostdeck?vsid=https-inst1";
    struct Door {
        const char* name;
        std::vector<std::string> args;
        const char* status;
    } doors[] = {
        {"no credentials", {}, "HTTP/1.1 401 Unauthorized"},
        {"wrong password", {"-u", "admin:wrong1"}, "HTTP/1.1 401 Unauthorized"},
        {"outside host", {"--interface", "127.0.0.5", "-u", "admin:s3cret"}, "HTTP/1.1 403 Forbidden"},
        {"right", {"-u", "admin:s3cret"}, "HTTP/1.1 200 OK"},
    };
    for (const auto& d : doors) {
        std::vector<std::string> args = d.args;
        args.push_back(frameset);
        auto r = curl(args);
        EXPECT_EQ(d.status, statusOf(r.out)) << d.name << "\n" << r.out << readFile(A + "/logs/errors");
        if (std::string(d.status).find("200") != std::string::npos) {
            EXPECT_NE(std::string::npos, r.out.find("<FRAMESET")) << r.out;
            EXPECT_NE(std::string::npos, r.out.find("NAME=\"content\"")) << r.out;
        }
    }

    const std::string args =
        "{\"console\":" + admtest::jsonString(frameset) +
        ",\"httpCredentials\":{\"username\":\"admin\",\"password\":\"s3cret\"},\"prefix\":\"shop\",\"dir\":" +
        admtest::jsonString(shop) + ",\"maxAge\":\"45\",\"prefixmount\":" +
        admtest::jsonString(base + "/https-inst1/class-" + klass + "/prefixmount") + "}";
    const std::string scenario = kxtest::sourceDir() + "/tests/e2e/adminserver/console_scenario.mjs";
    admtest::BrowserResult b = admtest::runBrowser(scenario, args);
    ASSERT_EQ(0, b.status) << b.err << b.out << readFile(A + "/logs/errors");
    EXPECT_NE(std::string::npos, b.text("engineResult").find("The configuration has been changed successfully."))
        << b.text("engineResult");
    // Opened from the options frame, the page reads the frame's "?vsid=" as an edit request.
    EXPECT_NE(std::string::npos, b.text("framedPrefix").find("Missing servlet directory")) << b.text("framedPrefix");
    EXPECT_NE(std::string::npos, b.text("prefixResult").find("The servlet directory has been added."))
        << b.text("prefixResult");
    EXPECT_NE(std::string::npos, b.text("cacheResult").find("The file cache settings have been saved."))
        << b.text("cacheResult");
    EXPECT_EQ("", b.text("errors"));
    EXPECT_EQ("", b.text("statuses"));

    // The files as the direct CGI tests of the two pages expect them.
    const std::string objConf = readFile(I + "/config/" + klass + ".obj.conf");
    const std::string line = "NameTrans fn=\"pfx2dir\" from=\"/shop\" dir=\"" + shop + "\" name=\"ServletByExt\"\n";
    ASSERT_NE(std::string::npos, objConf.find(line)) << objConf;
    EXPECT_LT(objConf.find(line), objConf.find("NameTrans fn=document-root"));
    EXPECT_NE(std::string::npos, readFile(I + "/config/kxfc.conf").find("MaxAge=45\n")) << readFile(I + "/config/kxfc.conf");
    struct stat st;
    ASSERT_EQ(0, ::stat((I + "/config/kxfc.conf").c_str(), &st));
    EXPECT_EQ(pw->pw_uid, st.st_uid);  // written by the program as the service user

    server.signal(SIGTERM);
    EXPECT_EQ(0, server.wait(std::chrono::seconds(20))) << readFile(R + "/admin.err");

    // The instance, started with its own script, serves the new servlet directory's files.
    kxtest::Process started({I + "/bin/startserv"});
    ASSERT_TRUE(kxtest::waitForPort(port, std::chrono::seconds(20)));
    auto hello = kxtest::run({"/usr/bin/curl", "-s", "--max-time", "20",
                              "http://127.0.0.1:" + std::to_string(port) + "/shop/hello.txt"});
    EXPECT_EQ("hello from the shop\n", hello.out) << readFile(I + "/logs/errors");
    auto stop = kxtest::run({I + "/bin/stopserv"});
    EXPECT_EQ(0, stop.status) << stop.err;
    EXPECT_EQ(0, started.wait(std::chrono::seconds(20)));
}

}  // namespace
