// engineswitch and prefixmount behind Apache mod_cgi, driven in Chromium
// inside the console's frames.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chromium.h"
#include "console_apache.h"
#include "fixture.h"
#include "kxtest.h"

namespace {

// Drives the two pages through a real browser to check that a prefix with a quote and a tag
// survives the whole round trip. The scenario script gets its URLs and the prefix as JSON and
// returns the texts it saw, which are checked in order: servlets enabled, directory added, listed,
// opened for editing and removed. Enabling comes first because prefixmount refuses additions
// without it.
TEST(PrefixMountConsole, QuotedPrefixSurvivesTheListLinksInABrowser) {
    admtest::AdminRoot root;
    root.addInstance("https-one");
    root.writeServerXml("https-one", {{"c1", {"vs1"}}});
    admtest::ConsoleApache console(root, "hostdeck,engineswitch,prefixmount");
    ASSERT_TRUE(console.started()) << console.apache().errorLog();
    const std::string scenario = kxtest::sourceDir() + "/admin/prefixmount/tests/console_scenario.mjs";
    // The prefix has no leading slash, so the later checks also cover the one the page adds.
    const std::string args = "{\"console\":" + admtest::jsonString(console.url("/https-one/class-c1/hostdeck?vsid=vs1")) +
                             ",\"prefixmount\":" + admtest::jsonString(console.url("/https-one/class-c1/prefixmount")) +
                             ",\"prefix\":\"it's<b>\"}";
    admtest::BrowserResult r = admtest::runBrowser(scenario, args);
    ASSERT_EQ(r.status, 0) << r.err << r.out << console.apache().errorLog();
    EXPECT_NE(r.text("engineResult").find("The configuration has been changed successfully."), std::string::npos)
        << r.text("engineResult");
    EXPECT_NE(r.text("addResult").find("The servlet directory has been added."), std::string::npos)
        << r.text("addResult");
    EXPECT_NE(r.text("listed").find("Prefix: /it's<b>"), std::string::npos) << r.text("listed");
    // The hidden field keeps the stored key with its slash, while the visible field drops it.
    EXPECT_EQ(r.text("editing"), "/it's<b>");
    EXPECT_EQ(r.text("shownPrefix"), "it's<b>");
    EXPECT_NE(r.text("removeResult").find("The servlet directory has been removed."), std::string::npos)
        << r.text("removeResult");
    EXPECT_EQ(r.text("errors"), "");
    // Looks in the file itself, so a success text without a real removal would fail.
    EXPECT_EQ(kxtest::readFile(root.path("https-one/config/c1.obj.conf")).find("it's"), std::string::npos);
}

}  // namespace
