// vmtoggle as a real CGI process: the server level in init.conf and each
// class's object file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "page_fixture.h"
#include "kxtest.h"

namespace {

using admtest::CgiResponse;
using admtest::Fields;

// Runs vmtoggle as a CGI program against a private instance and compares the files it leaves
// behind with text built from the files as they were at the start. SetUp gives the instance two
// classes and keeps init.conf and one class file as the baseline; javaOn and jspObjectOnly derive
// the two switched states of a class file from it. A test posts checkbox fields, then checks the
// result code, the files and often the change log, and several fetch the page again to see the
// boxes. An unticked box is simply a field missing from the post, so each save states the whole
// wanted setup.
const char kChanged[] = "The configuration has been changed successfully.  Click &quot;Apply&quot; to effect the change.";

class VmToggle : public ::testing::Test {
protected:
    void SetUp() override {
        // The classes have to be in server.xml before the first request, because the page takes
        // its class list from there. The id with a hyphen is there for the field names, which
        // themselves use hyphens.
        page_.root().writeServerXml("https-one", {{"c1", {"vs1"}}, {"web-2", {"vs2"}}});
        initConf_ = read("init.conf");
        // One class file serves as the baseline for web-2 and for obj.conf too, so the fixture
        // must start them all with the same text.
        classObj_ = read("c1.obj.conf");
    }
    std::string cfg(const std::string& f) const { return page_.configPath(f); }
    std::string read(const std::string& f) const { return page_.readConfig(f); }
    CgiResponse request(const std::string& method, const Fields& fields = {}) { return page_.request(method, fields); }
    std::string initLines(const std::string& pool = "") { return admtest::servletInitLines(page_.root().root(), pool); }
    // Expected text of a class file with Java on: one rule before the document-root NameTrans, one
    // before the error-j2ee line, and the jsp object at the end. Both anchors must occur in the
    // baseline, since insert throws when find returns npos. The second find runs on the already
    // lengthened string, so its position is right.
    std::string javaOn() const {
        std::string s = classObj_;
        s.insert(s.find("NameTrans fn=document-root"), "NameTrans fn=\"KXServletNameTrans\" name=\"servlet\"\n");
        s.insert(s.find("Error fn=\"error-j2ee\""), "Service fn=\"KXServletService\" type=\"brontal-internal/jsp\"\n");
        return s + "<Object name=\"jsp\">\nService fn=\"KXServletService\"\n</Object>\n\n";
    }
    // Expected text after Java was on and is switched off again: the two inserted rules are gone,
    // but the jsp object remains, so the file does not return to its baseline.
    std::string jspObjectOnly() const {
        return classObj_ + "<Object name=\"jsp\">\nService fn=\"KXServletService\"\n</Object>\n\n";
    }
    static size_t count(const std::string& text, const std::string& part) { return admtest::occurrences(text, part); }
    static bool has(const std::string& text, const std::string& part) { return admtest::contains(text, part); }

    // gtest builds a new fixture object for each test, so files and change log do not carry over
    // from one test to the next.
    admtest::InstancePage page_{"vmtoggle"};
    std::string initConf_, classObj_;
};

TEST_F(VmToggle, TickingTheServerAndOneClassSwitchesThatClassOnly) {
    CgiResponse r = request("POST", {{"global-java-enabler", "1"}, {"web-2-java-enabler", "1"}});
    EXPECT_EQ(r.result(), "success") << r.out;
    EXPECT_TRUE(has(r.body, kChanged)) << r.body;
    EXPECT_EQ(read("init.conf"), initConf_ + initLines());
    EXPECT_EQ(read("web-2.obj.conf"), javaOn());  // a class id with '-' has its own file
    EXPECT_EQ(read("c1.obj.conf"), classObj_);
    // The obj.conf that belongs to no class must not pick up the rules.
    EXPECT_EQ(read("obj.conf"), classObj_);
    const std::string log = page_.changeLog();
    // The server and one class were switched in this save, yet the activation text is logged once.
    EXPECT_EQ(count(log, "Servlet Engine activated.  A servlet directory is not currently specified."), 1u) << log;

    CgiResponse page = request("GET");
    EXPECT_TRUE(has(page.body, "<INPUT type=CHECKBOX name=global-java-enabler value=1 checked>")) << page.body;
    EXPECT_TRUE(has(page.body, "<INPUT type=CHECKBOX name=\"web-2-java-enabler\" value=\"1\" checked>"
                               "<B>Enable Java for class web-2</B>\n"));
    EXPECT_TRUE(has(page.body, "<INPUT type=CHECKBOX name=\"c1-java-enabler\" value=\"1\"><B>Enable Java for class c1"));
    EXPECT_TRUE(has(page.body, "<A HREF=\"../class-c1/groupdeck\"  TARGET=\"sentry\">c1</A>\n"));
    EXPECT_TRUE(has(page.body, "<input TYPE=\"hidden\" value=\"web-2.obj.conf\" name=\"object\">\n"));

    // Switching to the other class moves the rules; the jsp object stays.
    r = request("POST", {{"global-java-enabler", "1"}, {"c1-java-enabler", "1"}});
    EXPECT_EQ(r.result(), "success");
    EXPECT_EQ(read("c1.obj.conf"), javaOn());
    // web-2 was on and its field is missing from this post, which switches it off.
    EXPECT_EQ(read("web-2.obj.conf"), jspObjectOnly());
    // A second save with the server still on must not add the init lines again.
    EXPECT_EQ(read("init.conf"), initConf_ + initLines());
}

TEST_F(VmToggle, SavingWithJavaOnKeepsThePoolChosenOnTheEnginePage) {
    kxtest::writeFile(cfg("init.conf"), initConf_ + initLines("big"));
    ASSERT_EQ(request("POST", {{"global-java-enabler", "1"}, {"c1-java-enabler", "1"}}).result(), "success");
    // The post names no pool, so "big" can only have survived from the file itself.
    EXPECT_EQ(read("init.conf"), initConf_ + initLines("big"));
}

TEST_F(VmToggle, UntickingTheServerRemovesEverythingAndLogsEachSwitch) {
    ASSERT_EQ(request("POST", {{"global-java-enabler", "1"}, {"c1-java-enabler", "1"}, {"web-2-java-enabler", "1"}})
                  .result(),
              "success");
    std::string c1 = read("c1.obj.conf");
    // Adds two more servlet mappings that a plain switch-on does not write. Switching off has to
    // remove these as well, or the comparison with jspObjectOnly below fails.
    c1.insert(c1.find("NameTrans fn=document-root"),
              "NameTrans fn=pfx2dir from=/s dir=/d name=ServletByExt\nNameTrans fn=pfx2dir from=/j dir=/e name=jsp092\n");
    kxtest::writeFile(cfg("c1.obj.conf"), c1);
    const std::string before = page_.changeLog();
    // The c1 box is still ticked but the server box is not; the server level wins and c1 goes off
    // too.
    CgiResponse r = request("POST", {{"c1-java-enabler", "1"}});
    EXPECT_EQ(r.result(), "success") << r.out;
    EXPECT_TRUE(has(r.body, kChanged));
    EXPECT_EQ(read("init.conf"), initConf_);
    EXPECT_EQ(read("c1.obj.conf"), jspObjectOnly());
    EXPECT_EQ(read("web-2.obj.conf"), jspObjectOnly());
    // Cutting off the earlier log leaves only what this save appended.
    const std::string log = page_.changeLog().substr(before.size());
    // Three lines are one for the server and one for each of the two classes.
    EXPECT_EQ(count(log, "obj.conf: Servlet And JSP Engine deactivated.  JSP, thread pool, and servlet directory "
                         "settings will be lost.\n"),
              3u)
        << log;

    // Already off: nothing changes.
    r = request("POST", {});
    EXPECT_TRUE(has(r.body, "The page was not modified.")) << r.body;
    EXPECT_EQ(read("init.conf"), initConf_);
    CgiResponse page = request("HEAD");
    EXPECT_TRUE(has(page.body, "<INPUT type=CHECKBOX name=global-java-enabler value=1> <B>Enable Java Globally</B>\n"));
    // With the server off the class label is printed without bold and with a blank before the
    // bracket, unlike the unticked c1 box in the first test, where the server was on.
    EXPECT_TRUE(has(page.body, "<INPUT type=CHECKBOX name=\"c1-java-enabler\" value=\"1\" >Enable Java for class c1\n"))
        << page.body;
}

TEST_F(VmToggle, WithoutClassesOnlyTheServerLevelIsSwitched) {
    // Three ways to have no classes: a server.xml that lists none, one that breaks off inside a
    // tag, and, for nullptr, no file at all.
    for (const char* xml : std::vector<const char*>{"<server/>\n", "<server><VSCLASS id=\"broken\"", nullptr}) {
        // The previous pass switched the server on, so init.conf is put back first.
        page_.writeConfig("init.conf", initConf_);
        if (xml)
            kxtest::writeFile(page_.root().path("https-one/conf_bk/server.xml"), xml);
        else
            std::remove(page_.root().path("https-one/conf_bk/server.xml").c_str());
        CgiResponse page = request("GET");
        EXPECT_EQ(page.status, 0) << page.err;
        // Matches class boxes only: their names are quoted, while the global box has an unquoted
        // name and so no quote before "value".
        EXPECT_FALSE(has(page.body, "java-enabler\" value")) << page.body;
        CgiResponse r = request("POST", {{"global-java-enabler", "1"}, {"c1-java-enabler", "1"}});
        EXPECT_TRUE(has(r.body, kChanged)) << r.body;
        EXPECT_EQ(read("init.conf"), initConf_ + initLines());
        // The posted c1 field has no effect, because c1 is not in the class list.
        EXPECT_EQ(read("c1.obj.conf"), classObj_);
    }
}

TEST_F(VmToggle, OnlyTheFirst512ClassesAreShownAndSwitched) {
    std::vector<admtest::XmlClass> classes;
    // Ids run from k1 to k513, one more than the limit, so k512 is the last class handled and k513
    // the first left out.
    for (int i = 1; i <= 513; ++i) classes.push_back({"k" + std::to_string(i), {"v" + std::to_string(i)}});
    page_.root().writeServerXml("https-one", classes);
    CgiResponse page = request("GET");
    EXPECT_EQ(page.status, 0) << page.err;
    EXPECT_TRUE(has(page.body, "name=\"k512-java-enabler\"")) << page.body.size();
    EXPECT_FALSE(has(page.body, "k513"));
    CgiResponse r = request("POST", {{"global-java-enabler", "1"}, {"k512-java-enabler", "1"}, {"k513-java-enabler", "1"}});
    EXPECT_EQ(r.result(), "success") << r.out;
    EXPECT_EQ(read("k512.obj.conf"), javaOn());
    // Ticking k513 by hand in the post does not reach its file either.
    EXPECT_EQ(read("k513.obj.conf"), classObj_);
}

// A switch is all or nothing: every class id is checked before the first
// edit; one that addresses no object file is skipped and named in a warning,
// init.conf and the other classes are switched, and a later save works too.
TEST_F(VmToggle, ClassIdsThatAddressNoFileAreSkippedWithAWarning) {
    struct Case {
        const char* what;
        std::string id;
    } const cases[] = {
        {"a slash", "a/b"},
        {"a parent", ".."},
        {"empty", ""},
        {"a file name no file system holds", std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page_.writeConfig("init.conf", initConf_);
        page_.writeConfig("c1.obj.conf", classObj_);
        page_.writeConfig("web-2.obj.conf", classObj_);
        // The bad id stands between two good ones, so web-2 shows that the switch goes on past it.
        kxtest::writeFile(page_.root().path("https-one/conf_bk/server.xml"),
                          admtest::serverXmlText({{"c1", {"vs1"}}, {c.id, {"vs9"}}, {"web-2", {"vs2"}}}));
        const std::string log = page_.changeLog();
        // The second save meets files that are already switched; it must give the same results and
        // leave the same text.
        for (int save = 0; save < 2; ++save) {
            CgiResponse r = request("POST", {{"global-java-enabler", "1"}, {"c1-java-enabler", "1"},
                                             {"web-2-java-enabler", "1"}});
            EXPECT_EQ(r.results(), (std::vector<std::string>{"success", "warning 0"})) << r.body;
            EXPECT_TRUE(has(r.body, "addresses no configuration file; it was not switched.")) << r.body;
            EXPECT_EQ(read("init.conf"), initConf_ + initLines());
            EXPECT_EQ(read("c1.obj.conf"), javaOn());
            EXPECT_EQ(read("web-2.obj.conf"), javaOn());
            EXPECT_EQ(read("obj.conf"), classObj_);
        }
        // The first save logs one line, and the second, which changes nothing, adds none.
        EXPECT_EQ(count(page_.changeLog().substr(log.size()), "\n"), 1u) << "one activation line";
    }
}

// Run as nobody on a tree it may only read, a switch that cannot be written
// answers the write error and logs nothing.
TEST_F(VmToggle, AFailedSwitchLogsNothing) {
    // Only root can start the program as another user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
    CgiResponse r = page_.requestAsReader("nobody", "POST", {{"global-java-enabler", "1"}, {"c1-java-enabler", "1"}});
    EXPECT_EQ(r.result(), "error 2") << r.out << r.err;
    // The server level must not stay switched when the save as a whole fails.
    EXPECT_EQ(read("init.conf"), initConf_);
    EXPECT_EQ(page_.changeLog(), "");
}

TEST_F(VmToggle, OnlyPostSaves) {
    EXPECT_EQ(request("DELETE").result(), "error 3");
    // HEAD is answered like a view, not refused like DELETE.
    EXPECT_EQ(request("HEAD").status, 0);
    EXPECT_EQ(read("init.conf"), initConf_);
}

}  // namespace
