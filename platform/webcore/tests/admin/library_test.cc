// In-process tests of the administration library's calls that neither end
// the process nor keep state: lists, texts, directives, files and paths.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "adm.h"
#include "kxtest.h"

namespace {

// Calls the administration library inside the test process and compares its results with expected
// strings, lists and file states. The AdmTexts tests cover text helpers, query variables, printed
// HTML and the message file. The AdmFiles tests work in a temporary directory that their fixture
// passes to the library through ORLEN_ROOT. Copies that must run as another user happen in a
// forked child, so the test process keeps its own identity. toVector turns NULL-terminated lists
// into vectors for comparison; a null list and an empty one look the same there.
std::vector<std::string> toVector(char** list) {
    std::vector<std::string> out;
    for (char** p = list; p && *p; ++p) out.push_back(*p);
    return out;
}

// A hit needs the comment opener first on the line apart from blanks, the closing "-->", and the
// name as a complete word. So "SERVLET_ON x=1" matches, while SERVLET_ONX and a line with text
// before the comment do not.
TEST(AdmTexts, DirectiveIsWholeWord) {
    struct Case {
        const char* line;
        const char* name;
        int hit;
    } cases[] = {
        {"<!-- SERVLET_ON -->\n", "SERVLET_ON", 1},   {"   <!--SERVLET_ON-->\n", "SERVLET_ON", 1},
        {"\t<!--  SERVLET_ON x=1 -->\n", "SERVLET_ON", 1}, {"<!-- SERVLET_OFF -->\n", "SERVLET_ON", 0},
        {"<!-- SERVLET_ONX -->\n", "SERVLET_ON", 0},  {"<!-- SERVLET -->\n", "SERVLET_ON", 0},
        {"x <!-- SERVLET_ON -->\n", "SERVLET_ON", 0}, {"<!-- SERVLET_ON\n", "SERVLET_ON", 0},
        {"<!-- HEADER txt=\"a\" -->", "HEADER", 1},   {"", "X", 0},
    };
    // Only zero or non-zero matters, so both sides are reduced to a truth value before they are
    // compared.
    for (const auto& c : cases) EXPECT_EQ(directive_is(c.line, c.name) != 0, c.hit != 0) << c.line;
}

TEST(AdmTexts, SmallHelpers) {
    // Blanks are dropped and commas become "|". Parentheses appear only when there was a comma:
    // "a, b" gives "(a|b)", but "a b" gives plain "ab".
    struct Shexp {
        const char* in;
        const char* out;
    } shexps[] = {{"a, b", "(a|b)"}, {"a b", "ab"}, {"", ""}, {"x,y,z", "(x|y|z)"}, {" * ", "*"}};
    for (const auto& c : shexps) EXPECT_STREQ(compress_and_replace(c.in), c.out) << c.in;
    EXPECT_EQ(compress_and_replace(nullptr), nullptr);

    for (const char* yes : {"0", "0123456789"}) EXPECT_NE(all_numbers(yes), 0) << yes;
    // A sign, a blank or an empty text is enough to fail: only a non-empty run of digits passes.
    for (const char* no : {"", "-1", "+1", "1 ", "1a", " 1"}) EXPECT_EQ(all_numbers(no), 0) << no;
    EXPECT_EQ(all_numbers(nullptr), 0);

    struct Slash {
        const char* in;
        const char* out;
    } slashes[] = {{"/a/b//", "/a/b"}, {"/", ""}, {"a", "a"}, {"", ""}, {"//x/", "//x"}};
    for (const auto& c : slashes) {
        // The function edits its argument in place, so each case works on a writable copy. The
        // std::string keeps its old length afterwards, which is why c_str() is compared and not
        // the string itself.
        std::string s = c.in;
        rm_trail_slash(s.data());
        EXPECT_STREQ(s.c_str(), c.out) << c.in;
    }
}

TEST(AdmTexts, StringListsGrowWhenFull) {
    char** list = new_strlist(2);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(list[1], nullptr);
    char a[] = "a", b[] = "b";
    list[0] = a;
    list[1] = b;  // full: no NULL slot left
    // The returned pointer replaces the old one, since growing may move the list. Both entries
    // must survive and the two added slots must be NULL.
    list = grow_strlist(list, 4);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], "a");
    EXPECT_STREQ(list[1], "b");
    EXPECT_EQ(list[2], nullptr);
    EXPECT_EQ(list[3], nullptr);
    // A size below the present four slots gives back the same list.
    EXPECT_EQ(grow_strlist(list, 3), list) << "never shrinks";
}

TEST(AdmTexts, QueryTableAndBooleans) {
    // The query covers a repeated name, where the first value wins, an empty value, which reads as
    // NULL, and an escaped pair: %41=%42 is looked up as "A" and gives "B".
    char q[] = "a=1&a=2&b=&c=Yes&d=off&%41=%42";
    get_begin(q);
    EXPECT_STREQ(get_cgi_var("a", nullptr, nullptr), "1");
    EXPECT_EQ(get_cgi_var("b", nullptr, nullptr), nullptr);
    EXPECT_STREQ(get_cgi_var("A", nullptr, nullptr), "B");
    EXPECT_EQ(get_cgi_bool("c"), 1);
    EXPECT_EQ(get_cgi_bool("d"), 0);
    // A name that is not in the query counts as false, just like "off".
    EXPECT_EQ(get_cgi_bool("zz"), 0);
    EXPECT_STREQ(q, "a=1&a=2&b=&c=Yes&d=off&%41=%42") << "the query is left as it was";
    // A second get_begin replaces the earlier table, so "a" can no longer be found.
    get_begin(nullptr);
    EXPECT_EQ(get_cgi_var("a", nullptr, nullptr), nullptr) << "NULL gives an empty table";
}

TEST(AdmTexts, OutputInputAndReferer) {
    // The three calls print to standard output, so their texts are captured together and compared
    // as one string in call order. A null value prints as VALUE="" and a null last argument adds
    // nothing, not even a space.
    testing::internal::CaptureStdout();
    output_input("radio", "servletOn", "1", "checked");
    output_input("hidden", "x", nullptr, nullptr);
    set_referer(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "<INPUT TYPE=\"radio\" NAME=\"servletOn\" VALUE=\"1\" checked>"
              "<INPUT TYPE=\"hidden\" NAME=\"x\" VALUE=\"\">"
              "<SCRIPT LANGUAGE=\"JavaScript\">top.admReferer = location.href;</SCRIPT>\n");
}

// The numbered texts that are print formats carry exactly the conversions
// their callers pass; every other text carries none.
TEST(AdmTexts, MessageFormats) {
    // The library is pointed at the same kit whose message file is read directly below, so both
    // sides of the comparison come from one text.
    setenv("ORLEN_ROOT", (kxtest::buildDir() + "/kit").c_str(), 1);
    std::ifstream in(kxtest::buildDir() + "/kit/lib/messages/admmsg.txt");
    ASSERT_TRUE(in.good());
    // Message number to the count of "%s" its callers fill in; a number that is not listed must
    // have none.
    const std::map<int, int> formats = {{2583, 1}, {2599, 1}, {2594, 2}, {2598, 2}};
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        int n = std::atoi(line.c_str());
        // atoi gives 0 for a line that does not begin with a number, so such lines are passed
        // over.
        if (n <= 0) continue;
        ++seen;
        std::string text = get_msg(n);
        // Only the first "=" separates number and text; later ones belong to the text.
        EXPECT_EQ(text, line.substr(line.find('=') + 1));
        // Two counts are needed because "%s" alone would not reveal other conversions. A text "%s
        // at 50%" has one conversion but two percent signs, so it fails even where one conversion
        // is wanted.
        int conversions = 0, percents = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') continue;
            ++percents;
            if (i + 1 < text.size() && text[i + 1] == 's') ++conversions;
        }
        auto f = formats.find(n);
        int want = f == formats.end() ? 0 : f->second;
        EXPECT_EQ(conversions, want) << n << ": " << text;
        EXPECT_EQ(percents, want) << n << ": no other conversion or stray '%'";
    }
    // get_msg answers "message N" for a number it does not have, as the last check confirms, so a
    // text that differs from this shows that the number is present.
    for (int n : {2001, 2004, 2006, 2007, 2040, 2041, 2042, 2043, 2047, 2050, 2052, 2054, 2055, 2062, 2582, 2583,
                  2584, 2585, 2586, 2588, 2589, 2590, 2591, 2592, 2593, 2594, 2595, 2596, 2597, 2598, 2599, 2600})
        EXPECT_NE(std::string(get_msg(n)), "message " + std::to_string(n)) << n << " is missing";
    // The list above has 32 numbers. The lower bound leaves room for more texts and catches a file
    // in which no line was recognised.
    EXPECT_GE(seen, 32);
    EXPECT_STREQ(get_msg(1), "message 1");
}

class AdmFiles : public ::testing::Test {
protected:
    // The environment is set afresh for each test, because tests in this program change these
    // variables themselves. ADMSERV_ROOT is removed so that a value inherited from the caller
    // cannot influence the paths.
    void SetUp() override {
        setenv("ORLEN_ROOT", dir_.path().c_str(), 1);
        unsetenv("ADMSERV_ROOT");
        setenv("SERVER_NAMES", "https-b", 1);
    }
    kxtest::TempDir dir_{"admfiles"};
};

TEST_F(AdmFiles, CopyIsAtomicWithMode) {
    kxtest::writeFile(dir_ / "from", "new text\n");
    kxtest::writeFile(dir_ / "to", "old\n", 0600);
    // The old inode number is kept to tell a replaced file from one rewritten in place. The modes
    // differ too, 0600 before and 0640 asked for, so the mode check cannot pass by accident.
    struct stat before;
    ASSERT_EQ(::stat((dir_ / "to").c_str(), &before), 0);
    ASSERT_EQ(cp_file((dir_ / "from").c_str(), (dir_ / "to").c_str(), 0640), 0);
    EXPECT_EQ(kxtest::readFile(dir_ / "to"), "new text\n");
    struct stat after;
    ASSERT_EQ(::stat((dir_ / "to").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by rename, never rewritten in place";
    // A missing source must fail before the target is touched, hence the second look at its
    // content.
    EXPECT_EQ(cp_file((dir_ / "nosuch").c_str(), (dir_ / "to").c_str(), 0644), -1);
    EXPECT_EQ(kxtest::readFile(dir_ / "to"), "new text\n");
    EXPECT_EQ(cp_file((dir_ / "from").c_str(), (dir_ / "nodir/to").c_str(), 0644), -1);
    // No temporary file is left behind.
    int entries = 0;
    for (const char* n : {"from", "to"}) entries += kxtest::fileExists(dir_ / n);
    EXPECT_EQ(entries, 2);
    // ls -A also lists names that begin with a dot, so a hidden temporary file left behind would
    // make the count 3.
    EXPECT_EQ(kxtest::run({"/bin/sh", "-c", "ls -A " + dir_.path() + " | wc -l"}).out, "2\n");
}

// The copy as another user in a child process: its result, or -2 when the
// switch failed.
int copyAs(uid_t uid, gid_t gid, const std::string& from, const std::string& to, int mode) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // Groups go first and the user last: after setuid the child would no longer have the right
        // to change its groups. setgroups(0) drops the supplementary groups, which could otherwise
        // still grant access. The child leaves through _exit, so it neither runs the parent's exit
        // handlers nor flushes its buffered output a second time.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        ::_exit(cp_file(from.c_str(), to.c_str(), mode) == 0 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
    // Exit code 0 is a copy, 1 a refusal and 2 a failed switch. A child ended by a signal also
    // gives -2, so it is not mistaken for a refusal.
    return WEXITSTATUS(status) == 0 ? 0 : WEXITSTATUS(status) == 1 ? -1 : -2;
}

// A replace never takes over a file it may not write: a link in the file's
// place, a file the caller cannot write, and one whose owner it cannot keep
// are refused with file and link target untouched; a file it may write keeps
// its owner and group. A directory link on the path is followed.
TEST_F(AdmFiles, ReplaceRefusesFilesItMayNotWriteAndKeepsTheOwner) {
    const bool root = ::geteuid() == 0;
    const uid_t nobody = 65534;
    struct Case {
        const char* what;
        bool asNobody;   // the copy runs as nobody in a directory nobody owns
        bool link;       // "to" is a symbolic link to a file outside
        uid_t owner;     // owner of the existing file
        mode_t mode;     // its mode
        bool copies;     // expected outcome
    } const cases[] = {
        {"a link in the file's place", false, true, 0, 0644, false},
        {"a read-only file of root, as nobody", true, false, 0, 0444, false},
        {"a writable file of root, as nobody", true, false, 0, 0666, false},
        {"nobody's own read-only file, as nobody", true, false, nobody, 0444, false},
        {"nobody's own file, as nobody", true, false, nobody, 0640, true},
        {"nobody's file, as root", false, false, nobody, 0640, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Switching users and giving files away need root. For a user who is neither root nor
        // nobody every row is skipped, and only the directory-link part after the loop runs.
        if ((c.asNobody || c.owner != ::geteuid()) && !root) continue;
        kxtest::TempDir dir{"replace"};
        const std::string d = dir.path() + "/conf", from = dir.path() + "/from", to = d + "/to";
        const std::string target = dir.path() + "/target";
        kxtest::makeDirs(d);
        kxtest::writeFile(from, "new text\n");
        // Source and outer directory are opened to everyone, so that nobody can reach and read the
        // source whatever the umask or the temporary directory's own mode.
        ASSERT_EQ(::chmod(from.c_str(), 0644), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        // With the directory owned by nobody, its permissions would allow a rename over root's
        // file. A refusal must therefore come from looking at the file itself.
        if (c.asNobody) {
            ASSERT_EQ(::chown(d.c_str(), nobody, nobody), 0);
        }
        // In the link row, owner and mode are applied to the target outside the directory, which
        // must come through unchanged.
        const std::string file = c.link ? target : to;
        kxtest::writeFile(file, "old\n");
        if (c.link) {
            ASSERT_EQ(::symlink(target.c_str(), to.c_str()), 0);
        }
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        // Mode -1 asks for the existing file's mode to be kept: in the copying rows the result
        // must stay 0640 although the source has 0644.
        const int result = c.asNobody ? copyAs(nobody, nobody, from, to, -1) : cp_file(from.c_str(), to.c_str(), -1);
        EXPECT_EQ(result, c.copies ? 0 : -1);
        struct stat st;
        // lstat looks at the link itself, to see that it was not replaced by a plain file. The
        // stat that follows goes through it, so the owner and mode checks below concern the
        // target.
        ASSERT_EQ(::lstat(to.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
        ASSERT_EQ(::stat(to.c_str(), &st), 0);
        EXPECT_EQ(kxtest::readFile(to), c.copies ? "new text\n" : "old\n");
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.owner);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // The link's target lies outside this directory, so "to" is the single entry expected in
        // every row.
        EXPECT_EQ(kxtest::run({"/bin/sh", "-c", "ls -A " + d + " | wc -l"}).out, "1\n") << "no temporary file left";
    }
    // Through a directory link, as the administration server's two names are.
    ASSERT_EQ(::mkdir((dir_ / "real").c_str(), 0755), 0);
    // The link text is relative, so it resolves inside the temporary directory. Only the directory
    // is a link here; the file being replaced is a regular one, so the copy must go through.
    ASSERT_EQ(::symlink("real", (dir_ / "alias").c_str()), 0);
    kxtest::writeFile(dir_ / "from", "linked\n");
    kxtest::writeFile(dir_ / "real/to", "old\n");
    ASSERT_EQ(cp_file((dir_ / "from").c_str(), (dir_ / "alias/to").c_str(), 0644), 0);
    EXPECT_EQ(kxtest::readFile(dir_ / "real/to"), "linked\n");
}

TEST_F(AdmFiles, DirectoriesAndLines) {
    EXPECT_EQ(create_dir((dir_ / "d").c_str(), 0755), 0);
    EXPECT_EQ(create_dir((dir_ / "d").c_str(), 0755), -1) << "an existing entry";
    EXPECT_NE(file_exists((dir_ / "d").c_str()), 0);
    kxtest::writeFile(dir_ / "d/a", "1");
    kxtest::writeFile(dir_ / "d/b", "2");
    // Plain files inside are removed along with the directory; the subdirectory in the next case
    // makes the call fail instead.
    EXPECT_EQ(remove_directory((dir_ / "d").c_str()), 0);
    EXPECT_EQ(file_exists((dir_ / "d").c_str()), 0);
    EXPECT_EQ(create_dir((dir_ / "e").c_str(), 0755), 0);
    EXPECT_EQ(create_dir((dir_ / "e/sub").c_str(), 0755), 0);
    EXPECT_EQ(remove_directory((dir_ / "e").c_str()), -1) << "one level only";
    EXPECT_EQ(delete_file((dir_ / "nosuch").c_str()), -1);

    // The text mixes both line endings, an empty line and a last line without an ending. All four
    // must appear, stripped of their endings, with the empty line kept as "".
    kxtest::writeFile(dir_ / "lines", "one\r\ntwo\n\nlast");
    EXPECT_EQ(toVector(scan_tech((dir_ / "lines").c_str())), (std::vector<std::string>{"one", "two", "", "last"}));
    // Compared directly, since toVector would show a null result as an empty list.
    EXPECT_EQ(scan_tech((dir_ / "nosuch").c_str()), nullptr);
}

TEST_F(AdmFiles, ServerListsAndPaths) {
    kxtest::makeDirs(dir_ / "admin-server/config");
    // Each entry is prefix:title. The line without a colon is skipped, which leaves two entries,
    // and the carriage return must not end up in the title.
    kxtest::writeFile(dir_ / "admin-server/config/servers.lst", "https:Web Server\r\nbad line\nmq:Queue\n");
    // https-b is made before https-a, yet the expected lists are in sorted order. "other" has a
    // config directory but none of the prefixes, so it must not be listed.
    for (const char* d : {"https-b/config", "https-a/config", "https-noconf/logs", "mq-1/config", "other/config"})
        kxtest::makeDirs(dir_ / d);
    ASSERT_EQ(::symlink("https-a", (dir_ / "https-link").c_str()), 0);
    // The administration server is found through this link: its own directory name matches neither
    // prefix.
    ASSERT_EQ(::symlink("admin-server", (dir_ / "https-admserv").c_str()), 0);
    char** prefixes = nullptr;
    char** titles = nullptr;
    ASSERT_EQ(read_server_lst(&prefixes, &titles), 2);
    EXPECT_EQ(toVector(prefixes), (std::vector<std::string>{"https", "mq"}));
    EXPECT_EQ(toVector(titles), (std::vector<std::string>{"Web Server", "Queue"}));
    EXPECT_EQ(toVector(list_installed_servers(prefixes)),
              (std::vector<std::string>{"https-a", "https-admserv", "https-b", "https-link", "mq-1"}))
        << "links are followed; https-noconf has no config/";
    EXPECT_EQ(toVector(listServers()),
              (std::vector<std::string>{"https-a", "https-admserv", "https-b", "https-link", "mq-1"}));

    EXPECT_STREQ(get_srvname(0), "https-b");
    EXPECT_EQ(std::string(get_conf_dir(0)), dir_.path() + "/https-b/config");
    EXPECT_EQ(std::string(get_acl_file()), dir_.path() + "/admin-server/config/generated.admin-server.acl");
    EXPECT_EQ(std::string(getInstanceCfgRoot()), dir_.path());
    char buf[1024];
    // Zero means success here. This call fails because logs does not exist yet, and the same call
    // succeeds once it has been made.
    EXPECT_NE(getServerLogDirPath("admin-server", buf, sizeof buf), 0) << "no such directory";
    kxtest::makeDirs(dir_ / "admin-server/logs");
    ASSERT_EQ(getServerLogDirPath("admin-server", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), dir_.path() + "/admin-server/logs");
    EXPECT_NE(getServerLogDirPath("..", buf, sizeof buf), 0);
    // Eight bytes cannot hold the path, and the call must report that rather than return a
    // shortened one.
    EXPECT_NE(getServerLogDirPath("admin-server", buf, 8), 0);

    // A server name is a single directory name, so one with slashes gives no configuration
    // directory.
    setenv("SERVER_NAMES", "a/../../etc", 1);
    EXPECT_EQ(get_conf_dir(0), nullptr);
    unsetenv("SERVER_NAMES");
    EXPECT_EQ(get_srvname(0), nullptr);

    std::remove((dir_ / "admin-server/config/servers.lst").c_str());
    // Without servers.lst the count is 0, but both lists are still set and hold just their closing
    // NULL, so a caller can walk them without a special case.
    EXPECT_EQ(read_server_lst(&prefixes, &titles), 0);
    ASSERT_NE(prefixes, nullptr);
    EXPECT_EQ(prefixes[0], nullptr);
    EXPECT_EQ(titles[0], nullptr);
    EXPECT_EQ(toVector(listServers()), std::vector<std::string>{});
}

}  // namespace
