// File-system and user operations against real files, mounts, accounts and processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "provision_test_util.h"

using ptest::modeOf;
using ptest::statOf;
using ptest::take;

namespace {

// The scope uses the root's path, so root_ must stay declared before it. The temporary directory
// is set to 0755 so that children running as another user can reach the files in it. Error texts
// in these tests have the form KEY|argument|argument, and "<null>" means that no error was
// returned.
class FileOps : public ::testing::Test {
protected:
    FileOps() { ::chmod(tmp_.path().c_str(), 0755); }
    ptest::ServerRoot root_;
    ptest::HttpconfScope scope_{root_.path()};
    kxtest::TempDir tmp_{"fileops"};
};

// GTEST_SKIP returns from the function it stands in, so the macro belongs directly in a test body
// and before any work that needs root. In a helper it would leave just the helper.
#define REQUIRE_ROOT() \
    if (!ptest::isRoot()) GTEST_SKIP() << "needs root"

// The text is copied into a string at once because a later strerror call may overwrite the buffer.
std::string sysText(int err) { return std::strerror(err); }

}  // namespace

// --- httpconf_mkdir_p ---------------------------------------------------------------

class MkdirP : public FileOps, public ::testing::WithParamInterface<mode_t> {};

// The parameter is the process umask. New directories must get exactly the requested mode under
// either value, and the list must name what was created, parent before child. Directories that
// already existed keep their mode and owner.
TEST_P(MkdirP, CreatesExactModesAndReportsWhatItMade) {
    ptest::UmaskScope mask(GetParam());
    std::string a = tmp_ / "a";
    // Under umask 077 this mkdir yields 0700, not 0751, which is why a chmod follows it.
    ASSERT_EQ(::mkdir(a.c_str(), 0751), 0);
    ::chmod(a.c_str(), 0751);
    if (ptest::isRoot()) {
        // A foreign owner makes it visible if the library were to take over a directory it did not
        // create.
        ASSERT_EQ(::chown(a.c_str(), ptest::uidOf("daemon"), ptest::gidOf("daemon")), 0);
    }
    for (mode_t mode : {0755, 0700}) {
        // The mode is printed in decimal, so 0755 gives "m493" and 0700 gives "m448". The two
        // rounds thus work in separate trees.
        std::string base = a + "/m" + std::to_string(mode);
        std::vector<std::string> made;
        // The trailing slash must not add a fourth, empty entry to the list.
        EXPECT_EQ(take(httpconf_mkdir_p((base + "/b/c/").c_str(), mode, &made)), "<null>");
        EXPECT_EQ(made, (std::vector<std::string>{base, base + "/b", base + "/b/c"}));
        for (const std::string& d : made) EXPECT_EQ(modeOf(d), mode) << d;
        // Existing prefixes only: nothing made, nothing reported.
        made.clear();
        EXPECT_EQ(take(httpconf_mkdir_p((base + "/b").c_str(), 0777, &made)), "<null>");
        EXPECT_TRUE(made.empty());
        EXPECT_EQ(modeOf(base + "/b"), mode);
    }
    EXPECT_EQ(modeOf(a), 0751u);
    if (ptest::isRoot()) {
        EXPECT_EQ(statOf(a).st_uid, ptest::uidOf("daemon"));
    }
}

// With 077 a plain mkdir would lose the group and other bits; with 000 it would lose none.
INSTANTIATE_TEST_SUITE_P(Umasks, MkdirP, ::testing::Values(077, 000));

TEST_F(FileOps, MkdirPFailuresNameThePrefix) {
    kxtest::writeFile(tmp_ / "file", "x");
    std::vector<std::string> made;
    // "file" exists, so the walk first fails at "file/x". The error names that prefix and not the
    // full path that was asked for.
    EXPECT_EQ(take(httpconf_mkdir_p((tmp_ / "file/x/y").c_str(), 0755, &made)),
              "ERR_MKDIR_FAILURE|" + (tmp_ / "file/x") + "|" + sysText(ENOTDIR));
    EXPECT_TRUE(made.empty());
    // One component of 1100 characters is too long for the kernel as well. Here the error carries
    // the whole path, not a prefix.
    std::string longPath = tmp_.path() + "/" + std::string(1100, 'd');
    EXPECT_EQ(take(httpconf_mkdir_p(longPath.c_str(), 0755)),
              "ERR_MKDIR_FAILURE|" + longPath + "|File name too long");
    EXPECT_FALSE(kxtest::fileExists(tmp_ / std::string(200, 'd')));
}

// Root passes permission checks but not a read-only mount, so this gives a failure that root sees
// too. The walk stops at "x" and does not go on to "y".
TEST_F(FileOps, MkdirPOnReadOnlyMount) {
    REQUIRE_ROOT();
    ptest::TmpfsMount ro(tmp_ / "ro", 64, true);
    ASSERT_TRUE(ro.ok());
    EXPECT_EQ(take(httpconf_mkdir_p((ro.path() + "/x/y").c_str(), 0755)),
              "ERR_MKDIR_FAILURE|" + ro.path() + "/x|" + sysText(EROFS));
}

// Unlike httpconf_mkdir_p, this call returns 0 or -1, does not create parents, and sets the mode
// on a directory that is already there.
TEST_F(FileOps, MkdirOneLevel) {
    std::string d = tmp_ / "one";
    EXPECT_EQ(httpconf_mkdir(d.c_str(), 0710), 0);
    EXPECT_EQ(modeOf(d), 0710u);
    EXPECT_EQ(httpconf_mkdir(d.c_str(), 0700), 0);  // an existing directory gets the mode
    EXPECT_EQ(modeOf(d), 0700u);
    EXPECT_EQ(httpconf_mkdir((tmp_ / "no/such").c_str(), 0700), -1);
    EXPECT_EQ(httpconf_exists(d.c_str()), 1);
    EXPECT_EQ(httpconf_exists((tmp_ / "none").c_str()), 0);
}

// --- copies ----------------------------------------------------------------------------

TEST_F(FileOps, CopiesByteForByte) {
    // The sizes cover an empty file, a single byte, both sides of the 4096 boundary and one
    // mebibyte, so that empty, short and repeated reads are exercised.
    for (size_t size : {0ul, 1ul, 4095ul, 4096ul, 4097ul, 1ul << 20}) {
        std::string data(size, '\0');
        // Since 131 is odd, 256 steps in a row give 256 different byte values. Zero bytes and line
        // feeds therefore occur in the larger files and must come through unchanged.
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + size) & 0xFF);
        std::string src = tmp_ / ("src" + std::to_string(size));
        kxtest::writeFile(src, data);
        std::string a = src + ".a", b = src + ".b";
        // The two copy functions differ in how they report: httpconf_copy returns an error text or
        // null, copy_file returns 0 or -1.
        EXPECT_EQ(take(httpconf_copy(src.c_str(), a.c_str(), 0644)), "<null>");
        EXPECT_EQ(copy_file(src.c_str(), b.c_str(), 0644), 0);
        EXPECT_EQ(kxtest::readFile(a), data) << size;
        EXPECT_EQ(kxtest::readFile(b), data) << size;
    }
}

// The mode argument applies to a target that the copy creates. A target that exists is emptied and
// refilled but keeps its own mode.
TEST_F(FileOps, CopyModes) {
    ptest::UmaskScope mask(0);
    std::string src = tmp_ / "src";
    kxtest::writeFile(src, "new content");
    for (mode_t mode : {0600, 0640, 0644}) {
        std::string dst = tmp_ / ("new" + std::to_string(mode));
        ::umask(0);
        EXPECT_EQ(take(httpconf_copy(src.c_str(), dst.c_str(), mode)), "<null>");
        EXPECT_EQ(modeOf(dst), mode);
    }
    // The copies leave the process umask at 022.
    EXPECT_EQ(::umask(0), 022u);
    std::string existing = tmp_ / "existing";
    // The old content of 5000 bytes is longer than the 11 new ones, so a missing truncation would
    // leave a tail of "o" characters.
    kxtest::writeFile(existing, std::string(5000, 'o'), 0600);
    EXPECT_EQ(take(httpconf_copy(src.c_str(), existing.c_str(), 0644)), "<null>");
    EXPECT_EQ(kxtest::readFile(existing), "new content");
    EXPECT_EQ(modeOf(existing), 0600u);
}

TEST_F(FileOps, CopyRefusesIrregularSources) {
    // Opening a FIFO for reading normally blocks until a writer appears, so a copy that opened it
    // that way would hang here.
    std::string fifo = tmp_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (std::string src : {fifo, std::string("/dev/null"), tmp_.path()}) {
        std::string dst = tmp_ / "never";
        EXPECT_EQ(take(httpconf_copy(src.c_str(), dst.c_str(), 0644)), "ERR_IRREGULAR_FILE|" + src);
        // copy_file returns 0 for these sources although it creates nothing, so a 0 from it does
        // not prove that the target exists.
        EXPECT_EQ(copy_file(src.c_str(), dst.c_str(), 0644), 0);
        EXPECT_FALSE(kxtest::fileExists(dst)) << src;
    }
}

// A symbolic link as the target is refused with ELOOP, and the file behind it keeps its content.
// The error key tells which side failed: OPEN_WRITE for the target, OPEN_READ for the source.
TEST_F(FileOps, CopyOpenFailures) {
    std::string src = tmp_ / "src";
    kxtest::writeFile(src, "payload");
    std::string victim = tmp_ / "victim";
    kxtest::writeFile(victim, "keep me", 0600);
    std::string link = tmp_ / "link";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_EQ(take(httpconf_copy(src.c_str(), link.c_str(), 0644)),
              "ERR_FILE_OPEN_WRITE|" + link + "|" + sysText(ELOOP));
    EXPECT_EQ(copy_file(src.c_str(), link.c_str(), 0644), -1);
    EXPECT_EQ(kxtest::readFile(victim), "keep me");
    std::string missing = tmp_ / "missing";
    EXPECT_EQ(take(httpconf_copy(missing.c_str(), (tmp_ / "t").c_str(), 0644)),
              "ERR_FILE_OPEN_READ|" + missing + "|" + sysText(ENOENT));
    EXPECT_EQ(copy_file(missing.c_str(), (tmp_ / "t").c_str(), 0644), -1);
    std::string longTarget = tmp_.path() + "/" + std::string(1100, 't');
    EXPECT_EQ(take(httpconf_copy(src.c_str(), longTarget.c_str(), 0644)),
              "ERR_FILE_OPEN_WRITE|" + longTarget + "|File name too long");
}

// The target opens normally and the failure comes while data is written. That is why the key is
// ERR_FILE_COPY and the message names both paths, target first.
TEST_F(FileOps, CopyOntoAFullDisk) {
    REQUIRE_ROOT();
    ptest::TmpfsMount small(tmp_ / "small", 16);
    ASSERT_TRUE(small.ok());
    std::string src = tmp_ / "big";
    kxtest::writeFile(src, std::string(64 * 1024, 'z'));
    std::string dst = small.path() + "/copy";
    EXPECT_EQ(take(httpconf_copy(src.c_str(), dst.c_str(), 0644)),
              "ERR_FILE_COPY|" + dst + "|" + src + "|No space left on device");
    // Clearing errno keeps a value left by the previous copy from passing the check below. The
    // caller must find ENOSPC there after copy_file has returned.
    errno = 0;
    EXPECT_EQ(copy_file(src.c_str(), (small.path() + "/copy2").c_str(), 0644), -1);
    EXPECT_EQ(errno, ENOSPC);
}

// Paths the kernel would accept but that are over the library's limit are refused whole,
// with "File name too long", and nothing is made at a shorter, cut path.
TEST_F(FileOps, PathsOverTheLimitAreRefusedNeverCut) {
    std::string deep = ptest::deepDir(tmp_.path());
    std::string deepFile = deep + "/f";
    kxtest::writeFile(deepFile, "deep");
    std::string src = tmp_ / "src";
    kxtest::writeFile(src, "payload");
    const std::string tooLong = sysText(ENAMETOOLONG);
    // The snapshot is taken after the test's own files exist, so whatever differs at the end was
    // made by the refused calls.
    std::vector<std::string> before = ptest::listTree(tmp_.path());

    // The three calls run while the array is being filled, in the order written, and the loop
    // afterwards just compares their texts. The mkdir error names the full path, since the length
    // is refused before any prefix is tried.
    struct Case {
        std::string what, text, expected;
    } cases[] = {
        {"mkdir_p", take(httpconf_mkdir_p((deep + "/n1/n2").c_str(), 0755)),
         "ERR_MKDIR_FAILURE|" + deep + "/n1/n2|" + tooLong},
        {"copy source", take(httpconf_copy(deepFile.c_str(), (tmp_ / "t").c_str(), 0644)),
         "ERR_FILE_OPEN_READ|" + deepFile + "|" + tooLong},
        {"copy target", take(httpconf_copy(src.c_str(), (deep + "/t").c_str(), 0644)),
         "ERR_FILE_OPEN_WRITE|" + deep + "/t|" + tooLong},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
    // The same too long source and target go through copy_file, which has no text to return and
    // reports the reason in errno.
    for (const auto& [from, to] : {std::make_pair(deepFile, tmp_ / "t"), std::make_pair(src, deep + "/t")}) {
        errno = 0;
        EXPECT_EQ(copy_file(from.c_str(), to.c_str(), 0644), -1) << to;
        EXPECT_EQ(errno, ENAMETOOLONG) << to;
    }
    errno = 0;
    EXPECT_EQ(httpconf_mkdir((deep + "/one").c_str(), 0700), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(ptest::listTree(tmp_.path()), before);
}

// --- users ---------------------------------------------------------------------------

TEST_F(FileOps, TryUserAsRoot) {
    REQUIRE_ROOT();
    EXPECT_EQ(tryuser("daemon"), 0);
    EXPECT_EQ(take(httpconf_checkuser("daemon")), "<null>");
    EXPECT_EQ(tryuser("no-such-user-kx"), -1);
    EXPECT_EQ(take(httpconf_checkuser("no-such-user-kx")), "ERR_UNKNOWN_USER|no-such-user-kx");
    EXPECT_EQ(take(httpconf_checkuser("")), "ERR_UNKNOWN_USER|");
    EXPECT_FALSE(kxtest::fileExists("/tmp/trychown." + std::to_string(getpid())));
}

TEST_F(FileOps, TryUserAsNonRootMakesNoProbe) {
    REQUIRE_ROOT();
    // The watch is set before the child starts, so a probe file that was created and removed again
    // would still leave an event. Non-blocking mode lets the read loop end once the queue is
    // empty.
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, "/tmp", IN_CREATE), 0);
    ptest::ChildResult r = ptest::inChild(ptest::kNobody, ptest::kNogroup, [] {
        // The child sends its own process ID first, because the name of a probe file would contain
        // it.
        return std::to_string(getpid()) + " " + std::to_string(tryuser("daemon")) + " " +
               take(httpconf_checkuser("daemon"));
    });
    ASSERT_EQ(r.status, 0);
    std::string pid = r.out.substr(0, r.out.find(' '));
    EXPECT_EQ(r.out.substr(r.out.find(' ') + 1), "0 <null>");
    // The kernel writes inotify_event structures into this buffer, so it needs their alignment for
    // the cast below.
    alignas(struct inotify_event) char buf[8192];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<struct inotify_event*>(p);
            if (ev->len) {
                EXPECT_NE(std::string(ev->name), "trychown." + pid);
            }
            // Events vary in length: the fixed header is followed by len bytes of name. Stepping
            // by the header size alone would land inside a name.
            p += sizeof(struct inotify_event) + ev->len;
        }
    }
    close(in);
}

// Only ID 0 is mapped in the new namespace, so the process looks like root but cannot give a file
// to daemon. tryuser must report that as -2, which becomes ERR_INVALID_USER. The work is done in a
// child because unshare would change the test process for good.
TEST_F(FileOps, TryUserInAUserNamespaceWithTheUserUnmapped) {
    REQUIRE_ROOT();
    ptest::ChildResult r = ptest::inChild(static_cast<uid_t>(-1), 0, [] {
        if (unshare(CLONE_NEWUSER) != 0) return std::string("unshare failed");
        // The text goes out in a single write because the kernel accepts an ID map just once. A
        // short write counts as a failure.
        auto put = [](const char* file, const char* text) {
            int fd = open(file, O_WRONLY);
            bool ok = fd >= 0 && write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
            if (fd >= 0) close(fd);
            return ok;
        };
        // "deny" has to be written before gid_map: a process without privilege in the parent
        // namespace may not set its group map otherwise.
        if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 0 1") ||
            !put("/proc/self/gid_map", "0 0 1")) {
            return std::string("map failed");
        }
        std::string probe = "/tmp/trychown." + std::to_string(getpid());
        std::string out = std::to_string(geteuid()) + " " + std::to_string(tryuser("daemon")) +
                          " " + take(httpconf_checkuser("daemon"));
        // The probe file has to be removed on the failing path too.
        if (kxtest::fileExists(probe)) out += " probe left";
        return out;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 -2 ERR_INVALID_USER");
}

// --- ownership -------------------------------------------------------------------------

class Ownership : public FileOps {
protected:
    // The tree holds two links that lead out of it, one to a file and one to a directory, so that
    // a walk which follows links shows up as a changed owner outside. Everything starts out owned
    // by root. A skip here also skips the test body.
    void SetUp() override {
        if (!ptest::isRoot()) GTEST_SKIP() << "needs root";
        uid_ = ptest::uidOf("daemon");
        gid_ = ptest::gidOf("daemon");
        tree_ = tmp_ / "tree";
        outside_ = tmp_ / "outside";
        kxtest::makeDirs(tree_ + "/sub/deeper");
        kxtest::makeDirs(outside_ + "/dir");
        kxtest::writeFile(tree_ + "/file", "f");
        kxtest::writeFile(tree_ + "/sub/file", "f");
        kxtest::writeFile(tree_ + "/sub/deeper/file", "f");
        kxtest::writeFile(outside_ + "/target", "t");
        kxtest::writeFile(outside_ + "/dir/inner", "i");
        ASSERT_EQ(::symlink((outside_ + "/target").c_str(), (tree_ + "/filelink").c_str()), 0);
        ASSERT_EQ(::symlink((outside_ + "/dir").c_str(), (tree_ + "/sub/dirlink").c_str()), 0);
        // The two names sit on either side of a limit: an entry with 128 characters is still
        // handed over, one with 129 is left alone.
        kxtest::writeFile(tree_ + "/" + std::string(129, 'L'), "long");
        kxtest::writeFile(tree_ + "/" + std::string(128, 'M'), "max");
    }
    // The owner has to be that of the link itself, since the tests expect a link and its target to
    // differ.
    bool ownedBy(const std::string& p, uid_t u) { return statOf(p).st_uid == u; }
    // These entries must change owner in a full walk. The links are among them, though what they
    // point to is not.
    std::vector<std::string> inside() {
        return {tree_, tree_ + "/file", tree_ + "/sub", tree_ + "/sub/file", tree_ + "/sub/deeper",
                tree_ + "/sub/deeper/file", tree_ + "/filelink", tree_ + "/sub/dirlink",
                tree_ + "/" + std::string(128, 'M')};
    }
    // These entries must stay with root: whatever lies behind the links, and the name that is over
    // the limit.
    std::vector<std::string> untouched() {
        return {outside_ + "/target", outside_ + "/dir", outside_ + "/dir/inner",
                tree_ + "/" + std::string(129, 'L')};
    }
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string tree_, outside_;
};

TEST_F(Ownership, RecursiveChownGivesTheTreeButNotLinkTargets) {
    EXPECT_EQ(recursive_chown(tree_.c_str(), uid_, gid_), 0);
    for (const std::string& p : inside()) EXPECT_TRUE(ownedBy(p, uid_)) << p;
    for (const std::string& p : untouched()) EXPECT_TRUE(ownedBy(p, 0)) << p;
}

TEST_F(Ownership, RecursiveChownRefusesRelativeAndEmptyPaths) {
    // From this directory the relative path "tree" does exist, so the -1 below comes from its form
    // and not from a missing directory.
    ASSERT_EQ(::chdir(tmp_.path().c_str()), 0);
    EXPECT_EQ(recursive_chown("tree", uid_, gid_), -1);
    EXPECT_EQ(recursive_chown("", uid_, gid_), -1);
    EXPECT_EQ(recursive_chown(nullptr, uid_, gid_), -1);
    EXPECT_EQ(recursive_chown((tmp_ / "missing").c_str(), uid_, gid_), -1);
    // Leaving the temporary directory keeps the process from standing in a directory that later
    // goes away.
    ASSERT_EQ(::chdir("/"), 0);
    for (const std::string& p : inside()) EXPECT_TRUE(ownedBy(p, 0)) << p;
}

// A caller that is not root, and a user name that is unknown, both give null with nothing changed.
// A null result therefore does not show that the owner was set.
TEST_F(Ownership, ChownDirectoryByCaller) {
    ptest::ChildResult r = ptest::inChild(ptest::kNobody, ptest::kNogroup, [&] {
        return take(chownDirectory("daemon", tree_.c_str()));
    });
    EXPECT_EQ(r.out, "<null>");
    for (const std::string& p : inside()) EXPECT_TRUE(ownedBy(p, 0)) << p;
    EXPECT_EQ(take(chownDirectory("no-such-user-kx", tree_.c_str())), "<null>");
    EXPECT_TRUE(ownedBy(tree_, 0));
    EXPECT_EQ(take(chownDir("daemon", tree_.c_str())), "<null>");
    for (const std::string& p : inside()) EXPECT_TRUE(ownedBy(p, uid_)) << p;
}

TEST_F(Ownership, ChownFileByCaller) {
    std::string f = tree_ + "/file";
    // The user itself: no change is attempted.
    ptest::ChildResult self = ptest::inChild(uid_, gid_, [&] { return take(chownFile(f.c_str(), "daemon")); });
    EXPECT_EQ(self.out, "<null>");
    EXPECT_TRUE(ownedBy(f, 0));
    // A caller that is neither root nor the named user does try the change, and the kernel's
    // refusal is reported.
    ptest::ChildResult other = ptest::inChild(ptest::kNobody, ptest::kNogroup,
                                              [&] { return take(chownFile(f.c_str(), "daemon")); });
    EXPECT_EQ(other.out, "ERR_CHANGE_OWNER|" + f + "|" + sysText(EPERM));
    EXPECT_EQ(take(chownFile(f.c_str(), "no-such-user-kx")), "ERR_GET_USER_NAME|no-such-user-kx");
    // As root: the entry itself changes, a link but not its target.
    EXPECT_EQ(take(chownFile((tree_ + "/filelink").c_str(), "daemon")), "<null>");
    EXPECT_TRUE(ownedBy(tree_ + "/filelink", uid_));
    EXPECT_TRUE(ownedBy(outside_ + "/target", 0));
}

// Missing ACL files are accepted, but a missing logs directory is an error. Callers other than
// root get null and change nothing, and an unknown user is reported by both functions.
TEST_F(Ownership, ChownLogsAndAcl) {
    std::string inst = tmp_ / "inst";
    kxtest::makeDirs(inst + "/logs");
    kxtest::makeDirs(inst + "/config/httpacl");
    EXPECT_EQ(take(chownacl(inst.c_str(), "i1", "daemon")), "<null>");  // neither file exists
    kxtest::writeFile(inst + "/config/generated.i1.acl", "g");
    kxtest::writeFile(inst + "/config/genwork.i1.acl", "w");
    // A work file in the httpacl subdirectory has to keep its owner, since just the two files
    // directly in config are handed over.
    kxtest::writeFile(inst + "/config/httpacl/genwork.i1.acl", "old place");

    ptest::ChildResult r = ptest::inChild(ptest::kNobody, ptest::kNogroup, [&] {
        return take(chownlogs(inst.c_str(), "daemon")) + " " + take(chownacl(inst.c_str(), "i1", "daemon"));
    });
    EXPECT_EQ(r.out, "<null> <null>");
    EXPECT_TRUE(ownedBy(inst + "/logs", 0));
    EXPECT_TRUE(ownedBy(inst + "/config/generated.i1.acl", 0));

    EXPECT_EQ(take(chownlogs(inst.c_str(), "daemon")), "<null>");
    EXPECT_EQ(take(chownacl(inst.c_str(), "i1", "daemon")), "<null>");
    EXPECT_TRUE(ownedBy(inst + "/logs", uid_));
    EXPECT_TRUE(ownedBy(inst + "/config/generated.i1.acl", uid_));
    EXPECT_TRUE(ownedBy(inst + "/config/genwork.i1.acl", uid_));
    EXPECT_TRUE(ownedBy(inst + "/config/httpacl/genwork.i1.acl", 0));

    EXPECT_EQ(take(chownlogs(inst.c_str(), "no-such-user-kx")), "ERR_GET_USER_NAME|no-such-user-kx");
    EXPECT_EQ(take(chownacl(inst.c_str(), "i1", "no-such-user-kx")), "ERR_GET_USER_NAME|no-such-user-kx");
    std::string bare = tmp_ / "bare";
    kxtest::makeDirs(bare);
    EXPECT_EQ(take(chownlogs(bare.c_str(), "daemon")),
              "ERR_CHANGE_OWNER|" + bare + "/logs|" + sysText(ENOENT));
}

// Here the names that the functions build are links themselves. A chown that followed them would
// give away files outside the instance.
TEST_F(Ownership, LogsAndAclLinksChangeThemselvesNotTheirTargets) {
    std::string inst = tmp_ / "linked";
    kxtest::makeDirs(inst + "/config");
    ASSERT_EQ(::symlink((outside_ + "/dir").c_str(), (inst + "/logs").c_str()), 0);
    for (const char* acl : {"/config/generated.i1.acl", "/config/genwork.i1.acl"}) {
        ASSERT_EQ(::symlink((outside_ + "/target").c_str(), (inst + acl).c_str()), 0);
    }
    EXPECT_EQ(take(chownlogs(inst.c_str(), "daemon")), "<null>");
    EXPECT_EQ(take(chownacl(inst.c_str(), "i1", "daemon")), "<null>");
    for (const char* p : {"/logs", "/config/generated.i1.acl", "/config/genwork.i1.acl"}) {
        EXPECT_TRUE(ownedBy(inst + p, uid_)) << p;
    }
    for (const std::string& p : untouched()) EXPECT_TRUE(ownedBy(p, 0)) << p;
}

// --- mode walk --------------------------------------------------------------------------

TEST_F(FileOps, ModeWalkSetsModesAndNeverFollowsLinks) {
    std::string cfg = tmp_ / "config";
    std::string out = tmp_ / "outside";
    kxtest::makeDirs(cfg + "/sub");
    kxtest::makeDirs(out + "/dir");
    ::chmod(cfg.c_str(), 0755);
    kxtest::writeFile(cfg + "/init.conf", "i", 0644);
    kxtest::writeFile(cfg + "/sub/obj.conf", "o", 0000);
    kxtest::writeFile(out + "/file", "f", 0644);
    kxtest::writeFile(out + "/dir/inner", "n", 0644);
    ::chmod((out + "/dir").c_str(), 0755);
    ASSERT_EQ(::symlink((out + "/dir").c_str(), (cfg + "/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink((out + "/file").c_str(), (cfg + "/sub/filelink").c_str()), 0);

    EXPECT_EQ(chmodConfigDir(cfg.c_str()), 0);
    EXPECT_EQ(modeOf(cfg), 0700u);
    EXPECT_EQ(modeOf(cfg + "/sub"), 0700u);
    EXPECT_EQ(modeOf(cfg + "/init.conf"), 0600u);
    EXPECT_EQ(modeOf(cfg + "/sub/obj.conf"), 0600u);
    EXPECT_EQ(modeOf(out + "/dir"), 0755u);
    EXPECT_EQ(modeOf(out + "/dir/inner"), 0644u);
    EXPECT_EQ(modeOf(out + "/file"), 0644u);
}

// The walk must report a directory it cannot read, and leave that directory's mode as it was.
TEST_F(FileOps, ModeWalkStopsOnAnUnreadableDirectory) {
    REQUIRE_ROOT();
    std::string cfg = tmp_ / "config";
    kxtest::makeDirs(cfg + "/locked");
    kxtest::writeFile(cfg + "/locked/f", "f", 0644);
    // Root could read the directory despite mode 0000, so the walk runs as another user. That user
    // owns the tree and may change modes in it, which leaves reading as the step that fails.
    ASSERT_EQ(recursive_chown(cfg.c_str(), ptest::kNobody, ptest::kNogroup), 0);
    ::chmod((cfg + "/locked").c_str(), 0000);
    ptest::ChildResult r = ptest::inChild(ptest::kNobody, ptest::kNogroup,
                                          [&] { return std::to_string(chmodConfigDir(cfg.c_str())); });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out, "0");
    EXPECT_EQ(modeOf(cfg + "/locked"), 0000u);
    ::chmod((cfg + "/locked").c_str(), 0700);
}

// --- runCommand and trybind ----------------------------------------------------------

namespace {

// The variable must be set before the tests run, since a std::string cannot be built from a null
// pointer.
std::string probe() { return std::getenv("PROVISION_ARGV_PROBE"); }

// The array borrows the characters of args, which outlives the call. The null pointer at the end
// marks where the argument list stops.
int runArgs(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return runCommand(argv.data());
}

// A signal handler may portably write to a variable of this type, which is why the counter is not
// a plain int.
volatile sig_atomic_t g_alarms = 0;
void onAlarm(int) { g_alarms = g_alarms + 1; }

}  // namespace

TEST_F(FileOps, RunCommandPassesWordsUnchangedWithoutAShell) {
    std::string out = tmp_ / "args";
    // A shell would split, expand or run most of these words. The last one is empty and must still
    // arrive as an argument of its own.
    std::vector<std::string> words = {"two words", "'single'", "\"double\"", "$HOME", ";", "a;b",
                                      "$(touch " + (tmp_ / "x") + ")", "line\nfeed", ""};
    std::vector<std::string> argv = {probe(), "--out", out};
    argv.insert(argv.end(), words.begin(), words.end());
    EXPECT_EQ(runArgs(argv), 0);
    std::string expected;
    // The expected file has a zero byte after each word. A line feed could not serve as the
    // separator because one of the words contains it.
    for (const std::string& w : words) expected += w + '\0';
    EXPECT_EQ(kxtest::readFile(out), expected);
    // The file would exist if the $(touch ...) word had been run as a command.
    EXPECT_FALSE(kxtest::fileExists(tmp_ / "x"));
}

// An exit code is returned as it is, and death by a signal as 128 plus its number, so SIGKILL
// gives 137. A program that cannot be started gives -1 with the reason in errno, which keeps it
// apart from a program that ran and failed.
TEST_F(FileOps, RunCommandResults) {
    for (int code : {0, 1, 7}) EXPECT_EQ(runArgs({probe(), "--exit", std::to_string(code)}), code);
    EXPECT_EQ(runArgs({probe(), "--kill-self"}), 128 + SIGKILL);
    errno = 0;
    EXPECT_EQ(runArgs({tmp_ / "no-such-program"}), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(runCommand(nullptr), -1);
}

TEST_F(FileOps, RunCommandSurvivesAnInterruptingSignal) {
    struct sigaction sa, old;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onAlarm;
    sa.sa_flags = 0;  // no SA_RESTART: waitpid sees EINTR
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    struct itimerval t;
    std::memset(&t, 0, sizeof t);
    // The alarm comes after 100 ms while the program sleeps for 400 ms, so it falls into the wait.
    // The zeroed interval makes the timer fire once.
    t.it_value.tv_usec = 100 * 1000;
    g_alarms = 0;
    setitimer(ITIMER_REAL, &t, nullptr);
    int rc = runArgs({probe(), "--exit", "5", "--sleep-ms", "400"});
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(rc, 5);
    // Without this count the test could pass even though no signal had arrived.
    EXPECT_EQ(g_alarms, 1);
}

// With SIGCHLD ignored the kernel reaps children by itself and waitpid finds no status, so the
// exit code 3 is lost and -2 reports that. The setting is made in a child so that it does not
// affect later tests.
TEST_F(FileOps, RunCommandWithChildStatusDiscarded) {
    std::string p = probe();
    ptest::ChildResult r = ptest::inChild(static_cast<uid_t>(-1), 0, [&] {
        signal(SIGCHLD, SIG_IGN);
        return std::to_string(runArgs({p, "--exit", "3"}));
    });
    EXPECT_EQ(r.out, "-2");
}

TEST_F(FileOps, TryBindAgainstARealListener) {
    int port = kxtest::freePort();
    // The listener sleeps for 60 seconds, which holds the port until stop() ends it.
    std::string code = "import socket,time\ns=socket.socket()\ns.bind(('127.0.0.1'," +
                       std::to_string(port) + "))\ns.listen(1)\ntime.sleep(60)\n";
    {
        kxtest::Process listener({"/usr/bin/python3", "-c", code});
        // The port must be in use before trybind runs, or the bind could succeed while Python is
        // still starting.
        ASSERT_TRUE(kxtest::waitForPort(port));
        EXPECT_EQ(trybind("127.0.0.1", port), -1);
        listener.stop();
    }
    EXPECT_EQ(trybind("127.0.0.1", port), 0);
    // A null address is accepted, and port 0 lets the system choose a free port, so this cannot
    // clash with another program.
    EXPECT_EQ(trybind(nullptr, 0), 0);
    EXPECT_EQ(trybind("not-an-address", port), -1);
    // An IPv6 address is refused just like text that is no address at all.
    EXPECT_EQ(trybind("::1", port), -1);
}
