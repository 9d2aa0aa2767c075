// ctxglobals behind Apache: the method rule, and the form submitted by
// Chromium gives the same files as the directly posted fields.
#include <gtest/gtest.h>

#include <string>

#include "keyvalue_kit.h"
#include "kxtest.h"
#include "page_fixture.h"

namespace {

using admtest::contains;


// methodRuleProblems reports what went wrong as text, so the empty string is the pass. Both files
// start with values, so there is something to lose if a method edits them.
TEST(CtxGlobalsConsole, HeadChangesNothingAndPutIsRefused) {
    admtest::InstancePage page("ctxglobals");
    page.writeConfig("servlets.properties", "servlets.startup=a\n");
    page.writeConfig("contexts.properties", "context.global.sessionmgr=M\ncontext.global.reloadInterval=5\n");
    EXPECT_EQ(admtest::methodRuleProblems(page, {"servlets.properties", "contexts.properties"}), "");
}

TEST(CtxGlobalsConsole, TheBrowserFormGivesTheDirectlyPostedFiles) {
    admtest::InstancePage browser("ctxglobals"), direct("ctxglobals");
    // Identical starting files on both instances, so a later difference can only come from how the
    // form was sent.
    for (auto* p : {&browser, &direct}) {
        p->writeConfig("servlets.properties", "servlets.startup=a\n");
        p->writeConfig("contexts.properties", "x=1\ncontext.global.sessionmgr=M\ncontext.global.reloadInterval=5\n");
    }
    admtest::BrowserForm form;
    // The session manager is not filled in, so the browser sends back the M that the page showed.
    // The direct post has to name M itself, because a field that is not posted counts as cleared.
    form.fill = "{\"servlets.startup\":\"a+b,c%\",\"context.global.reloadInterval\":\"\","
                "\"context.global.sessionmgr.initArgs\":\"k=v,w\"}";
    const std::string result = admtest::submitInBrowser(browser, form);
    EXPECT_TRUE(contains(result, "Global servlet attributes were successfully modified.")) << result;
    ASSERT_EQ(direct.post({{"servlets.startup", "a+b,c%"}, {"context.global.reloadInterval", ""},
                           {"context.global.sessionmgr", "M"}, {"context.global.sessionmgr.initArgs", "k=v,w"}})
                  .result(),
              "success");
    for (const char* f : {"servlets.properties", "contexts.properties"})
        EXPECT_EQ(browser.readConfig(f), direct.readConfig(f)) << f;
    // The emptied interval loses its line, and the new initArgs line goes after sessionmgr, the
    // first global property; x=1 is not one and is passed over.
    EXPECT_EQ(direct.readConfig("contexts.properties"),
              "x=1\ncontext.global.sessionmgr=M\ncontext.global.sessionmgr.initArgs=k=v,w\n");
}

}  // namespace
