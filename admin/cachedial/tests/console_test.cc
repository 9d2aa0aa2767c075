// cachedial behind Apache: the method rule (a view may create the missing
// file, empty), and the form submitted by Chromium gives the same file as the
// directly posted fields.
#include <gtest/gtest.h>

#include <string>

#include "keyvalue_kit.h"
#include "kxtest.h"
#include "page_fixture.h"

namespace {

using admtest::contains;


// Runs the page through the console's server and a browser instead of starting it directly. One
// test applies the shared method rule twice, to an instance without kxfc.conf and to one that has
// it; the other saves the same settings by two routes and compares the files.
TEST(CacheDialConsole, HeadOnlyCreatesAMissingEmptyFileAndPutIsRefused) {
    admtest::InstancePage page("cachedial");
    EXPECT_EQ(admtest::methodRuleProblems(page, {"kxfc.conf"}, {"kxfc.conf"}), "");
    admtest::InstancePage held("cachedial");
    held.writeConfig("kxfc.conf", "# c\nMaxAge=9\n");
    EXPECT_EQ(admtest::methodRuleProblems(held, {"kxfc.conf"}), "");
}

TEST(CacheDialConsole, TheBrowserFormGivesTheDirectlyPostedFile) {
    admtest::InstancePage browser("cachedial"), direct("cachedial");
    const char* const text = "# cache\nMaxAge=30\nOther=x\n";
    browser.writeConfig("kxfc.conf", text);
    // Both instances start from the same text, so a difference can only come from the route.
    direct.writeConfig("kxfc.conf", text);
    admtest::BrowserForm form;
    form.fill = "{\"MaxAge\":\"6+0%,\",\"MaxFiles\":\"\"}";
    form.check = "{\"FileCacheEnable\":false,\"TransmitFile\":true}";
    const std::string result = admtest::submitInBrowser(browser, form);
    EXPECT_TRUE(contains(result, "The file cache settings have been saved.")) << result;
    // A browser also submits the text fields nobody touched, so their shown defaults are posted
    // here too. It sends nothing for an unticked box, hence no FileCacheEnable.
    ASSERT_EQ(direct.post({{"TransmitFile", "1"}, {"HashInitSize", "2049"}, {"MaxAge", "6+0%,"},
                           {"MediumFileSizeLimit", "537600"}, {"SmallFileSizeLimit", "2048"},
                           {"MediumFileSpace", "10485760"}, {"SmallFileSpace", "1048576"}, {"MaxFiles", ""}})
                  .result(),
              "success");
    EXPECT_EQ(browser.readConfig("kxfc.conf"), direct.readConfig("kxfc.conf"));
}

}  // namespace
