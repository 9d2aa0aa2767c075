// The backups store: index round trip, the reader's rules, registration and its refusals,
// version copies, a full disk, and a process killed before the index is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "provision_test_util.h"

using ptest::modeOf;
using ptest::statOf;

namespace {

// Each test gets a fresh store layout, and its usual path is the same: put files in place, load
// the tree from the index, register files in memory, then call instADM_bk_done to write the index.
// The checks look at the tree between those calls and at the bytes on disk afterwards. The
// reference members are short names for parts of layout_ and own nothing.
class Store : public ::testing::Test {
protected:
    // Must stay the first member: the references below bind to its fields, and members are built
    // in declaration order.
    ptest::StoreLayout layout_;
    const std::string& root_ = layout_.root;
    const std::string& config_ = layout_.config;
    const std::string& backup_ = layout_.backup;
    const std::string& index_ = layout_.index;
    const kxtest::TempDir& tmp_ = layout_.tmp;

    // A live file and its backup copy in config/backup, as the creations register them.
    std::string liveFile(const std::string& name, const std::string& content = "data") {
        // Both copies get the same content, but the returned path is the one in the backup
        // directory, since that is what the tests register.
        kxtest::writeFile(config_ + "/" + name, content);
        kxtest::writeFile(backup_ + "/" + name, content);
        return backup_ + "/" + name;
    }
    // With readOnly 0 the loaded tree has state 1, with readOnly 1 it has state 0 and refuses
    // registrations.
    ADM_bkTree* load(int readOnly = 0) { return layout_.load(readOnly); }
    // Replaces the whole index before loading, so a case never sees the records of the case before
    // it.
    ADM_bkTree* loadText(const std::string& text) {
        kxtest::writeFile(index_, text);
        return load();
    }
};

// Head line of an index that instADM_bk_done has written. A new file from instADM_bk_newConfFile
// starts with a 3.0 head instead, which the reader accepts too.
const char kHead[] = "backups.conf:Version 4.0\n";

}  // namespace

// Compares the written index byte for byte, so a change in field order, blank lines or the end
// line shows here first.
TEST_F(Store, RoundTripOfTheIndex) {
    std::string path = liveFile("init.conf");
    // A fixed time makes the fourth field of the file record predictable: 1000000000.
    ptest::setTimes(path, 1000000000);
    ADM_bkTree* tree = load();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->state, 1);
    std::string desc = config_ + "/init.conf\n";
    ASSERT_EQ(instADM_bk_addFile(tree, nullptr, path.c_str(), desc.c_str(), nullptr), 0);
    ASSERT_EQ(instADM_bk_done(tree), 0);
    // The tag's time is the modification time of the version copy, so it is read from init.conf.1
    // instead of being fixed in advance.
    long c = statOf(backup_ + "/init.conf.1").st_mtime;
    // A file record is name:path:version:mtime:description, and the description brings its own
    // newline, which ends the record. A blank line parts the files from the tags. A tag is time,
    // then name/version pairs, then an empty field before its description.
    EXPECT_EQ(kxtest::readFile(index_), std::string(kHead) + "\n" + "init.conf:" + path +
                                            ":1:1000000000:" + desc + "\n" + std::to_string(c) +
                                            ":init.conf/1::\n--EOF--\n");
    // Loaded again, the same records come back.
    tree = load();
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->files.size(), 1u);
    EXPECT_EQ(tree->files[0].fullPath, path);
    EXPECT_EQ(tree->files[0].description, desc);
    ASSERT_EQ(tree->tags.size(), 1u);
    EXPECT_EQ(tree->tags[0].time, c);
    // The tag was registered with a null description; it is stored as a bare newline, not as an
    // empty string.
    EXPECT_EQ(tree->tags[0].description, "\n");
    EXPECT_EQ(instADM_bk_done(tree), 0);
}

TEST_F(Store, ReaderRules) {
    // The first path is relative and must come back under the root, as root_ + "/rel/a.conf"; the
    // absolute one stays as it is. The second record has an empty last field, which the reader
    // reports as having no description.
    const std::string files = "a.conf:rel/a.conf:3:111:/live/a.conf\nb.conf:/abs/b.conf:2:222:\n";
    // The pairs of a tag follow the order of the file records. The second line gives time 20, with
    // version 3 for file 0 and version 2 for file 1.
    const std::string tags = "10:a.conf/1:b.conf/1::first\n20:a.conf/3:b.conf/2::\n";
    const std::string full = std::string(kHead) + "\n" + files + "\n" + tags + "--EOF--\n";
    const std::string longDesc = std::string(5000, 'd') + "\n";
    // The numbers are what the tree must hold after the load. Setting names match in any case and
    // allow blanks around '=', so "DISKQUOTA  =  500" gives 500, while a leading blank or a
    // missing '=' leaves the value at 0. A malformed line is dropped by itself: the load still
    // succeeds and the good records around it are kept.
    struct Case {
        std::string name, text;
        size_t files, tags;
        long quota;
        int maxTags;
    } cases[] = {
        {"empty file", "", 0, 0, 0, 0},
        {"3.0 head", "backups.conf:Version 3.0\n\n", 0, 0, 0, 0},
        {"full", full, 2, 2, 0, 0},
        {"stale bytes after the end", full + "9:zz/1::\n--EOF--\nxx", 2, 2, 0, 0},
        {"no end line", std::string(kHead) + "\n" + files + "\n" + tags, 2, 2, 0, 0},
        {"settings", std::string(kHead) + "DISKQUOTA  =  500\nmaxtags=3\n\n", 0, 0, 500, 3},
        {"ignored settings", std::string(kHead) + "  DiskQuota=7\nMaxTags 4\nother=1\n\n", 0, 0, 0, 0},
        {"long description", std::string(kHead) + "\nl:/l:1:1:" + longDesc, 1, 0, 0, 0},
        {"malformed lines", std::string(kHead) + "\n" + files + "short:x:1\n\n" +
                                "30:a.conf/1:b.conf/1:no-end\n" +   // no "::"
                                "40:b.conf/1:a.conf/1::\n" +        // out of order
                                "50:a.conf/1:zz/1::\n" + tags + "--EOF--\n",
         2, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ADM_bkTree* tree = loadText(c.text);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->files.size(), c.files);
        EXPECT_EQ(tree->tags.size(), c.tags);
        EXPECT_EQ(tree->diskQuota, c.quota);
        EXPECT_EQ(tree->maxTags, c.maxTags);
        // The reader has to return all 5001 characters, although registration refuses a
        // description of 1101. Counting the record alone would not notice a cut description.
        if (c.name == "long description") {
            EXPECT_EQ(tree->files[0].description, longDesc);
        }
        // Four cases come through here: the full index, the stale tail, the lacking end line and
        // the malformed lines. They must give identical records, so skipped lines may not shift
        // the file numbers that tag entries refer to.
        if (c.files == 2 && c.tags == 2) {
            EXPECT_EQ(tree->files[0].fullPath, root_ + "/rel/a.conf");
            EXPECT_EQ(tree->files[0].version, 3);
            EXPECT_EQ(tree->files[0].mtime, 111);
            EXPECT_EQ(tree->files[0].description, "/live/a.conf\n");
            EXPECT_FALSE(tree->files[1].hasDescription);
            EXPECT_EQ(tree->tags[0].time, 10);
            EXPECT_EQ(tree->tags[0].description, "first\n");
            EXPECT_EQ(tree->tags[1].entries[0].version, 3);
            EXPECT_EQ(tree->tags[1].entries[1].version, 2);
            EXPECT_EQ(tree->tags[1].entries[1].file, 1);
        }
        instADM_bk_done(tree);
    }
}

TEST_F(Store, StoreDirectoryAndMissingIndex) {
    // A missing index is a failed load, not an empty store: loading does not create the file.
    EXPECT_EQ(instADM_bk_initTree(root_.c_str(), (backup_ + "/none.conf").c_str(), 0), nullptr);
    ADM_bkTree* tree = load();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->storeDir, backup_);
    instADM_bk_done(tree);
    // The index is never opened through a link.
    std::string link = backup_ + "/linked.conf";
    // The link leads to an index that has just loaded well, so the null result can come from the
    // link alone.
    ASSERT_EQ(::symlink(index_.c_str(), link.c_str()), 0);
    EXPECT_EQ(instADM_bk_initTree(root_.c_str(), link.c_str(), 0), nullptr);
    // An index over the path limit is not loaded, and not created.
    std::string deep = ptest::deepDir(tmp_ / "deep");
    // The index really exists, which rules out a missing file as the reason for the null below.
    kxtest::writeFile(deep + "/backups.conf", "");
    EXPECT_EQ(instADM_bk_initTree(root_.c_str(), (deep + "/backups.conf").c_str(), 0), nullptr);
    EXPECT_EQ(instADM_bk_newConfFile(deep.c_str(), "fresh.conf"), ENAMETOOLONG);
    EXPECT_FALSE(kxtest::fileExists(deep + "/fresh.conf"));
}

TEST_F(Store, NewConfFile) {
    // With an umask of 0, the 0600 checked below must come from the creating call itself.
    ptest::UmaskScope mask(0);
    EXPECT_EQ(instADM_bk_newConfFile(backup_.c_str(), "fresh.conf"), 0);
    EXPECT_EQ(kxtest::readFile(backup_ + "/fresh.conf"), "backups.conf:Version 3.0\n\n");
    EXPECT_EQ(modeOf(backup_ + "/fresh.conf"), 0600u);
    // The result is an errno value, and a missing directory is reported, not created.
    EXPECT_EQ(instADM_bk_newConfFile((tmp_ / "no/such").c_str(), "x.conf"), ENOENT);
}

TEST_F(Store, RegistrationNames) {
    std::string a = liveFile("init.conf");
    kxtest::makeDirs(config_ + "/other");
    kxtest::writeFile(config_ + "/other/init.conf", "second");
    // Same base name as the first file but a different path, which forces the store to find a
    // second name.
    std::string b = config_ + "/other/init.conf";
    ADM_bkTree* tree = load();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(instADM_bk_addFile(tree, nullptr, a.c_str(), nullptr, nullptr), 0);
    // Same path under the same default name: the call succeeds but adds neither a file nor a tag,
    // and the new description does not lead to a second record.
    EXPECT_EQ(instADM_bk_addFile(tree, nullptr, a.c_str(), "changed\n", nullptr), 0);  // already there
    EXPECT_EQ(tree->files.size(), 1u);
    EXPECT_EQ(tree->tags.size(), 1u);
    EXPECT_EQ(instADM_bk_addFile(tree, nullptr, b.c_str(), nullptr, nullptr), 0);
    // An explicit name gives a path that is already registered a second record. The ':' in it
    // becomes '_', because ':' separates the fields of the index.
    EXPECT_EQ(instADM_bk_addFile(tree, "my:name", a.c_str(), "desc: with colon\n", "tag desc"), 0);
    ASSERT_EQ(tree->files.size(), 3u);
    // The clash is solved with a number after the name. The version number then follows that, so
    // version 1 of init.conf.1 is stored as init.conf.1.1.
    EXPECT_EQ(tree->files[1].name, "init.conf.1");
    EXPECT_EQ(kxtest::readFile(backup_ + "/init.conf.1.1"), "second");
    EXPECT_EQ(tree->files[2].name, "my_name");
    // The lookup compares whole stored names and returns the position in files, or -1. It does not
    // convert ':' first, and a prefix such as "init" is no match.
    EXPECT_EQ(instADM_bk_findFile(tree, "init.conf.1"), 1);
    EXPECT_EQ(instADM_bk_findFile(tree, "my:name"), -1);
    EXPECT_EQ(instADM_bk_findFile(tree, "init"), -1);
    // Each registration tags every file registered so far.
    ASSERT_EQ(tree->tags.size(), 3u);
    EXPECT_EQ(tree->tags[2].entries.size(), 3u);
    // The description was passed without a newline; the store adds the one that ends the record.
    EXPECT_EQ(tree->tags[2].description, "tag desc\n");
    EXPECT_EQ(instADM_bk_done(tree), 0);
    tree = load();
    ASSERT_EQ(tree->files.size(), 3u);
    // Colons survive in a description because it is the last field, so the reader takes the rest
    // of the line.
    EXPECT_EQ(tree->files[2].description, "desc: with colon\n");
    EXPECT_EQ(tree->tags.size(), 3u);
    instADM_bk_done(tree);
}

TEST_F(Store, RefusalsRegisterAndWriteNothing) {
    std::string good = liveFile("init.conf");
    // These files exist, so EINVAL can only be about the name: ':' and a newline would break the
    // fields and lines of the index.
    kxtest::writeFile(backup_ + "/a:b", "x");
    kxtest::writeFile(backup_ + "/a\nb", "x");
    const std::string longDesc = std::string(1100, 'x') + "\n";
    // A real file whose path the kernel accepts but which is over the store's limit.
    std::string deepFile = ptest::deepDir(tmp_ / "deep") + "/init.conf";
    kxtest::writeFile(deepFile, "deep");
    // rc is the errno value the call must return for this path, description and tag description. A
    // description may end in a newline but not contain one further in, as "two\nlines\n" does.
    struct Case {
        std::string path;
        const char* desc;
        const char* tagDesc;
        int rc;
    } cases[] = {
        {backup_ + "/missing", nullptr, nullptr, ENOENT},
        {backup_ + "/a:b", nullptr, nullptr, EINVAL},
        {backup_ + "/a\nb", nullptr, nullptr, EINVAL},
        {good, "two\nlines\n", nullptr, EINVAL},
        {good, nullptr, "inner\nline", EINVAL},
        {good, longDesc.c_str(), nullptr, ENAMETOOLONG},
        {backup_ + "/" + std::string(1100, 'p'), nullptr, nullptr, ENAMETOOLONG},
        {deepFile, nullptr, nullptr, ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        // Each case loads its own tree, so one refusal cannot hide what the next one leaves
        // behind.
        ADM_bkTree* tree = load();
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(instADM_bk_addFile(tree, nullptr, c.path.c_str(), c.desc, c.tagDesc), c.rc) << c.path;
        EXPECT_TRUE(tree->files.empty());
        // The state is still that of a fresh load, so instADM_bk_done finds nothing to write and
        // the index stays empty.
        EXPECT_EQ(tree->state, 1);
        EXPECT_EQ(instADM_bk_done(tree), 0);
        EXPECT_EQ(kxtest::readFile(index_), "");
    }
    EXPECT_FALSE(kxtest::fileExists(backup_ + "/init.conf.1"));
    EXPECT_FALSE(kxtest::fileExists(backup_ + "/a_b.1"));
    // Listing the whole directory also catches a leftover under a name the checks above do not
    // think of.
    EXPECT_EQ(ptest::listTree(backup_), (std::vector<std::string>{
                                            backup_ + "/a\nb", backup_ + "/a:b",
                                            backup_ + "/backups.conf", backup_ + "/init.conf"}));
}

TEST_F(Store, UnchangedAndReadOnlyTreesAreNotWritten) {
    std::string path = liveFile("init.conf");
    const std::string text = std::string(kHead) + "\nx:/x:1:1:\n\n--EOF--\n";
    kxtest::writeFile(index_, text);
    // An old time on the index shows a rewrite even when the bytes come out the same.
    ptest::setTimes(index_, 1000000000);
    ADM_bkTree* tree = load();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(instADM_bk_done(tree), 0);
    EXPECT_EQ(statOf(index_).st_mtime, 1000000000);

    tree = load(1);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->state, 0);
    // The refusal comes before any version copy is made, as the last check of this test confirms.
    EXPECT_EQ(instADM_bk_addFile(tree, nullptr, path.c_str(), nullptr, nullptr), 13);
    EXPECT_EQ(instADM_bk_done(tree), 0);
    EXPECT_EQ(kxtest::readFile(index_), text);
    EXPECT_EQ(statOf(index_).st_mtime, 1000000000);
    EXPECT_FALSE(kxtest::fileExists(backup_ + "/init.conf.1"));
}

TEST_F(Store, RewriteInPlaceKeepsAStaleTail) {
    // The 300-character description makes the old index much longer than the new one: "short"
    // saves 295 bytes and the quota line costs 12, so 283 old bytes stay behind.
    const std::string longer = std::string(kHead) + "\nx:/x:1:1:" + std::string(300, 'd') +
                               "\n\n5:x/1::\n--EOF--\n";
    ADM_bkTree* tree = loadText(longer);
    ASSERT_NE(tree, nullptr);
    // The record is changed directly in the tree, with no registration, so no version copy and no
    // new tag come into play.
    tree->files[0].description = "short\n";
    instADM_bk_setQuota(tree, 9);
    ASSERT_EQ(instADM_bk_done(tree), 0);
    const std::string written = std::string(kHead) + "DiskQuota=9\n\nx:/x:1:1:short\n\n5:x/1::\n--EOF--\n";
    std::string text = kxtest::readFile(index_);
    EXPECT_EQ(text.size(), longer.size());  // not truncated
    EXPECT_EQ(text.substr(0, written.size()), written);
    tree = load();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->files.size(), 1u);
    // The old tail still ends with its own "5:x/1::" line. Reading past the first end line would
    // give two tags here.
    EXPECT_EQ(tree->tags.size(), 1u);
    EXPECT_EQ(tree->diskQuota, 9);
    instADM_bk_done(tree);
}

TEST_F(Store, VersionCopies) {
    ptest::UmaskScope mask(0);
    std::string a = liveFile("init.conf", "secret");
    std::string b = liveFile("obj.conf", "objects");
    std::string victim = tmp_ / "victim";
    kxtest::writeFile(victim, "untouched", 0644);
    // The link sits exactly where version 1 of obj.conf will be written. Following it would
    // overwrite the victim.
    ASSERT_EQ(::symlink(victim.c_str(), (backup_ + "/obj.conf.1").c_str()), 0);
    ADM_bkTree* tree = load();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(instADM_bk_addFile(tree, nullptr, a.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(modeOf(backup_ + "/init.conf.1"), 0600u);
    EXPECT_EQ(kxtest::readFile(backup_ + "/init.conf.1"), "secret");
    // ELOOP is what an open that refuses links returns. The source path itself is a plain file, so
    // the error belongs to the copy's destination.
    EXPECT_EQ(instADM_bk_addFile(tree, nullptr, b.c_str(), nullptr, nullptr), ELOOP);
    EXPECT_EQ(kxtest::readFile(victim), "untouched");
    EXPECT_EQ(modeOf(victim), 0644u);
    EXPECT_EQ(tree->files.size(), 2u);  // registered, but no tag for it
    EXPECT_EQ(tree->tags.size(), 1u);
    instADM_bk_done(tree);
}

TEST_F(Store, FullDisk) {
    if (!ptest::isRoot()) GTEST_SKIP() << "needs root";
    ptest::TmpfsMount small(tmp_ / "small", 16);
    ASSERT_TRUE(small.ok());
    std::string index = small.path() + "/backups.conf";
    // The index must exist to be loaded, and while it is empty it takes up no data space on the
    // small file system.
    kxtest::writeFile(index, "");
    std::string big = tmp_ / "big";
    // The source lies outside the small mount, so the space runs out while its version copy is
    // being written there.
    kxtest::writeFile(big, std::string(64 * 1024, 'b'));
    std::string little = tmp_ / "little";
    kxtest::writeFile(little, "l");

    ADM_bkTree* tree = instADM_bk_initTree(root_.c_str(), index.c_str(), 0);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(instADM_bk_addFile(tree, nullptr, big.c_str(), nullptr, nullptr), ENOSPC);
    ::unlink((small.path() + "/big.1").c_str());
    // At 901 characters the description is still accepted, and it makes the index record long, so
    // writing the index will need new space.
    EXPECT_EQ(instADM_bk_addFile(tree, nullptr, little.c_str(), (std::string(900, 'd') + "\n").c_str(), nullptr), 0);
    // Fill what is left, so that the index cannot grow.
    std::string filler = small.path() + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    // Whole blocks first, then single bytes, so that the last partly free block is used up as
    // well.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
    // Registration had already succeeded in memory, so the return value of instADM_bk_done is what
    // tells the caller that the index was not saved.
    EXPECT_EQ(instADM_bk_done(tree), ENOSPC);
}

TEST_F(Store, KilledBeforeDoneLeavesTheIndex) {
    std::string a = liveFile("init.conf");
    std::string b = liveFile("obj.conf");
    // SIGKILL cannot be caught, so the child ends with no cleanup at all, and it has to be a
    // separate process for the test to go on.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ADM_bkTree* tree = load();
        // _exit skips destructors and exit handlers. A normal return would run the fixture's
        // cleanup in the child and could delete the directories the parent still checks.
        if (!tree) _exit(1);
        instADM_bk_addFile(tree, nullptr, a.c_str(), nullptr, nullptr);
        instADM_bk_addFile(tree, nullptr, b.c_str(), nullptr, nullptr);
        raise(SIGKILL);
        _exit(2);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // An exit with 1 or 2 means the child never reached its kill, and the checks below would then
    // prove nothing.
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(kxtest::readFile(index_), "");
    EXPECT_EQ(statOf(index_).st_size, 0);
    // Version copies are written at registration time, the index at the end. A crash in between
    // leaves copies that no record names, but an index that is still readable.
    EXPECT_TRUE(kxtest::fileExists(backup_ + "/obj.conf.1"));
}
