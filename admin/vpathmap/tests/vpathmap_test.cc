// vpathmap as a real CGI process on fresh server roots; rules.properties
// compared byte for byte with goldens and read back by Java.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "java_properties.h"
#include "keyvalue_kit.h"
#include "kxtest.h"
#include "page_fixture.h"
#include "unwritable.h"

namespace {

using admtest::CgiRequest;
using admtest::CgiResponse;
using admtest::contains;

// Runs vpathmap as a CGI program and checks both its page and the exact bytes of rules.properties.
// A test usually writes the file with setRules, then posts a rule or fetches the page with view,
// and reads the file and the change log back. Each request is a new process that loads the file
// again, so rules.properties is the only thing that carries a rule from one request to the next.
class VPathMap : public ::testing::Test {
protected:
    std::string rules() const { return page_.readConfig("rules.properties"); }
    void setRules(const std::string& text) { page_.writeConfig("rules.properties", text); }
    CgiResponse view(const std::string& query = "") {
        CgiRequest r;
        if (!query.empty()) r.query = query;
        r.env = page_.root().env(page_.instance());
        return page_.root().run("vpathmap", r);
    }
    admtest::InstancePage page_{"vpathmap"};
};

// An empty file, a file of comments and blank lines, and a missing file all give an empty rule
// list. With no list there is no shown rule, so both edit fields come out blank.
TEST_F(VPathMap, AnEmptyOrCommentOnlyFileShowsNoEntries) {
    for (const char* text : {"", "# rules\n\n   # more\n"}) {
        setRules(text);
        CgiResponse r = view();
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(contains(r.body, "There are no entries in rules.properties file <hr width=80%>")) << r.body;
        EXPECT_TRUE(contains(r.body, "<INPUT TYPE=\"text\" NAME=\"ruleName\" VALUE=\"\" size=40>"));
        EXPECT_TRUE(contains(r.body, "<INPUT TYPE=\"text\" NAME=\"ruleValue\" VALUE=\"\" size=40>"));
    }
    ::unlink(page_.configPath("rules.properties").c_str());
    // A missing file is not an error for the view; it loads as empty.
    EXPECT_TRUE(contains(view().body, "There are no entries in rules.properties file "));
}

TEST_F(VPathMap, TheListSelectsTheQueriedRuleOrShowsTheFirst) {
    setRules("# r\n/a=A\n/b=B\n");
    CgiResponse r = view("ruleSelect=/b");
    EXPECT_TRUE(contains(r.body, "<SELECT NAME=\"ruleSelect\"Onchange=\"updateView(this.form)\">\n<OPTION>/a"
                                 "<OPTION SELECTED>/b</SELECT><hr width=80%>"))
        << r.body;
    // The edit fields follow the selection because printing the list is what sets the shown rule,
    // so the template must expand RULES before the two fields.
    EXPECT_TRUE(contains(r.body, "NAME=\"ruleName\" VALUE=\"/b\" size=40>"));
    EXPECT_TRUE(contains(r.body, "NAME=\"ruleValue\" VALUE=\"B\" size=40>"));
    // The shown rule starts as the first one and moves only on a match. An unknown path or no
    // query therefore shows /a, with no option marked as selected.
    for (const char* query : {"ruleSelect=/none", ""}) {
        r = view(query);
        EXPECT_TRUE(contains(r.body, "<OPTION>/a<OPTION>/b</SELECT>")) << r.body;
        EXPECT_TRUE(contains(r.body, "NAME=\"ruleName\" VALUE=\"/a\" size=40>"));
        EXPECT_TRUE(contains(r.body, "NAME=\"ruleValue\" VALUE=\"A\" size=40>"));
    }
}

TEST_F(VPathMap, SetAppendsNewRulesAndChangesOthersInPlace) {
    setRules("# r\n/a=A\n\n/b=B\n");
    ASSERT_EQ(page_.post({{"ruleName", "/c"}, {"ruleValue", "C"}}).result(), "success");
    // The scan for /c runs to the end of the file without a match, and the new line lands there.
    EXPECT_EQ(rules(), "# r\n/a=A\n\n/b=B\n/c=C\n");
    CgiResponse r = page_.post({{"ruleName", "/a"}, {"ruleValue", "Z"}});
    ASSERT_EQ(r.result(), "success");
    EXPECT_TRUE(contains(r.body, "The rules.properties has been changed successfully"));
    // A found rule has its own line replaced, so comments, the blank line and the order stay as
    // they were.
    EXPECT_EQ(rules(), "# r\n/a=Z\n\n/b=B\n/c=C\n");
    EXPECT_TRUE(contains(page_.changeLog(), "rules.properties: Virtual path /c set to C.\n"));
    EXPECT_TRUE(contains(page_.changeLog(), "rules.properties: Virtual path /a set to Z.\n"));

    // The stamp is taken before the save, to show that the file is not even rewritten with equal
    // text.
    const auto before = admtest::stampOf(page_.configPath("rules.properties"));
    r = page_.post({{"ruleName", "/b"}, {"ruleValue", "B"}});
    // /b already maps to B, so updateRule returns 0 and the program answers error 8 before it
    // reaches writeFile.
    EXPECT_EQ(r.result(), "error 8") << r.body;
    EXPECT_TRUE(contains(r.body, "The page was not modified."));
    EXPECT_TRUE(admtest::stampOf(page_.configPath("rules.properties")) == before);
}

TEST_F(VPathMap, RemoveAndItsErrors) {
    setRules("/a=A\n/b=B\n");
    // The value is sent along because the program asks for both fields before it looks at
    // "remove".
    ASSERT_EQ(page_.post({{"ruleName", "/a"}, {"ruleValue", "A"}, {"remove", "Remove"}}).result(), "success");
    EXPECT_EQ(rules(), "/b=B\n");
    EXPECT_TRUE(contains(page_.changeLog(), "rules.properties: Virtual path /a removed.\n"));
    struct Case {
        admtest::Fields fields;
        const char* title;
        const char* text;
    };
    // The first case gets through the field checks and fails in updateRule, which finds no /x. The
    // third shows that a removal without a servlet name is refused although the name would not be
    // used. The last shows that an empty value counts as missing.
    const Case cases[] = {
        {{{"ruleName", "/x"}, {"ruleValue", "X"}, {"remove", "Remove"}}, "Remove", "The virtual path is not set."},
        {{{"ruleValue", "X"}}, "Virtual Path", "The virtual path must be specified."},
        {{{"ruleName", "/b"}, {"remove", "Remove"}}, "Servlet Name", "The servlet name must be specified."},
        {{{"ruleName", "/b"}, {"ruleValue", ""}}, "Servlet Name", "The servlet name must be specified."},
    };
    for (const Case& c : cases) {
        CgiResponse r = page_.post(c.fields);
        EXPECT_EQ(r.result(), "error 3") << c.text << r.body;
        EXPECT_TRUE(contains(r.body, c.title)) << c.text;
        EXPECT_TRUE(contains(r.body, c.text));
        // Each refusal comes before the file is written, so the one remaining rule is the same
        // after every case.
        EXPECT_EQ(rules(), "/b=B\n");
    }
}

// The scan stops at the first line whose path matches, so a later line with the same path is
// neither changed nor removed.
TEST_F(VPathMap, OnlyTheFirstOfTwoLinesOfAPathIsFound) {
    setRules("/a=A\n/b=B\n/a=A2\n");
    EXPECT_TRUE(contains(view().body, "NAME=\"ruleValue\" VALUE=\"A\" size=40>"));
    ASSERT_EQ(page_.post({{"ruleName", "/a"}, {"ruleValue", "N"}}).result(), "success");
    EXPECT_EQ(rules(), "/a=N\n/b=B\n/a=A2\n");
    ASSERT_EQ(page_.post({{"ruleName", "/a"}, {"ruleValue", "N"}, {"remove", "1"}}).result(), "success");
    // One removal deletes one line; /a=A2 stays and is now the rule found for /a.
    EXPECT_EQ(rules(), "/b=B\n/a=A2\n");
}

TEST_F(VPathMap, RulePathsAreEscapedInTheList) {
    ASSERT_EQ(page_.post({{"ruleName", "/x<script>\"&"}, {"ruleValue", "S"}}).result(), "success");
    // The file holds the path as typed; escaping happens only when the page is printed.
    EXPECT_EQ(rules(), "/x<script>\"&=S\n");
    CgiResponse r = view();
    EXPECT_TRUE(contains(r.body, "<OPTION>/x&lt;script&gt;&quot;&amp;</SELECT>")) << r.body;
    // Covers the whole page, so the edit field that shows the same path must be escaped as well.
    EXPECT_FALSE(contains(r.body, "<script>"));
    // The query value is decoded and compared with the raw path, not with its escaped form in the
    // list.
    r = view("ruleSelect=" + admtest::formEscape("/x<script>\"&"));
    EXPECT_TRUE(contains(r.body, "<OPTION SELECTED>/x&lt;script&gt;")) << r.body;
}

TEST_F(VPathMap, AnUnopenableFileFailsTheSave) {
    // A directory takes the file's name. Opening it for update fails, and since stat succeeds, the
    // rule for files that do not exist yet does not apply, so the file counts as unusable.
    kxtest::makeDirs(page_.configPath("rules.properties"));
    // The view does not ask whether the file is usable and still prints its page.
    EXPECT_TRUE(contains(view().body, "There are no entries in rules.properties file "));
    CgiResponse r = page_.post({{"ruleName", "/a"}, {"ruleValue", "A"}});
    EXPECT_EQ(r.result(), "error 0") << r.body;
    EXPECT_TRUE(contains(r.body, "Open Failed"));
    EXPECT_TRUE(contains(r.body, "rules.properties"));
    // The usable check stands before updateRule, so no change line has even been held.
    EXPECT_EQ(page_.changeLog(), "");
}

// Run as nobody, a save never replaces a rules.properties it may not write:
// an error page, the file as it was and no change-log line.
TEST_F(VPathMap, AFileNobodyMayNotWriteIsNeverReplaced) {
    // Only root can run the page as another user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the page as nobody";
    for (const auto& c : admtest::unwritableCases()) {
        SCOPED_TRACE(c.what);
        admtest::makeUnwritable(page_, "rules.properties", "/a=A\n", c.way);
        CgiResponse r = admtest::runAsNobody(page_, "POST", {{"ruleName", "/b"}, {"ruleValue", "B"}});
        EXPECT_EQ(r.result(), "error 0") << r.out << r.err;
        EXPECT_EQ(admtest::unwritableProblems(page_, "rules.properties", "/a=A\n", c.way), "");
        // Change lines are held until writeFile succeeds, so a save that fails at opening or at
        // writing leaves the log empty.
        EXPECT_EQ(page_.changeLog(), "");
    }
}

// One posted field is one line, and a stored rule path reads back as itself:
// line breaks, a leading '#' (a comment), an '=' (another path and servlet)
// or blanks the reader drops are refused before any change; two identical
// saves leave one rule.
TEST_F(VPathMap, OnlyRulesThatReadBackAreStored) {
    setRules("/a=A\n");
    // The helper returns a text of the problems it found; an empty string is a pass.
    EXPECT_EQ(admtest::lineBreakProblems(page_, {{"ruleName", "/b"}, {"ruleValue", "B"}}, {"ruleName", "ruleValue"},
                                         {"rules.properties"}),
              "");
    setRules("/a=A\n");
    const std::string log = page_.changeLog();
    // With servlet S, "/a=b" would become the line "/a=b=S", which reads back as path "/a" and so
    // fails the comparison. " #x" is caught because blanks are skipped before the comment sign is
    // looked for, and " /lead" because it would read back as "/lead".
    for (const char* path : {"#x", " #x", "/a=b", "a=", " /lead", "/trail "}) {
        SCOPED_TRACE(path);
        CgiResponse r = page_.post({{"ruleName", path}, {"ruleValue", "S"}});
        EXPECT_EQ(r.result(), "error 3") << r.body;
        EXPECT_EQ(rules(), "/a=A\n");
        EXPECT_EQ(page_.changeLog(), log);
    }
    ASSERT_EQ(page_.post({{"ruleName", "/b"}, {"ruleValue", "B"}}).result(), "success");
    // The second save finds /b with the same servlet and has nothing to change.
    EXPECT_EQ(page_.post({{"ruleName", "/b"}, {"ruleValue", "B"}}).result(), "error 8");
    EXPECT_EQ(rules(), "/a=A\n/b=B\n");
}

TEST_F(VPathMap, JavaReadsTheRulesAsWritten) {
    for (const auto& [path, servlet] : {std::pair<const char*, const char*>{"/servlet/hello", "HelloServlet"},
                                        {"*.jsp", "JSPCompiler"},
                                        {"/shop/cart", "com.example.Cart"}})
        ASSERT_EQ(page_.post({{"ruleName", path}, {"ruleValue", servlet}}).result(), "success");
    // Changes a rule in the middle, so Java must see the new value and no leftover of JSPCompiler.
    ASSERT_EQ(page_.post({{"ruleName", "*.jsp"}, {"ruleValue", "Jsp2"}}).result(), "success");
    auto read = admtest::javaProperties(KX_JAVA, page_.configPath("rules.properties"));
    // Stops here when the Java run gave no result, because the next line dereferences it.
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::map<std::string, std::string>{
                         {"/servlet/hello", "HelloServlet"}, {"*.jsp", "Jsp2"}, {"/shop/cart", "com.example.Cart"}}));
}

TEST_F(VPathMap, HostileBodiesEndWithAResultPage) {
    setRules("/a=A\n");
    // The names listed are the three fields a save reads.
    EXPECT_EQ(admtest::hostileReplayProblems(page_, {"ruleName", "ruleValue", "remove"}), "");
}

}  // namespace
