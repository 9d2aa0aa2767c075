// FileParser and StringParser, row by row of the key=value pages' contract.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fileparser.h"
#include "kxtest.h"

namespace {

// Runs FileParser through whole edit cycles on real files and StringParser through a table of
// texts. A test opens and reads a file, walks a cursor over its lines, changes the buffer, writes
// it back to the path given to openFile, and compares the file. The cursor is the state to watch:
// deletes, replacements and one kind of insert act on the line last returned. The splitter tests
// need no file, but must free the strings they get.
class Buffer : public ::testing::Test {
protected:
    std::string file(const std::string& name = "f.conf") const { return dir_ / name; }
    // Opens and reads content through a fresh parser.
    FileParser& load(const std::string& content, const char* mode = "r") {
        // The mode must be set before reading, and skipComments(0) undoes what an earlier call in
        // the same test may have chosen. The same p_ is used each time, so a second load must
        // replace the first buffer.
        kxtest::writeFile(file(), content);
        EXPECT_EQ(p_.openFile(file().c_str(), mode), 0);
        p_.skipComments(0);
        p_.readFile();
        return p_;
    }
    // Collects from the cursor to the end and leaves the cursor there, so a test that wants the
    // lines again calls resetIndex first.
    std::vector<std::string> rest() {
        std::vector<std::string> out;
        while (char* l = p_.getNextLineFromBuf()) out.push_back(l);
        return out;
    }
    std::string written() {
        EXPECT_EQ(p_.writeFile(), 0);
        return kxtest::readFile(file());
    }

    kxtest::TempDir dir_{"fileparser"};
    FileParser p_;
};

TEST_F(Buffer, OpenNeedsTheRightAccessAndKeepsThePath) {
    EXPECT_NE(p_.openFile(file("missing").c_str(), "r"), 0);
    EXPECT_NE(p_.openFile(file("missing").c_str(), "r+"), 0);
    // Plain fopen on Linux accepts a directory for reading, so success there would not prove that
    // the path is a file.
    EXPECT_NE(p_.openFile(dir_.path().c_str(), "r"), 0);
    kxtest::writeFile(file(), "a=1\n");
    EXPECT_EQ(p_.openFile(file().c_str(), "r"), 0);
    EXPECT_EQ(p_.openFile(file().c_str(), "r+"), 0);
    // A failed open keeps the path: the page can still write a new file there.
    EXPECT_NE(p_.openFile(file("new").c_str(), "r+"), 0);
    EXPECT_NE(p_.readFile(), 0);
    char line[] = "k=v";
    char* lines[] = {line};
    // Position 1 means the end of the buffer, here still empty because the read failed. The text
    // has no line feed and the file gets one.
    p_.insertLines(lines, 1, 1);
    EXPECT_EQ(p_.writeFile(), 0);
    EXPECT_EQ(kxtest::readFile(file("new")), "k=v\n");
    struct stat st;
    ASSERT_EQ(stat(file("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(Buffer, ReadReturnsEveryLineWithItsLineFeedOnceEvenWhenCalledTwice) {
    load("[JVMConfig]\n# comment\nk=v\n\nlast");
    EXPECT_EQ(p_.getCommentChar(), '#');
    EXPECT_EQ(p_.readFile(), 0);  // reloads: the buffer holds the file once
    EXPECT_EQ(rest(), (std::vector<std::string>{"[JVMConfig]\n", "# comment\n", "k=v\n", "\n", "last\n"}));
    EXPECT_EQ(p_.getNextLineFromBuf(), nullptr);
    // The index counts from 0, so 2 is the third line, "k=v".
    p_.resetIndex(2);
    char* l = p_.getNextLineFromBuf();
    ASSERT_NE(l, nullptr);
    l[0] = 'X';  // the returned text is a copy
    p_.resetIndex(0);
    EXPECT_EQ(rest()[2], "k=v\n");
    // The last line had no line feed in the file and has one after the write.
    EXPECT_EQ(written(), "[JVMConfig]\n# comment\nk=v\n\nlast\n");
}

TEST_F(Buffer, SkippedCommentsStayInTheFile) {
    load("# c\na=1\n  # d\nb=2\n");
    // Skipping is turned on after the read and only hides lines from the cursor; the buffer keeps
    // them for the write. Blanks before the # do not stop a line from being a comment.
    p_.skipComments(1);
    p_.resetIndex(0);
    EXPECT_EQ(rest(), (std::vector<std::string>{"a=1\n", "b=2\n"}));
    EXPECT_EQ(written(), "# c\na=1\n  # d\nb=2\n");
}

TEST_F(Buffer, DeleteRemovesTheLineLastReturnedAndTheNextReadGivesItsFollower) {
    load("a\nb\nc\n");
    EXPECT_EQ(p_.deleteLines(1), -1);  // nothing returned yet
    p_.getNextLineFromBuf();
    p_.getNextLineFromBuf();
    // Two reads made b the current line, so b goes and the next read gives c. That makes c current
    // for the replacement below.
    EXPECT_EQ(p_.deleteLines(1), 0);
    EXPECT_STREQ(p_.getNextLineFromBuf(), "c\n");
    EXPECT_EQ(p_.replaceCurrentLine("C"), 0);
    EXPECT_EQ(written(), "a\nC\n");
}

struct InsertCase {
    int reads;              // lines read before the insert (-1: read through)
    std::string expected;   // the file afterwards
    const char* next;       // the line the next read returns (NULL: none)
};

TEST_F(Buffer, InsertAtTheCursorGoesAfterTheLineLastReturned) {
    const InsertCase cases[] = {
        {0, "x\ny\na\nb\n", "a\n"},
        {1, "a\nx\ny\nb\n", "b\n"},
        {-1, "a\nb\nx\ny\n", nullptr},
    };
    for (const auto& c : cases) {
        load("a\nb\n");
        // A negative count reads until null, which puts the cursor behind the last line.
        if (c.reads < 0)
            rest();
        else
            for (int i = 0; i < c.reads; ++i) p_.getNextLineFromBuf();
        // One text lacks the line feed and the other has it; both must come out as one line each.
        char x[] = "x", y[] = "y\n";
        char* lines[] = {x, y};
        // Position 3 means the cursor. After one read the new lines go behind a, and the next read
        // gives b, not x: the cursor passes over what was inserted.
        EXPECT_EQ(p_.insertLines(lines, 2, 3), 0);
        char* next = p_.getNextLineFromBuf();
        if (c.next)
            EXPECT_STREQ(next, c.next) << c.reads;
        else
            EXPECT_EQ(next, nullptr) << c.reads;
        EXPECT_EQ(written(), c.expected) << c.reads;
    }
}

TEST_F(Buffer, InsertAtTheEndAndUnknownPositions) {
    load("a\nb\n");
    p_.getNextLineFromBuf();
    char x[] = "x";
    char* lines[] = {x};
    // Appending leaves the cursor alone, so the next read still gives b.
    EXPECT_EQ(p_.insertLines(lines, 1, 1), 0);
    // An unknown position is refused and inserts nothing, so x is in the file only once.
    EXPECT_NE(p_.insertLines(lines, 1, 7), 0);
    EXPECT_STREQ(p_.getNextLineFromBuf(), "b\n");
    EXPECT_EQ(written(), "a\nb\nx\n");
}

TEST_F(Buffer, ReplaceLineByTextToFindMatchesActiveOrCommentedLines) {
    load("#jvm.minHeapSize=1048576\njvm.option=-Xrs\n");
    // The first argument is looked for within the line, so the commented setting matches and the
    // whole line is replaced, comment sign included.
    p_.replaceLine("jvm.minHeapSize", "jvm.minHeapSize=2m");
    // No line contains this text, so the new one is appended. The -Xrs line replaced next
    // therefore still stands before it.
    p_.replaceLine("-Xnoagent", "#jvm.option=-Xnoagent");
    p_.replaceLine("-Xrs", "#jvm.option=-Xrs\n");
    EXPECT_EQ(written(), "jvm.minHeapSize=2m\n#jvm.option=-Xrs\n#jvm.option=-Xnoagent\n");
}

TEST_F(Buffer, ReplaceLineByEqualityAddsNoCopiesButKeepsLinesOfTheSameKey) {
    load("jvm.option=-a\n");
    for (int i = 0; i < 2; ++i) {
        // With one argument the whole line is compared, apart from its line feed. The first round
        // adds -b and the second adds nothing, and -a stays although its key is the same.
        p_.replaceLine("jvm.option=-a");
        p_.replaceLine("jvm.option=-b\n");
    }
    EXPECT_EQ(written(), "jvm.option=-a\njvm.option=-b\n");
}

TEST_F(Buffer, LongLinesAreWholeAndWritesKeepTheMode) {
    std::string longLine = "k=" + std::string(200000, 'v') + "\n";
    // The mode differs from the 0644 of newly created files, so a write that lost the old mode
    // would show.
    kxtest::writeFile(file(), longLine, 0600);
    ASSERT_EQ(p_.openFile(file().c_str(), "r"), 0);
    p_.readFile();
    EXPECT_EQ(std::string(p_.getNextLineFromBuf()), longLine);
    p_.replaceCurrentLine("k=short");
    EXPECT_EQ(written(), "k=short\n");
    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Buffer, FailedWriteReportsAndLeavesNoFile) {
    const std::string gone = dir_ / "no/such/dir/f.conf";
    EXPECT_NE(p_.openFile(gone.c_str(), "r"), 0);
    // The path is kept although the open failed, so the write is really tried and fails for want
    // of the directory.
    p_.readFile();
    EXPECT_NE(p_.writeFile(), 0);
    EXPECT_FALSE(kxtest::fileExists(gone));
}

// Root ignores permission bits: the write runs in a child that has become
// nobody, in a directory only root may write.
TEST_F(Buffer, WriteRefusedByTheFileSystemReturnsNonZeroAndKeepsTheFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
    // Others may enter and read the directory but not create or rename files in it.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    kxtest::writeFile(file(), "a=1\n");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group must change first, because after giving up root the process could no longer
        // set it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        FileParser p;
        if (p.openFile(file().c_str(), "r") != 0) _exit(4);
        p.readFile();
        char* line = p.getNextLineFromBuf();
        if (line) p.replaceCurrentLine("a=2");
        // The exit code is turned round: 0 means the write failed, as wanted. _exit skips the
        // cleanup that the child inherited from the test program.
        _exit(p.writeFile() != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write reported success; 3/4: setup";
    EXPECT_EQ(kxtest::readFile(file()), "a=1\n");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) left.push_back(e.path().filename());
    // Any temporary file left by the refused write would show up here as a second name.
    EXPECT_EQ(left, std::vector<std::string>{"f.conf"});
}

struct SplitCase {
    const char* text;
    const char* name;   // NULL: no pair
    const char* value;
};

TEST(StringParserTest, SplitsAtTheFirstSeparatorWithoutBlanksAroundItOrLineEnds) {
    const SplitCase cases[] = {
        {"a=b\n", "a", "b"},
        {"jvm.option = -Xrs \r\n", "jvm.option", "-Xrs "},
        {"key\t=\tv=w\n", "key", "v=w"},
        {"=v", "", "v"},
        {"k=\n", "k", ""},
        {"[JVMConfig]\n", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    // Blanks next to the separator and the line ending go, but a blank before the line ending
    // stays, as in "-Xrs ". Only the first separator splits, so "key\t=\tv=w" gives "v=w".
    for (const auto& c : cases) {
        StringParser s;
        s.setSeperator('=');
        s.setString(c.text);
        // Starting from a non-null value proves that a text without a pair sets both pointers to
        // null.
        char* name = reinterpret_cast<char*>(1);
        char* value = reinterpret_cast<char*>(1);
        char* r = s.getNVPair(&name, &value);
        if (!c.name) {
            EXPECT_EQ(r, nullptr) << c.text;
            EXPECT_EQ(name, nullptr);
            EXPECT_EQ(value, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr) << c.text;
        // The return value is the name pointer itself and no third string, so the two frees below
        // are enough.
        EXPECT_EQ(r, name);
        EXPECT_STREQ(name, c.name) << c.text;
        EXPECT_STREQ(value, c.value) << c.text;
        std::free(name);
        std::free(value);
    }
}

TEST(StringParserTest, OtherSeparatorsAndTheStringIsCopied) {
    StringParser s;
    s.setSeperator(":");
    std::string text = "a:b";
    s.setString(text.c_str());
    // Changing the source after setString shows that the parser works on its own copy.
    text[0] = 'z';
    char *n, *v;
    ASSERT_NE(s.getNVPair(&n, &v), nullptr);
    EXPECT_STREQ(n, "a");
    EXPECT_STREQ(v, "b");
    std::free(n);
    std::free(v);
}

}  // namespace
