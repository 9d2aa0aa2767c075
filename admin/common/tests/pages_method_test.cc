// The six directive-set pages through Apache mod_cgi: HEAD and PUT requests
// carrying a saving body reach each program and change no file of the
// instance; the same body posted does.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "console_apache.h"
#include "fixture.h"
#include "pages_common.h"
#include "kxtest.h"

namespace {

using admtest::AdminRoot;
using admtest::ConsoleApache;

struct Page {
    const char* program;
    const char* body;  // a form that saves when posted
};

TEST(DirectivePagesMethodTest, HeadAndPutChangeNoFileWhilePostDoes) {
    AdminRoot root;
    const std::string inst = admtest::addDirectivePagesInstance(root, "https-inst1");

    const Page pages[] = {
        {"engineswitch", "servletOn=1&jspOn=1&threadpoolv=NONE"},
        {"vmtoggle", "global-java-enabler=1&c1-java-enabler=1&web-2-java-enabler=1"},
        {"parsedpanel", "shtml_on=2&shtml_meth=1"},
        {"ciphers", "secenf=128&filename=%2Fdeny.html"},
        {"statewipe", "SESSION_RM=1&CLASS_RM=1"},
        // Needs the servlet engine, which the engineswitch POST below turns on.
        {"prefixmount", "url_pfx=%2Fshop&dir_map=%2Ftmp"},
    };
    ConsoleApache console(root, "engineswitch,vmtoggle,parsedpanel,prefixmount,ciphers,statewipe");
    ASSERT_TRUE(console.started()) << console.apache().errorLog();
    const auto& a = console.apache();
    const std::map<std::string, std::string> form{{"Content-Type", "application/x-www-form-urlencoded"}};

    for (const Page& p : pages) {
        const std::string url = std::string("/https-inst1/bin/") + p.program;
        const auto before = admtest::snapshotFiles(inst);
        std::string head = a.request("HEAD", url, p.body, form);
        EXPECT_EQ(kxtest::httpStatus(head), 200) << p.program << head;
        EXPECT_EQ(kxtest::httpBody(head), "") << p.program;
        EXPECT_EQ(admtest::snapshotFiles(inst), before) << p.program << ": HEAD changed a file";

        std::string put = a.request("PUT", url, p.body, form);
        EXPECT_EQ(kxtest::httpBody(put).rfind("<!-- adm-result: error 3 -->\n", 0), 0u) << p.program << put;
        EXPECT_EQ(admtest::snapshotFiles(inst), before) << p.program << ": PUT changed a file";

        std::string post = a.request("POST", url, p.body, form);
        EXPECT_EQ(kxtest::httpBody(post).find("<!-- adm-result: error"), std::string::npos) << p.program << post;
        EXPECT_NE(admtest::snapshotFiles(inst), before) << p.program << ": the POST saved nothing";
    }
    EXPECT_EQ(a.errorLog().find("Premature end of script headers"), std::string::npos) << a.errorLog();
}

}  // namespace
