// The launcher: exit statuses, its exported restart-callback registration
// and the libraries it links.
#include <gtest/gtest.h>
#include <signal.h>

#include "kxinstance.h"
#include "kxtest.h"

using namespace std::chrono_literals;

namespace {

// Starts the tesvadd launcher as a child process and checks its exit status, its output, the
// symbol it exports and the libraries it links. Runs that end by themselves go through this
// helper, which puts the program path before the arguments; the serving test uses the instance
// object's start and stop instead.
kxtest::RunResult runTesvadd(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{kxtest::TesvaddInstance::tesvaddPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return kxtest::run(argv, "", env, 30s);
}

}  // namespace

// The launcher returns 1 for a failed Init and a failed Run alike, so the message on standard
// error is what tells the two apart.
TEST(Tesvadd, ExitStatusOneWhenInitFailsAndWhenRunFails) {
    struct Case {
        const char* force;
        const char* message;
    } cases[] = {{"init", "start-up failure forced"}, {"run", "server failure forced"}};
    for (const auto& c : cases) {
        kxtest::TesvaddInstance inst("tesvadd-fail");
        inst.settings = {{"KxForceFailure", c.force}};
        inst.write();
        auto r = runTesvadd({"-d", inst.configDir()});
        EXPECT_EQ(r.status, 1) << c.force;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    auto r = runTesvadd({"-d", "/nonexistent/config"});
    EXPECT_EQ(r.status, 1);
    r = runTesvadd({});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-d"), std::string::npos) << r.err;
}

TEST(Tesvadd, ExitStatusZeroAfterSigterm) {
    kxtest::TesvaddInstance inst("tesvadd-ok");
    inst.addDoc("a.txt", "AAAA");
    ASSERT_TRUE(inst.start()) << inst.stderrText();
    EXPECT_NE(kxtest::tcpExchange(inst.port(), "GET /a.txt HTTP/1.0\r\n\r\n").find("AAAA"), std::string::npos);
    // The pid file must name the very process the test started, so the server may not hand over to
    // another one. It is read while the server still runs.
    EXPECT_EQ(kxtest::readFile(inst.logsDir() + "/pid"), std::to_string(inst.process()->pid()) + "\n");
    EXPECT_EQ(inst.stop(), 0);
    EXPECT_EQ(inst.stdoutText(), "");
    EXPECT_EQ(inst.stderrText(), "");
}

// The launcher's main parses no options itself, so this text shows that the arguments reach
// WebServer::Init unchanged.
TEST(Tesvadd, HelpComesFromTheCore) {
    auto r = runTesvadd({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: tesvadd -d <instance>/config"), std::string::npos) << r.out;
}

TEST(Tesvadd, ExportsItsRestartRegistrationWhichTheCoreBinds) {
    auto nm = kxtest::run({"/usr/bin/nm", "-D", "--defined-only", kxtest::TesvaddInstance::tesvaddPath()});
    ASSERT_EQ(nm.status, 0) << nm.err;
    // In nm output, T marks a global symbol defined in the code section; the line break keeps
    // longer names from matching.
    EXPECT_NE(nm.out.find(" T INTbrontal_atrestart\n"), std::string::npos) << nm.out;
    // The core's own default is exported too; the dynamic linker binds the
    // core's reference to the launcher's definition.
    auto core = kxtest::run({"/usr/bin/nm", "-D", "--defined-only", kxtest::buildDir() + "/lib/libwebcore.so"});
    EXPECT_NE(core.out.find(" T INTbrontal_atrestart\n"), std::string::npos);
    // LD_DEBUG makes the dynamic linker report each binding on standard error. LD_BIND_NOW
    // resolves functions at start-up; with lazy binding, a function not called during --help would
    // leave no trace.
    auto r = runTesvadd({"--help"}, {{"LD_DEBUG", "bindings"}, {"LD_BIND_NOW", "1"}});
    EXPECT_EQ(r.status, 0);
    // The file named first holds the reference and the second supplies the definition, so the
    // reverse order would not prove the override.
    std::string wanted = "binding file " + kxtest::buildDir() + "/lib/libwebcore.so [0] to " +
                         kxtest::TesvaddInstance::tesvaddPath() + " [0]: normal symbol `INTbrontal_atrestart'";
    EXPECT_NE(r.err.find(wanted), std::string::npos) << r.err.substr(0, 2000);
}

TEST(Tesvadd, LinksCorePortkitAndNspr) {
    auto r = kxtest::run({"/usr/bin/readelf", "-d", kxtest::TesvaddInstance::tesvaddPath()});
    ASSERT_EQ(r.status, 0);
    for (const char* lib : {"[libwebcore.so]", "[libportkit.so]", "[libnspr4.so]"})
        EXPECT_NE(r.out.find(lib), std::string::npos) << lib << "\n" << r.out;
}
