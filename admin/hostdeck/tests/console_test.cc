// The navigation programs behind Apache mod_cgi, and in Chromium.
#include <gtest/gtest.h>

#include <string>

#include "chromium.h"
#include "console_apache.h"
#include "fixture.h"
#include "kxtest.h"

namespace {

using admtest::AdminRoot;
using admtest::ConsoleApache;

// Runs the built programs as a browser would reach them, over HTTP through Apache, and checks the
// text of the pages or what a scripted Chromium reports. Each test gets a new root with one
// instance, whose class c1 holds vs1 and vs2 and class c2 holds vs3, and a server of its own.
// Expected tab numbers, labels and programs follow the category list file, so a change to that
// file shows up here.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.addInstance("https-inst1");
        root_.writeServerXml("https-inst1", {{"c1", {"vs1", "vs2"}}, {"c2", {"vs3"}}});
        console_ = std::make_unique<ConsoleApache>(root_, "hostdeck,groupdeck");
        ASSERT_TRUE(console_->started()) << console_->apache().errorLog();
    }
    // Declared before console_ and therefore destroyed after it, so the root outlives the server
    // object built on it.
    AdminRoot root_;
    std::unique_ptr<ConsoleApache> console_;
};

TEST_F(ConsoleTest, PagesThroughApache) {
    const auto& a = console_->apache();
    std::string index = a.request("GET", "/https-inst1/class-c1/hostdeck?vsid=vs2");
    EXPECT_EQ(kxtest::httpStatus(index), 200) << index << a.errorLog();
    // A query that begins with vsid matches no page word, so hostdeck answers with the index page.
    // Its options frame opens the first category, java, and carries the vsid on.
    EXPECT_NE(index.find("SRC=\"hostdeck?options%2bjava%26vsid=vs2\""), std::string::npos) << index;
    std::string tabs = a.request("GET", "/https-inst1/class-c1/hostdeck?tabs&vsid=vs2");
    EXPECT_NE(tabs.find("<OPTION VALUE=\"../class-c1/hostdeck?vsid=vs2\" SELECTED>vs2"), std::string::npos) << tabs;
    // A PATH_INFO request is the messages frame.
    std::string msgs = a.request("GET", "/https-inst1/class-c1/hostdeck/ciphers");
    // Tabs count from 0, and ciphers belongs to Security, the third category.
    EXPECT_NE(msgs.find("top.curTab = 2;"), std::string::npos) << msgs << a.errorLog();
    std::string g = a.request("GET", "/https-inst1/bin/groupdeck");
    EXPECT_EQ(kxtest::httpStatus(g), 200);
    // The closing quote right after tabs is part of the check: groupdeck adds no vsid to its
    // links, even an empty one.
    EXPECT_NE(g.find("SRC=\"groupdeck?tabs\""), std::string::npos) << g;
    std::string icon = a.request("GET", "/https-inst1/icons/spacer.gif");
    EXPECT_EQ(kxtest::httpStatus(icon), 200);
    EXPECT_EQ(kxtest::httpBody(icon).substr(0, 6), "GIF89a");
}

TEST_F(ConsoleTest, ConsoleUrlsThroughApache) {
    const auto& a = console_->apache();
    std::string index = a.request("GET", "/https-inst1/class-c1/hostdeck");
    EXPECT_EQ(kxtest::httpStatus(index), 200) << index;
    EXPECT_NE(index.find("<TITLE>Stratoline</TITLE>"), std::string::npos) << index;
    // Hostdeck sends the vsid parameter even when it has no value. The '&' appears as &amp;
    // because the address stands in an HTML attribute.
    EXPECT_NE(index.find("SRC=\"hostdeck?tabs&amp;vsid=\""), std::string::npos) << index;
    // The extra path names the program; the options location is built from
    // SERVER_URL and SCRIPT_NAME.
    std::string msgs = a.request("GET", "/https-inst1/class-c1/hostdeck/heaptune");
    EXPECT_EQ(kxtest::httpStatus(msgs), 200) << msgs;
    // Matching the three statements as one string also fixes their order. The expected address has
    // lost the /heaptune segment of the request and names the program in the query instead.
    EXPECT_NE(msgs.find("top.curTab = 0;\ntop.tabs.location.reload();\ntop.options.location='" +
                        console_->url("/https-inst1/class-c1/hostdeck?options%2bjava%2bheaptune") + "';\n"),
              std::string::npos)
        << msgs;
    std::string unknown = a.request("GET", "/https-inst1/class-c1/hostdeck/nosuch");
    EXPECT_NE(unknown.find("alert('Invalid message received: cannot find program nosuch')"), std::string::npos);
    // Only a category is named, so the page picks that category's first program, ciphers, and
    // sends the content frame there with the vsid.
    std::string options = a.request("GET", "/https-inst1/class-c1/hostdeck?options%2bsecurity%26vsid=vs1");
    EXPECT_EQ(kxtest::httpStatus(options), 200) << "a status of 1 still delivers the page";
    EXPECT_NE(options.find("parent.content.location='/https-inst1/class-c1/ciphers?vsid=vs1';"), std::string::npos);
    // Apache logs this message when a CGI program ends before its headers are complete, so its
    // absence covers all the requests above.
    EXPECT_EQ(a.errorLog().find("Premature end of script headers"), std::string::npos) << a.errorLog();
}

TEST(ConsolePermissions, SetEnvFiltersThePrograms) {
    AdminRoot root;
    root.addInstance("https-inst1");
    root.writeServerXml("https-inst1", {{"c1", {"vs1"}}});
    // The pattern leaves one program in each of two categories. The others lose all their options
    // and drop out of the list, so security moves from tab 2 to tab 1 and endTab is 2.
    ConsoleApache console(root, "hostdeck", "SetEnv PROGRAM_PERMISSIONS \"(heaptune|ciphers)\"\n");
    ASSERT_TRUE(console.started()) << console.apache().errorLog();
    std::string tabs = console.apache().request("GET", "/https-inst1/class-c1/hostdeck?tabs&vsid=vs1");
    EXPECT_NE(tabs.find("tabArray[0][2] = \"java\";"), std::string::npos) << tabs;
    EXPECT_NE(tabs.find("tabArray[1][2] = \"security\";"), std::string::npos) << tabs;
    EXPECT_NE(tabs.find("var endTab = 2;"), std::string::npos) << tabs;
    std::string options = console.apache().request("GET", "/https-inst1/class-c1/hostdeck?options%2bjava");
    EXPECT_NE(options.find("JVM Settings"), std::string::npos) << options;
    // Servlet Engine is the first Java button when nothing is filtered, so finding it here would
    // mean the permissions had not been applied.
    EXPECT_EQ(options.find("Servlet Engine"), std::string::npos) << options;
    EXPECT_EQ(console.apache().errorLog().find("Premature end of script headers"), std::string::npos);
}

TEST_F(ConsoleTest, NavigationInChromium) {
    const std::string scenario = kxtest::sourceDir() + "/admin/hostdeck/tests/console_scenario.mjs";
    std::string args = "{\"url\":" + admtest::jsonString(console_->url("/https-inst1/class-c1/hostdeck?vsid=vs1")) +
                       ",\"width\":1200,\"clickTab\":\"Security\",\"clickCategory\":\"security\","
                       "\"clickProgram\":\"ciphers\",\"selectServer\":\"vs2\",\"narrow\":500}";
    admtest::BrowserResult r = admtest::runBrowser(scenario, args);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.text("title"), "Stratoline");
    EXPECT_EQ(r.values["tabCount"], "5");
    EXPECT_EQ(r.text("labels"), "Java,Content Management,Security,Cluster & Monitoring,Server Manager")
        << "the list file's categories";
    EXPECT_EQ(r.text("errors"), "");
    EXPECT_EQ(r.text("current"), "Java");
    EXPECT_EQ(r.values["imagesOk"], "true") << "every icon is a GIF the browser decodes";
    // The star marks the selected entry. Server vs3 is absent because it belongs to class c2.
    EXPECT_EQ(r.text("selector"), "vs1*,vs2");
    EXPECT_EQ(r.text("buttons"),
              "Servlet Engine,Enable/Disable Java,JVM Settings,Global Servlet Attributes,Servlet Rules,"
              "Servlet Directories,Stored Versions");
    // Nobody has clicked a program yet: the options frame opens the first one of the first
    // category by itself.
    EXPECT_EQ(r.text("content"), console_->url("/https-inst1/class-c1/engineswitch?vsid=vs1"));
    EXPECT_EQ(r.text("afterClickCurrent"), "Security");
    EXPECT_NE(r.text("afterClickOptions").find("options%2bsecurity"), std::string::npos) << r.text("afterClickOptions");
    EXPECT_EQ(r.text("afterSelect"), console_->url("/https-inst1/class-c1/hostdeck?vsid=vs2"));
    EXPECT_EQ(r.text("afterClickContent"), console_->url("/https-inst1/class-c1/ciphers?vsid=vs1"));
    EXPECT_EQ(r.values["narrowNext"], "true") << "a narrow frame splits the tabs into sets";
    // The first set has an arrow forward but none back; the second set below has the one back.
    EXPECT_EQ(r.values["narrowPrev"], "false");
    EXPECT_EQ(r.values["secondSetPrev"], "true");
    EXPECT_NE(r.text("firstSetLabels"), "") << "a 500 px frame shows a first set";
    // The two sets joined must give the full list, so no tab is lost or shown twice at the border.
    // Where they split depends on the platform, as printTabs reckons 11 pixels a character on
    // Windows and 8 elsewhere, so the test leaves that open.
    EXPECT_EQ(r.text("firstSetLabels") + "," + r.text("secondSetLabels"),
              "Java,Content Management,Security,Cluster & Monitoring,Server Manager")
        << "the More arrow shows the tabs that follow";
}

TEST_F(ConsoleTest, ClassManagerInChromium) {
    const std::string scenario = kxtest::sourceDir() + "/admin/hostdeck/tests/console_scenario.mjs";
    std::string args = "{\"url\":" + admtest::jsonString(console_->url("/https-inst1/class-c2/groupdeck")) +
                       ",\"width\":1200}";
    admtest::BrowserResult r = admtest::runBrowser(scenario, args);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // In groupdeck the selector lists the classes of the instance instead of virtual servers, with
    // the class from the address marked.
    EXPECT_EQ(r.text("selector"), "c1,c2*");
    // The program's address carries no vsid, since a class page isn't tied to one server.
    EXPECT_EQ(r.text("content"), console_->url("/https-inst1/class-c2/engineswitch"));
    EXPECT_EQ(r.text("errors"), "");
}

// Hostile texts reach the browser's script values and alert exactly as sent.
TEST_F(ConsoleTest, HostileTextsInChromium) {
    const std::string scenario = kxtest::sourceDir() + "/admin/hostdeck/tests/escape_scenario.mjs";
    // The backslashes are doubled so that the JSON escapes survive the C++ literal: the browser
    // script receives a real CR LF and a real U+2028. The values cover both quotes, the backslash,
    // an early end of the script element and characters that can end a line inside a JavaScript
    // string.
    const std::string values = "[\"Q'Q\",\"Q\\\"Q\",\"Q<Q\",\"Q</script><img src=x onerror=alert(1)>Q\","
                               "\"Q\\\\Q\",\"Q\\r\\nQ\",\"Q\\u2028Q\"]";
    std::string args = "{\"hostdeck\":" + admtest::jsonString(console_->url("/https-inst1/class-c1/hostdeck")) +
                       ",\"groupdeck\":" + admtest::jsonString(console_->url("/https-inst1/class-c1/groupdeck")) +
                       ",\"values\":" + values + "}";
    admtest::BrowserResult r = admtest::runBrowser(scenario, args);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.text("mismatches"), "");
    EXPECT_EQ(r.text("errors"), "");
}

}  // namespace
