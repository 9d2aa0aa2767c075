// vpathmap behind Apache: the method rule, and the form submitted by
// Chromium gives the same file as the directly posted fields.
#include <gtest/gtest.h>

#include <string>

#include "keyvalue_kit.h"
#include "kxtest.h"
#include "page_fixture.h"

namespace {

using admtest::contains;


TEST(VPathMapConsole, HeadChangesNothingAndPutIsRefused) {
    admtest::InstancePage page("vpathmap");
    page.writeConfig("rules.properties", "/a=A\n");
    EXPECT_EQ(admtest::methodRuleProblems(page, {"rules.properties"}), "");
}

TEST(VPathMapConsole, TheBrowserFormGivesTheDirectlyPostedFile) {
    admtest::InstancePage browser("vpathmap"), direct("vpathmap");
    for (auto* p : {&browser, &direct}) p->writeConfig("rules.properties", "# r\n/a=A\n/b=B\n");
    admtest::BrowserForm form;
    form.fill = "{\"ruleName\":\"/p+q%,\",\"ruleValue\":\"S,1\"}";
    form.submit = "Set";
    std::string result = admtest::submitInBrowser(browser, form);
    EXPECT_TRUE(contains(result, "The rules.properties has been changed successfully")) << result;
    form.fill = "{\"ruleName\":\"/a\"}";
    form.submit = "Remove";
    result = admtest::submitInBrowser(browser, form);
    EXPECT_TRUE(contains(result, "The rules.properties has been changed successfully")) << result;
    ASSERT_EQ(direct.post({{"ruleName", "/p+q%,"}, {"ruleValue", "S,1"}, {"set", "Set"}}).result(), "success");
    ASSERT_EQ(direct.post({{"ruleName", "/a"}, {"ruleValue", "A"}, {"remove", "Remove"}}).result(), "success");
    EXPECT_EQ(browser.readConfig("rules.properties"), direct.readConfig("rules.properties"));
    EXPECT_EQ(direct.readConfig("rules.properties"), "# r\n/b=B\n/p+q%,=S,1\n");
}

}  // namespace
