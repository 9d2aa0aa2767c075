// The editors' writes as a whole file: the installer's texts survive an edit
// that is undone, a rewrite keeps mode and owner, and concurrent writers in
// separate processes never leave a torn file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "adm.h"
#include "fixture.h"
#include "kxapi.h"
#include "kxtest.h"

namespace {

class Rewrite : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path();
        kxtest::makeDirs(root_ + "/https-one/config");
        setenv("ORLEN_ROOT", root_.c_str(), 1);
        setenv("SERVER_NAMES", "https-one", 1);
        unsetenv("CLASS_NAME");
        init_osarray();
    }
    std::string file(const std::string& name) const { return root_ + "/https-one/config/" + name; }

    kxtest::TempDir dir_{"rewrite"};
    std::string root_;
};

// Adding a directive and deleting it again leaves every byte of each
// installer text, comments, blank lines and the leading empty line included.
TEST_F(Rewrite, AnUndoneEditLeavesTheInstallerTextsByteForByte) {
    const admtest::InstanceTexts t;
    for (const std::string& text : {admtest::instanceObjConf(root_, t), admtest::adminObjConf(root_)}) {
        kxtest::writeFile(file("obj.conf"), text);
        for (const char* cls : {"NameTrans", "Service", "AddLog", "Error"}) {
            pblock* pb = add_pblock(1, "default", cls, "noop-fn", 2, "name", "x");
            ASSERT_NE(pb, nullptr) << cls;
            ASSERT_NE(kxtest::readFile(file("obj.conf")), text);
            ASSERT_EQ(delete_pblock_byptr(1, "default", cls, pb), 0) << cls;
            EXPECT_EQ(kxtest::readFile(file("obj.conf")), text) << cls;
        }
        // An edit that matches nothing writes nothing.
        EXPECT_EQ(delete_pblock(1, "default", "Service", "no-such-fn", nullptr, nullptr), -1);
        EXPECT_EQ(kxtest::readFile(file("obj.conf")), text);
    }
    for (const std::string& text : {admtest::instanceInitConf(root_, "https-one", t), admtest::adminInitConf(root_, t)}) {
        kxtest::writeFile(file("init.conf"), text);
        // The administration text lacks its final line feed: the appended
        // lines keep it so, and their removal gives the original bytes.
        ASSERT_EQ(set_bron_init("noop-fn", nullptr, nullptr, 2, "name", "x"), 0);
        ASSERT_EQ(set_bron_init("noop-fn2", nullptr, nullptr, 2, "name", "y"), 0);
        ASSERT_EQ(set_bron_init("noop-fn2", nullptr, nullptr, 2, "name", "z"), 0);
        EXPECT_EQ(kxtest::readFile(file("init.conf")).back() == '\n', text.back() == '\n');
        ASSERT_EQ(delete_bron_init("noop-fn"), 0);
        ASSERT_EQ(delete_bron_init("noop-fn2"), 0);
        EXPECT_EQ(kxtest::readFile(file("init.conf")), text);
        EXPECT_EQ(delete_bron_init("noop-fn"), -1);
        EXPECT_EQ(kxtest::readFile(file("init.conf")), text);
    }
}

TEST_F(Rewrite, ModeAndOwnerSurviveARewrite) {
    const std::string text = admtest::instanceObjConf(root_, admtest::InstanceTexts());
    kxtest::writeFile(file("obj.conf"), text);
    kxtest::writeFile(file("init.conf"), admtest::instanceInitConf(root_, "https-one", admtest::InstanceTexts()));
    const bool root = geteuid() == 0;
    const uid_t uid = root ? 65534 : geteuid();  // nobody when we may give files away
    const gid_t gid = root ? 65534 : getegid();
    for (const char* name : {"obj.conf", "init.conf"}) {
        ASSERT_EQ(chmod(file(name).c_str(), 0640), 0);
        ASSERT_EQ(chown(file(name).c_str(), uid, gid), 0);
    }
    ASSERT_NE(add_pblock(1, "default", "Service", "kept-fn", 0), nullptr);
    ASSERT_EQ(set_bron_init("kept-fn", nullptr, nullptr, 0), 0);
    for (const char* name : {"obj.conf", "init.conf"}) {
        struct stat st{};
        ASSERT_EQ(stat(file(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
        EXPECT_EQ(st.st_uid, uid) << name;
        EXPECT_EQ(st.st_gid, gid) << name;
    }
}

// 50 processes add their own Service line to the same file at once. Each
// writer reads, edits and renames a whole file, so the result is always one
// writer's whole output: the installer's text with the Service lines of the
// writers it had read before, each once and in its place, never a torn or
// mixed file. (Writers that read the same version lose each other's line.)
TEST_F(Rewrite, ConcurrentWritersLeaveOneWritersWholeFile) {
    const int kWriters = 50;
    const std::string text = admtest::instanceObjConf(root_, admtest::InstanceTexts());
    const std::string place = "Error fn=\"error-j2ee\"";
    ASSERT_NE(text.find(place), std::string::npos);
    for (int round = 0; round < 3; ++round) {
        kxtest::writeFile(file("obj.conf"), text);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kWriters; ++i) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(gate[1]);
                char c;
                (void)!read(gate[0], &c, 1);  // all start when the gate closes
                pblock* pb = add_pblock(1, "default", "Service", ("writer-" + std::to_string(i)).c_str(), 0);
                _exit(pb ? 0 : 2);
            }
            children.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        const std::string result = kxtest::readFile(file("obj.conf"));
        const size_t at = text.find(place);
        ASSERT_EQ(result.compare(0, at, text, 0, at), 0) << result;
        const size_t end = result.find(place, at);
        ASSERT_NE(end, std::string::npos) << result;
        EXPECT_EQ(result.substr(end), text.substr(at)) << result;
        // Between them only writer lines, each whole and once.
        std::set<std::string> seen;
        const std::string added = result.substr(at, end - at);
        size_t pos = 0;
        while (pos < added.size()) {
            size_t nl = added.find('\n', pos);
            ASSERT_NE(nl, std::string::npos) << added;
            const std::string line = added.substr(pos, nl - pos);
            EXPECT_EQ(line.rfind("Service fn=\"writer-", 0), 0u) << line;
            EXPECT_TRUE(seen.insert(line).second) << line;
            pos = nl + 1;
        }
        EXPECT_GE(seen.size(), 1u);
        EXPECT_NE(grab_pblock(1, "default", "Service", "imagemap", nullptr, nullptr), nullptr);
        // No temporary file is left beside it.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(root_ + "/https-one/config"))
            if (entry.path().filename() != "obj.conf") left.push_back(entry.path().filename());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

}  // namespace
