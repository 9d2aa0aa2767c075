// vpathmap behind Apache: the method rule, and the form submitted by
// Chromium gives the same file as the directly posted fields.
#include <gtest/gtest.h>

#include <string>

#include "chromium.h"
#include "console_apache.h"
#include "keyvalue_kit.h"
#include "kxtest.h"
#include "page_fixture.h"

namespace {

using admtest::contains;


// Checks vpathmap through its web form: which methods may change the rules file, whether a
// browser's submit saves the same file as fields posted directly, and whether picking a rule fills
// the edit fields. The form test runs the same set and remove on two separate instances and
// compares the files at the end.
TEST(VPathMapConsole, HeadChangesNothingAndPutIsRefused) {
    admtest::InstancePage page("vpathmap");
    page.writeConfig("rules.properties", "/a=A\n");
    EXPECT_EQ(admtest::methodRuleProblems(page, {"rules.properties"}), "");
}

TEST(VPathMapConsole, TheBrowserFormGivesTheDirectlyPostedFile) {
    admtest::InstancePage browser("vpathmap"), direct("vpathmap");
    for (auto* p : {&browser, &direct}) p->writeConfig("rules.properties", "# r\n/a=A\n/b=B\n");
    admtest::BrowserForm form;
    // Plus, percent and comma change meaning or get encoded in a form body, so a slip in encoding
    // or decoding would alter the saved rule.
    form.fill = "{\"ruleName\":\"/p+q%,\",\"ruleValue\":\"S,1\"}";
    form.submit = "Set";
    std::string result = admtest::submitInBrowser(browser, form);
    EXPECT_TRUE(contains(result, "The rules.properties has been changed successfully")) << result;
    form.fill = "{\"ruleName\":\"/a\"}";
    form.submit = "Remove";
    result = admtest::submitInBrowser(browser, form);
    EXPECT_TRUE(contains(result, "The rules.properties has been changed successfully")) << result;
    ASSERT_EQ(direct.post({{"ruleName", "/p+q%,"}, {"ruleValue", "S,1"}, {"set", "Set"}}).result(), "success");
    // A removal without a servlet name is refused, so the value is sent here. The page itself
    // prefills the first rule, /a with A.
    ASSERT_EQ(direct.post({{"ruleName", "/a"}, {"ruleValue", "A"}, {"remove", "Remove"}}).result(), "success");
    EXPECT_EQ(browser.readConfig("rules.properties"), direct.readConfig("rules.properties"));
    // The new rule is appended, /a is gone, and the comment and /b keep their places.
    EXPECT_EQ(direct.readConfig("rules.properties"), "# r\n/b=B\n/p+q%,=S,1\n");
}

TEST(VPathMapConsole, PickingARuleShowsItInTheEditFields) {
    admtest::InstancePage page("vpathmap");
    page.writeConfig("rules.properties", "/a=A\n/b c&d=Svc B\n");
    admtest::ConsoleApache console(page.root(), "vpathmap");
    ASSERT_TRUE(console.started()) << console.apache().errorLog();
    const std::string args = "{\"url\":" + admtest::jsonString(console.url("/https-one/bin/vpathmap")) +
                             ",\"rule\":\"/b c&d\"}";
    admtest::BrowserResult r =
        admtest::runBrowser(kxtest::sourceDir() + "/admin/vpathmap/tests/select_scenario.mjs", args);
    ASSERT_EQ(r.status, 0) << r.err << r.out << console.apache().errorLog();
    // This is the second rule. Without a working selection the page would show the first one, /a.
    EXPECT_EQ(r.text("ruleName"), "/b c&d");
    EXPECT_EQ(r.text("ruleValue"), "Svc B");
    EXPECT_EQ(r.text("selected"), "/b c&d");
    EXPECT_EQ(r.text("errors"), "");
}

}  // namespace
