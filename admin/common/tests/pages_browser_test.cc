// The directive-set pages' forms submitted by Chromium through Apache give
// the same files as the same choices posted directly.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cgi_driver.h"
#include "chromium.h"
#include "console_apache.h"
#include "fixture.h"
#include "page_fixture.h"
#include "pages_common.h"
#include "kxtest.h"

namespace {

using admtest::AdminRoot;
using admtest::CgiRequest;
using admtest::Fields;

// A config file of the instance with the root's path made "R" and without
// the TempDir line (it holds a hash of the root).
std::string config(const AdminRoot& root, const std::string& file) {
    std::string text = kxtest::readFile(root.path("https-one/config/" + file));
    for (size_t at = text.find(root.root()); at != std::string::npos; at = text.find(root.root(), at))
        text.replace(at, root.root().size(), "R");
    const size_t temp = text.find("\nTempDir ");
    if (temp != std::string::npos) text.erase(temp + 1, text.find('\n', temp + 1) - temp);
    return text;
}

TEST(DirectivePagesBrowserTest, SubmittedFormsGiveTheFilesOfTheDirectPosts) {
    AdminRoot browsed;
    admtest::addDirectivePagesInstance(browsed, "https-one");
    admtest::ConsoleApache console(browsed, "vmtoggle,ciphers,parsedpanel,statewipe,prefixmount");
    ASSERT_TRUE(console.started()) << console.apache().errorLog();
    const std::string scenario = kxtest::sourceDir() + "/admin/common/tests/pages_browser_scenario.mjs";
    admtest::BrowserResult r =
        admtest::runBrowser(scenario, "{\"base\":" + admtest::jsonString(console.url("/https-one/bin/")) + "}");
    ASSERT_EQ(r.status, 0) << r.err << r.out << console.apache().errorLog();
    EXPECT_EQ(r.text("errors"), "");
    for (const char* key : {"vmtoggle", "ciphers128", "parsedpanel", "statewipe", "prefixmount"})
        EXPECT_EQ(r.text(key).find("rror"), std::string::npos) << key << ": " << r.text(key);
    // The emptied file name arrives as "filename=", which counts as missing.
    EXPECT_NE(r.text("ciphers40").find("Please name the file"), std::string::npos) << r.text("ciphers40");

    // The golden: the same choices posted directly, in the same order.
    AdminRoot posted;
    admtest::addDirectivePagesInstance(posted, "https-one");
    // program, fields, whether the page refuses them
    const std::vector<std::tuple<std::string, Fields, bool>> posts = {
        {"vmtoggle", {{"global-java-enabler", "1"}, {"c1-java-enabler", "1"}}, false},
        {"ciphers", {{"secenf", "40"}, {"filename", ""}}, true},
        {"ciphers", {{"secenf", "128"}, {"filename", "/deny+100%.html"}}, false},
        {"parsedpanel", {{"shtml_on", "2"}, {"shtml_meth", "1"}}, false},
        {"statewipe", {{"SESSION_RM", "0"}}, false},
        {"prefixmount", {{"url_pfx", "/a+b%c"}, {"dir_map", "/srv/x+y%z"}}, false},
    };
    for (const auto& [program, fields, refused] : posts) {
        CgiRequest req;
        req.method = "POST";
        req.body = admtest::formEncode(fields);
        req.env = posted.env("https-one");
        admtest::CgiResponse res = posted.run(program, req);
        EXPECT_EQ(res.result() == "error 3", refused) << program << res.out;
    }
    for (const char* file : {"init.conf", "obj.conf", "c1.obj.conf", "web-2.obj.conf"})
        EXPECT_EQ(config(browsed, file), config(posted, file)) << file;
    EXPECT_NE(config(posted, "obj.conf").find("/a+b%c"), std::string::npos);
    EXPECT_NE(config(posted, "obj.conf").find("/deny+100%.html"), std::string::npos);
    for (const char* file : {"SessionData/Version", "ClassCache/Version"})
        EXPECT_EQ(kxtest::fileExists(browsed.path(std::string("https-one/") + file)),
                  kxtest::fileExists(posted.path(std::string("https-one/") + file)))
            << file;
    EXPECT_FALSE(kxtest::fileExists(posted.path("https-one/SessionData/Version")));
}

}  // namespace
