// confmerge run as a process against real files, with cmp, diff, grep and sed as oracles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kxtest.h"

namespace {

using namespace std::string_literals;

// Each test writes a source and a target file into a temporary directory, runs the confmerge
// binary on them through merge() and compares the output file with an expected result. Standard
// output and error go to files, so contents with NUL bytes or without a final newline can be
// compared exactly. Expected results are literals in a table, the unchanged input, or what grep
// and sed make of the same target. Other tests cover failures, an empty environment and the
// libraries the binary names. CONFMERGE overrides the path of the binary in the build tree.
std::string confmerge() {
    const char* p = std::getenv("CONFMERGE");
    return p ? p : kxtest::buildDir() + "/bin/confmerge";
}

class ConfmergeTest : public ::testing::Test {
protected:
    kxtest::TempDir dir{"confmerge"};
    std::string source() const { return dir / "source"; }
    std::string target() const { return dir / "target"; }
    std::string output() const { return dir / "output"; }

    // Writes both inputs together, so a case in a loop never meets a file from the case before.
    void writeFiles(const std::string& src, const std::string& tgt) {
        kxtest::writeFile(source(), src);
        kxtest::writeFile(target(), tgt);
    }
    // Runs confmerge with stdout into a fresh output() (or stdoutPath); returns the status.
    int merge(const std::vector<std::string>& args, const std::string& stdoutPath = "") {
        std::vector<std::string> argv{confmerge()};
        argv.insert(argv.end(), args.begin(), args.end());
        kxtest::Process::Options o;
        o.stdoutPath = stdoutPath.empty() ? output() : stdoutPath;
        o.stderrPath = dir / "stderr";
        // Emptied even when standard output goes elsewhere, so out() can't return the result of an
        // earlier merge. Both files are written before the process starts, since afterwards this
        // would wipe its output.
        kxtest::writeFile(output(), "");
        kxtest::writeFile(o.stderrPath, "");
        kxtest::Process p(argv, o);
        // The exit status as the parent sees it: only the low 8 bits survive, so main's -1 arrives
        // as 255.
        return p.wait();
    }
    int merge() { return merge({source(), target()}); }
    std::string out() const { return kxtest::readFile(output()); }
    std::string err() const { return kxtest::readFile(dir / "stderr"); }
};

struct MergeCase {
    const char* name;
    // The three texts are std::string rather than const char* because some rows hold NUL bytes, at
    // which a C string would end.
    std::string source;
    std::string target;
    std::string expected;
};

// In the prefix row the saved line is a loader line. "KX-loader-libX=1" starts with the whole
// loader prefix and is replaced, "KX-loader-li=3" is one character short and is copied, and
// "KX-search-engine-libs" counts as a search line and is dropped. Literals with NUL bytes need the
// s suffix, without which they would be cut at the first one.
const std::vector<MergeCase>& mergeCases() {
    static const std::vector<MergeCase> cases = {
        {"search line first: loader lines dropped",
         "# source\nKX-search-engine-lib=new\nKX-loader-lib=L\n",
         "a\nKX-search-engine-lib=old\nb\nKX-loader-lib=old\nc\n",
         "a\nKX-search-engine-lib=new\nb\nc\n"},
        {"loader line first: search lines dropped",
         "KX-loader-lib=new\nKX-search-engine-lib=s\n",
         "KX-search-engine-lib=o\nKX-loader-lib=o1\nm\nKX-loader-lib=o2\n",
         "KX-loader-lib=new\nm\nKX-loader-lib=new\n"},
        {"two search lines: the saved line twice",
         "KX-search-engine-lib=new\n",
         "KX-search-engine-lib=1\nx\nKX-search-engine-lib=2\n",
         "KX-search-engine-lib=new\nx\nKX-search-engine-lib=new\n"},
        {"indented lines are not library lines",
         " KX-loader-lib=indented\nKX-loader-lib=new\n",
         " KX-loader-lib=a\n\tKX-search-engine-lib=b\nKX-loader-lib=c\n",
         " KX-loader-lib=a\n\tKX-search-engine-lib=b\nKX-loader-lib=new\n"},
        {"prefix compare is exact and case-sensitive",
         "KX-loader-lib=new\n",
         "KX-loader-libX=1\nkx-loader-lib=2\nKX-loader-li=3\nKX-search-engine-libs\n",
         "KX-loader-lib=new\nkx-loader-lib=2\nKX-loader-li=3\n"},
        {"source without library lines: all dropped",
         "nothing here\n",
         "a\nKX-loader-lib=x\nKX-search-engine-lib=y\nb\n",
         "a\nb\n"},
        {"empty source and empty target", "", "", ""},
        {"saved line without newline gets one",
         "x\nKX-loader-lib=new",
         "KX-loader-lib=old\nnext\n",
         "KX-loader-lib=new\nnext\n"},
        {"last target line without newline copied as it is",
         "KX-loader-lib=new\n",
         "a\nb",
         "a\nb"},
        {"last target library line without newline replaced with newline",
         "KX-loader-lib=new\n",
         "a\nKX-loader-lib=old",
         "a\nKX-loader-lib=new\n"},
        {"carriage returns kept as read",
         "KX-loader-lib=new\r\n",
         "a\r\nKX-loader-lib=old\r\n",
         "a\r\nKX-loader-lib=new\r\n"},
        {"NUL bytes in the target survive",
         "KX-loader-lib=new\n",
         "a\0b\n"s "KX-loader-lib\0old\n"s "\0KX-loader-lib\n"s "tail\0"s,
         "a\0b\n"s "KX-loader-lib=new\n"s "\0KX-loader-lib\n"s "tail\0"s},
        {"long target lines are never split",
         "KX-search-engine-lib=new\n",
         "KX-search-engine-lib=" + std::string(5000, 'o') + "KX-search-engine-lib\n" +
             std::string(3000, 'x') + "\n",
         "KX-search-engine-lib=new\n" + std::string(3000, 'x') + "\n"},
        {"long source line saved whole",
         "KX-loader-lib=" + std::string(3000, 'n') + "\n",
         "KX-loader-lib=old\n",
         "KX-loader-lib=" + std::string(3000, 'n') + "\n"},
    };
    return cases;
}

TEST_F(ConfmergeTest, ReplacesAndDropsLibraryLines) {
    for (const MergeCase& c : mergeCases()) {
        SCOPED_TRACE(c.name);
        writeFiles(c.source, c.target);
        EXPECT_EQ(0, merge());
        // EXPECT_TRUE with a message of its own prints only the actual output, not both long
        // strings.
        EXPECT_TRUE(out() == c.expected) << "got: " << out();
        EXPECT_EQ("", err());
    }
}

TEST_F(ConfmergeTest, ExtraArgumentsAreIgnored) {
    writeFiles("KX-loader-lib=new\n", "KX-loader-lib=old\n");
    // The fourth argument names a file that does not exist; status 0 shows that it is never
    // opened.
    EXPECT_EQ(0, merge({source(), target(), "extra", dir / "missing"}));
    EXPECT_EQ("KX-loader-lib=new\n", out());
}

// Bytes of every value, lines of random length (some far beyond 1,023 bytes), none
// beginning with a library prefix.
std::string binaryWithoutLibraryLines(unsigned seed) {
    // A fixed seed makes the generator repeat the same bytes on each run, so a failure can be
    // reproduced.
    std::mt19937 rng(seed);
    std::string data;
    while (data.size() < 200000) {
        // About one line in four has 1,000 to 6,999 bytes; the others have 0 to 79, so empty lines
        // occur too.
        size_t len = rng() % 4 == 0 ? 1000 + rng() % 6000 : rng() % 80;
        std::string line;
        for (size_t i = 0; i < len; ++i) {
            char ch = static_cast<char>(rng() % 256);
            // A random newline would split the line and spoil its chosen length, so it becomes a
            // NUL byte, which also adds more NULs to the data.
            line.push_back(ch == '\n' ? '\0' : ch);
        }
        // Both library prefixes begin with 'K', so replacing a leading 'K' is enough to keep every
        // line out of them.
        if (!line.empty() && line[0] == 'K') line[0] = '#';
        data += line + "\n";
    }
    // Ends the data in the middle of a line, to check that no newline is added to a copied last
    // line.
    data += "no final newline";
    return data;
}

TEST_F(ConfmergeTest, CopiesOtherBytesExactlyAgainstCmp) {
    writeFiles("KX-loader-lib=new\n", binaryWithoutLibraryLines(7));
    ASSERT_EQ(0, merge());
    // With no library line in the target the output must equal it; cmp exits 0 only for identical
    // files.
    kxtest::RunResult cmp = kxtest::run({"/usr/bin/cmp", target(), output()});
    EXPECT_EQ(0, cmp.status) << cmp.out << cmp.err;
}

TEST_F(ConfmergeTest, AgreesWithGrepAndSed) {
    // A real configuration file with library lines of both kinds at several places.
    std::string conf;
    // Over 200 rounds this adds 4 search lines (0, 50, 100, 150), 3 loader lines (0, 70, 140) and
    // 7 indented lines. At 0 all three kinds follow one another. The indented ones must survive
    // both merges, as neither prefix starts with a space.
    for (int i = 0; i < 200; ++i) {
        conf += "Init fn=\"load-modules\" shlib=\"lib" + std::to_string(i) + ".so\"\n";
        if (i % 50 == 0) conf += "KX-search-engine-lib=/old/search" + std::to_string(i) + "\n";
        if (i % 70 == 0) conf += "KX-loader-lib=/old/loader" + std::to_string(i) + "\n";
        if (i % 30 == 0) conf += "  KX-loader-lib=indented\n";
    }
    kxtest::writeFile(target(), conf);

    // No library line in the source: every library line goes, as grep -v removes them.
    kxtest::writeFile(source(), "Security off\n");
    // The saved kind stays Other here, which equals neither library kind, so copyTarget drops
    // both.
    ASSERT_EQ(0, merge());
    kxtest::writeFile(dir / "expected",
                      kxtest::run({"/bin/grep", "-a", "-v", "-e", "^KX-search-engine-lib", "-e",
                                   "^KX-loader-lib", target()})
                          .out);
    kxtest::RunResult diff = kxtest::run({"/usr/bin/diff", dir / "expected", output()});
    EXPECT_EQ(0, diff.status) << diff.out;

    // Loader line first: sed replaces the loader lines and deletes the search lines.
    kxtest::writeFile(source(), "x\nKX-loader-lib=/new/loader.so\nKX-search-engine-lib=s\n");
    // The first library line decides: the loader line is saved and the search line after it is
    // never looked at. That is why the sed script deletes search lines instead of replacing them.
    ASSERT_EQ(0, merge());
    kxtest::writeFile(dir / "expected",
                      kxtest::run({"/bin/sed", "-e", "/^KX-search-engine-lib/d", "-e",
                                   "s|^KX-loader-lib.*|KX-loader-lib=/new/loader.so|", target()})
                          .out);
    diff = kxtest::run({"/usr/bin/diff", dir / "expected", output()});
    EXPECT_EQ(0, diff.status) << diff.out;
}

TEST_F(ConfmergeTest, FailuresEndWith255AndNoOutput) {
    kxtest::writeFile(source(), "KX-loader-lib=new\n");
    kxtest::writeFile(target(), "a\nKX-loader-lib=old\n");
    // On Linux, opening a directory for reading with fopen succeeds and only the first read fails.
    // These two cases therefore depend on the failed() check after the read loops; without it a
    // directory would pass for an empty file.
    kxtest::makeDirs(dir / "adir");
    struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"no arguments", {}},
        {"one argument", {source()}},
        {"missing source", {dir / "nope", target()}},
        {"missing target", {source(), dir / "nope"}},
        {"source is a directory", {dir / "adir", target()}},
        {"target is a directory", {source(), dir / "adir"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(255, merge(c.args));
        // Holds for a bad target as well, because nothing is written before the target's first
        // line has been read.
        EXPECT_EQ("", out());
        EXPECT_EQ("", err());
    }
}

TEST_F(ConfmergeTest, FailedWriteIsNotSuccess) {
    // /dev/full refuses every write with "no space left". The short target fits in the stdio
    // buffer, so its failure shows only at the fflush in main; the long one overflows the buffer
    // and fails in an fwrite during the copy.
    for (const std::string& tgt : {"a\nKX-loader-lib=old\n"s, binaryWithoutLibraryLines(3)}) {
        writeFiles("KX-loader-lib=new\n", tgt);
        EXPECT_EQ(255, merge({source(), target()}, "/dev/full"));
        EXPECT_EQ("", err());
    }
}

TEST_F(ConfmergeTest, RealConfigurationFilesChangeOnlyInTheirLibraryLines) {
    // Each readable /etc/*.conf with a search line put first and a loader line in the
    // middle: merged with a source holding a search line, only those two lines differ.
    kxtest::writeFile(source(), "KX-search-engine-lib=/new/search.so\n");
    int tried = 0;
    // The shell is needed to expand the pattern; ls then prints one name per line, which the loop
    // below splits at the newlines.
    kxtest::RunResult list = kxtest::run({"/bin/sh", "-c", "ls /etc/*.conf"});
    std::string name;
    for (char c : list.out) {
        if (c != '\n') {
            name += c;
            continue;
        }
        std::string original = kxtest::readFile(name);
        name.clear();
        if (original.empty()) continue;
        SCOPED_TRACE(name);
        // Looks for the first line end at or after the middle, so that the loader line goes in at
        // the start of a line. For "ab\ncd\n" the search starts at 3 and finds 5, which puts it at
        // the very end.
        size_t middle = original.find('\n', original.size() / 2);
        // With no newline in the second half there is no such place, and middle + 1 would wrap
        // round to 0, so the file is skipped.
        if (middle == std::string::npos) continue;
        std::string tgt = "KX-search-engine-lib=/old/search.so\n" + original.substr(0, middle + 1) +
                          "KX-loader-lib=/old/loader.so\n" + original.substr(middle + 1);
        kxtest::writeFile(target(), tgt);
        ASSERT_EQ(0, merge());
        // Expected: the original with the search line replaced and the loader line gone.
        EXPECT_EQ("KX-search-engine-lib=/new/search.so\n" + original, out());
        ++tried;
    }
    // Files can be skipped above, so this makes sure that at least six were really merged.
    EXPECT_GT(tried, 5);
}

TEST_F(ConfmergeTest, FileWithoutLibraryLinesComesOutIdentical) {
    // An executable serves as real binary input: NUL bytes and very long stretches without a
    // newline. The comparison rests on none of its lines starting with a library prefix.
    writeFiles("KX-loader-lib=new\n", kxtest::readFile("/usr/bin/ls"));
    ASSERT_EQ(0, merge());
    kxtest::RunResult cmp = kxtest::run({"/usr/bin/cmp", target(), output()});
    EXPECT_EQ(0, cmp.status) << cmp.out << cmp.err;
}

TEST_F(ConfmergeTest, EmptyEnvironmentGivesSameOutputAndNoMessages) {
    writeFiles("KX-loader-lib=new\n", "a\nKX-loader-lib=old\nKX-search-engine-lib=s\nb\n");
    ASSERT_EQ(0, merge());
    std::string withEnv = out();
    // env -i clears the environment of confmerge only. The path is worked out in the test process,
    // so a CONFMERGE override still applies.
    kxtest::RunResult r = kxtest::run({"/usr/bin/env", "-i", confmerge(), source(), target()});
    EXPECT_EQ(0, r.status);
    // Comparing with the earlier output file also shows that the result does not depend on which
    // way standard output is collected.
    EXPECT_EQ(withEnv, r.out);
    EXPECT_EQ("", r.err);
}

// readelf prints each needed library's name in brackets, so including them demands the exact name;
// a versioned one such as libwebcore.so.1 would not match.
TEST(ConfmergeLink, KeepsCoreAndSupportLibraries) {
    kxtest::RunResult r = kxtest::run({"/usr/bin/readelf", "-d", confmerge()});
    ASSERT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("[libwebcore.so]")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("[libportkit.so]")) << r.out;
}

}  // namespace
