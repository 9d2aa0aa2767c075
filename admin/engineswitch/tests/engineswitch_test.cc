// engineswitch as a real CGI process on a fresh server root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "keyvalue_kit.h"
#include "page_fixture.h"
#include "unwritable.h"
#include "kxtest.h"

namespace {

using admtest::CgiResponse;
using admtest::contains;
using admtest::Fields;

// Runs the page program against an instance tree of its own for each test. SetUp keeps the two
// configuration files as installed, and the tests compare whole files with those texts plus the
// expected additions, so a stray byte anywhere fails.
class EngineSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        initConf_ = page_.readConfig("init.conf");
        objConf_ = page_.readConfig("obj.conf");
    }
    std::string read(const std::string& f) const { return page_.readConfig(f); }
    CgiResponse request(const std::string& method, const Fields& fields = {}) { return page_.request(method, fields); }
    CgiResponse post(const Fields& fields) { return page_.post(fields); }
    // The lines that activation appends to init.conf; an empty pool stands for a load line without
    // one.
    std::string initLines(const std::string& pool = "") { return admtest::servletInitLines(page_.root().root(), pool); }
    // The installer's obj.conf with the servlet rules (and the jsp object) added.
    std::string objWithServlets(bool jsp) const {
        std::string s = objConf_;
        // The servlet rule has to stand before the document-root rule. If the search text were
        // absent, insert would throw and the test would fail at once.
        s.insert(s.find("NameTrans fn=document-root"), "NameTrans fn=\"KXServletNameTrans\" name=\"servlet\"\n");
        if (jsp) {
            s.insert(s.find("Error fn=\"error-j2ee\""), "Service fn=\"KXServletService\" type=\"brontal-internal/jsp\"\n");
            // The jsp object goes at the very end of the file, after the objects already there.
            s += "<Object name=\"jsp\">\nService fn=\"KXServletService\"\n</Object>\n\n";
        }
        return s;
    }
    // Adds three pool directives, of which two have names, one quoted and one bare. The one
    // without a name must not show up in the selector.
    void addPools() {
        page_.writeConfig("init.conf", initConf_ + "Init fn=thread-pool-init name=\"big\" MaxThreads=8\n"
                                                        "Init fn=thread-pool-init MaxThreads=2\n"
                                                        "Init fn=\"thread-pool-init\" name=small\n");
        // The baseline is read again so that later comparisons include the pools.
        initConf_ = read("init.conf");
    }
    static bool has(const std::string& text, const std::string& part) { return contains(text, part); }

    admtest::InstancePage page_{"engineswitch"};
    std::string initConf_, objConf_;
};

TEST_F(EngineSwitch, ActivatingServletsAndJspWritesTheWholeSetAndLogsIt) {
    CgiResponse r = post({{"servletOn", "1"}, {"jspOn", "1"}, {"threadpoolv", "NONE"}});
    EXPECT_EQ(r.result(), "success") << r.out;
    EXPECT_TRUE(has(r.body, "The configuration has been changed successfully.")) << r.body;
    // Activation only appends to init.conf; what was there stays in front unchanged.
    EXPECT_EQ(read("init.conf"), initConf_ + initLines());
    EXPECT_EQ(read("obj.conf"), objWithServlets(true));
    const std::string log = page_.changeLog();
    EXPECT_TRUE(has(log, "obj.conf: Servlet Engine activated.  A servlet directory is not currently specified.\n"))
        << log;
    EXPECT_TRUE(has(log, "obj.conf: JSP enabled.\n"));
    // Posting NONE when no pool is in force is no pool change, so nothing about it is logged.
    EXPECT_FALSE(has(log, "thread pool"));

    // The same state posted back changes and logs nothing.
    r = post({{"servletOn", "1"}, {"jspOn", "1"}, {"threadpoolv", "NONE"}});
    EXPECT_EQ(r.result(), "success");
    EXPECT_TRUE(has(r.body, "The page was not modified.")) << r.body;
    // Comparing the whole log shows that the second post added no entry.
    EXPECT_EQ(page_.changeLog(), log);
    EXPECT_EQ(read("obj.conf"), objWithServlets(true));
}

// Root ignores permission bits, so the failing write runs as nobody on a
// tree that user can only read.
TEST_F(EngineSwitch, FailedWriteIsAnErrorPageAndLeavesTheFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
    CgiResponse r = page_.requestAsReader("nobody", "POST", {{"servletOn", "1"}, {"jspOn", "1"}});
    // The failure shows in both the exit status and the error page.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.result(), "error 2") << r.out;
    // init.conf is the first file written, so it is the one the error names, and obj.conf is never
    // reached.
    EXPECT_TRUE(has(r.body, "init.conf")) << r.body;
    EXPECT_FALSE(has(r.body, "changed successfully"));
    EXPECT_EQ(read("init.conf"), initConf_);
    EXPECT_EQ(read("obj.conf"), objConf_);
}

// Run as nobody, a switch never replaces an init.conf or obj.conf it may not
// write: the write error, and the file (a link and its target) as it was.
TEST_F(EngineSwitch, FilesNobodyMayNotWriteAreNeverReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
    // Crosses both files with each way of making a file unwritable. For init.conf the switch must
    // stop at the first write, for obj.conf usually at the second.
    for (const char* file : {"init.conf", "obj.conf"}) {
        for (const auto& c : admtest::unwritableCases()) {
            SCOPED_TRACE(std::string(file) + ": " + c.what);
            // Both files are put back for each case, since a case that fails at obj.conf may
            // already have changed init.conf.
            page_.writeConfig("init.conf", initConf_);
            page_.writeConfig("obj.conf", objConf_);
            // Kept before the file is made unwritable, as the text it must still have afterwards.
            const std::string text = read(file);
            admtest::makeUnwritable(page_, file, text, c.way);
            CgiResponse r = admtest::runAsNobody(page_, "POST", {{"servletOn", "1"}, {"jspOn", "1"}});
            EXPECT_EQ(r.result(), "error 2") << r.out << r.err;
            // init.conf is written first, so a directory nobody may not write stops there.
            const bool first = c.way == admtest::Unwritable::ReadOnlyDirectory || std::string(file) == "init.conf";
            // With a read-only directory the error names init.conf even when obj.conf is the file
            // under test.
            EXPECT_TRUE(has(r.body, first ? "init.conf" : file)) << r.body;
            EXPECT_EQ(admtest::unwritableProblems(page_, file, text, c.way), "");
            EXPECT_EQ(page_.changeLog(), "") << "a switch that never reached the disk logs nothing";
            // When obj.conf itself is the unwritable file, the check on unwritable files above
            // already covers its text.
            if (first) {
                EXPECT_EQ(read("obj.conf"), objConf_);
            }
        }
    }
}

// The administration init.conf ends without a line feed: servlets on and off
// again give its original bytes.
TEST_F(EngineSwitch, OnAndOffAgainGiveTheOriginalBytes) {
    const std::string admin = admtest::adminInitConf(page_.root().root(), admtest::InstanceTexts());
    // Guards the premise: if this text ended with a line feed, the case would no longer test
    // joining new lines to an unfinished last line.
    ASSERT_NE(admin.back(), '\n');
    // The installed text is run as well, so both kinds of file end are covered.
    for (const std::string& text : {admin, initConf_}) {
        page_.writeConfig("init.conf", text);
        page_.writeConfig("obj.conf", objConf_);
        ASSERT_EQ(post({{"servletOn", "1"}, {"jspOn", "1"}}).result(), "success");
        // Shows that the first post really changed the file; without this, a program that did
        // nothing would pass the comparison below.
        ASSERT_TRUE(has(read("init.conf"), "KXServletLateInit"));
        ASSERT_EQ(post({{"servletOn", "0"}, {"jspOn", "0"}}).result(), "success");
        // Only init.conf is compared, because turning the engine off leaves the jsp object in
        // obj.conf.
        EXPECT_EQ(read("init.conf"), text);
    }
}

TEST_F(EngineSwitch, DeactivatingRemovesEveryServletRuleButKeepsTheJspObject) {
    ASSERT_EQ(post({{"servletOn", "1"}, {"jspOn", "1"}}).result(), "success");
    std::string withDirs = read("obj.conf");
    // Servlet directory mappings under both names, ServletByExt and jsp092, with and without
    // quotes. All three must go when the engine is turned off.
    const std::string dirs = "NameTrans fn=pfx2dir from=/s dir=/d name=ServletByExt\n"
                             "NameTrans fn=pfx2dir from=/j dir=/e name=\"jsp092\"\n"
                             "NameTrans fn=pfx2dir from=/t dir=/f name=ServletByExt\n";
    withDirs.insert(withDirs.find("NameTrans fn=document-root"), dirs);
    page_.writeConfig("obj.conf", withDirs);
    // jspOn and threadpoolv are posted as if still wanted. No pool named big is defined here, yet
    // the post succeeds, because deactivation is handled before the pool name is checked.
    CgiResponse r = post({{"servletOn", "0"}, {"jspOn", "1"}, {"threadpoolv", "big"}});
    EXPECT_EQ(r.result(), "success") << r.out;
    EXPECT_EQ(read("init.conf"), initConf_);
    // The rules inside the installed objects are gone, but the added jsp object stays at the end,
    // so the file does not return to its installed text.
    EXPECT_EQ(read("obj.conf"), objConf_ + "<Object name=\"jsp\">\nService fn=\"KXServletService\"\n</Object>\n\n");
    EXPECT_TRUE(has(page_.changeLog(), "obj.conf: Servlet Engine deactivated.  JSP, thread pool, and "
                                                  "servlet directory settings will be lost.\n"));
}

TEST_F(EngineSwitch, ThreadPoolIsOfferedSetAndChangedOnTheLoadLineOnly) {
    addPools();
    CgiResponse page = request("GET");
    EXPECT_EQ(page.status, 0) << page.err;
    // No pool is in force, so there is no blank before the closing bracket, and the pool without a
    // name is missing from the list.
    EXPECT_TRUE(has(page.body, "<SELECT name=threadpoolv><OPTION>NONE\n<OPTION NAME=big>big\n"
                               "<OPTION NAME=small>small\n</SELECT>"))
        << page.body;

    ASSERT_EQ(post({{"servletOn", "1"}, {"jspOn", "0"}, {"threadpoolv", "big"}}).result(), "success");
    EXPECT_EQ(read("init.conf"), initConf_ + initLines("big"));
    EXPECT_TRUE(has(page_.changeLog(), "obj.conf: Servlets thread pool set to big.\n"));
    // Kept to show that the later change of pool leaves obj.conf as it is, byte for byte.
    const std::string obj = read("obj.conf");
    EXPECT_EQ(obj, objWithServlets(false));

    ASSERT_EQ(post({{"servletOn", "1"}, {"jspOn", "0"}, {"threadpoolv", "small"}}).result(), "success");
    // The new name replaces the old one on the load line: the file is again the baseline plus one
    // set of servlet lines, not two.
    EXPECT_EQ(read("init.conf"), initConf_ + initLines("small"));
    EXPECT_EQ(read("obj.conf"), obj);
    EXPECT_TRUE(has(page_.changeLog(), "obj.conf: Servlets thread pool set to small.\n"));
    page = request("GET");
    // Now that a pool is in force, the option that is not selected has a blank after its name.
    EXPECT_TRUE(has(page.body, "<OPTION NAME=big >big\n<OPTION NAME=small SELECTED>small\n")) << page.body;
}

TEST_F(EngineSwitch, PageShowsTheStateAndSelectorWithNoneAlone) {
    CgiResponse page = request("GET");
    EXPECT_EQ(page.header, "Content-type: text/html\n");
    EXPECT_TRUE(has(page.body, "   <INPUT TYPE=\"radio\" NAME=\"servletOn\" VALUE=\"0\" checked>")) << page.body;
    // The closing bracket right after the value shows that this button is not checked.
    EXPECT_TRUE(has(page.body, "   <INPUT TYPE=\"radio\" NAME=\"servletOn\" VALUE=\"1\">"));
    // A fresh server root defines no named pools, so NONE is the only option.
    EXPECT_TRUE(has(page.body, "<SELECT name=threadpoolv><OPTION>NONE\n</SELECT>"));
    EXPECT_TRUE(has(page.body, "<FORM METHOD=POST"));
    ASSERT_EQ(post({{"servletOn", "1"}, {"jspOn", "1"}}).result(), "success");
    page = request("HEAD");  // answered like GET
    EXPECT_TRUE(has(page.body, "NAME=\"servletOn\" VALUE=\"1\" checked>")) << page.body;
    EXPECT_TRUE(has(page.body, "NAME=\"jspOn\" VALUE=\"1\" checked>"));
}

// One request and its expected answer; text is a part of the page body that must be found.
struct Refusal {
    Fields fields;
    const char* method;
    const char* result;
    const char* text;
};

// Runs all cases on one server root without putting anything back, which works because each must
// leave both files as they were. The pool big is defined, so its case is refused because servlets
// are off and not for an unknown name. The last case is no refusal: it asks for the state already
// in force and must succeed without a change.
TEST_F(EngineSwitch, RefusalsChangeNothing) {
    addPools();
    const Refusal cases[] = {
        {{{"jspOn", "1"}}, "POST", "error 3", "Activate / deactivate Servlets"},
        {{{"servletOn", "1"}}, "POST", "error 3", "Enable JSP"},
        {{{"servletOn", "0"}, {"jspOn", "0"}, {"threadpoolv", "big"}}, "POST", "error 3",
         "Unable to set thread pool when servlets are disabled. "},
        {{{"servletOn", "0"}, {"jspOn", "1"}}, "POST", "error 3", "Unable to set JSP when servlets are disabled."},
        {{{"servletOn", "1"}, {"jspOn", "1"}, {"threadpoolv", "nosuch"}}, "POST", "error 3",
         "No thread pool of that name is defined."},
        {{{"servletOn", "1"}, {"jspOn", "1"}, {"threadpoolv", "x\" shlib=\"/tmp/evil.so"}}, "POST", "error 3",
         "No thread pool of that name is defined."},
        {{{"servletOn", "1"}, {"jspOn", "1"}}, "PUT", "error 3", "<B>PUT</B>"},
        {{{"servletOn", "0"}, {"jspOn", "0"}}, "POST", "success", "The page was not modified."},
    };
    for (const auto& c : cases) {
        // Uses request and not post, because one case sends PUT.
        CgiResponse r = request(c.method, c.fields);
        EXPECT_EQ(r.result(), c.result) << c.text << "\n" << r.out;
        EXPECT_TRUE(has(r.body, c.text)) << r.body;
        EXPECT_EQ(read("init.conf"), initConf_);
        EXPECT_EQ(read("obj.conf"), objConf_);
    }
    // Checked once after the loop: an entry logged by any of the cases would still be there.
    EXPECT_EQ(page_.changeLog(), "");
}

}  // namespace
