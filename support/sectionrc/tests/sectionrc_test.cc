// KXSectionRc: reading one section of a sectioned configuration file.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kxsupport.h"
#include "kxtest.h"
#include "sectionrc.h"

namespace {

// Fixture that writes a text to one scratch file and reads a section from it. The same rc serves
// every read of a test, so a later read also shows what became of the pairs held before it.
class SectionFile : public ::testing::Test {
protected:
    // Writes content to a fresh file and reads section from it.
    int read(const std::string& content, const char* section) {
        kxtest::writeFile(path_, content);
        return rc.read_config(path_.c_str(), section);
    }
    kxtest::TempDir tmp_{"sectionrc"};
    // Built from tmp_, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string path_ = tmp_ / "app.rc";
    KXSectionRc rc;
};

TEST_F(SectionFile, ReadsOnlyTheNamedSection) {
    // "top" stands before any header and so belongs to no section.
    const std::string file = "top=never\n[a]\nx=1\n[b]\ny=2\nz = 3\n";
    ASSERT_EQ(0, read(file, "b"));
    EXPECT_STREQ("2", rc.get_value("y"));
    EXPECT_STREQ("3", rc.get_value("z"));
    EXPECT_EQ(nullptr, rc.get_value("x"));
    EXPECT_EQ(nullptr, rc.get_value("top"));
    ASSERT_EQ(0, read(file, "a"));
    EXPECT_STREQ("1", rc.get_value("x"));
    EXPECT_EQ(nullptr, rc.get_value("y"));
    // The file opens but lacks the section: the call fails, and x from the read before must be
    // gone, unlike after a file that cannot be opened.
    EXPECT_EQ(-1, read(file, "c"));
    EXPECT_EQ(nullptr, rc.get_value("x")) << "list not emptied";
    // "top" occurs as a key only; the search looks at header lines alone.
    EXPECT_EQ(-1, read(file, "top"));
}

TEST_F(SectionFile, LineForms) {
    const struct {
        const char* line;
        const char* name;
        const char* value;  // NULL: no pair
    } cases[] = {
        {"key = value ", "key", "value"},
        {"x==y", "x", "y"},
        {"url = a=b", "url", "a=b"},
        {"key=", "key", ""},
        {"  key=value", "key", NULL},
        {"\tkey=value", "key", NULL},
        {"; key=value", "key", NULL},
        {"# key=value", "key", NULL},
        {"name\t=\tv", "name\t", "\tv"},  // only blanks are trimmed
        {"k=v\r", "k", "v\r"},            // CRLF keeps the carriage return
        {"key = = v", "key", "= v"},
    };
    // Each row becomes the whole body of [s]. The read must return 0 for the NULL rows too: a
    // skipped line is no error, it just yields no pair. "x==y" loses the extra '=' because it
    // directly follows the first; in "key = = v" a blank comes between, so the second '=' stays in
    // the value.
    for (const auto& c : cases) {
        ASSERT_EQ(0, read(std::string("[s]\n") + c.line + "\n", "s")) << c.line;
        if (c.value == NULL)
            EXPECT_EQ(nullptr, rc.get_value(c.name)) << c.line;
        else
            EXPECT_STREQ(c.value, rc.get_value(c.name)) << c.line;
    }
}

TEST_F(SectionFile, HeaderForms) {
    // The name is the first token between separators, so text after it, a doubled bracket or a
    // missing ']' makes no difference.
    for (const char* header : {"[main]", "[ main ]", "[main] x", "[\tmain", "[[main]]"}) {
        ASSERT_EQ(0, read(std::string(header) + "\nk=v\n", "main")) << header;
        EXPECT_STREQ("v", rc.get_value("k")) << header;
    }
    EXPECT_EQ(-1, read("[Main]\nk=v\n", "main"));  // case-sensitive
    EXPECT_EQ(-1, read("[ ]\n[main]\nk=v\n", "main")) << "a nameless header ends the search";
}

TEST_F(SectionFile, FirstOccurrenceWins) {
    // The second [s] ends the body of the first, so k=3 and j=4 are never read; within the body,
    // k=2 is stored behind k=1 and the lookup stops at the first.
    ASSERT_EQ(0, read("[s]\nk=1\nk=2\n[s]\nk=3\nj=4\n", "s"));
    EXPECT_STREQ("1", rc.get_value("k"));
    EXPECT_EQ(nullptr, rc.get_value("j"));
}

TEST_F(SectionFile, MalformedLinesKeepEarlierPairs) {
    // "junk" has no '=' and stops the read there: a is already stored, b is not reached.
    EXPECT_EQ(-1, read("[s]\na=1\njunk\nb=2\n", "s"));
    EXPECT_STREQ("1", rc.get_value("a"));
    EXPECT_EQ(nullptr, rc.get_value("b"));
    // Here the '=' is present, but nothing is left of the name.
    EXPECT_EQ(-1, read("[s]\na=1\n= 2\n", "s")) << "no name";
    EXPECT_STREQ("1", rc.get_value("a"));
}

TEST_F(SectionFile, LastLineWithoutNewline) {
    ASSERT_EQ(0, read("[s]\na=1\nb=2", "s"));
    EXPECT_STREQ("2", rc.get_value("b"));
    // A header that ends the file is a section with an empty body: success without pairs, and a
    // from the read before is gone.
    ASSERT_EQ(0, read("[s]", "s"));
    EXPECT_EQ(nullptr, rc.get_value("a"));
}

TEST_F(SectionFile, LineLengthLimit) {
    // The limit counts the whole line, name and '=' included: 2 + 8188 = 8190.
    const std::string ok = "k=" + std::string(8188, 'v');    // 8190 characters
    const std::string tooLong = "k=" + std::string(8189, 'v');  // 8191 characters
    ASSERT_EQ(0, read("[s]\n" + ok + "\nz=1\n", "s"));
    EXPECT_EQ(8188u, std::string(rc.get_value("k")).size());
    EXPECT_STREQ("1", rc.get_value("z"));

    EXPECT_EQ(-1, read("[s]\na=1\n" + tooLong + "\nz=1\n", "s")) << "over-long body line";
    EXPECT_STREQ("1", rc.get_value("a"));
    EXPECT_EQ(nullptr, rc.get_value("z"));

    // ';' and 8190 characters make 8191. The limit holds for lines passed over in the search too,
    // so [s] is not reached.
    EXPECT_EQ(-1, read(";" + std::string(8190, 'c') + "\n[s]\na=1\n", "s")) << "over-long line in the search";
    EXPECT_EQ(nullptr, rc.get_value("a"));
    // The longest line allowed, ended by the end of the file instead of a newline.
    ASSERT_EQ(0, read("[s]\n" + ok, "s")) << "8190 characters without newline";
}

TEST_F(SectionFile, PairLimit) {
    std::string file = "[s]\n";
    // Writes k0 to k65535, which is 65,536 pairs. The last one is refused, so k65534 is the
    // highest key held.
    for (int i = 0; i < 65536; ++i) file += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    EXPECT_EQ(-1, read(file, "s"));
    EXPECT_STREQ("65534", rc.get_value("k65534"));
    EXPECT_EQ(nullptr, rc.get_value("k65535"));
    EXPECT_STREQ("0", rc.get_value("k0"));
}

TEST_F(SectionFile, UnreadableFiles) {
    ASSERT_EQ(0, read("[s]\nkept=1\n", "s"));
    EXPECT_EQ(-1, rc.read_config((tmp_ / "missing.rc").c_str(), "s"));
    EXPECT_STREQ("1", rc.get_value("kept")) << "a file that cannot be opened leaves the pairs held";
    EXPECT_EQ(-1, rc.read_config(tmp_.path().c_str(), "s")) << "a directory";
    EXPECT_EQ(-1, rc.read_config(NULL, "s"));
}

TEST_F(SectionFile, PrintAndClear) {
    ASSERT_EQ(0, read("[s]\na=1\nb = 2\n", "s"));
    testing::internal::CaptureStdout();
    rc.print_config();
    // The output is built from the trimmed pairs, not from the file's text: "a=1" and "b = 2" come
    // out in the same form.
    EXPECT_EQ("a = 1\nb = 2\n", testing::internal::GetCapturedStdout());
    rc.clearList();
    EXPECT_EQ(nullptr, rc.get_value("a"));
    testing::internal::CaptureStdout();
    rc.print_config();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(SectionStream, FreeFunctions) {
    std::istringstream in("[a]\nx=1\n[b]\ny=2\n[c]\nz=3\n");
    ASSERT_EQ(0, config_find_section(in, "b"));
    GenericList list;
    // As the header of [c] is consumed here, the second read below starts directly in its body and
    // needs no search.
    ASSERT_EQ(0, config_read_section(in, list));  // consumes the [c] header
    ASSERT_EQ(1, list.count());
    KXConfigElem* e = static_cast<KXConfigElem*>(list.get(0));
    EXPECT_STREQ("y", e->name);
    EXPECT_STREQ("2", e->value);
    delete e;
    // The reader appends, so without this the list would still hold the deleted element and the
    // next count would be 2.
    list.flush();
    ASSERT_EQ(0, config_read_section(in, list));  // the rest of [c]'s body
    ASSERT_EQ(1, list.count());
    delete static_cast<KXConfigElem*>(list.get(0));
    std::istringstream none("[a]\n");
    EXPECT_EQ(-1, config_find_section(none, "b"));
}

}  // namespace
