// heaptune behind Apache: the method rule, and the form submitted by Chromium
// gives the same file as the directly posted fields.
#include <gtest/gtest.h>

#include <string>

#include "keyvalue_kit.h"
#include "kxtest.h"
#include "page_fixture.h"

namespace {

using admtest::contains;


// Runs the page behind the web server, once for the method rule and once for a form sent by a
// browser. The second test starts two instances from this same text, submits the form in one,
// posts the fields directly to the other and compares the files.
const char* const kFile = "[JVMConfig]\njvm.minHeapSize=1000\njvm.classpath=/old\njvm.option=-Dold=1\nx.key=1\n";

TEST(HeapTuneConsole, HeadChangesNothingAndPutIsRefused) {
    admtest::InstancePage page("heaptune");
    page.writeConfig("jvm12.conf", kFile);
    EXPECT_EQ(admtest::methodRuleProblems(page, {"jvm12.conf"}), "");
}

TEST(HeapTuneConsole, TheBrowserFormGivesTheDirectlyPostedFile) {
    admtest::InstancePage browser("heaptune"), direct("heaptune");
    browser.writeConfig("jvm12.conf", kFile);
    direct.writeConfig("jvm12.conf", kFile);
    admtest::BrowserForm form;
    // The value holds '+', '%' and ',', which change meaning if the form encoding is wrong; an
    // unencoded '+' would arrive as a space.
    form.fill = "{\"minHeapSize\":\"2097152\",\"classpath\":\"\",\"option\":\"-Da=1+2%,-Db=x,y\"}";
    form.select = "{\"enableClassGC\":\"No\",\"enableDebug\":\"Yes\"}";
    const std::string result = admtest::submitInBrowser(browser, form);
    EXPECT_TRUE(contains(result, "JVM config successfully modified")) << result;
    // All ten fields are listed because a text field left out gives a commented default line,
    // while "Default" gives none.
    ASSERT_EQ(direct.post({{"minHeapSize", "2097152"}, {"maxHeapSize", "Default"}, {"enableClassGC", "No"},
                           {"verboseMode", "Default"}, {"jitCompiler", "Default"}, {"enableDebug", "Yes"},
                           {"classpath", ""}, {"option", "-Da=1+2%,-Db=x,y"}, {"profiler", "Default"},
                           {"OPTITDIR", "Default"}})
                  .result(),
              "success");
    EXPECT_EQ(browser.readConfig("jvm12.conf"), direct.readConfig("jvm12.conf"));
    // Two equally wrong files would pass the comparison above, so one line is checked by itself:
    // the ',' in "x,y" has no '-' after it and must not split the option.
    EXPECT_TRUE(contains(direct.readConfig("jvm12.conf"), "\njvm.option=-Db=x,y\n"));
}

}  // namespace
