// init.conf's User: a server started as root binds its listeners (one below 1024 when a
// free one is found), then serves as the service user; its logs and pid file are never
// opened through a link. These cases need root and are skipped without it.
#include <gtest/gtest.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clients.h"
#include "kxinstance.h"
#include "kxtest.h"

namespace {

using kxtest::readFile;

constexpr char kUser[] = "daemon";

// A free port below 1024 on 127.0.0.1, or 0.
int freeLowPort() {
    for (int port = 1023; port >= 900; --port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return port;
    }
    return 0;
}

class ServiceUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        ::chmod(inst_.dir().c_str(), 0755);  // the service user reads the documents
        inst_.addDoc("index.html", "home\n");
        inst_.settings["User"] = kUser;
    }
    kxtest::TesvaddInstance inst_{"svcuser"};
};

TEST_F(ServiceUser, ServesAsTheServiceUserAfterBinding) {
    kxtest::TesvaddListener low;
    low.port = freeLowPort();
    if (low.port) inst_.listeners.push_back(low);
    ASSERT_TRUE(inst_.start()) << inst_.stderrText() << inst_.errorsLog();
    for (size_t i = 0; i < inst_.listeners.size(); ++i)
        EXPECT_EQ("home\n", rt::curl({rt::url(inst_, "/index.html", i)}).out) << inst_.port(i);
    struct passwd* pw = ::getpwnam(kUser);
    ASSERT_NE(nullptr, pw);
    const pid_t pid = inst_.process()->pid();
    const long uid = pw->pw_uid, gid = pw->pw_gid;
    EXPECT_EQ(std::vector<long>({uid, uid, uid, uid}), kxtest::procStatusNumbers(pid, "Uid:"));
    EXPECT_EQ(std::vector<long>({gid, gid, gid, gid}), kxtest::procStatusNumbers(pid, "Gid:"));
    int n = 64;
    std::vector<gid_t> groups(n);
    ASSERT_GE(getgrouplist(kUser, pw->pw_gid, groups.data(), &n), 0);
    std::vector<long> want(groups.begin(), groups.begin() + n), got = kxtest::procStatusNumbers(pid, "Groups:");
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(want, got);
    // The pid file written as root before the switch names the serving process.
    EXPECT_EQ(std::to_string(pid) + "\n", readFile(inst_.logsDir() + "/pid"));
    EXPECT_EQ(0, inst_.stop());
}

TEST_F(ServiceUser, UnknownUserStopsTheStart) {
    inst_.settings["User"] = "no-such-user-kx";
    EXPECT_FALSE(inst_.start(std::chrono::seconds(5)));
    inst_.process()->wait(std::chrono::seconds(10));
    EXPECT_NE(std::string::npos, inst_.stderrText().find("User no-such-user-kx does not exist")) << inst_.stderrText();
}

TEST_F(ServiceUser, LinkInPlaceOfALogOrThePidFileStopsTheStart) {
    for (const char* name : {"errors", "access", "pid"}) {
        SCOPED_TRACE(name);
        kxtest::TesvaddInstance inst("svclink");
        inst.settings["User"] = kUser;
        inst.write();
        kxtest::writeFile(inst.dir() + "/target", "keep\n");
        const std::string link = inst.logsDir() + "/" + name;
        ::unlink(link.c_str());
        ASSERT_EQ(0, ::symlink((inst.dir() + "/target").c_str(), link.c_str()));
        inst.start(std::chrono::seconds(5));  // the pid file comes after the listeners
        const int status = inst.process()->wait(std::chrono::seconds(10));
        EXPECT_TRUE(status != 0 && status != -1) << status;
        EXPECT_NE(std::string::npos, inst.stderrText().find(link + ": it is a symbolic link")) << inst.stderrText();
        EXPECT_EQ("keep\n", readFile(inst.dir() + "/target"));
    }
}

}  // namespace
