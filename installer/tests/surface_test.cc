// The library's surface (exports, linked libraries), the Java driver under -Xcheck:jni, a
// creation traced for the programs it runs, and a real Apache reading the admpw file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "provision_test_util.h"

namespace {

using kxtest::readFile;
using kxtest::writeFile;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string lib() { return kxtest::buildDir() + "/lib/libprovision.so"; }

// The class name comes last, so words appended to this list reach the driver as its own arguments.
// With -Xcheck:jni the JVM checks JNI calls and prints warnings, which MethodsUsageAndNulls
// searches for in the output.
std::vector<std::string> javaCommand() {
    return {env("PROVISION_JAVA"), "-Xcheck:jni", "-Djava.library.path=" + kxtest::buildDir() + "/lib",
            "-cp", env("PROVISION_JAR"), "lumetra.kiv.installer.core.installConfig"};
}

// A plain java launcher refuses a JNI library built with the address sanitizer (it would
// need libasan preloaded), so the driver tests run in the normal build only.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kDriverRuns = false;
#else
constexpr bool kDriverRuns = true;
#endif
// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper
// function it would leave only the helper and the test would go on.
#define SKIP_WITHOUT_DRIVER() \
    if (!kDriverRuns) GTEST_SKIP() << "the java launcher does not load sanitizer-built JNI libraries"

// The prefix (setpriv or strace with its options) goes before the java command, so that program
// starts the JVM, and the driver's arguments go after it. Only the standard output is filtered;
// err stays as the run gave it, for the failure messages.
kxtest::RunResult driver(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    for (const auto& w : javaCommand()) argv.push_back(w);
    argv.insert(argv.end(), args.begin(), args.end());
    kxtest::RunResult r = kxtest::run(argv, "", {{"LC_ALL", "C.UTF-8"}}, std::chrono::seconds(120));
    r.out = ptest::withoutSignalNotices(r.out);
    return r;
}

TEST(Surface, ExportsExactlyTheSevenNatives) {
    auto nm = kxtest::run({"/usr/bin/nm", "-D", "--defined-only", lib()});
    ASSERT_EQ(0, nm.status) << nm.err;
    std::vector<std::string> names;
    size_t start = 0;
    while (start < nm.out.size()) {
        size_t end = nm.out.find('\n', start);
        std::string line = nm.out.substr(start, end - start);
        // nm prints an address, a type letter and a name, so the text after the last space is the
        // symbol: "0000000000001130 T foo" gives "foo".
        names.push_back(line.substr(line.rfind(' ') + 1));
        start = end + 1;
    }
    const std::string p = "Java_lumetra_kiv_installer_core_installConfig_";
    // This list must stay in byte order, because only names is sorted before the comparison;
    // "UninstallServerInstance" precedes "UninstallServers" since 'I' sorts before 's'. Comparing
    // whole vectors makes an extra export fail as well as a missing one.
    std::vector<std::string> expected = {p + "ChownDir", p + "ChownFile", p + "CreateAdmInstance",
                                         p + "CreateConfigStore", p + "CreateSvrInstance",
                                         p + "UninstallServerInstance", p + "UninstallServers"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(expected, names);

    auto ldd = kxtest::run({"/usr/bin/ldd", lib()});
    for (const char* needed : {"libicuuc", "libicui18n", "libnss3"}) {
        EXPECT_NE(std::string::npos, ldd.out.find(needed)) << needed;
    }
    EXPECT_EQ(std::string::npos, ldd.out.find("libjvm")) << ldd.out;
}

// A command line the driver cannot use ends with status 2, while an error reported by a native
// method still ends with 0 and appears as text after "RESULT:". The argument "@null" reaches the
// method as a null.
TEST(Driver, MethodsUsageAndNulls) {
    SKIP_WITHOUT_DRIVER();
    ptest::CreationRoot root(true);
    auto usage = driver({});
    EXPECT_EQ(2, usage.status);
    EXPECT_NE(std::string::npos, usage.err.find("usage:"));
    EXPECT_EQ(2, driver({"svr", "a", "b"}).status);
    EXPECT_EQ(2, driver({"nosuch"}).status);
    EXPECT_EQ(2, driver({"adm", "a"}).status);

    for (const auto& [args, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"unsvr"}, "RESULT:0\n"},
             {{"uninst", "@null", "@null"}, "RESULT:0\n"},
             {{"store", "@null", root.path()},
              "RESULT:CreateConfigStore: Invalid Input Parameter: the configuration store directory is null\n"},
             {{"chownfile", "f", "@null", root.path()},
              "RESULT:ChownFile: Invalid Input Parameter: the user name is null\n"},
             {{"chowndir", "@null", "u", "r"}, "RESULT:ChownDirectory: Invalid Parameter: Directory Null\n"},
         }) {
        auto r = driver(args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(out, r.out);
        EXPECT_EQ(std::string::npos, r.out.find("WARNING"));
    }
}

// setpriv starts the JVM as nobody, which has no right to give files away. The expected result is
// still null, as after a successful call, and the file keeps root, uid 0, as its owner. Mode 0777
// lets nobody into the directory.
TEST(Driver, ChownDirAsNonRootChangesNothing) {
    SKIP_WITHOUT_DRIVER();
    if (!ptest::isRoot()) GTEST_SKIP() << "dropping to another account needs root";
    kxtest::TempDir d("chdir");
    ::chmod(d.path().c_str(), 0777);
    writeFile(d / "f", "x", 0666);
    auto r = driver({"chowndir", d.path(), "daemon", ptest::installedKit()},
                    {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("RESULT:null\n", r.out);
    EXPECT_EQ(0u, ptest::statOf(d / "f").st_uid);
}

// A perl home in the test's own directory: a link to the system's perl.
std::string perlHome(const kxtest::TempDir& d) {
    // The link gives perl a path of this test's own that the trace can be searched for: strace
    // logs execve with the path as called, not with the link's target.
    kxtest::makeDirs(d / "perl");
    ::symlink("/usr/bin/perl", (d / "perl/perl").c_str());
    return d / "perl";
}

// The installer's arguments with every path in the test's directory d (domain root D).
std::vector<std::string> svrArgs(const kxtest::TempDir& d, const std::string& perl,
                                 const std::string& root, const std::string& D) {
    // The driver reads these by position. Index 4 is the perl home, which
    // JvmKilledMidwayThenCreatedAgain replaces in place, so an argument added before it would
    // break that test.
    return {"svr", "en", d / "icu", d / "ws", perl, "inst1", "8080", root, D, ptest::serviceUser(),
            "localhost", "@null", "localhost", D + "/docs", "7676", "ju", "jp", d / "xb", d / "xl",
            d / "jh", "3700", d / "icr"};
}

TEST(Driver, CreationRunsPerlFourTimesAndNoShell) {
    SKIP_WITHOUT_DRIVER();
    if (!kxtest::fileExists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    ptest::CreationRoot root(true);
    kxtest::TempDir d("trace");
    ::chmod(d.path().c_str(), 0755);
    const std::string D = d / "dom";
    kxtest::makeDirs(D);
    std::string log = d / "strace.log";
    const std::string perlDir = perlHome(d);
    auto r = driver(svrArgs(d, perlDir, root.path(), D),
                    {"/usr/bin/strace", "-f", "-qq", "-e", "trace=execve", "-o", log});
    ASSERT_EQ(0, r.status) << r.err;
    ASSERT_EQ("RESULT:null\n", r.out) << r.err;
    std::string trace = readFile(log);
    int perl = 0;
    const std::string perlCall = "execve(\"" + perlDir + "/perl\"";
    // Moving on by one after a match keeps the same call from being found twice. When strace
    // splits a call into an unfinished and a resumed line, just the first carries the path, so the
    // call still counts once.
    for (size_t at = 0; (at = trace.find(perlCall, at)) != std::string::npos; ++at) ++perl;
    EXPECT_EQ(4, perl) << trace;
    EXPECT_EQ(std::string::npos, trace.find("execve(\"/bin/sh\"")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("execve(\"/usr/bin/sh\"")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("execve(\"/usr/bin/dash\"")) << trace;
}

TEST(Driver, JvmKilledMidwayThenCreatedAgain) {
    SKIP_WITHOUT_DRIVER();
    ptest::CreationRoot root(true);
    kxtest::TempDir d("killed");
    ::chmod(d.path().c_str(), 0755);
    const std::string D = d / "dom";
    kxtest::makeDirs(D);
    // For the call with an argument ending in "/restart" this script writes its process id and
    // sleeps, which holds the creation at a known point. Closing the file before the sleep flushes
    // the id, so the test can read it.
    ptest::FakePerl slow("if (grep { m{/restart$} } @ARGV) { open(my $p, '>', '" + (d / "sleeper.pid") +
                         "'); print $p $$; close($p); sleep 60; }");
    std::vector<std::string> args = svrArgs(d, slow.home(), root.path(), D);
    std::vector<std::string> argv = javaCommand();
    argv.insert(argv.end(), args.begin(), args.end());
    {
        kxtest::Process jvm(argv);
        // The file exists as soon as the script opens it, so its content is checked too; an empty
        // text would make std::stoi throw.
        auto written = [&] { return kxtest::fileExists(d / "sleeper.pid") && !readFile(d / "sleeper.pid").empty(); };
        // The wait is at most 600 times 50 ms, 30 s, well inside the script's sleep of 60 s.
        for (int i = 0; i < 600 && !written(); ++i) ::usleep(50 * 1000);
        ASSERT_TRUE(written());
        // SIGKILL cannot be caught, so the JVM gets no chance to tidy up, and the second creation
        // meets the half-made instance in the same domain root.
        jvm.signal(SIGKILL);
        jvm.wait();
        ::kill(std::stoi(readFile(d / "sleeper.pid")), SIGKILL);  // the generator the JVM left behind
    }
    args[4] = perlHome(d);
    auto again = driver(args);
    EXPECT_EQ(0, again.status) << again.err;
    EXPECT_EQ("RESULT:null\n", again.out) << again.err;
    EXPECT_TRUE(kxtest::fileExists(D + "/inst1/bin/restartserv"));
}

// A real Apache with a copy of admpw as its AuthUserFile.
TEST(Apache, AcceptsTheAdmpwFile) {
    const std::string modules = "/usr/lib/apache2/modules";
    if (!kxtest::fileExists("/usr/sbin/apache2") || !kxtest::fileExists(modules + "/mod_authn_file.so")) {
        GTEST_SKIP() << "apache2 is not installed";
    }
    kxtest::TempDir d("apache");
    ::chmod(d.path().c_str(), 0755);
    kxtest::makeDirs(d / "docs");
    writeFile(d / "docs/index.html", "ok\n");
    std::string enc = ptest::take(https_sha1_pw_enc("secret"));
    writeFile(d / "admpw", "admin:" + enc, 0644);  // the created file's form: no final line feed
    const int port = kxtest::freePort();
    std::string conf = "ServerRoot " + d.path() + "\nListen 127.0.0.1:" + std::to_string(port) +
                       "\nPidFile " + (d / "httpd.pid") + "\nErrorLog " + (d / "error.log") +
                       "\nServerName localhost\nDocumentRoot " + (d / "docs") + "\n";
    for (const char* m : {"mpm_event", "authn_core", "authn_file", "auth_basic",
                          "authz_core", "authz_user"}) {
        conf += std::string("LoadModule ") + m + "_module " + modules + "/mod_" + m + ".so\n";
    }
    if (ptest::isRoot()) conf += "User nobody\nGroup nogroup\n";
    conf += "<Location />\nAuthType Basic\nAuthName admin\nAuthUserFile " + (d / "admpw") +
            "\nRequire valid-user\n</Location>\n";
    writeFile(d / "httpd.conf", conf);
    kxtest::Process::Options opts;
    opts.stderrPath = d / "stderr";
    // With -X Apache stays in the foreground as a single process, so httpd.stop() acts on the
    // server itself and not on a launcher that has already exited.
    kxtest::Process httpd({"/usr/sbin/apache2", "-X", "-f", d / "httpd.conf"}, opts);
    ASSERT_TRUE(kxtest::waitForPort(port, std::chrono::seconds(10)))
        << readFile(d / "stderr") << kxtest::readFile(d / "error.log");
    auto get = [&](const std::string& credentials) {
        auto r = kxtest::run({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                              "-u", credentials, "http://127.0.0.1:" + std::to_string(port) + "/index.html"});
        return r.out;
    };
    EXPECT_EQ("200", get("admin:secret"));
    // The refusal shows that the password is really checked; a server that ignored the file could
    // answer 200 to both requests.
    EXPECT_EQ("401", get("admin:wrong"));
    httpd.stop();
}

}  // namespace
