// Backup versions: expiry by space and by tag count, space accounting on two file systems,
// restore of a version or a tag, commit, and the whole-store operations.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backups_impl.h"
#include "provision_test_util.h"

using ptest::modeOf;
using ptest::statOf;

namespace {

// Fixture around one backup store. The references are short names for parts of layout_, which must
// be declared before them.
class Versions : public ::testing::Test {
protected:
    ptest::StoreLayout layout_;
    const std::string& root_ = layout_.root;
    const std::string& store_ = layout_.backup;
    const std::string& index_ = layout_.index;
    const kxtest::TempDir& tmp_ = layout_.tmp;

    ADM_bkTree* load() { return layout_.load(); }
    // An index with one file "a" (live at root/a) and the given tags; copies a.<v> hold "v<v>".
    ADM_bkTree* loadTags(const std::vector<std::pair<long, int>>& tags, int version) {
        // Builds the index text by hand: a header, one line per file with its current version, one
        // line per tag, and the end mark. For tags {{10, 2}} and version 3 the lines are
        // "a:a:3:5:" and "10:a/2::", so a tag may point to an older version than the file line.
        std::string text = "backups.conf:Version 4.0\n\na:a:" + std::to_string(version) + ":5:\n\n";
        for (const auto& [time, v] : tags) text += std::to_string(time) + ":a/" + std::to_string(v) + "::\n";
        text += "--EOF--\n";
        kxtest::writeFile(index_, text);
        // Every version from 1 up gets a copy, whether or not a tag refers to it. The contents
        // differ from each other and from the live file, so a restore can be recognised by what it
        // leaves in root/a.
        for (int v = 1; v <= version; ++v) kxtest::writeFile(copy("a", v), "v" + std::to_string(v));
        kxtest::writeFile(root_ + "/a", "live");
        return load();
    }
    std::string copy(const std::string& name, int v) const { return store_ + "/" + name + "." + std::to_string(v); }
    bool has(const std::string& name, int v) const { return kxtest::fileExists(copy(name, v)); }
};

}  // namespace

// Takes one more backup on top of the given tags and checks which copies survive. The new version
// counts too: five tags become six, and a limit of 2 leaves versions 5 and 6. A limit or quota of
// 0 means none. The newest tag stays even if it alone exceeds the quota.
TEST_F(Versions, Expiry) {
    const std::string eightK(8000, 'k');
    struct Case {
        std::string name;
        std::function<ADM_bkTree*()> build;
        long quota;
        int maxTags;
        std::vector<int> kept, deleted;
        size_t tags;
    } cases[] = {
        {"no quota, no limit: nothing deleted",
         [&] { return loadTags({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, 5); }, 0, 0,
         {1, 2, 3, 4, 5, 6}, {}, 6},
        {"limit 2 on five tags keeps the newest two",
         [&] { return loadTags({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, 5); }, 0, 2,
         {5, 6}, {1, 2, 3, 4}, 2},
        {"quota below one copy keeps only the newest tag",
         [&] {
             // The live file is made equal to the latest copy, and the backup still creates
             // version 4. Every copy has 8000 bytes, so even one alone is over the quota.
             ADM_bkTree* t = loadTags({{1, 1}, {2, 2}, {3, 3}}, 3);
             kxtest::writeFile(root_ + "/a", eightK);
             for (int v = 1; v <= 3; ++v) kxtest::writeFile(copy("a", v), eightK);
             return t;
         },
         4, 0, {4}, {1, 2, 3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ADM_bkTree* tree = c.build();
        ASSERT_NE(tree, nullptr);
        // Both settings have to be made before the backup, because expiry runs as part of
        // instADM_bk_doBackups.
        instADM_bk_setQuota(tree, c.quota);
        instADM_bk_setMaxTags(tree, c.maxTags);
        EXPECT_EQ(instADM_bk_doBackups(tree, "snapshot\n"), 0);
        EXPECT_EQ(tree->tags.size(), c.tags);
        // Tags are ordered oldest first, so back() is the one just made. For this to work, kept
        // must list the new version last.
        EXPECT_EQ(tree->tags.back().entries[0].version, c.kept.back());
        EXPECT_EQ(tree->files[0].version, c.kept.back());
        for (int v : c.kept) EXPECT_TRUE(has("a", v)) << v;
        for (int v : c.deleted) EXPECT_FALSE(has("a", v)) << v;
        ASSERT_EQ(instADM_bk_done(tree), 0);
        // The cases share one store. Copies left behind would let has() succeed for a version that
        // the next case never wrote.
        for (int v = 1; v <= 6; ++v) ::unlink(copy("a", v).c_str());
    }
}

// Tags 10 and 20 both refer to version 2. With a limit of 2, tag 10 goes, but a.2 has to stay
// because tag 20 still needs it.
TEST_F(Versions, ExpiryKeepsASharedVersion) {
    ADM_bkTree* tree = loadTags({{10, 2}, {20, 2}, {30, 3}}, 3);
    ASSERT_NE(tree, nullptr);
    instADM_bk_setMaxTags(tree, 2);
    // Called directly, this only expires and adds no tag, so three tags become two.
    instADM_bk_expire(tree);
    ASSERT_EQ(tree->tags.size(), 2u);
    EXPECT_EQ(tree->tags[0].time, 20);
    EXPECT_TRUE(has("a", 2));
    EXPECT_TRUE(has("a", 3));
    EXPECT_EQ(instADM_bk_done(tree), 0);
    // Written back with the setting and the remaining tags.
    EXPECT_EQ(kxtest::readFile(index_),
              "backups.conf:Version 4.0\nMaxTags=2\n\na:a:3:5:\n\n20:a/2::\n30:a/3::\n--EOF--\n");
}

namespace {

// Works out the expected space on its own: each file is rounded up to whole blocks of its file
// system, the results are added, and the sum is rounded up to KB. With 1024-byte blocks, 1500
// bytes count as 2048.
long expectedKb(const std::vector<std::string>& paths) {
    long long bytes = 0;
    for (const std::string& p : paths) {
        struct stat st = statOf(p);
        bytes += (st.st_size + st.st_blksize - 1) / st.st_blksize * st.st_blksize;
    }
    return static_cast<long>((bytes + 1023) / 1024);
}

}  // namespace

// The same three files are stored on two file systems with different block sizes, so a fixed block
// size in the accounting would fail on one of them.
TEST_F(Versions, SpaceUsedRoundsToTheBlockSize) {
    if (!ptest::isRoot()) GTEST_SKIP() << "needs root";
    ptest::TmpfsMount tmpfs(tmp_ / "tmpfs", 1024);
    ptest::Ext4Mount ext4(tmp_ / "ext4.img", tmp_ / "ext4");
    ASSERT_TRUE(tmpfs.ok());
    ASSERT_TRUE(ext4.ok());
    std::vector<std::pair<std::string, blksize_t>> stores = {{tmp_ / "tmpfs", 4096}, {tmp_ / "ext4", 1024}};
    for (const auto& [dir, blksize] : stores) {
        SCOPED_TRACE(dir);
        std::string index = dir + "/backups.conf";
        kxtest::writeFile(index, "");
        ADM_bkTree* tree = instADM_bk_initTree(root_.c_str(), index.c_str(), 0);
        ASSERT_NE(tree, nullptr);
        std::vector<std::string> copies;
        for (size_t size : {1ul, 1500ul, 5000ul}) {
            std::string f = tmp_ / ("f" + std::to_string(size));
            kxtest::writeFile(f, std::string(size, 's'));
            // No name is given, so the entry is called after the file, and the first copy of f1500
            // is f1500.1 in the directory of the index. The originals lie outside the mounted
            // store.
            ASSERT_EQ(instADM_bk_addFile(tree, nullptr, f.c_str(), nullptr, nullptr), 0);
            copies.push_back(dir + "/f" + std::to_string(size) + ".1");
        }
        // The fixed numbers below hold only if the mounts really have these block sizes.
        EXPECT_EQ(statOf(copies[0]).st_blksize, blksize);
        EXPECT_EQ(bk::spaceUsed(tree), expectedKb(copies));
        // With 4096-byte blocks the sizes 1, 1500 and 5000 take 4 + 4 + 8 = 16 KB; with 1024-byte
        // blocks they take 1 + 2 + 5 = 8 KB. The fixed numbers also guard against a mistake that
        // the formula above might share with the code under test.
        EXPECT_EQ(bk::spaceUsed(tree), blksize == 4096 ? 16 : 8);
        ::unlink(copies[1].c_str());  // a copy stat cannot examine adds nothing
        EXPECT_EQ(bk::spaceUsed(tree), expectedKb({copies[0], copies[2]}));
        instADM_bk_done(tree);
    }
}

namespace {

struct Calls {
    std::vector<std::string> seen;
};

// Writes a callback call as text, for example "ok:1:0:2" for a success with a tree, file index 0
// and version 2. The user data must point to a Calls object, since it is cast without a check.
void record(const char* what, void* ud, ADM_bkTree* tree, int index, int version) {
    auto* calls = static_cast<Calls*>(ud);
    calls->seen.push_back(std::string(what) + ":" + std::to_string(tree != nullptr) + ":" +
                          std::to_string(index) + ":" + std::to_string(version));
}
void onFailure(void* ud, ADM_bkTree* tree, int index, int version) { record("fail", ud, tree, index, version); }
void onSuccess(void* ud, ADM_bkTree* tree, int index, int version) { record("ok", ud, tree, index, version); }

}  // namespace

// The results follow one rule. A time later than the newest tag restores nothing. Otherwise the
// newest tag is left out, and the last remaining tag at or before the time is used, or the oldest
// if there is none. For tags 100, 200 and 300, time 300 thus gives version 2 and time 50 gives
// version 1.
TEST_F(Versions, RestoreToTime) {
    using Tags = std::vector<std::pair<long, int>>;
    const Tags distinct = {{100, 1}, {200, 2}, {300, 3}};
    const Tags shared = {{100, 1}, {100, 2}, {100, 3}, {200, 4}};
    const Tags allSame = {{100, 1}, {100, 2}, {100, 3}};
    struct Case {
        std::string name;
        Tags tags;
        long time;
        std::string live;  // content afterwards; "live" when nothing was restored
    } cases[] = {
        {"no tags", {}, 100, "live"},
        {"later than the newest", distinct, 301, "live"},
        {"exactly the newest leads to an older tag", distinct, 300, "v2"},
        {"exactly a middle tag", distinct, 200, "v2"},
        {"between two tags", distinct, 250, "v2"},
        {"exactly the oldest", distinct, 100, "v1"},
        {"before the second tag", distinct, 150, "v1"},
        {"before every tag", distinct, 50, "v1"},
        {"shared second: last of the equal tags", shared, 100, "v3"},
        {"shared second: between", shared, 150, "v3"},
        {"shared second: the newest's time", shared, 200, "v3"},
        {"shared second: before all", shared, 99, "v1"},
        {"one second for all: not the newest", allSame, 100, "v2"},
        {"one second for all: later", allSame, 101, "live"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file's version is that of its last tag, so a copy exists for each tag. Without tags,
        // one version is still needed to have a file in the index.
        ADM_bkTree* tree = loadTags(c.tags, c.tags.empty() ? 1 : c.tags.back().second);
        ASSERT_NE(tree, nullptr);
        Calls calls;
        // The result is 0 both after a restore and when there was nothing to restore; only the
        // callback and the file content tell them apart.
        EXPECT_EQ(instADM_bk_restoreToTime(tree, c.time, onFailure, onSuccess, &calls), 0);
        EXPECT_EQ(kxtest::readFile(root_ + "/a"), c.live);
        if (c.live != "live") {
            // Dropping the 'v' from the expected content gives the version, so "v2" must have been
            // reported as "ok:1:0:2", once.
            EXPECT_EQ(calls.seen, std::vector<std::string>{"ok:1:0:" + c.live.substr(1)});
        } else {
            EXPECT_TRUE(calls.seen.empty());
        }
        instADM_bk_done(tree);
    }
}

namespace {

// One callback call exactly as received.
struct Received {
    std::string kind;
    void* userData;
    ADM_bkTree* tree;
    int index, version;
    bool operator==(const Received& o) const {
        return kind == o.kind && userData == o.userData && tree == o.tree && index == o.index &&
               version == o.version;
    }
};
// The calls are collected in a global because the test passes the address of its own variable as
// user data and checks that this very pointer arrives. The list has to be cleared before each run.
std::vector<Received> g_received;
void failed(void* ud, ADM_bkTree* tree, int index, int version) {
    g_received.push_back({"fail", ud, tree, index, version});
}
void restored(void* ud, ADM_bkTree* tree, int index, int version) {
    g_received.push_back({"ok", ud, tree, index, version});
}

}  // namespace

// Three files restored to the older tag, the middle one's copy missing: every file is tried
// in order, and each callback gets the caller's data, the tree, the file's index and version.
TEST_F(Versions, RestoreToTimeCallbacksPerFile) {
    // Time 150 selects the tag at 100, which wants a/1, b/2 and c/1. Only a.1 and c.1 are written
    // below, so b fails while files before and after it succeed.
    kxtest::writeFile(index_, "backups.conf:Version 4.0\n\na:a:2:5:\nb:b:3:5:\nc:c:1:5:\n\n"
                              "100:a/1:b/2:c/1::\n200:a/2:b/3:c/1::\n--EOF--\n");
    for (const char* f : {"a", "b", "c"}) kxtest::writeFile(root_ + "/" + f, "live");
    kxtest::writeFile(copy("a", 1), "a1");
    kxtest::writeFile(copy("c", 1), "c1");
    ADM_bkTree* tree = load();
    ASSERT_NE(tree, nullptr);
    int token = 0;
    g_received.clear();
    // One failed file makes the result 1, but it does not stop the loop: c, which comes after b,
    // is still restored, and b keeps its live content.
    EXPECT_EQ(instADM_bk_restoreToTime(tree, 150, failed, restored, &token), 1);
    EXPECT_EQ(g_received, (std::vector<Received>{{"ok", &token, tree, 0, 1},
                                                 {"fail", &token, tree, 1, 2},
                                                 {"ok", &token, tree, 2, 1}}));
    EXPECT_EQ(kxtest::readFile(root_ + "/a"), "a1");
    EXPECT_EQ(kxtest::readFile(root_ + "/b"), "live");
    EXPECT_EQ(kxtest::readFile(root_ + "/c"), "c1");
    // Without on_failure the same failure leaves the result 0; successes are still reported.
    g_received.clear();
    EXPECT_EQ(instADM_bk_restoreToTime(tree, 150, nullptr, restored, &token), 0);
    EXPECT_EQ(g_received.size(), 2u);
    instADM_bk_done(tree);
}

// Covers a missing copy, an index out of range and a link in place of the live file. In each of
// these cases the content that was there must survive.
TEST_F(Versions, RestoreFailures) {
    ADM_bkTree* tree = loadTags({{100, 1}, {200, 2}, {300, 3}}, 3);
    ASSERT_NE(tree, nullptr);
    ::unlink(copy("a", 2).c_str());
    Calls calls;
    // Time 200 selects version 2, whose copy has just been removed. The result is 1 only when a
    // failure callback is given; the same call without one returns 0.
    EXPECT_EQ(instADM_bk_restoreToTime(tree, 200, onFailure, onSuccess, &calls), 1);
    EXPECT_EQ(calls.seen, std::vector<std::string>{"fail:1:0:2"});
    EXPECT_EQ(instADM_bk_restoreToTime(tree, 200, nullptr, onSuccess, &calls), 0);
    EXPECT_EQ(instADM_bk_restoreToTime(tree, 200, nullptr, nullptr, nullptr), 0);

    // An old, fixed time makes any write to the live file visible, even one that would put the
    // same content back.
    ptest::setTimes(root_ + "/a", 1000000000);
    // The single-file call returns an errno value, so the caller sees the cause without a
    // callback. The live file must not be emptied or touched when the copy is missing.
    EXPECT_EQ(instADM_bk_restoreFile(tree, 0, 2), ENOENT);
    EXPECT_EQ(kxtest::readFile(root_ + "/a"), "live");
    EXPECT_EQ(statOf(root_ + "/a").st_mtime, 1000000000);
    // The tree has a single file, so index 5 is out of range and is refused before any file is
    // changed.
    EXPECT_EQ(instADM_bk_restoreFile(tree, 5, 1), EINVAL);
    EXPECT_EQ(instADM_bk_restoreFile(tree, 0, 3), 0);
    EXPECT_EQ(kxtest::readFile(root_ + "/a"), "v3");
    // A link in place of the live file is not written through.
    std::string victim = tmp_ / "victim";
    kxtest::writeFile(victim, "untouched");
    ::unlink((root_ + "/a").c_str());
    // The link points to an existing, writable file, so opening it in the ordinary way would
    // succeed and overwrite the victim.
    ASSERT_EQ(::symlink(victim.c_str(), (root_ + "/a").c_str()), 0);
    EXPECT_EQ(instADM_bk_restoreFile(tree, 0, 1), ELOOP);
    EXPECT_EQ(kxtest::readFile(victim), "untouched");
    instADM_bk_done(tree);
}

// A commit copies each registered file to the path held in its description. Entries are handled in
// order, and the first failure ends the run with -1.
TEST_F(Versions, Commit) {
    // With an empty umask, the 0644 checked below is the mode the commit itself asked for.
    ptest::UmaskScope mask(0);
    kxtest::makeDirs(root_ + "/config");
    // Registers a file in the store with desc as its destination line, which ends in a line feed.
    // The time is set before the file is added, so that the copy can be checked for carrying it
    // over.
    auto reg = [&](ADM_bkTree* tree, const std::string& name, const char* desc) {
        std::string path = store_ + "/" + name;
        kxtest::writeFile(path, "committed " + name);
        ptest::setTimes(path, 1000000000);
        ASSERT_EQ(instADM_bk_addFile(tree, nullptr, path.c_str(), desc, nullptr), 0);
    };
    ADM_bkTree* tree = load();
    ASSERT_NE(tree, nullptr);
    std::string live = root_ + "/config/init.conf";
    reg(tree, "init.conf", (live + "\n").c_str());
    // An entry without a description has no destination and is passed over. It does not end the
    // run, as keyfile after it is still committed.
    reg(tree, "nodesc.conf", nullptr);
    // A destination without a leading slash is taken relative to the server root.
    reg(tree, "keyfile", "config/keyfile\n");
    // The directory of this destination does not exist, so the commit fails here and after.conf,
    // which is registered next, is not copied.
    reg(tree, "bad.conf", (root_ + "/no/such/dir/bad.conf\n").c_str());
    reg(tree, "after.conf", (root_ + "/config/after.conf\n").c_str());

    EXPECT_EQ(instADM_commitBackups(tree), -1);
    struct stat st = statOf(live);  // before reading, which may move the access time
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(kxtest::readFile(live), "committed init.conf");
    EXPECT_EQ(modeOf(live), 0644u);
    EXPECT_EQ(kxtest::readFile(root_ + "/config/keyfile"), "committed keyfile");
    EXPECT_FALSE(kxtest::fileExists(root_ + "/nodesc.conf"));
    EXPECT_FALSE(kxtest::fileExists(root_ + "/config/after.conf"));
    EXPECT_EQ(instADM_commitBackups(nullptr), -1);
    instADM_bk_done(tree);
}

// A backup run that fails halfway is not undone. The file before the failure keeps its new version
// and copy, the ones after it are not reached, and no tag is made for the run.
TEST_F(Versions, DoBackupsStopsAtAVanishedFile) {
    ADM_bkTree* tree = load();
    ASSERT_NE(tree, nullptr);
    for (const char* name : {"one", "two", "three"}) {
        kxtest::writeFile(store_ + "/" + name + ".src", name);
        // The entry name is given here and differs from the file name, so copies are called one.1
        // and one.2 although the source is one.src.
        ASSERT_EQ(instADM_bk_addFile(tree, name, (store_ + "/" + name + ".src").c_str(), nullptr, nullptr), 0);
    }
    size_t tags = tree->tags.size();
    ::unlink((store_ + "/two.src").c_str());
    EXPECT_EQ(instADM_bk_doBackups(tree, nullptr), ENOENT);
    EXPECT_EQ(tree->tags.size(), tags);
    EXPECT_EQ(tree->files[0].version, 2);
    EXPECT_TRUE(has("one", 2));
    EXPECT_EQ(tree->files[2].version, 1);
    EXPECT_FALSE(has("three", 2));
    // Closes the writable tree before the same index is opened again read-only. Such a tree
    // refuses a backup with an error code, and a null tree gives -1.
    EXPECT_EQ(instADM_bk_done(tree), 0);
    ADM_bkTree* readOnly = instADM_bk_initTree(root_.c_str(), index_.c_str(), 1);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(instADM_bk_doBackups(readOnly, nullptr), 13);
    EXPECT_EQ(instADM_bk_doBackups(nullptr, nullptr), -1);
    instADM_bk_done(readOnly);
}

// On a full disk, new versions that fit but an index that cannot grow: makeBackups reports
// the failed write of the index although doBackups itself succeeded.
TEST_F(Versions, MakeBackupsReportsTheIndexWriteFailure) {
    if (!ptest::isRoot()) GTEST_SKIP() << "needs root";
    ptest::TmpfsMount small(tmp_ / "small", 16);
    ASSERT_TRUE(small.ok());
    kxtest::writeFile(root_ + "/a", "live");
    // An index of just under one page; the new tag line takes it over the page.
    std::string head = "backups.conf:Version 4.0\n\na:a:1:5:\n\n10:a/1::";
    std::string tail = "\n--EOF--\n";
    // Pads the tag's description with 'd' so that the whole index has 4090 bytes. That fits one
    // 4096-byte page with 6 bytes to spare, less than the line of a new tag needs.
    std::string text = head + std::string(4090 - head.size() - tail.size(), 'd') + tail;
    std::string index = small.path() + "/backups.conf";
    kxtest::writeFile(index, text);
    kxtest::writeFile(small.path() + "/a.1", "v1");
    // Leave exactly one free page, for the copy a.2.
    struct statvfs vfs;
    // Measured after the index and a.1 are written, since both take pages of their own.
    ASSERT_EQ(::statvfs(small.path().c_str(), &vfs), 0);
    // The subtraction below is unsigned, so with no free block it would wrap round to a huge
    // filler size.
    ASSERT_GE(vfs.f_bavail, 1u);
    kxtest::writeFile(small.path() + "/filler", std::string((vfs.f_bavail - 1) * vfs.f_bsize, 'f'));

    // The copy a.2 takes the last free page, so the backup itself works. The longer index then
    // needs a second page and cannot be written, and that error becomes the result.
    EXPECT_EQ(instADM_bk_makeBackups(index.c_str(), root_.c_str(), "nightly\n"), ENOSPC);
    EXPECT_EQ(kxtest::readFile(small.path() + "/a.2"), "live");
}

// Runs the whole sequence from the path of an index: open, back up, write back. A missing index
// gives -1 and is not created on the way.
TEST_F(Versions, MakeBackups) {
    std::string missing = store_ + "/missing.conf";
    EXPECT_EQ(instADM_bk_makeBackups(missing.c_str(), root_.c_str(), nullptr), -1);
    EXPECT_FALSE(kxtest::fileExists(missing));
    kxtest::writeFile(root_ + "/a", "x");
    ADM_bkTree* tree = load();
    ASSERT_EQ(instADM_bk_addFile(tree, nullptr, "a", nullptr, nullptr), 0);
    // The registration has to be written to the index first, because instADM_bk_makeBackups opens
    // the file itself and does not see this tree.
    ASSERT_EQ(instADM_bk_done(tree), 0);
    EXPECT_EQ(instADM_bk_makeBackups(index_.c_str(), root_.c_str(), "nightly\n"), 0);
    std::string text = kxtest::readFile(index_);
    EXPECT_NE(text.find("a:a:2:"), std::string::npos) << text;
    // The new tag stands last, directly before the end mark, and refers to version 2, as
    // registering the file had already made version 1.
    EXPECT_NE(text.find(":a/2::nightly\n--EOF--\n"), std::string::npos) << text;
    EXPECT_TRUE(has("a", 2));
}
