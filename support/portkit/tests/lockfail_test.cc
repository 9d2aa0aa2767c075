// A lock that cannot be created stops the process with a message, in every build type.
#include <string>

#include <gtest/gtest.h>

#include "kxtest.h"

namespace {

struct ProbeCase {
    const char* mode;
    const char* variable;  // which creation fails, and for which caller
    const char* caller;
    int status;
    const char* message;
};

TEST(LockCreationFailure, StopsTheProcess) {
    const std::string bin = kxtest::buildDir() + "/bin/portkit_lockfail_probe";
    const std::string shim = kxtest::buildDir() + "/lib/libportkit_lockfail_shim.so";
    const ProbeCase cases[] = {
        {"none", "KX_FAIL_NEWLOCK_FROM", "libportkit", 128 + 6, "(_crtsec!=0)"},  // load-time locks
        {"crit", "KX_FAIL_NEWLOCK_FROM", "portkit_lockfail_probe", 128 + 6, "(_crtsec!=0)"},
        {"rw", "KX_FAIL_NEWRWLOCK_FROM", "libportkit", 128 + 6, "(lock!=0)"},
        {"crit", "KX_FAIL_NEWLOCK_FROM", "", 0, ""},  // the shim alone changes nothing
        {"rw", "KX_FAIL_NEWRWLOCK_FROM", "", 0, ""},
    };
    for (const ProbeCase& c : cases) {
        std::map<std::string, std::string> env = {
            {"LD_PRELOAD", shim}, {c.variable, c.caller}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
        kxtest::RunResult r = kxtest::run({bin, c.mode}, "", env);
        EXPECT_EQ(c.status, r.status) << c.mode << " " << c.caller << ": " << r.err;
        if (c.status == 0)
            EXPECT_EQ(std::string("survived ") + c.mode + "\n", r.out);
        else
            EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    }
}

}  // namespace
