// statewipe as a real CGI process on a fresh server root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "page_fixture.h"
#include "kxtest.h"

namespace {

using admtest::CgiRequest;
using admtest::CgiResponse;
using admtest::Fields;

// Checks which version files the page deletes, and above all when it must delete none. Each test
// starts with both files in place, sends a request and then looks at the result code, the text and
// which files are left. The program checks both paths before its first delete and handles the
// session file before the class cache; the failure tests rely on that order.
const char kRestart[] = "Success : The changes will take effect only after a server restart";

class StateWipe : public ::testing::Test {
protected:
    // Also called directly by a test to put deleted files back, so it has to work on directories
    // that already exist.
    void SetUp() override {
        kxtest::makeDirs(root_.path("https-one/SessionData"));
        kxtest::makeDirs(root_.path("https-one/ClassCache"));
        kxtest::writeFile(session(), "3\n");
        kxtest::writeFile(classes(), "7\n");
    }
    std::string session() const { return root_.path("https-one/SessionData/Version"); }
    std::string classes() const { return root_.path("https-one/ClassCache/Version"); }
    CgiResponse request(const std::string& method, const Fields& fields = {}) { return page_.request(method, fields); }
    static bool has(const std::string& text, const std::string& part) { return admtest::contains(text, part); }

    admtest::InstancePage page_{"statewipe"};
    // Bound to the root inside page_, so page_ must be declared first: members are initialised in
    // the order of their declaration.
    admtest::AdminRoot& root_ = page_.root();
};

TEST_F(StateWipe, TickedBoxesDeleteTheirFilesAndReportTheRestartOnce) {
    struct Case {
        Fields fields;
        bool sessionGone, classesGone;
        const char* text;
    };
    // A box counts as ticked when its field is present. The value "0" is what the form sends and
    // does not mean "off".
    const Case cases[] = {
        {{}, false, false, "No changes made"},
        {{{"SESSION_RM", "0"}}, true, false, kRestart},
        {{{"CLASS_RM", "0"}}, false, true, kRestart},
        {{{"SESSION_RM", "0"}, {"CLASS_RM", "0"}}, true, true, kRestart},
    };
    for (const auto& c : cases) {
        // Restores the files the previous case deleted; otherwise the checks for kept files would
        // fail.
        SetUp();
        CgiResponse r = request("POST", c.fields);
        EXPECT_EQ(r.result(), "success") << r.out;
        EXPECT_TRUE(has(r.body, c.text)) << r.body;
        EXPECT_EQ(kxtest::fileExists(session()), !c.sessionGone);
        EXPECT_EQ(kxtest::fileExists(classes()), !c.classesGone);
    }
    // Files that are already gone give the same text.
    CgiResponse r = request("POST", {{"SESSION_RM", "0"}, {"CLASS_RM", "0"}});
    EXPECT_EQ(r.result(), "success");
    EXPECT_TRUE(has(r.body, kRestart));
}

TEST_F(StateWipe, FailedDeleteIsAnErrorAndStopsBeforeTheClassCache) {
    // Puts a directory with content in the file's place, which makes the delete fail for a reason
    // other than "not found". That one reason would count as success.
    std::remove(session().c_str());
    kxtest::makeDirs(session());
    kxtest::writeFile(session() + "/inside", "x");  // a directory cannot be deleted as a file
    CgiResponse r = request("POST", {{"SESSION_RM", "0"}, {"CLASS_RM", "0"}});
    EXPECT_EQ(r.result(), "error 2") << r.out;
    EXPECT_TRUE(has(r.body, "SessionData/Version")) << r.body;
    // The session file comes first and its error ends the request, so the class cache is not
    // reached.
    EXPECT_TRUE(kxtest::fileExists(classes()));
}

// A read-only tree: the run as nobody cannot unlink, and says which file.
TEST_F(StateWipe, DeleteRefusedByTheFileSystemIsAnErrorNamingThePath) {
    // Switching to another user needs root, so the test is skipped elsewhere instead of failing.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
    CgiResponse r = page_.requestAsReader("nobody", "POST", {{"SESSION_RM", "0"}, {"CLASS_RM", "0"}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.result(), "error 2") << r.out;
    EXPECT_TRUE(has(r.body, "SessionData/Version")) << r.body;
    // The restart text would claim a deletion that did not happen.
    EXPECT_FALSE(has(r.body, kRestart));
    EXPECT_TRUE(kxtest::fileExists(session()));
    EXPECT_TRUE(kxtest::fileExists(classes()));
}

TEST_F(StateWipe, PageOffersTwoBoxesAndOnlyPostDeletes) {
    for (const char* method : {"GET", "HEAD"}) {
        // The field is sent along with a viewing method to show that it has no effect there.
        CgiResponse page = request(method, {{"SESSION_RM", "0"}});
        EXPECT_EQ(page.status, 0);
        EXPECT_TRUE(has(page.body, "   <INPUT TYPE=\"checkbox\" NAME=\"SESSION_RM\" VALUE=\"0\">")) << page.body;
        EXPECT_TRUE(has(page.body, "   <INPUT TYPE=\"checkbox\" NAME=\"CLASS_RM\" VALUE=\"0\">"));
    }
    // A method that is neither viewing nor posting is refused, and the file is still there
    // afterwards.
    EXPECT_EQ(request("OPTIONS", {{"SESSION_RM", "0"}}).result(), "error 3");
    EXPECT_TRUE(kxtest::fileExists(session()));
}

TEST_F(StateWipe, UnsetRootOrInstanceOrAnOverlongPathIsAnErrorBeforeAnyDelete) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* text;
    };
    // The second case leaves SERVER_NAMES out, while the first sets the root to an empty string;
    // both count as unset. The 1100 characters of the third cannot fit the program's 1024-byte
    // path buffer.
    const Case cases[] = {
        {{{"ORLEN_ROOT", ""}, {"SERVER_NAMES", "https-one"}}, "ORLEN_ROOT"},
        {{{"ORLEN_ROOT", root_.root()}}, "SERVER_NAMES"},
        {{{"ORLEN_ROOT", root_.root()}, {"SERVER_NAMES", std::string(1100, 'x')}}, "too long"},
    };
    for (const auto& c : cases) {
        CgiRequest r;
        r.method = "POST";
        r.body = "SESSION_RM=0&CLASS_RM=0";
        // The request is built by hand so that its environment is the map of the case, without the
        // fixture's usual values.
        r.env = c.env;
        CgiResponse res = root_.run("statewipe", r);
        EXPECT_EQ(res.status, 1) << c.text << res.out;
        EXPECT_EQ(res.result(), "error 2") << c.text << res.out;
        EXPECT_TRUE(has(res.body, c.text)) << res.body;
        // Both boxes are ticked, so a delete made before the checks were complete would show here.
        EXPECT_TRUE(kxtest::fileExists(session()));
        EXPECT_TRUE(kxtest::fileExists(classes()));
    }
}

TEST_F(StateWipe, InstanceNameMustBeAPlainName) {
    CgiRequest r;
    r.method = "POST";
    r.body = "SESSION_RM=0";
    // As a path part ".." would lead out of the server root. It is refused as bad input, error 3,
    // unlike an unset instance, which gives error 2.
    r.env = root_.env("..");
    EXPECT_EQ(root_.run("statewipe", r).result(), "error 3");
}

}  // namespace
