// hostdeck and groupdeck as real CGI processes on fresh server roots.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "kxtest.h"

namespace {

using admtest::AdminRoot;
using admtest::CgiRequest;
using admtest::CgiResponse;

class DeckTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.addInstance("https-t1");
        root_.writeServerXml("https-t1", {{"c1", {"vs1", "vs2"}}, {"c2", {"vs3"}}, {"c1", {"other"}}});
    }

    CgiResponse run(const std::string& prog, std::optional<std::string> query,
                    std::map<std::string, std::string> extra = {}) {
        CgiRequest r;
        r.query = std::move(query);
        r.env = root_.env("https-t1", "c1");
        for (auto& [k, v] : extra) r.env[k] = v;
        return root_.run(prog, r);
    }

    void writeList(const std::string& prog, const std::string& text) {
        kxtest::writeFile(root_.htmlDir() + "/" + prog + ".lst", text);
    }

    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    AdminRoot root_;
};

TEST_F(DeckTest, IndexWithoutQueryFromBothPrograms) {
    for (auto query : {std::optional<std::string>(), std::optional<std::string>("")}) {
        CgiResponse h = run("hostdeck", query, {{"QUERY_STRING", ""}});
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.header, "Content-type: text/html\n");
        EXPECT_TRUE(has(h.body, "<TITLE>Corvane Application Server</TITLE>")) << h.body;
        EXPECT_TRUE(has(h.body, "top.curTab = 0;")) << h.body;
        EXPECT_TRUE(has(h.body, "top.tabSet = 1;"));
        EXPECT_TRUE(has(h.body, "ROWS=\"110,*\""));
        EXPECT_TRUE(has(h.body, "SRC=\"hostdeck?tabs&amp;vsid=\"")) << h.body;
        EXPECT_TRUE(has(h.body, "SRC=\"hostdeck?options%2bjava%26vsid=\""));
        EXPECT_TRUE(has(h.body, "SRC=\"hostdeck?msgs%26vsid=\""));

        CgiResponse g = run("groupdeck", query);
        EXPECT_EQ(g.status, 0);
        EXPECT_TRUE(has(g.body, "SRC=\"groupdeck?tabs\"")) << g.body;
        EXPECT_TRUE(has(g.body, "SRC=\"groupdeck?options%2bjava\""));
        EXPECT_TRUE(has(g.body, "SRC=\"groupdeck?msgs\""));
        EXPECT_FALSE(has(g.body, "vsid"));
    }
}

TEST_F(DeckTest, IndexTitleAndTabSuffix) {
    CgiResponse h = run("hostdeck", "index+security&vsid=vs2");
    // The suffix runs to the end of the query; it is %-escaped in the frame URL.
    EXPECT_TRUE(has(h.body, "SRC=\"hostdeck?tabs%2Bsecurity%26vsid=vs2&amp;vsid=vs2\"")) << h.body;
    // Unknown product, no dash, unset instance: the default titles.
    for (const char* sn : {"zz-1", "plain"}) {
        EXPECT_TRUE(has(run("hostdeck", "index", {{"SERVER_NAMES", sn}}).body, "<TITLE>Virtual Server Manager</TITLE>"));
        EXPECT_TRUE(has(run("groupdeck", "index", {{"SERVER_NAMES", sn}}).body, "<TITLE>Class Manager</TITLE>"));
    }
    CgiResponse g = run("groupdeck", "c+security");
    EXPECT_EQ(g.status, 0);
    EXPECT_TRUE(has(g.body, "<FRAMESET")) << "a query starting with 'c' is the index page";
}

TEST_F(DeckTest, GroupdeckRefusesOtherQueries) {
    CgiResponse g = run("groupdeck", "bogus<script>");
    EXPECT_EQ(g.status, 0);
    EXPECT_TRUE(has(g.body, "Error: \"bogus&lt;script&gt;\" is not a valid query string.")) << g.body;
    EXPECT_TRUE(has(run("hostdeck", "bogus").body, "<FRAMESET")) << "hostdeck answers any other query with the index";
    EXPECT_TRUE(has(run("groupdeck", "Cfoo").body, "is not a valid query string")) << "the 'c' test is case-sensitive";
}

TEST_F(DeckTest, PathInfoIsAMessageQuery) {
    CgiRequest r;
    r.pathInfo = "/heaptune";
    r.env = root_.env("https-t1", "c1");
    r.env["SERVER_URL"] = "http://admin.example:8888";
    r.env["SCRIPT_NAME"] = "/https-t1/bin/hostdeck";
    CgiResponse m = root_.run("hostdeck", r);
    EXPECT_EQ(m.status, 0) << m.body;
    EXPECT_TRUE(has(m.body, "top.curTab = 0;\ntop.tabs.location.reload();\n"
                            "top.options.location='http://admin.example:8888/https-t1/bin/hostdeck?options%2bjava%2bheaptune';\n"
                            "</SCRIPT>\n</BODY>"))
        << m.body;
    r.pathInfo = "/mibdesk";
    EXPECT_TRUE(has(root_.run("hostdeck", r).body, "top.curTab = 3;")) << "fourth category";
}

TEST_F(DeckTest, MessagesFrame) {
    CgiResponse clear = run("hostdeck", "msgs&vsid=vs1");
    EXPECT_EQ(clear.status, 0);
    EXPECT_TRUE(has(clear.body, "<SCRIPT LANGUAGE=\"JavaScript\">\ndocument.clear();\n</SCRIPT>\n</BODY>"));
    CgiResponse missing = run("groupdeck", "msgs+nosuch");
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(has(missing.body, "alert('Invalid message received: cannot find program nosuch')\n")) << missing.body;
    CgiResponse quote = run("hostdeck", "msgs%2bx'%29;evil%28'");
    EXPECT_EQ(quote.status, 1);
    EXPECT_TRUE(has(quote.body, "cannot find program x\\');evil(\\'')")) << quote.body;
}

TEST_F(DeckTest, OptionsFrameSelectsFirstAndEndsWithStatusOne) {
    CgiResponse o = run("hostdeck", "options%2bcontent%26vsid=vs2");
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.body, "<TITLE>Options Frame</TITLE>"));
    EXPECT_TRUE(has(o.body, "parent.content.location='/https-t1/class-c1/parsedpanel?vsid=vs2';")) << o.body;
    EXPECT_TRUE(has(o.body, "HREF=\"hostdeck?options%2bcontent%2bcachedial%3Fvsid=vs2\"")) << o.body;
    EXPECT_TRUE(has(o.body, "#666666")) << "the selected option is a pressed button";
    EXPECT_TRUE(has(o.body, "</TABLE>\n</BODY>\n</HTML>"));
    // Unknown category: the first one.
    EXPECT_TRUE(has(run("hostdeck", "options+nosuch&vsid=vs2").body, "/https-t1/class-c1/engineswitch?vsid=vs2"));
}

TEST_F(DeckTest, OptionsFrameRequestedProgramAndParameters) {
    for (const char* prog : {"hostdeck", "groupdeck"})
        writeList(prog,
                  "--Category:a,A\n--Option:vpathmap?ruleSelect=r1,Rules one\n--Option:vpathmap,Rules\n"
                  "--Option:heaptune,Heap\n");
    // The option link form: "?vsid=" in the program part names the vsid.
    CgiResponse exact = run("hostdeck", "options+a+vpathmap?ruleSelect=r1&vsid=vs1");
    EXPECT_TRUE(has(exact.body, "parent.content.location='/https-t1/class-c1/vpathmap?ruleSelect=r1&vsid=vs1';"))
        << exact.body;
    CgiResponse carried = run("hostdeck", "options+a+vpathmap?ruleSelect=zz&vsid=vs1");
    EXPECT_TRUE(has(carried.body, "parent.content.location='/https-t1/class-c1/vpathmap?ruleSelect=zz&vsid=vs1';"))
        << carried.body;
    CgiResponse viaQm = run("hostdeck", "options+a+heaptune?vsid=vs9");
    EXPECT_TRUE(has(viaQm.body, "parent.content.location='/https-t1/class-c1/heaptune?vsid=vs9';")) << viaQm.body;
    CgiResponse none = run("hostdeck", "options+a+nosuch&vsid=vs1");
    EXPECT_FALSE(has(none.body, "parent.content.location")) << "a request that matches nothing selects nothing";
    CgiResponse g = run("groupdeck", "options+a+heaptune?x=1");
    EXPECT_TRUE(has(g.body, "parent.content.location='/https-t1/class-c1/heaptune?x=1';")) << g.body;
    EXPECT_TRUE(has(g.body, "HREF=\"groupdeck?options%2ba%2bvpathmap%3FruleSelect=r1\"")) << g.body;
}

TEST_F(DeckTest, ListFileRules) {
    writeList("hostdeck",
              "--Option:orphan,Orphan\n"
              "; a comment\n"
              "--Category:first,First\n"
              "--Category:second,Second\n"
              "--Option:engineswitch,Engine\r\n"
              "--Category:nocomma\n"
              "--Option:heaptune,Heap\n"
              "--Category:bare,Bare\n"
              "--Option:noComma\n"
              "--Category:last,Last\n");
    CgiResponse t = run("hostdeck", "tabs&vsid=vs1");
    EXPECT_EQ(t.status, 0);
    EXPECT_TRUE(has(t.body, "tabArray[0][2] = \"second\";")) << t.body;
    EXPECT_FALSE(has(t.body, "\"first\"")) << "an empty category is dropped";
    EXPECT_FALSE(has(t.body, "orphan"));
    EXPECT_TRUE(has(t.body, "tabArray[1][2] = \"bare\";")) << "an option without ',' is taken when unrestricted";
    EXPECT_TRUE(has(t.body, "var endTab = 2;")) << "the last, empty category is dropped";
    // The option without ',' is never shown.
    CgiResponse bare = run("hostdeck", "options+bare&vsid=vs1");
    EXPECT_FALSE(has(bare.body, "noComma"));
    EXPECT_TRUE(has(run("hostdeck", "options+second").body, "Engine"));
}

TEST_F(DeckTest, PermissionFilter) {
    writeList("hostdeck",
              "--Category:a,A\n--Option:engineswitch?x=1,Engine\n--Option:heaptune,Heap\n--Option:noComma\n"
              "--Category:b,B\n--Option:mibdesk,Snmp\n");
    CgiResponse t = run("hostdeck", "options+a", {{"PROGRAM_PERMISSIONS", "(engineswitch|mibdesk)"}});
    EXPECT_TRUE(has(t.body, "Engine"));
    EXPECT_FALSE(has(t.body, "Heap"));
    CgiResponse tabs = run("hostdeck", "tabs", {{"PROGRAM_PERMISSIONS", "heap*"}});
    EXPECT_TRUE(has(tabs.body, "var endTab = 1;")) << "category b lost its only option" << tabs.body;
    CgiResponse none = run("hostdeck", "tabs", {{"PROGRAM_PERMISSIONS", "nothing"}});
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(has(none.body, "\n<hr><FONT size=+1><center>No programs found</center></FONT><hr>\n"
                               "<p align=center>Did not find any programs that matched your permissions.</p>\n"));
}

TEST_F(DeckTest, MissingListFile) {
    std::remove((root_.htmlDir() + "/groupdeck.lst").c_str());
    CgiResponse g = run("groupdeck", "tabs");
    EXPECT_EQ(g.status, 1);
    EXPECT_EQ(g.body, "Error: could not open index.lst file.<p>\n");
}

TEST_F(DeckTest, TabsFrameSelectors) {
    CgiResponse h = run("hostdeck", "tabs&vsid=vs2");
    EXPECT_EQ(h.status, 0);
    EXPECT_TRUE(has(h.body, "<TITLE>Tab Frame</TITLE>"));
    EXPECT_TRUE(has(h.body, "<OPTION VALUE=\"../class-c1/hostdeck?vsid=vs1\">vs1\n"));
    EXPECT_TRUE(has(h.body, "<OPTION VALUE=\"../class-c1/hostdeck?vsid=vs2\" SELECTED>vs2\n"));
    EXPECT_FALSE(has(h.body, "vs3"));
    EXPECT_FALSE(has(h.body, "other")) << "only the first class of a repeated id";
    EXPECT_TRUE(has(h.body, "NAME=\"sInst\" VALUE=\"https-t1\""));
    EXPECT_TRUE(has(h.body, "NAME=\"covs\" VALUE=\"c1\""));
    EXPECT_TRUE(has(h.body, "parent.options.location = \"hostdeck?options%2b\" + link + \"%26vsid=vs2 \";"));
    EXPECT_TRUE(has(h.body, "HREF=\"commit\" TARGET=\"content\"")) << "the Apply button";
    EXPECT_TRUE(has(h.body, "Virtual Server Manager"));

    CgiResponse g = run("groupdeck", "tabs", {{"CLASS_NAME", "c2"}});
    EXPECT_TRUE(has(g.body, "<OPTION VALUE=\"../class-c1/groupdeck\">c1\n")) << g.body;
    EXPECT_TRUE(has(g.body, "<OPTION VALUE=\"../class-c2/groupdeck\" SELECTED>c2\n"));
    EXPECT_FALSE(has(g.body, "covs"));
    EXPECT_TRUE(has(g.body, "parent.options.location = \"groupdeck?options%2b\" + link;"));
    EXPECT_TRUE(has(g.body, "Class Manager"));
}

TEST_F(DeckTest, TabsFrameSurvivesBadServerXml) {
    kxtest::writeFile(root_.path("https-t1/conf_bk/server.xml"), "<server><VSCLASS id=\"c1\"><VS id=\"x\"></server");
    CgiResponse broken = run("hostdeck", "tabs");
    EXPECT_EQ(broken.status, 0);
    EXPECT_FALSE(has(broken.body, "<OPTION"));
    EXPECT_TRUE(has(broken.body, "printTabs();"));
    std::remove(root_.path("https-t1/conf_bk/server.xml").c_str());
    EXPECT_EQ(run("groupdeck", "tabs").status, 0);
    EXPECT_EQ(run("hostdeck", "tabs", {{"SERVER_NAMES", "../https-t1"}}).status, 0);
}

TEST_F(DeckTest, RequestTextsAreEscaped) {
    CgiResponse i = run("hostdeck", "index&vsid=%22%3E%3Cscript%3Ex()%3C/script%3E");
    EXPECT_FALSE(has(i.body, "<script>x()")) << i.body;
    CgiResponse o = run("hostdeck", "options+java&vsid=a'b");
    EXPECT_TRUE(has(o.body, "engineswitch?vsid=a\\'b';")) << o.body;
    CgiResponse t = run("hostdeck", "tabs&vsid=\"</script>");
    EXPECT_FALSE(has(t.body, "\"</script>")) << t.body;
}

}  // namespace
