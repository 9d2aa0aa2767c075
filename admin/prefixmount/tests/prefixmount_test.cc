// prefixmount as a real CGI process on a fresh server root.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "console_apache.h"
#include "page_fixture.h"
#include "kxtest.h"

namespace {

using admtest::CgiRequest;
using admtest::CgiResponse;
using admtest::Fields;

class PrefixMount : public ::testing::Test {
protected:
    void SetUp() override { objConf_ = read("obj.conf"); }
    std::string read(const std::string& f) const { return page_.readConfig(f); }
    void servletsOn() {
        page_.writeConfig("init.conf", read("init.conf") + "Init fn=\"KXServletLateInit\" LateInit=\"yes\"\n");
    }
    CgiResponse get(const std::string& query, const std::string& method = "GET") {
        CgiRequest r;
        r.method = method;
        if (!query.empty()) r.query = query;
        r.env = page_.root().env("https-one");
        return page_.root().run("prefixmount", r);
    }
    CgiResponse post(const Fields& fields) { return page_.post(fields); }
    // The installer's obj.conf with rules inserted before the document-root line.
    std::string objWith(const std::string& rules) const {
        std::string s = objConf_;
        return s.insert(s.find("NameTrans fn=document-root"), rules);
    }
    static bool has(const std::string& text, const std::string& part) { return admtest::contains(text, part); }

    admtest::InstancePage page_{"prefixmount"};
    std::string objConf_;
};

TEST_F(PrefixMount, AddingStoresALeadingSlashStripsTrailingOnesAndWarnsOfAMissingDirectory) {
    servletsOn();
    // Both values need normalising: "shop/" is stored as "/shop" and "/srv/shop//" as "/srv/shop".
    CgiResponse r = post({{"url_pfx", "shop/"}, {"dir_map", "/srv/shop//"}});
    EXPECT_EQ(r.result(), "success") << r.out;
    EXPECT_EQ(r.results(), (std::vector<std::string>{"success", "warning 8"}));  // the warning sits in the result page
    EXPECT_TRUE(has(r.body, "The directory /srv/shop does not exist yet.")) << r.body;
    EXPECT_TRUE(has(r.body, "The servlet directory has been added."));
    EXPECT_EQ(read("obj.conf"), objWith("NameTrans fn=\"pfx2dir\" from=\"/shop\" dir=\"/srv/shop\" name=\"ServletByExt\"\n"));
    EXPECT_TRUE(has(page_.changeLog(), "obj.conf: Added the servlet directory /shop for /srv/shop.\n"));

    // The directory exists this time, so success must come without the warning.
    kxtest::makeDirs(page_.root().path("apps"));
    r = post({{"url_pfx", "/apps"}, {"dir_map", page_.root().path("apps")}});
    EXPECT_EQ(r.results(), (std::vector<std::string>{"success"}));
}

TEST_F(PrefixMount, BadOrDuplicatePrefixesAndDirectoriesAreRefused) {
    servletsOn();
    // Two rules are needed: one to collide with directly, and a second so that renaming the first
    // can collide as well.
    ASSERT_EQ(post({{"url_pfx", "/shop"}, {"dir_map", "/srv/shop"}}).result(), "success");
    ASSERT_EQ(post({{"url_pfx", "/other"}, {"dir_map", "/srv/other"}}).result(), "success");
    const std::string before = read("obj.conf");
    struct Case {
        Fields fields;
        const char* text;
    };
    // "/" and "///" pass the leading slash check and fail later, once their slashes are stripped.
    // "/ty-icons/" collides with a rule that this test did not add, which shows that the lookup
    // ignores the rule's name. The case with "editing" tries to rename "/shop" to the taken
    // "/other".
    const Case cases[] = {
        {{{"url_pfx", "/a b"}, {"dir_map", "/d"}}, "The URL prefix cannot contain whitespace."},
        {{{"url_pfx", "/a"}, {"dir_map", "d"}}, "The directory must be an absolute path beginning with /."},
        {{{"url_pfx", "/"}, {"dir_map", "/d"}}, "The URL prefix cannot be empty."},
        {{{"url_pfx", "/a"}, {"dir_map", "///"}}, "The directory cannot be empty."},
        {{{"url_pfx", "/ty-icons/"}, {"dir_map", "/d"}}, "A servlet directory with this URL prefix already exists."},
        {{{"url_pfx", "/shop"}, {"dir_map", "/d"}}, "A servlet directory with this URL prefix already exists."},
        {{{"url_pfx", "/other"}, {"dir_map", "/d"}, {"editing", "/shop"}},
         "A servlet directory with this URL prefix already exists."},
        {{{"dir_map", "/d"}}, "Please enter the URL prefix of the servlet directory."},
        {{{"url_pfx", "/a"}}, "Please enter the directory that holds the servlets."},
        {{{"url_pfx", "/a\""}, {"dir_map", "/d"}}, "A configuration value may not contain a double quote"},
    };
    for (const auto& c : cases) {
        CgiResponse r = post(c.fields);
        EXPECT_EQ(r.result(), "error 3") << c.text;
        EXPECT_TRUE(has(r.body, c.text)) << r.body;
        // Every refusal must come before the write, including the one for the double quote, which
        // none of the page's own checks on spaces, slashes and emptiness would catch.
        EXPECT_EQ(read("obj.conf"), before);
    }
}

TEST_F(PrefixMount, EditingChangesTheRuleInPlaceIncludingItsPrefix) {
    servletsOn();
    ASSERT_EQ(post({{"url_pfx", "/shop"}, {"dir_map", "/srv/shop"}}).result(), "success");
    // The second rule makes the position visible: a rule that was deleted and added again would
    // end up behind it.
    ASSERT_EQ(post({{"url_pfx", "/b"}, {"dir_map", "/srv/b"}}).result(), "success");
    // The slash arrives as %2F and must be decoded before the rule can be found.
    CgiResponse page = get("path=%2Fshop");
    EXPECT_EQ(page.status, 0);
    EXPECT_TRUE(has(page.body, "<INPUT TYPE=\"text\" NAME=\"url_pfx\" VALUE=\"shop\" size=35>")) << page.body;
    EXPECT_TRUE(has(page.body, "<INPUT TYPE=\"text\" NAME=\"dir_map\" VALUE=\"/srv/shop\" size=50>"));
    // The key keeps its slash here although the visible field shows "shop".
    EXPECT_TRUE(has(page.body, "<INPUT TYPE=\"hidden\" NAME=\"editing\" VALUE=\"/shop\">"));
    EXPECT_TRUE(has(page.body, "Edit a Servlet Directory"));

    // "editing" holds the old prefix and finds the rule; "url_pfx" holds the new one, again
    // without its slash.
    CgiResponse r = post({{"url_pfx", "store"}, {"dir_map", "/srv/store/"}, {"editing", "/shop"}});
    EXPECT_EQ(r.result(), "success") << r.out;
    EXPECT_TRUE(has(r.body, "The servlet directory has been changed."));
    // "/store" stands where "/shop" stood, ahead of "/b", and no rule for the old prefix is left.
    EXPECT_EQ(read("obj.conf"), objWith("NameTrans fn=\"pfx2dir\" from=\"/store\" dir=\"/srv/store\" name=\"ServletByExt\"\n"
                                        "NameTrans fn=\"pfx2dir\" from=\"/b\" dir=\"/srv/b\" name=\"ServletByExt\"\n"));
    EXPECT_TRUE(has(page_.changeLog(), "obj.conf: Changed the servlet directory /store to /srv/store.\n"));
}

TEST_F(PrefixMount, ListShowsServletDirectoriesOnlyWithEscapedTexts) {
    // Written straight to the file so that a rule with another name can stand beside the servlet
    // directory. Both use pfx2dir, so the name alone must keep "/legacy" off the page.
    page_.writeConfig("obj.conf",
                      objWith("NameTrans fn=pfx2dir from=\"/a'b<i>\" dir=\"/d&<x>\" name=ServletByExt\n"
                              "NameTrans fn=pfx2dir from=/legacy dir=/l name=jsp092\n"));
    CgiResponse page = get("");
    EXPECT_TRUE(has(page.body, "<form><table border=2 width=100%>\n")) << page.body;
    // The visible text is escaped for HTML alone, unlike the links, which carry the same prefix
    // through three layers.
    EXPECT_TRUE(has(page.body, "<b>Prefix:</b> /a&#39;b&lt;i&gt;\n")) << page.body;
    EXPECT_TRUE(has(page.body, "<br><b>Servlet Directory:</b> /d&amp;&lt;x&gt;\n"));
    EXPECT_FALSE(has(page.body, "legacy"));
    EXPECT_FALSE(has(page.body, "zq-internal"));
    EXPECT_FALSE(has(page.body, "<i>"));
    // The quote of the prefix cannot end the script string of the links.
    EXPECT_FALSE(has(page.body, "path=/a'b")) << page.body;
    EXPECT_TRUE(has(page.body, "Add another Servlet Directory"));
}

TEST_F(PrefixMount, WithServletsOffEveryPostIsRefusedButViewAndRemovalWork) {
    // servletsOn() is not called in this test, so the rule is placed in the file directly; a post
    // could not add it.
    page_.writeConfig("obj.conf", objWith("NameTrans fn=pfx2dir from=/shop dir=/srv name=ServletByExt\n"));
    CgiResponse r = post({{"url_pfx", "/x"}, {"dir_map", "/y"}});
    EXPECT_EQ(r.result(), "error 3");
    EXPECT_TRUE(has(r.body, "To add Servlet directories, first enable Servlets"));
    CgiResponse page = get("");
    EXPECT_TRUE(has(page.body, "<b>Prefix:</b> /shop\n"));
    // An unknown prefix gives a warning and still the whole page, with the blank form for adding.
    page = get("path=/nosuch");
    EXPECT_EQ(page.results(), (std::vector<std::string>{"warning 8"}));
    EXPECT_TRUE(has(page.body, "No servlet directory has that prefix; you may add it.")) << page.body;
    EXPECT_TRUE(has(page.body, "<INPUT TYPE=\"text\" NAME=\"url_pfx\" VALUE=\"\" size=35>"));
    // A query without "path" is an error, while no query at all shows the list.
    EXPECT_EQ(get("other=1").result(), "error 3");

    // Removal is a View request with "remove" set, so the servlet check in the form handler does
    // not apply to it.
    r = get("path=%2Fshop&remove=1");
    EXPECT_EQ(r.result(), "success") << r.out;
    EXPECT_TRUE(has(r.body, "The servlet directory has been removed."));
    // Equality with the installer's file shows that the rule's whole line is gone and nothing else
    // changed.
    EXPECT_EQ(read("obj.conf"), objConf_);
    EXPECT_TRUE(has(page_.changeLog(), "obj.conf: Removed the servlet directory /shop.\n"));
    page = get("");
    EXPECT_TRUE(has(page.body, "<b>No Servlet directories have been added.</b>"));
}

// The removal link acts under GET alone: a HEAD of it (link checkers,
// prefetchers, `curl -I` through Apache) shows the rule and changes nothing.
TEST_F(PrefixMount, OnlyGetRunsTheRemovalLink) {
    page_.writeConfig("obj.conf", objWith("NameTrans fn=pfx2dir from=/keep dir=/srv name=ServletByExt\n"));
    const std::string withRule = read("obj.conf");
    CgiResponse r = get("path=/keep&remove=1", "HEAD");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.results(), std::vector<std::string>{});
    EXPECT_TRUE(has(r.body, "<INPUT TYPE=\"text\" NAME=\"dir_map\" VALUE=\"/srv\" size=50>")) << r.body;
    {
        admtest::ConsoleApache console(page_.root(), "prefixmount");
        ASSERT_TRUE(console.started()) << console.apache().errorLog();
        const std::string head = console.apache().request("HEAD", "/https-one/bin/prefixmount?path=/keep&remove=1");
        EXPECT_EQ(head.compare(0, 12, "HTTP/1.1 200"), 0) << head;
    }
    EXPECT_EQ(read("obj.conf"), withRule);
    EXPECT_EQ(page_.changeLog(), "");
    r = get("path=/keep&remove=1");
    EXPECT_EQ(r.result(), "success") << r.out;
    EXPECT_EQ(read("obj.conf"), objConf_);
    EXPECT_TRUE(has(page_.changeLog(), "obj.conf: Removed the servlet directory /keep.\n"));
}

}  // namespace
