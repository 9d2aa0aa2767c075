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

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.addInstance("https-t1");
        root_.writeServerXml("https-t1", {{"c1", {"vs1", "vs2"}}, {"c2", {"vs3"}}});
        console_ = std::make_unique<ConsoleApache>(root_, "hostdeck,groupdeck");
        ASSERT_TRUE(console_->started()) << console_->apache().errorLog();
    }
    AdminRoot root_;
    std::unique_ptr<ConsoleApache> console_;
};

TEST_F(ConsoleTest, PagesThroughApache) {
    const auto& a = console_->apache();
    std::string index = a.request("GET", "/https-t1/class-c1/hostdeck?vsid=vs2");
    EXPECT_EQ(kxtest::httpStatus(index), 200) << index << a.errorLog();
    EXPECT_NE(index.find("SRC=\"hostdeck?options%2bjava%26vsid=vs2\""), std::string::npos) << index;
    std::string tabs = a.request("GET", "/https-t1/class-c1/hostdeck?tabs&vsid=vs2");
    EXPECT_NE(tabs.find("<OPTION VALUE=\"../class-c1/hostdeck?vsid=vs2\" SELECTED>vs2"), std::string::npos) << tabs;
    // A PATH_INFO request is the messages frame.
    std::string msgs = a.request("GET", "/https-t1/class-c1/hostdeck/ciphers");
    EXPECT_NE(msgs.find("top.curTab = 2;"), std::string::npos) << msgs << a.errorLog();
    std::string g = a.request("GET", "/https-t1/bin/groupdeck");
    EXPECT_EQ(kxtest::httpStatus(g), 200);
    EXPECT_NE(g.find("SRC=\"groupdeck?tabs\""), std::string::npos) << g;
    std::string icon = a.request("GET", "/https-t1/icons/spacer.gif");
    EXPECT_EQ(kxtest::httpStatus(icon), 200);
    EXPECT_EQ(kxtest::httpBody(icon).substr(0, 6), "GIF89a");
}

TEST_F(ConsoleTest, NavigationInChromium) {
    const std::string scenario = kxtest::sourceDir() + "/admin/hostdeck/tests/console_scenario.mjs";
    std::string args = "{\"url\":" + admtest::jsonString(console_->url("/https-t1/class-c1/hostdeck?vsid=vs1")) +
                       ",\"width\":1200,\"clickTab\":\"Security\",\"clickCategory\":\"security\","
                       "\"clickProgram\":\"ciphers\",\"narrow\":320}";
    admtest::BrowserResult r = admtest::runBrowser(scenario, args);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.text("title"), "Corvane Application Server");
    EXPECT_EQ(r.values["tabCount"], "5");
    EXPECT_EQ(r.text("current"), "Java");
    EXPECT_EQ(r.values["imagesOk"], "true") << "every icon is a GIF the browser decodes";
    EXPECT_EQ(r.text("selector"), "vs1*,vs2");
    EXPECT_EQ(r.text("buttons"),
              "Servlet Engine,Enable/Disable Java,JVM Settings,Global Servlet Attributes,Servlet Rules,"
              "Servlet Directories,Stored Versions");
    EXPECT_EQ(r.text("content"), console_->url("/https-t1/class-c1/engineswitch?vsid=vs1"));
    EXPECT_EQ(r.text("afterClickCurrent"), "Security");
    EXPECT_EQ(r.text("afterClickContent"), console_->url("/https-t1/class-c1/ciphers?vsid=vs1"));
    EXPECT_EQ(r.values["narrowNext"], "true") << "a narrow frame splits the tabs into sets";
    EXPECT_EQ(r.values["narrowPrev"], "false");
    EXPECT_EQ(r.values["secondSetPrev"], "true");
}

TEST_F(ConsoleTest, ClassManagerInChromium) {
    const std::string scenario = kxtest::sourceDir() + "/admin/hostdeck/tests/console_scenario.mjs";
    std::string args = "{\"url\":" + admtest::jsonString(console_->url("/https-t1/class-c2/groupdeck")) +
                       ",\"width\":1200}";
    admtest::BrowserResult r = admtest::runBrowser(scenario, args);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.text("selector"), "c1,c2*");
    EXPECT_EQ(r.text("content"), console_->url("/https-t1/class-c2/engineswitch"));
}

}  // namespace
