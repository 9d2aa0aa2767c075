// The CGI driver itself: the clean environment, and a run that outlives its
// timeout is killed with its descendants and reaped.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "cgi_driver.h"
#include "kxtest.h"

namespace {

// Runs small shell scripts through runCgi and checks what the child process was given and what is
// left after it. This helper puts the body under a shell line and makes the file executable, so
// its path can serve as the request's program. The file name is fixed, so a second script in the
// same directory replaces the first.
std::string script(const kxtest::TempDir& dir, const std::string& body) {
    const std::string path = dir / "cgi.sh";
    kxtest::writeFile(path, "#!/bin/sh\n" + body, 0755);
    return path;
}

TEST(CgiDriver, CleanEnvironmentAndRequest) {
    kxtest::TempDir dir("admdriver");
    // Planted in the test's own environment to show that the child does not inherit it, and
    // removed again before the checks.
    setenv("ADMDRIVER_LEAK", "1", 1);
    admtest::CgiRequest r;
    // The first echo prints the blank line that ends an empty CGI header block. The cat comes
    // last, so the request body follows the working directory in the output.
    r.program = script(dir, "echo; env | sort; pwd; cat\n");
    r.workDir = dir.path();
    r.method = "POST";
    r.body = "a=1";
    r.query = "q";
    r.env["SERVER_NAMES"] = "https-inst1";
    admtest::CgiResponse res = admtest::runCgi(r);
    unsetenv("ADMDRIVER_LEAK");
    EXPECT_EQ(res.status, 0);
    for (const char* want : {"\nLANG=C.UTF-8\n", "\nREQUEST_METHOD=POST\n", "\nQUERY_STRING=q\n", "\nCONTENT_LENGTH=3\n",
                             "\nCONTENT_TYPE=application/x-www-form-urlencoded\n", "\nSERVER_NAMES=https-inst1\n"})
        EXPECT_NE(res.out.find(want), std::string::npos) << want << res.out;
    EXPECT_EQ(res.out.find("ADMDRIVER_LEAK"), std::string::npos) << "the test's environment does not leak in";
    EXPECT_NE(res.out.find("\n" + dir.path() + "\na=1"), std::string::npos) << res.out;
}

TEST(CgiDriver, TimeoutKillsTheRunAndItsChildren) {
    kxtest::TempDir dir("admdriver");
    const std::string pidFile = dir / "child.pid";
    admtest::CgiRequest r;
    // The background sleep gives up the script's output, so it does not hold that open. Its pid is
    // written before exec replaces the shell.
    r.program = script(dir, "sleep 60 >/dev/null 2>&1 &\necho $! > " + pidFile + "\nexec sleep 60\n");
    r.timeout = std::chrono::milliseconds(500);
    auto start = std::chrono::steady_clock::now();
    admtest::CgiResponse res = admtest::runCgi(r);
    EXPECT_EQ(res.status, -1);
    // Far below the 60 seconds of the sleeps, so the run cannot have ended by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_TRUE(kxtest::fileExists(pidFile));
    const pid_t child = static_cast<pid_t>(std::stol(kxtest::readFile(pidFile)));
    // kill(pid, 0) also succeeds on a zombie: the orphan is killed and reaped.
    EXPECT_NE(::kill(child, 0), 0) << "pid " << child;
}

}  // namespace
