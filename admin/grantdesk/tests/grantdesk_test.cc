// grantdesk as a real CGI process on a fresh server root holding the
// installer's administration ACL (with the activation line) and obj.conf.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "aclapi.h"
#include "chromium.h"
#include "console_apache.h"
#include "fixture.h"
#include "kxapi.h"
#include "kxtest.h"

namespace {

using admtest::AdminRoot;
using admtest::CgiRequest;
using admtest::CgiResponse;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// occurs twice in "aaa". The tests use it where has() would miss a duplicate.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Goes after the administration ACL in the file that SetUp writes. ActivationAndAclDirAreRequired
// leaves it out, and the posted forms are then refused.
const char kActivation[] = "deny absolute (all) (group != \"admins\");\n";

class GrantdeskTest : public ::testing::Test {
protected:
    // Runs before each test on a new fixture object, so no test sees another's files. CorvaAclDir
    // is only named here; a test that reads from httpacl creates the directory itself.
    void SetUp() override {
        root_.addInstance("https-inst1");
        root_.addInstance("https-inst2");
        aclFile_ = root_.path("admin-server/config/generated.admin-server.acl");
        objConf_ = root_.path("admin-server/config/obj.conf");
        kxtest::writeFile(aclFile_, admtest::adminAcl(root_.root()) + kActivation);
        root_.writeKxAdminConf({{"DefaultLanguage", "en"}, {"AdminLanguage", "en"}, {"CorvaAclDir", root_.path("httpacl")}});
    }

    // Each call runs grantdesk as a new process, so one post can affect the next only through
    // files under root_. The fields choose the action: "edit" opens or creates the ACL, "edited"
    // with "acl" saves it, "edited" without "acl" removes it, and "dirtype" adds a rule.
    CgiResponse post(const std::vector<std::pair<std::string, std::string>>& fields) {
        CgiRequest r;
        r.method = "POST";
        r.body = admtest::formEncode(fields);
        r.env = root_.env("https-admserv");
        return root_.run("grantdesk", r);
    }
    // std::nullopt stands for a request with no query string, which differs from an empty one. A
    // value names the instance to select in the list.
    CgiResponse list(std::optional<std::string> query) {
        CgiRequest r;
        r.query = std::move(query);
        r.env = root_.env("https-admserv");
        return root_.run("grantdesk", r);
    }
    // Exact text that grantdesk appends for a new instance. Tests compare the whole file with it,
    // so the double space after "group)", the comment line and the closing blank line all count.
    // An added rule follows that blank line.
    std::string createdAcl(const std::string& inst) {
        return "acl \"" + inst + "\";\n\nauthenticate(user, group)  {\n    method=\"basic\";\n    database=\"default\";\n"
               "    prompt=\"Web Server Administration\";\n};\n\ndeny with file=\"" + root_.root() +
               "/httpacl/admin-denymsg.html\";\n\n# Turn off the defaults for this instance.\n"
               "deny (all) user=\"anyone\";\ndeny absolute (all) group != \"admins\";\n\n";
    }
    // Reads the file again on every call; keep the result in a variable when a before and after
    // comparison is needed.
    std::string acl() { return kxtest::readFile(aclFile_); }

    AdminRoot root_;
    std::string aclFile_, objConf_;
};

TEST_F(GrantdeskTest, CreatingTwiceAppendsOnce) {
    for (int i = 0; i < 2; ++i) {
        CgiResponse r = post({{"instance", "https-inst1"}, {"edit", "1"}});
        EXPECT_EQ(r.status, 0) << r.body << r.err;
        EXPECT_TRUE(has(r.body, "var resource_name=\"https-inst1\";")) << r.body;
        EXPECT_TRUE(has(r.body, "var instance='https-inst1';"));
        // In the page this reads acl \"https-inst1\";\n inside a script string: quotes and line
        // ends arrive as escapes, not as raw characters.
        EXPECT_TRUE(has(r.body, "var aclparam=\"acl \\\"https-inst1\\\";\\n"));
    }
    // Comparing the whole file shows both that the second request appended nothing and that the
    // text already there was left as it was.
    EXPECT_EQ(acl(), admtest::adminAcl(root_.root()) + kActivation + createdAcl("https-inst1"));
}

TEST_F(GrantdeskTest, SavingTwiceKeepsOneSetOfDirectives) {
    ASSERT_EQ(post({{"instance", "https-inst1"}, {"edit", "1"}}).status, 0);
    // The added bob rule is a marker: if a save appended instead of replacing the stored ACL, it
    // would be counted twice below.
    std::string text = createdAcl("https-inst1") + "allow (all) user=\"bob\";\n";
    for (int i = 0; i < 2; ++i) {
        CgiResponse r = post({{"instance", "https-inst1"}, {"edited", "1"}, {"aclname", "https-inst1"}, {"acl", text}});
        EXPECT_EQ(r.status, 0) << r.body;
        EXPECT_TRUE(has(r.body, "alert('Administrative configuration changes require shutdown. \\nAfter saving"))
            << r.body;
    }
    std::string obj = kxtest::readFile(objConf_);
    // Two assign-name lines are right for one instance, and the second save must not make them
    // four. The check-acl line and the object must stay single for the same reason.
    EXPECT_EQ(count(obj, "fn=\"assign-name\" name=\"https-inst1\""), 2u) << obj;
    EXPECT_EQ(count(obj, "check-acl\" acl=\"https-inst1\""), 1u) << obj;
    EXPECT_EQ(count(obj, "<Object name=\"https-inst1\">"), 1u);
    EXPECT_EQ(count(obj, "acl=\"admin-defaults\""), 1u);
    // The copy in conf_bk has to match the live obj.conf after the last save, not the state before
    // it.
    EXPECT_EQ(kxtest::readFile(root_.path("admin-server/conf_bk/obj.conf")), obj);
    EXPECT_EQ(count(acl(), "allow (all) user=\"bob\";"), 1u);
    std::string log = root_.changeLog("admin-server");
    EXPECT_TRUE(has(log, "obj.conf: Added ACL restriction to resource https-inst1")) << log;
    EXPECT_TRUE(has(log, "generated.acl: add or modify ACL: https-inst1")) << log;
}

TEST_F(GrantdeskTest, DeletingAnAbsentAclLeavesObjConf) {
    std::string obj = kxtest::readFile(objConf_);
    // Without an "acl" field this asks for removal. SetUp gives https-inst2 no ACL, so there is
    // nothing to remove, and obj.conf must not be rewritten on the way to the error.
    CgiResponse r = post({{"instance", "https-inst2"}, {"edited", "1"}, {"aclname", "https-inst2"}});
    EXPECT_EQ(r.result(), "error 3");
    EXPECT_TRUE(has(r.body, "acl [https-inst2] is already turned off")) << r.body;
    EXPECT_EQ(kxtest::readFile(objConf_), obj);
}

TEST_F(GrantdeskTest, RulesLandInTheirInstancesAcl) {
    ASSERT_EQ(post({{"instance", "https-inst1"}, {"edit", "1"}}).status, 0);
    // The second ACL is needed to put https-inst1's in the middle of the file. A rule simply
    // appended at the end would then fall under https-inst2.
    ASSERT_EQ(post({{"instance", "https-inst2"}, {"edit", "1"}}).status, 0);
    // The comma list of programs is stored as one wildcard: "engineswitch, ciphers" becomes
    // "(engineswitch|ciphers)", with the space dropped.
    CgiResponse r = post({{"instance", "https-inst1"}, {"dirtype", "allow"}, {"usertype", "user"}, {"target", "carol"},
                          {"program", "engineswitch, ciphers"}});
    EXPECT_EQ(r.status, 0) << r.body;
    EXPECT_TRUE(has(r.body, "alert( 'Success!\\nAdm conf."));
    EXPECT_TRUE(has(r.body, "configruation has been changed.');"));
    EXPECT_EQ(acl(), admtest::adminAcl(root_.root()) + kActivation + createdAcl("https-inst1") +
                         "allow(all) user=\"carol\" and program=\"(engineswitch|ciphers)\";\n" +
                         createdAcl("https-inst2"));
}

TEST_F(GrantdeskTest, RejectedInputChangesNothing) {
    // With the ACL in place, a refusal below comes from the bad field and not from a missing ACL.
    ASSERT_EQ(post({{"instance", "https-inst1"}, {"edit", "1"}}).status, 0);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // Each case pairs a form with part of the message it must produce. The target x" or user="*
    // would close the quoted name and add a condition of its own. The last two cases post ACL text
    // that does not parse, and text that names a different ACL than "aclname".
    std::vector<std::pair<Fields, std::string>> cases = {
        {{{"instance", "https-inst1"}, {"dirtype", "allow absolute (all) user=\"*\";#"}, {"usertype", "user"},
          {"target", "x"}},
         "Please choose to allow or deny access."},
        {{{"instance", "https-inst1"}, {"dirtype", "allow"}, {"usertype", "user"}, {"target", "x\" or user=\"*"}},
         "may not contain a double quote"},
        {{{"instance", "https-inst1"}, {"dirtype", "allow"}, {"usertype", "user"}, {"target", "x"},
          {"program", "a;b"}},
         "may not contain a double quote"},
        {{{"instance", "../x"}, {"dirtype", "allow"}, {"usertype", "user"}, {"target", "x"}},
         "Choose a server instance to add to."},
        {{{"instance", "https-inst1"}, {"edited", "1"}, {"aclname", "https-nope"}, {"acl", createdAcl("https-nope")}},
         "Choose a server instance to add to."},
        {{{"instance", "https-inst1"}, {"dirtype", "allow"}, {"usertype", "user"}, {"target", "x"},
          {"program", "(a|b"}},
         "not a valid wildcard expression"},
        // Stored compressed as "(a|)", which the page refuses when typed.
        {{{"instance", "https-inst1"}, {"dirtype", "allow"}, {"usertype", "user"}, {"target", "x"},
          {"program", "a,"}},
         "not a valid wildcard expression"},
        {{{"instance", "https-inst1"}, {"dirtype", "allow"}, {"usertype", "user"}, {"target", "x"},
          {"program", "(a|)"}},
         "not a valid wildcard expression"},
        {{{"instance", "https-inst1"}, {"edited", "1"}, {"aclname", "https-inst1"}, {"acl", "acl \"https-inst1\";\nallow (all user=\"x\";\n"}},
         "A syntax error occurred"},
        {{{"instance", "https-inst1"}, {"edited", "1"}, {"aclname", "https-inst1"},
          {"acl", "acl \"admin-defaults\";\nallow (all) user=\"*\";\n"}},
         "Error reading ACL"},
    };
    // Taken once, after the setup post. Since no case may change either file, the same copies
    // serve for every pass of the loop.
    std::string aclBefore = acl(), objBefore = kxtest::readFile(objConf_);
    for (auto& [fields, text] : cases) {
        CgiResponse r = post(fields);
        EXPECT_EQ(r.result(), "error 3") << text << r.body;
        EXPECT_TRUE(has(r.body, text)) << text << r.body;
        EXPECT_EQ(acl(), aclBefore) << text;
        EXPECT_EQ(kxtest::readFile(objConf_), objBefore) << text;
    }
}

TEST_F(GrantdeskTest, ActivationAndAclDirAreRequired) {
    // Drops CorvaAclDir while the activation line stays. Creating an ACL still works then, but
    // adding a rule does not.
    root_.writeKxAdminConf({{"DefaultLanguage", "en"}});
    ASSERT_EQ(post({{"instance", "https-inst1"}, {"edit", "1"}}).status, 0);
    CgiResponse noDir = post({{"instance", "https-inst1"}, {"dirtype", "allow"}, {"usertype", "user"}, {"target", "x"}});
    // The two refusals differ only in capitals: "distributed admin" here for the missing
    // directory, "Distributed Admin" below for the missing activation line. has() is case
    // sensitive, so it tells them apart.
    EXPECT_TRUE(has(noDir.body, "Activate distributed admin first.")) << noDir.body;

    // Rewriting the file removes the activation line and also the https-inst1 ACL created above.
    // The removal form must still report the activation, not an ACL that is already off.
    kxtest::writeFile(aclFile_, admtest::adminAcl(root_.root()));
    for (auto fields : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"instance", "https-inst1"}, {"edit", "1"}},
             {{"instance", "https-inst1"}, {"edited", "1"}, {"aclname", "https-inst1"}},
             {{"instance", "https-inst1"}, {"dirtype", "allow"}, {"usertype", "user"}, {"target", "x"}}}) {
        CgiResponse r = post(fields);
        EXPECT_TRUE(has(r.body, "Activate Distributed Admin first.")) << r.body;
    }
    // The list page only reads, so it has to work without activation.
    EXPECT_EQ(list(std::nullopt).status, 0);
}

TEST_F(GrantdeskTest, ListPage) {
    kxtest::makeDirs(root_.path("httpacl"));
    kxtest::writeFile(root_.path("httpacl/https-inst1.acl"), "inst1 shown acl\n");
    kxtest::makeDirs(root_.path("admin-server/config"));
    kxtest::writeFile(root_.path("httpacl/../admin-server/config/generated.admin-server.acl.acl"), "secret\n");
    CgiResponse plain = list(std::nullopt);
    // With no query, the instance from the environment, https-admserv, is the one selected.
    EXPECT_TRUE(has(plain.body, "<OPTION value=\"https-admserv\" selected>https-admserv")) << plain.body;
    EXPECT_TRUE(has(plain.body, "<OPTION value=\"https-inst1\" >https-inst1"));
    EXPECT_TRUE(has(plain.body, "value=\"Create ACL\""));
    EXPECT_FALSE(has(plain.body, "<SELECT name=pgmlist>"));

    // An instance in the query selects its option, shows its file from httpacl and adds the
    // program list that the plain page lacks.
    CgiResponse sel = list("https-inst1");
    EXPECT_TRUE(has(sel.body, "<OPTION value=\"https-inst1\" selected>")) << sel.body;
    EXPECT_TRUE(has(sel.body, "<PRE>\ninst1 shown acl\n</PRE>"));
    EXPECT_TRUE(has(sel.body, "<SELECT name=pgmlist>"));

    // The shown file cannot end the element or bring markup of its own.
    kxtest::writeFile(root_.path("httpacl/https-inst1.acl"), "a < b & c\n</XMP><script>x()</script>\n</pre>\n");
    CgiResponse shown = list("https-inst1");
    EXPECT_TRUE(has(shown.body, "<PRE>\na &lt; b &amp; c\n&lt;/XMP&gt;&lt;script&gt;x()&lt;/script&gt;\n&lt;/pre&gt;\n</PRE>"))
        << shown.body;
    EXPECT_FALSE(has(shown.body, "<script>"));

    // https-inst2 has no file in httpacl, so its page must not show the text of the other
    // instance.
    CgiResponse other = list("https-inst2");
    EXPECT_FALSE(has(other.body, "inst1 shown acl"));
    // The page shows httpacl/<instance>.acl, so this value would lead to the live administration
    // ACL. The name must be refused as an instance, and the page falls back to the one offering
    // Create ACL.
    CgiResponse hostile = list("../admin-server/config/generated.admin-server");
    EXPECT_FALSE(has(hostile.body, "<PRE>")) << hostile.body;
    EXPECT_FALSE(has(hostile.body, "version 3.0"));
    EXPECT_TRUE(has(hostile.body, "value=\"Create ACL\""));
}

TEST_F(GrantdeskTest, EditPageDataKeepsTheAclTextExactly) {
    // A refusal page with a backslash and a script end in its name.
    std::string text = createdAcl("https-inst1");
    // 27 is the length of "/httpacl/admin-denymsg.html", so the server root before it stays. The
    // C++ literal holds a single backslash.
    text.replace(text.find("/httpacl/admin-denymsg.html"), 27, "/a\\b</script>.html");
    ASSERT_EQ(post({{"instance", "https-inst1"}, {"edit", "1"}}).status, 0);
    ASSERT_EQ(post({{"instance", "https-inst1"}, {"edited", "1"}, {"aclname", "https-inst1"}, {"acl", text}}).status, 0);
    CgiResponse r = post({{"instance", "https-inst1"}, {"edit", "1"}});
    EXPECT_TRUE(has(r.body, "deny with file = \\\"" + root_.root() + "/a\\\\b\\x3c/script\\x3e.html\\\";\\n")) << r.body;
    EXPECT_FALSE(has(r.body, "</script>.html"));
}

}  // namespace

namespace {

// The edit page in Chromium through Apache: window.aclparam is the canonical
// text exactly, and saving it unchanged twice leaves the file as the first
// save wrote it (the backslash included).
TEST_F(GrantdeskTest, EditPageInChromiumRoundTrips) {
    std::string text = createdAcl("https-inst1");
    text.replace(text.find("/httpacl/admin-denymsg.html"), 27, "/a\\b</script>.html");
    ASSERT_EQ(post({{"instance", "https-inst1"}, {"edit", "1"}}).status, 0);
    ASSERT_EQ(post({{"instance", "https-inst1"}, {"edited", "1"}, {"aclname", "https-inst1"}, {"acl", text}}).status, 0);
    // The expected text comes from the ACL library itself: parsing and then decomposing gives the
    // canonical layout, which differs from the posted one in spacing.
    ACLListHandle* l = ACL_ParseString(nullptr, text.c_str());
    ASSERT_NE(l, nullptr);
    char* canonical = nullptr;
    ASSERT_EQ(ACL_Decompose(nullptr, &canonical, l), 0);
    // Copied before the library's buffer is released; that buffer goes back through
    // INTsystem_free, not free or delete.
    std::string expected = canonical;
    INTsystem_free(canonical);
    ACL_ListDestroy(nullptr, l);
    // Must be read before the browser runs. At this point the file still holds the ACL as posted,
    // not the canonical form.
    std::string afterEdit = acl();

    admtest::ConsoleApache console(root_, "grantdesk");
    ASSERT_TRUE(console.started());
    std::string args = "{\"url\":" + admtest::jsonString(console.url("/https-admserv/bin/grantdesk?https-inst1")) + "}";
    admtest::BrowserResult r =
        admtest::runBrowser(kxtest::sourceDir() + "/admin/grantdesk/tests/edit_scenario.mjs", args);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.text("first"), expected);
    EXPECT_EQ(r.text("second"), expected);
    std::string saved = acl();
    EXPECT_TRUE(has(saved, "/a\\b</script>.html")) << saved;
    std::string stored = afterEdit;
    // Swaps the posted text for the canonical one and leaves the rest, so the comparison also
    // proves that the browser's saves touched no other ACL. The find succeeds only because the
    // first save stored the posted text unchanged.
    stored.replace(stored.find(text), text.size(), expected);
    EXPECT_EQ(saved, stored);
}

}  // namespace

namespace {

// Through Apache with basic authentication the change log names the user.
TEST_F(GrantdeskTest, ChangeLogNamesTheRemoteUserThroughApache) {
    kxtest::TempDir auth("gdauth");
    std::string users = auth.path() + "/users";
    // -c creates the file and -b takes the password from the command line, so nothing prompts. The
    // modes set next let a server process running under another account read it.
    ASSERT_EQ(kxtest::run({"/usr/bin/htpasswd", "-cb", users, "alice", "secret"}).status, 0);
    ::chmod(auth.path().c_str(), 0755);
    ::chmod(users.c_str(), 0644);
    // Basic authentication is set up for the CGI location only. Require valid-user makes Apache
    // reject a request without credentials before grantdesk starts.
    std::string config = "LoadModule auth_basic_module /usr/lib/apache2/modules/mod_auth_basic.so\n"
                         "LoadModule authn_core_module /usr/lib/apache2/modules/mod_authn_core.so\n"
                         "LoadModule authn_file_module /usr/lib/apache2/modules/mod_authn_file.so\n"
                         "LoadModule authz_user_module /usr/lib/apache2/modules/mod_authz_user.so\n"
                         "<Location \"/https-admserv/bin/\">\n  AuthType Basic\n  AuthName admin\n"
                         "  AuthUserFile \"" + users + "\"\n  Require valid-user\n</Location>\n";
    admtest::ConsoleApache console(root_, "grantdesk", config);
    ASSERT_TRUE(console.started());
    std::map<std::string, std::string> headers{{"Content-Type", "application/x-www-form-urlencoded"},
                                               {"Authorization", "Basic YWxpY2U6c2VjcmV0"}};
    const std::string path = "/https-admserv/bin/grantdesk";
    // Sent without headers. The 401 proves that the location is protected, so the 200 answers
    // below depend on the Authorization header.
    EXPECT_EQ(kxtest::httpStatus(console.apache().request("GET", path)), 401);
    std::string r1 = console.apache().request(
        "POST", path, admtest::formEncode({{"instance", "https-inst1"}, {"edit", "1"}}), headers);
    ASSERT_EQ(kxtest::httpStatus(r1), 200) << r1;
    std::string r2 = console.apache().request(
        "POST", path,
        admtest::formEncode({{"instance", "https-inst1"}, {"edited", "1"}, {"aclname", "https-inst1"},
                             {"acl", createdAcl("https-inst1")}}),
        headers);
    ASSERT_EQ(kxtest::httpStatus(r2), 200) << r2;
    std::string log = root_.changeLog("admin-server");
    // The leading "] " pins the user name to its place right after the bracket, so a match
    // elsewhere in the line does not pass. Apache hands the authenticated name to the CGI process
    // in its environment.
    EXPECT_TRUE(has(log, "] alice obj.conf: Added ACL restriction to resource https-inst1")) << log;
    EXPECT_TRUE(has(log, "] alice generated.acl: add or modify ACL: https-inst1")) << log;
}

}  // namespace
