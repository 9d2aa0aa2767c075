// parsedpanel as a real CGI process on a fresh server root.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "page_fixture.h"
#include "kxtest.h"

namespace {

using admtest::CgiResponse;
using admtest::Fields;

// Posts the form of the parsed-HTML page and compares the resulting init.conf and obj.conf in full
// with texts built here. The fixture keeps the installer's two files as they were before the first
// request, and initLines() and objWith() derive the expected files from them. In the form,
// shtml_on is 0 for off, 1 for on with "noexec" and 2 for on without it, while shtml_meth picks
// the ObjectType line: 0 for none, 1 with exec-hack, 2 without. Some tests then load the page
// again to check that it shows the saved state.
const char kSaved[] = "The server-parsed HTML settings have been saved.";

class ParsedPanel : public ::testing::Test {
protected:
    // Must run before any request, because the expected texts are the untouched files plus the new
    // lines.
    void SetUp() override {
        initConf_ = read("init.conf");
        objConf_ = read("obj.conf");
    }
    std::string read(const std::string& f) const { return page_.readConfig(f); }
    CgiResponse request(const std::string& method, const Fields& fields = {},
                        const std::map<std::string, std::string>& env = {}) {
        return page_.request(method, fields, env);
    }
    // The two lines a first activation appends to init.conf. The library path holds the root of
    // this run, so the text cannot be a constant.
    std::string initLines() const {
        return "Init fn=\"load-modules\" funcs=\"shtml_init,shtml_send\" shlib=\"" + page_.root().root() +
               "/lib/libShtml.so\" NativeThread=\"no\"\nInit fn=\"shtml_init\" LateInit=\"yes\"\n";
    }
    // The installer's obj.conf with the parsed-HTML directives of "default".
    std::string objWith(const std::string& objectType, const std::string& service) const {
        // Works on a copy, so objConf_ stays the baseline. Each anchor is searched just before its
        // insert, so the second offset already counts the first insertion. If the installer's file
        // loses an anchor, find() gives npos and insert() throws, which fails the test instead of
        // comparing with a wrong text.
        std::string s = objConf_;
        if (!objectType.empty())
            s.insert(s.find("Service method=(GET|HEAD) type=brontal-internal/imagemap"), objectType);
        s.insert(s.find("Error fn=\"error-j2ee\""), service);
        return s;
    }
    static size_t count(const std::string& text, const std::string& part) { return admtest::occurrences(text, part); }
    static bool has(const std::string& text, const std::string& part) { return admtest::contains(text, part); }

    admtest::InstancePage page_{"parsedpanel"};
    std::string initConf_, objConf_;
};

// The ObjectType for shtml_meth 1. The value 2 gives the same line without the exec-hack
// parameter.
const char kExecHack[] = "ObjectType fn=\"shtml-hacktype\" exec-hack=\"t\"\n";
// The Service line for shtml_on 2; kNoExec is its counterpart for 1 and differs just in the opts
// parameter.
const char kService[] = "Service fn=\"shtml_send\" type=\"brontal-internal/parsed-html\" method=\"(GET|HEAD)\"\n";
const char kNoExec[] =
    "Service fn=\"shtml_send\" type=\"brontal-internal/parsed-html\" method=\"(GET|HEAD)\" opts=\"noexec\"\n";

TEST_F(ParsedPanel, ActivatingWithCommandsAndExecuteBitWritesTheLoadLinesAndBothDirectives) {
    for (int round = 0; round < 2; ++round) {  // twice: still one of each
        CgiResponse r = request("POST", {{"shtml_on", "2"}, {"shtml_meth", "1"}});
        EXPECT_EQ(r.result(), "success") << r.out;
        EXPECT_EQ(r.header, "Content-type: text/html; charset=UTF-8\n");
        EXPECT_TRUE(has(r.body, kSaved)) << r.body;
        // The second round starts from files that already hold the lines, so a plain append would
        // show up here as a duplicate.
        EXPECT_EQ(read("init.conf"), initConf_ + initLines());
        EXPECT_EQ(read("obj.conf"), objWith(kExecHack, kService));
    }
    // Activation leaves no entry in the change log; the deactivation test counts on this too.
    EXPECT_EQ(page_.changeLog(), "");
    CgiResponse page = request("GET");
    EXPECT_TRUE(has(page.body, "   <INPUT TYPE=\"radio\" NAME=\"shtml_on\" VALUE=\"2\" checked>")) << page.body;
    EXPECT_TRUE(has(page.body, "   <INPUT TYPE=\"radio\" NAME=\"shtml_meth\" VALUE=\"1\" checked>"));
    // The closing bracket right after the value shows that the "off" button is not checked.
    EXPECT_TRUE(has(page.body, "NAME=\"shtml_on\" VALUE=\"0\">"));
}

TEST_F(ParsedPanel, ActivatingWithoutCommandsByExtensionWritesNoObjectType) {
    ASSERT_EQ(request("POST", {{"shtml_on", "2"}, {"shtml_meth", "2"}}).result(), "success");
    // Parse mode 2 does write an ObjectType, but without exec-hack.
    EXPECT_EQ(read("obj.conf"), objWith("ObjectType fn=\"shtml-hacktype\"\n", kService));
    ASSERT_EQ(request("POST", {{"shtml_on", "1"}, {"shtml_meth", "0"}}).result(), "success");
    // The second post starts from the directives of the first. An exact match proves that the old
    // ObjectType is gone and that the old Service was replaced, not joined by a second one.
    EXPECT_EQ(read("obj.conf"), objWith("", kNoExec));
    EXPECT_EQ(count(read("init.conf"), "libShtml.so"), 1u);
    // HEAD is answered with the page body as well, so the buttons can be checked through it.
    CgiResponse page = request("HEAD");
    EXPECT_TRUE(has(page.body, "NAME=\"shtml_on\" VALUE=\"1\" checked>")) << page.body;
    EXPECT_TRUE(has(page.body, "NAME=\"shtml_meth\" VALUE=\"0\" checked>"));
}

TEST_F(ParsedPanel, DeactivatingRemovesTheResourceDirectivesOnlyAndLogsOnce) {
    ASSERT_EQ(request("POST", {{"shtml_on", "2"}, {"shtml_meth", "1"}}).result(), "success");
    // The parse mode is still posted when switching off, yet no ObjectType may remain.
    CgiResponse r = request("POST", {{"shtml_on", "0"}, {"shtml_meth", "1"}});
    EXPECT_EQ(r.result(), "success");
    EXPECT_EQ(read("obj.conf"), objConf_);
    // The load lines stay in init.conf after deactivation, so a later activation finds them there.
    EXPECT_EQ(read("init.conf"), initConf_ + initLines());
    const std::string log = page_.changeLog();
    // Two posts but one line: the activation before it logged nothing.
    EXPECT_EQ(count(log, "\n"), 1u);
    EXPECT_TRUE(has(log, "obj.conf: Server-parsed HTML deactivated for default\n")) << log;
    // The Init lines alone do not make the page show it on.
    CgiResponse page = request("GET");
    EXPECT_TRUE(has(page.body, "NAME=\"shtml_on\" VALUE=\"0\" checked>")) << page.body;
}

TEST_F(ParsedPanel, PathResourcesGetTheirOwnObject) {
    // ADM_RESOURCE selects the resource to change. Without it the directives go into object
    // "default".
    ASSERT_EQ(request("POST", {{"shtml_on", "1"}, {"shtml_meth", "1"}}, {{"ADM_RESOURCE", "*.shtml"}}).result(),
              "success");
    // A path that has no object yet gets a new one at the end of the file, and "default" stays as
    // it was.
    EXPECT_EQ(read("obj.conf"), objConf_ + "<Object ppath=\"*.shtml\">\n" + kExecHack + kNoExec + "</Object>\n\n");
}

// Every activation choice, for the bare resource (object "default") and a
// path resource (its ppath object): the ObjectType as the parse mode asks,
// then the Service with or without "noexec", and the load lines once.
TEST_F(ParsedPanel, EachActivationChoiceWritesItsDirectivesForBothResourceTypes) {
    const char* const objectTypes[] = {"", kExecHack, "ObjectType fn=\"shtml-hacktype\"\n"};  // shtml_meth 0, 1, 2
    for (const char* resource : {"", "/docs/*"}) {
        for (const char* on : {"1", "2"}) {
            for (int meth = 0; meth < 3; ++meth) {
                // Both files are reset in each of the 12 rounds, so every combination starts from
                // the installer's state and not from the previous result.
                page_.writeConfig("init.conf", initConf_);
                page_.writeConfig("obj.conf", objConf_);
                std::map<std::string, std::string> env;
                // For the bare resource the variable is not added at all, rather than passed as an
                // empty string.
                if (*resource) env["ADM_RESOURCE"] = resource;
                CgiResponse r = request("POST", {{"shtml_on", on}, {"shtml_meth", std::to_string(meth)}}, env);
                const std::string what = std::string(resource) + " on=" + on + " meth=" + std::to_string(meth);
                EXPECT_EQ(r.result(), "success") << what << r.out;
                // The std::string makes this a comparison of text; two char pointers would compare
                // addresses.
                const std::string service = on == std::string("2") ? kService : kNoExec;
                const std::string expected =
                    *resource ? objConf_ + "<Object ppath=\"" + resource + "\">\n" + objectTypes[meth] + service +
                                    "</Object>\n\n"
                              : objWith(objectTypes[meth], service);
                EXPECT_EQ(read("obj.conf"), expected) << what;
                EXPECT_EQ(read("init.conf"), initConf_ + initLines()) << what;
            }
        }
    }
}

TEST_F(ParsedPanel, RefusalsChangeNothing) {
    struct Case {
        Fields fields;
        std::map<std::string, std::string> env;
        const char* result;
        const char* text;
    };
    // The first two cases each leave out one form field and give error 3. The last posts a
    // complete form but empties ORLEN_ROOT, so the environment alone causes error 2.
    const Case cases[] = {
        {{{"shtml_meth", "1"}}, {}, "error 3", "Please choose whether server-parsed HTML is active."},
        {{{"shtml_on", "1"}}, {}, "error 3", "Please choose which files are parsed."},
        {{{"shtml_on", "1"}, {"shtml_meth", "1"}}, {{"ORLEN_ROOT", ""}}, "error 2", "Missing ORLEN_ROOT"},
    };
    for (const auto& c : cases) {
        CgiResponse r = request("POST", c.fields, c.env);
        EXPECT_EQ(r.result(), c.result) << r.out;
        EXPECT_TRUE(has(r.body, c.text)) << r.body;
        // The files are not reset between cases, so both must still equal the originals after
        // every refusal.
        EXPECT_EQ(read("obj.conf"), objConf_);
        EXPECT_EQ(read("init.conf"), initConf_);
    }
}

}  // namespace
