// The process-wide locks outlive the process's exit: a program whose threads still
// use them while main returns ends with status 0, every time.
#include <string>

#include <gtest/gtest.h>

#include "kxtest.h"

TEST(LoadTimeLocks, ExitWhileThreadsUseThem) {
    const std::string probe = kxtest::buildDir() + "/bin/portkit_exit_probe";
    for (int run = 0; run < 30; ++run) {
        kxtest::RunResult r = kxtest::run({probe}, "", {}, std::chrono::seconds(60));
        ASSERT_EQ(0, r.status) << "run " << run << " (139: SIGSEGV)\n" << r.err;
    }
}
