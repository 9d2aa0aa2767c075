// ctxglobals as a real CGI process on fresh server roots; both properties
// files compared byte for byte with goldens and read back by Java.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "java_properties.h"
#include "keyvalue_kit.h"
#include "kxtest.h"
#include "page_fixture.h"
#include "unwritable.h"

namespace {

using admtest::CgiResponse;
using admtest::contains;
using admtest::Fields;

// The same four strings serve as form field names and as keys in the files, so they must match
// propertyNames in the page's main.cc.
const char* const kStartup = "servlets.startup";
// Here this is the key itself; the constant of the same name in the page is its index, 1.
const char* const kReload = "context.global.reloadInterval";
const char* const kMgr = "context.global.sessionmgr";
const char* const kArgs = "context.global.sessionmgr.initArgs";

// gtest builds a new fixture for each test, so every test starts on its own instance. Within a
// test the page runs as a new process per request, so only the files on disk carry state from one
// request to the next.
class CtxGlobals : public ::testing::Test {
protected:
    std::string read(const std::string& f) const { return page_.readConfig(f); }
    void write(const std::string& f, const std::string& text) const { page_.writeConfig(f, text); }
    bool exists(const std::string& f) const { return kxtest::fileExists(page_.configPath(f)); }
    admtest::InstancePage page_{"ctxglobals"};
};

// Each row follows one path of updateProperty: add, replace or delete. The page compares every
// field with the value it read, so a row must also post the properties it wants kept; one that is
// left out counts as cleared.
TEST_F(CtxGlobals, ContextsPropertiesAddReplaceAndDelete) {
    struct Case {
        const char* before;
        Fields posted;
        const char* after;
        const char* logged;
    };
    const Case cases[] = {
        // A new property goes right after the first global property.
        {"# contexts\ncontext.global.sessionmgr=Mgr\nother=1\n", {{kMgr, "Mgr"}, {kReload, "30"}},
         "# contexts\ncontext.global.sessionmgr=Mgr\ncontext.global.reloadInterval=30\nother=1\n",
         "contexts.properties: Reload interval set to 30.\n"},
        // With none of the four, at the end.
        {"a=1\n\n# end\n", {{kReload, "0"}}, "a=1\n\n# end\ncontext.global.reloadInterval=0\n",
         "contexts.properties: Reload interval set to 0.\n"},
        // A property held twice: replaced at the first place, the second gone.
        {"context.global.sessionmgr=A\nx=1\n  context.global.sessionmgr = B\n", {{kMgr, "C"}},
         "context.global.sessionmgr=C\nx=1\n", "contexts.properties: Global session manager set to C.\n"},
        // A cleared field deletes the line.
        {"x=1\ncontext.global.sessionmgr=A\ncontext.global.sessionmgr.initArgs=k=v\n", {{kArgs, "k=v"}},
         "x=1\ncontext.global.sessionmgr.initArgs=k=v\n", "contexts.properties: Global session manager cleared.\n"},
        {"context.global.reloadInterval=5\n", {}, "", "contexts.properties: Reload interval set to default.\n"},
    };
    // Each row gets an instance of its own, which shadows nothing but keeps the files and change
    // log of one row out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        admtest::InstancePage page("ctxglobals");
        page.writeConfig("contexts.properties", c.before);
        CgiResponse r = page.post(c.posted);
        ASSERT_EQ(r.result(), "success") << r.body;
        EXPECT_TRUE(contains(r.body, "Global servlet attributes were successfully modified."));
        EXPECT_EQ(page.readConfig("contexts.properties"), c.after);
        EXPECT_TRUE(contains(page.changeLog(), c.logged)) << page.changeLog();
        // No row posts or holds servlets.startup, so updateProperties reports no change for that
        // file and it is never written, not even as an empty file.
        EXPECT_FALSE(kxtest::fileExists(page.configPath("servlets.properties")));
    }
}

// Three saves in a row on one instance: create, replace a doubled property, delete.
TEST_F(CtxGlobals, ServletsPropertiesAddReplaceAndDelete) {
    // The file does not exist yet: the save creates it (mode 0644).
    ASSERT_EQ(page_.post({{kStartup, "a,b"}}).result(), "success");
    EXPECT_EQ(read("servlets.properties"), "servlets.startup=a,b\n");
    struct stat st;
    ASSERT_EQ(::stat(page_.configPath("servlets.properties").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // With no contexts property posted or read, the missing file stays missing.
    EXPECT_FALSE(exists("contexts.properties"));

    // The property stands twice, and the two halves of the page treat that differently.
    // loadProperties lets the later line win, so the form shows y; the save of z then overwrites
    // the first line (x) and deletes the second (y).
    write("servlets.properties", "# s\nservlets.startup=x\nservlet.x.code=X\nservlets.startup=y\n");
    CgiResponse view = page_.request("GET");
    EXPECT_TRUE(contains(view.body, "<INPUT TYPE=\"text\" NAME=\"servlets.startup\" VALUE=\"y\" size=50>")) << view.body;
    EXPECT_TRUE(contains(view.body, "NAME=\"context.global.reloadInterval\" VALUE=\"\" size=5>"));
    ASSERT_EQ(page_.post({{kStartup, "z"}}).result(), "success");
    EXPECT_EQ(read("servlets.properties"), "# s\nservlets.startup=z\nservlet.x.code=X\n");
    // An empty form clears the property: nothing posted but z read selects mode 2. The comment and
    // the servlet.x.code line survive because only lines with the exact key are deleted.
    ASSERT_EQ(page_.post({}).result(), "success");
    EXPECT_EQ(read("servlets.properties"), "# s\nservlet.x.code=X\n");
    // The log gathers the lines of all three saves, so it is read once at the end.
    const std::string log = page_.changeLog();
    EXPECT_TRUE(contains(log, "servlets.properties: Startup servlets set to a,b.\n")) << log;
    EXPECT_TRUE(contains(log, "servlets.properties: Startup servlets set to z.\n"));
    EXPECT_TRUE(contains(log, "servlets.properties: Startup servlets cleared.\n"));
}

// Startup servlets are posted as changed on purpose. servlets.properties is written before the
// contexts edits begin, so if the interval were checked only in log_message, b would already be
// saved when the error page came.
TEST_F(CtxGlobals, ABadReloadIntervalIsRefusedBeforeAnyEditOrLogLine) {
    write("servlets.properties", "servlets.startup=a\n");
    write("contexts.properties", "context.global.reloadInterval=10\n");
    // Only digits pass: a sign, a leading blank or a trailing letter is refused, while the 0 in
    // the table above is accepted.
    for (const char* bad : {"-3", "3a", "+3", " 3"}) {
        SCOPED_TRACE(bad);
        CgiResponse r = page_.post({{kStartup, "b"}, {kReload, bad}});
        EXPECT_EQ(r.result(), "error 3") << r.body;
        EXPECT_TRUE(contains(r.body, "Reload interval must be a positive number."));
        EXPECT_EQ(read("servlets.properties"), "servlets.startup=a\n");
        EXPECT_EQ(read("contexts.properties"), "context.global.reloadInterval=10\n");
        EXPECT_EQ(page_.changeLog(), "");
    }
}

TEST_F(CtxGlobals, AnUnchangedSaveIsASuccessPageAndWritesNothing) {
    write("servlets.properties", "servlets.startup=a\n");
    write("contexts.properties", "context.global.sessionmgr=M\ncontext.global.reloadInterval=9\n");
    // The stamps are taken before the save, since equal text alone would not reveal a file
    // rewritten with the same content.
    const auto s1 = admtest::stampOf(page_.configPath("servlets.properties"));
    const auto s2 = admtest::stampOf(page_.configPath("contexts.properties"));
    // Posts back exactly what the form shows. The two managers' and interval values equal those
    // read, and the empty parameters field counts as not posted, matching a property that is not
    // in the file.
    CgiResponse r = page_.post(admtest::formFields(page_.request("GET").body));
    EXPECT_EQ(r.result(), "success") << r.body;
    EXPECT_TRUE(contains(r.body, "Global servlet attributes were not modified."));
    EXPECT_TRUE(admtest::stampOf(page_.configPath("servlets.properties")) == s1);
    EXPECT_TRUE(admtest::stampOf(page_.configPath("contexts.properties")) == s2);
    EXPECT_EQ(page_.changeLog(), "");
}

TEST_F(CtxGlobals, AnUnopenableFileFailsTheSaveAndViewsEmpty) {
    write("contexts.properties", "context.global.sessionmgr=M\n");
    // Opening the directory for update fails, and because stat finds something there,
    // createParser's allowance for a file that does not exist yet does not apply. The file is
    // unusable, which stops a save but not a view.
    kxtest::makeDirs(page_.configPath("servlets.properties"));  // a directory in the file's place
    CgiResponse view = page_.request("GET");
    ASSERT_EQ(view.status, 0);
    EXPECT_TRUE(contains(view.body, "NAME=\"servlets.startup\" VALUE=\"\" size=50>")) << view.body;
    EXPECT_TRUE(contains(view.body, "NAME=\"context.global.sessionmgr\" VALUE=\"M\" size=50>"));
    CgiResponse r = page_.post({{kStartup, "a"}, {kMgr, "N"}});
    EXPECT_EQ(r.result(), "error 0") << r.body;
    EXPECT_TRUE(contains(r.body, "Open Failed"));
    EXPECT_TRUE(contains(r.body, "servlets.properties"));
    // The new manager N is not saved either, although its file is fine: both files must be usable
    // before any field is read.
    EXPECT_EQ(read("contexts.properties"), "context.global.sessionmgr=M\n");
    EXPECT_EQ(page_.changeLog(), "");
}

TEST_F(CtxGlobals, AFileThatCannotBeWrittenFailsTheSaveBeforeAnyEdit) {
    // Changing owners and running as nobody take root, and root itself would not be held back by
    // the mode bits.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the page as nobody";
    write("servlets.properties", "servlets.startup=a\n");
    write("contexts.properties", "context.global.sessionmgr=M\n");
    page_.root().shareWith("nobody");
    ASSERT_EQ(::chown(page_.configPath("contexts.properties").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(page_.configPath("contexts.properties").c_str(), 0644), 0);
    // Readable but not writable for nobody: the open for the save fails.
    CgiResponse r = admtest::runAsNobody(page_, "POST", {{kStartup, "b"}, {kMgr, "N"}});
    EXPECT_EQ(r.result(), "error 0") << r.out << r.err;
    EXPECT_TRUE(contains(r.body, "Open Failed"));
    // This file could have been written, and b was posted for it. It keeps a because the page
    // tests both files before its first write.
    EXPECT_EQ(read("servlets.properties"), "servlets.startup=a\n");
}

// Run as nobody, a save never replaces a properties file it may not write:
// an error page, both files as they were and no change-log line.
TEST_F(CtxGlobals, FilesNobodyMayNotWriteAreNeverReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the page as nobody";
    // Some ways still let the file be opened for update, such as root's file with mode 0666. The
    // refusal then comes from writeFile, not from the open; both end as error 0, so the message is
    // not compared.
    for (const auto& c : admtest::unwritableCases()) {
        SCOPED_TRACE(c.what);
        write("servlets.properties", "servlets.startup=a\n");
        // This also shares the tree with nobody, so it follows the write of servlets.properties.
        // Startup is posted unchanged below, which leaves contexts.properties as the only file to
        // save.
        admtest::makeUnwritable(page_, "contexts.properties", "context.global.sessionmgr=M\n", c.way);
        CgiResponse r = admtest::runAsNobody(page_, "POST", {{kStartup, "a"}, {kMgr, "N"}});
        EXPECT_EQ(r.result(), "error 0") << r.out << r.err;
        // Must run in every round, as it also gives the directory its write permission back for
        // the next one.
        EXPECT_EQ(admtest::unwritableProblems(page_, "contexts.properties", "context.global.sessionmgr=M\n", c.way),
                  "");
        EXPECT_EQ(read("servlets.properties"), "servlets.startup=a\n");
        // Log lines are held until writeFile succeeds, so a failed write leaves none behind.
        EXPECT_EQ(page_.changeLog(), "");
    }
}

// One posted field is one line: a value holding a line break (the raw CR
// included) or another control byte is refused before either file or the
// change log changes.
TEST_F(CtxGlobals, ValuesThatBreakTheirLineAreRefused) {
    // updateProperty writes name=value as it stands, so a manager posted as M, a line feed and x=1
    // would put a second property x into the file.
    write("servlets.properties", "servlets.startup=a\n");
    write("contexts.properties", "context.global.sessionmgr=M\n");
    EXPECT_EQ(admtest::lineBreakProblems(page_, {{kStartup, "a"}, {kReload, "5"}, {kMgr, "M"}, {kArgs, "x"}},
                                         {kStartup, kMgr, kArgs, kReload},
                                         {"servlets.properties", "contexts.properties"}),
              "");
}

TEST_F(CtxGlobals, JavaReadsThePostedKeysAndValues) {
    // The old manager line is replaced in place and the other two are inserted after it. The
    // comparison uses maps, so this order does not matter.
    write("contexts.properties", "# global\ncontext.global.sessionmgr=Old\n");
    ASSERT_EQ(page_.post({{kStartup, "Hello,Counter"}, {kReload, "15"}, {kMgr, "com.example.Mgr"},
                          {kArgs, "maxSessions=10,timeOut=1800"}})
                  .result(),
              "success");
    auto servlets = admtest::javaProperties(KX_JAVA, page_.configPath("servlets.properties"));
    auto contexts = admtest::javaProperties(KX_JAVA, page_.configPath("contexts.properties"));
    // Stops the test before the results are dereferenced if either file could not be read.
    ASSERT_TRUE(servlets && contexts);
    EXPECT_EQ(*servlets, (std::map<std::string, std::string>{{kStartup, "Hello,Counter"}}));
    EXPECT_EQ(*contexts, (std::map<std::string, std::string>{
                             {kReload, "15"}, {kMgr, "com.example.Mgr"}, {kArgs, "maxSessions=10,timeOut=1800"}}));
}

TEST_F(CtxGlobals, HostileBodiesEndWithAResultPage) {
    // With a manager already stored, a body without that field takes the delete path and one with
    // a different value the replace path.
    write("contexts.properties", "context.global.sessionmgr=M\n");
    EXPECT_EQ(admtest::hostileReplayProblems(page_, {"servlets.startup", "context.global.reloadInterval",
                                                     "context.global.sessionmgr"}),
              "");
}

}  // namespace
