// The security-probe calls on real files: ADM_Init outside a CGI,
// getServerConfigPath, make_conflist, the Security test and NSS start-up.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "adm.h"
#include "kxtest.h"

namespace {

// Checks how an instance's config directory is found and how its Security line and NSS database
// are read. writeInit puts an init.conf below the temporary directory, an environment variable
// points the library there, make_conflist loads it, and ADM_pc_check_security_http answers from
// what was loaded. The list is state within the process, so make_conflist has to run again after
// each change of directory. The NSS tests set up their environment in the parent and judge a child
// process by its exit code and error output.
class ProbeTest : public ::testing::Test {
protected:
    // Variables belong to the whole process and nothing restores them after a test, so a root left
    // over from an earlier one would send the lookup to the wrong directory.
    void SetUp() override {
        for (const char* v : {"ORLEN_ROOT", "ADMSERV_ROOT", "CONFIG_DIR", "SERVER_NAMES", "REQUEST_METHOD"})
            unsetenv(v);
    }
    void writeInit(const std::string& instance, const std::string& text) {
        kxtest::makeDirs(dir_ / (instance + "/config"));
        kxtest::writeFile(dir_ / (instance + "/config/init.conf"), text);
    }
    kxtest::TempDir dir_{"admprobe"};
};

TEST_F(ProbeTest, InitNeedsNothingAndPrintsNothing) {
    testing::internal::CaptureStdout();
    ADM_Init();
    // The second call shows that initialising twice is harmless. Any output would come before a
    // CGI's own headers, so none is allowed.
    ADM_Init();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(get_adm_config(), get_adm_config());
}

TEST_F(ProbeTest, ConfigPathFromAdmservRoot) {
    writeInit("https-t1", "Security on\n");
    // The root is what remains once "/admin-server/config" is taken off the end. That directory is
    // never created here, so the result rests on the text of the variable and on https-t1/config
    // alone.
    setenv("ADMSERV_ROOT", (dir_.path() + "/admin-server/config").c_str(), 1);
    char buf[1024];
    ASSERT_EQ(getServerConfigPath("https-t1", 0, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), dir_.path() + "/https-t1/config");
    EXPECT_EQ(getServerConfigPath("https-t1", 7, buf, sizeof buf), 0) << "flag makes no difference";
}

TEST_F(ProbeTest, ConfigPathFailures) {
    writeInit("https-t1", "Security on\n");
    setenv("ORLEN_ROOT", dir_.path().c_str(), 1);
    char buf[1024];
    // A success first, so that the failures below can be blamed on the name or the size and not on
    // the setup.
    ASSERT_EQ(getServerConfigPath("https-t1", 0, buf, sizeof buf), 0) << "ORLEN_ROOT serves without ADMSERV_ROOT";
    // The last row is one byte short: "/https-t1/config" has 16 characters, so root length plus 16
    // holds the path but not its NUL. Adding 17 is enough, as the exact size below shows.
    struct Case {
        const char* name;
        int size;
    } cases[] = {{nullptr, 1024}, {"", 1024}, {".", 1024}, {"..", 1024}, {"a/b", 1024},
                 {"https-none", 1024}, {"https-t1", static_cast<int>(dir_.path().size() + 16)}};
    for (const auto& c : cases) {
        // Old content makes it visible that a failure empties the buffer, so a caller who ignores
        // the result does not go on with a stale path.
        std::strcpy(buf, "junk");
        EXPECT_NE(getServerConfigPath(c.name, 0, buf, c.size), 0) << (c.name ? c.name : "NULL");
        EXPECT_STREQ(buf, "") << (c.name ? c.name : "NULL");
    }
    // Exactly fits: path plus its NUL.
    int exact = static_cast<int>(dir_.path().size() + std::string("/https-t1/config").size() + 1);
    EXPECT_EQ(getServerConfigPath("https-t1", 0, buf, exact), 0);
    // ADMSERV_ROOT that does not end in /admin-server/config is not used.
    setenv("ADMSERV_ROOT", "/nonexistent/elsewhere", 1);
    EXPECT_EQ(getServerConfigPath("https-t1", 0, buf, sizeof buf), 0);
    // ADMSERV_ROOT is still set but unusable, so removing ORLEN_ROOT leaves nothing to derive a
    // root from.
    unsetenv("ORLEN_ROOT");
    EXPECT_NE(getServerConfigPath("https-t1", 0, buf, sizeof buf), 0) << "no root known";
}

TEST_F(ProbeTest, SecurityLine) {
    // Security must be the first word of its line, and its value is compared without regard to
    // case, extra blanks or a CR. A '#' in front or "Security=on" inside another directive does
    // not count.
    struct Case {
        const char* text;
        int on;
    } cases[] = {
        {"ServerID https-t1\nSecurity on\n", 1},
        {"Security ON\n", 1},
        {"Security  On  \r\n", 1},
        {"Security off\n", 0},
        {"ServerID https-t1\n", 0},
        {"#Security on\n", 0},
        {"Init fn=x Security=on\n", 0},
        {"Security on", 1},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Each case gets its own instance, so none can read the file of the one before.
        std::string inst = "https-c" + std::to_string(i++);
        writeInit(inst, c.text);
        setenv("CONFIG_DIR", (dir_.path() + "/" + inst + "/config/").c_str(), 1);
        ASSERT_EQ(make_conflist(), 1) << c.text;
        ADM_pc_quietly(1);
        // Starting from 5 proves that the call itself writes the zeros, whether security is on or
        // off.
        int a = 5, b = 5;
        EXPECT_EQ(ADM_pc_check_security_http(0, &a, &b), c.on) << c.text;
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
    }
    // The list of the last case, "Security on", is still loaded, hence the 1.
    EXPECT_EQ(ADM_pc_check_security_http(0, nullptr, nullptr), 1) << "NULL out-values accepted";
}

TEST_F(ProbeTest, ConflistMissingFileOrDirectory) {
    setenv("CONFIG_DIR", (dir_.path() + "/nothing/").c_str(), 1);
    EXPECT_EQ(make_conflist(), 0);
    // A list loaded by an earlier test in this process may have said on, so the failed load has to
    // drop it.
    EXPECT_EQ(ADM_pc_check_security_http(0, nullptr, nullptr), 0) << "no list, no security";
    unsetenv("CONFIG_DIR");
    writeInit("https-t2", "Security on\n");
    setenv("ORLEN_ROOT", dir_.path().c_str(), 1);
    setenv("SERVER_NAMES", "https-t2", 1);
    EXPECT_EQ(make_conflist(), 1) << "falls back to the current instance";
    EXPECT_EQ(ADM_pc_check_security_http(0, nullptr, nullptr), 1);
    // The name would lead out of the root, so it is refused and nothing is loaded.
    setenv("SERVER_NAMES", "../x", 1);
    EXPECT_EQ(make_conflist(), 0);
}

// NSS start-up runs once per process, so these run in child processes.
TEST_F(ProbeTest, NssInitOnRealDatabase) {
    std::string conf = dir_ / "https-t1/config";
    kxtest::makeDirs(conf);
    // certutil creates an empty database in the directory; the "sql:" prefix selects the SQLite
    // format.
    auto made = kxtest::run({"/usr/bin/certutil", "-N", "-d", "sql:" + conf, "--empty-password"});
    ASSERT_EQ(made.status, 0) << made.err;
    setenv("CONFIG_DIR", (conf + "/").c_str(), 1);
    // The first byte of err is set beforehand, so an empty text at the end shows that success
    // clears it. The child prints its result to standard error, where the pattern is matched, and
    // exits 0 only if both conditions hold.
    EXPECT_EXIT(
        {
            char err[1024];
            err[0] = 'x';
            int rc = NSSInitAdmin(err, nullptr, nullptr);
            std::fprintf(stderr, "rc=%d err=[%s]\n", rc, err);
            std::exit(rc == 0 && err[0] == '\0' ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "rc=0 err=\\[\\]");
}

TEST_F(ProbeTest, NssInitFailureNamesError) {
    setenv("CONFIG_DIR", (dir_.path() + "/missing/").c_str(), 1);
    // The text must be non-empty, end within its 1024 bytes and contain an NSS error name
    // beginning with SEC_ERROR, so that the cause can be read from the message.
    EXPECT_EXIT(
        {
            char err[1024];
            int rc = NSSInitAdmin(err, nullptr, nullptr);
            std::fprintf(stderr, "rc=%d len=%zu err=[%s]\n", rc, std::strlen(err), err);
            std::exit(rc == -1 && err[0] != '\0' && std::strlen(err) < 1024 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "rc=-1 .*SEC_ERROR");
}

}  // namespace
