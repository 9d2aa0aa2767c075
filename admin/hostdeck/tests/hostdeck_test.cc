// hostdeck and groupdeck as real CGI processes on fresh server roots.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>

#include <string>

#include "fixture.h"
#include "kxtest.h"

namespace {

using admtest::AdminRoot;
using admtest::CgiRequest;
using admtest::CgiResponse;

// GoogleTest builds a new DeckTest object for each test, so a list file or server.xml that one
// test rewrites or deletes doesn't carry over to the next. Tests send a query through run(), then
// look for fragments in the returned page with has().
class DeckTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.addInstance("https-inst1");
        // The id c1 is repeated on purpose. A page for c1 must show vs1 and vs2, but neither vs3
        // from c2 nor "other" from the second c1; TabsFrameSelectors depends on this layout.
        root_.writeServerXml("https-inst1", {{"c1", {"vs1", "vs2"}}, {"c2", {"vs3"}}, {"c1", {"other"}}});
    }

    // The query is optional because an absent query and an empty one are separate inputs.
    // Everything runs as https-inst1 and class c1 unless extra says otherwise.
    CgiResponse run(const std::string& prog, std::optional<std::string> query,
                    std::map<std::string, std::string> extra = {}) {
        CgiRequest r;
        r.query = std::move(query);
        r.env = root_.env("https-inst1", "c1");
        // Assigning through operator[] makes extra win over the defaults, so {"CLASS_NAME", "c2"}
        // replaces c1. An entry can set a variable to the empty string but can't remove it.
        for (auto& [k, v] : extra) r.env[k] = v;
        return root_.run(prog, r);
    }

    // Each program reads its own list, hostdeck.lst or groupdeck.lst, so a test that queries both
    // with the same options has to write both.
    void writeList(const std::string& prog, const std::string& text) {
        kxtest::writeFile(root_.htmlDir() + "/" + prog + ".lst", text);
    }

    // The match is exact and case-sensitive. Several checks need that: the pages' own tags are
    // upper case, as in <SCRIPT, while the injected ones are lower case.
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    AdminRoot root_;
};

TEST_F(DeckTest, IndexWithoutQueryFromBothPrograms) {
    // An absent query and an empty one must both give the index page.
    for (auto query : {std::optional<std::string>(), std::optional<std::string>("")}) {
        CgiResponse h = run("hostdeck", query, {{"QUERY_STRING", ""}});
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.header, "Content-type: text/html\n");
        EXPECT_TRUE(has(h.body, "<TITLE>Stratoline</TITLE>")) << h.body;
        EXPECT_TRUE(has(h.body, "top.curTab = 0;")) << h.body;
        EXPECT_TRUE(has(h.body, "top.tabSet = 1;"));
        EXPECT_TRUE(has(h.body, "ROWS=\"110,*\""));
        // The tabs URL separates vsid with a plain ampersand, written &amp; for HTML. The options
        // and msgs URLs carry %2b and %26 instead, so there the whole text after the question mark
        // is one escaped argument that the program decodes itself.
        EXPECT_TRUE(has(h.body, "SRC=\"hostdeck?tabs&amp;vsid=\"")) << h.body;
        EXPECT_TRUE(has(h.body, "SRC=\"hostdeck?options%2bjava%26vsid=\""));
        EXPECT_TRUE(has(h.body, "SRC=\"hostdeck?msgs%26vsid=\""));

        CgiResponse g = run("groupdeck", query);
        EXPECT_EQ(g.status, 0);
        EXPECT_TRUE(has(g.body, "SRC=\"groupdeck?tabs\"")) << g.body;
        EXPECT_TRUE(has(g.body, "SRC=\"groupdeck?options%2bjava\""));
        EXPECT_TRUE(has(g.body, "SRC=\"groupdeck?msgs\""));
        // Only hostdeck works on a single virtual server. The groupdeck frames must not carry a
        // vsid, not even an empty one.
        EXPECT_FALSE(has(g.body, "vsid"));
    }
}

TEST_F(DeckTest, IndexTitleAndTabSuffix) {
    // vsid shows up twice in the result. Everything after "index", here "+security&vsid=vs2",
    // becomes "%2Bsecurity%26vsid=vs2", and then the parsed vsid is added again as
    // "&amp;vsid=vs2".
    CgiResponse h = run("hostdeck", "index+security&vsid=vs2");
    // The suffix runs to the end of the query; it is %-escaped in the frame URL.
    EXPECT_TRUE(has(h.body, "SRC=\"hostdeck?tabs%2Bsecurity%26vsid=vs2&amp;vsid=vs2\"")) << h.body;
    // Unknown product, no dash, unset instance: the default titles.
    for (const char* sn : {"zz-1", "plain"}) {
        // With https-inst1 the title is Stratoline, so the part of SERVER_NAMES before the dash
        // selects it. "zz" is not a known prefix and "plain" has no dash, which leaves each
        // program its own default.
        EXPECT_TRUE(has(run("hostdeck", "index", {{"SERVER_NAMES", sn}}).body, "<TITLE>Virtual Server Manager</TITLE>"));
        EXPECT_TRUE(has(run("groupdeck", "index", {{"SERVER_NAMES", sn}}).body, "<TITLE>Class Manager</TITLE>"));
    }
    CgiResponse g = run("groupdeck", "c+security");
    EXPECT_EQ(g.status, 0);
    EXPECT_TRUE(has(g.body, "<FRAMESET")) << "a query starting with 'c' is the index page";
}

TEST_F(DeckTest, GroupdeckRefusesOtherQueries) {
    // The refusal is an ordinary page with exit status 0, and it repeats the query with its angle
    // brackets HTML-escaped.
    CgiResponse g = run("groupdeck", "bogus<script>");
    EXPECT_EQ(g.status, 0);
    EXPECT_TRUE(has(g.body, "Error: \"bogus&lt;script&gt;\" is not a valid query string.")) << g.body;
    EXPECT_TRUE(has(run("hostdeck", "bogus").body, "<FRAMESET")) << "hostdeck answers any other query with the index";
    EXPECT_TRUE(has(run("groupdeck", "Cfoo").body, "is not a valid query string")) << "the 'c' test is case-sensitive";
}

TEST_F(DeckTest, PathInfoIsAMessageQuery) {
    CgiRequest r;
    // "/heaptune" acts like the query "msgs+heaptune". The program is looked up in the list, its
    // category becomes the current tab, and the options frame is sent to that category with
    // heaptune requested.
    r.pathInfo = "/heaptune";
    r.env = root_.env("https-inst1", "c1");
    // The link is absolute: SERVER_URL, then SCRIPT_NAME, then "?options%2b", the category, "%2b"
    // and the program. Both variables therefore have to be set for the expected text below to
    // match.
    r.env["SERVER_URL"] = "http://admin.example:8888";
    r.env["SCRIPT_NAME"] = "/https-inst1/bin/hostdeck";
    CgiResponse m = root_.run("hostdeck", r);
    EXPECT_EQ(m.status, 0) << m.body;
    EXPECT_TRUE(has(m.body, "top.curTab = 0;\ntop.tabs.location.reload();\n"
                            "top.options.location='http://admin.example:8888/https-inst1/bin/hostdeck?options%2bjava%2bheaptune';\n"
                            "</SCRIPT>\n</BODY>"))
        << m.body;
    // curTab counts categories from zero in list order, so 3 means the fourth. The rest of the
    // request is reused unchanged.
    r.pathInfo = "/mibdesk";
    EXPECT_TRUE(has(root_.run("hostdeck", r).body, "top.curTab = 3;")) << "fourth category";
}

TEST_F(DeckTest, MessagesFrame) {
    // Without a program name there is nothing to look up, so the frame only clears itself and the
    // status is 0. A name that isn't in the list gives an alert and status 1.
    CgiResponse clear = run("hostdeck", "msgs&vsid=vs1");
    EXPECT_EQ(clear.status, 0);
    EXPECT_TRUE(has(clear.body, "<SCRIPT LANGUAGE=\"JavaScript\">\ndocument.clear();\n</SCRIPT>\n</BODY>"));
    CgiResponse missing = run("groupdeck", "msgs+nosuch");
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(has(missing.body, "alert('Invalid message received: cannot find program nosuch')\n")) << missing.body;
    // After decoding, the program name is x');evil(' and would close the alert's string early.
    // Each quote has to come back with a backslash, so the only bare quote after the name is the
    // one that ends the string.
    CgiResponse quote = run("hostdeck", "msgs%2bx'%29;evil%28'");
    EXPECT_EQ(quote.status, 1);
    EXPECT_TRUE(has(quote.body, "cannot find program x\\');evil(\\'')")) << quote.body;
}

TEST_F(DeckTest, OptionsFrameSelectsFirstAndEndsWithStatusOne) {
    // The separators arrive as %2b and %26, the form the index page puts in its frame URLs. They
    // must be decoded before the query is split, or neither the category nor the vsid would be
    // found.
    CgiResponse o = run("hostdeck", "options%2bcontent%26vsid=vs2");
    // Status 1 is the normal end of a complete options page, as the closing tags checked below
    // show. It can't be read as a failure here.
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.body, "<TITLE>Options Frame</TITLE>"));
    // With no program requested, the category's first option is opened in the content frame. The
    // path is built from the instance, "class-" plus the class name, the program and the vsid.
    EXPECT_TRUE(has(o.body, "parent.content.location='/https-inst1/class-c1/parsedpanel?vsid=vs2';")) << o.body;
    // The question mark inside the link is escaped as %3F, so "cachedial?vsid=vs2" travels as one
    // program argument. That is why a later request can bring its vsid inside the program part.
    EXPECT_TRUE(has(o.body, "HREF=\"hostdeck?options%2bcontent%2bcachedial%3Fvsid=vs2\"")) << o.body;
    EXPECT_TRUE(has(o.body, "#666666")) << "the selected option is a pressed button";
    EXPECT_TRUE(has(o.body, "</TABLE>\n</BODY>\n</HTML>"));
    // Unknown category: the first one.
    EXPECT_TRUE(has(run("hostdeck", "options+nosuch&vsid=vs2").body, "/https-inst1/class-c1/engineswitch?vsid=vs2"));
}

TEST_F(DeckTest, OptionsFrameRequestedProgramAndParameters) {
    // Two entries share the program vpathmap, one with parameters and one without, so the requests
    // below can tell an exact match from a match on the program name alone.
    for (const char* prog : {"hostdeck", "groupdeck"})
        writeList(prog,
                  "--Category:a,A\n--Option:vpathmap?ruleSelect=r1,Rules one\n--Option:vpathmap,Rules\n"
                  "--Option:heaptune,Heap\n");
    // The option link form: "?vsid=" in the program part names the vsid.
    CgiResponse exact = run("hostdeck", "options+a+vpathmap?ruleSelect=r1&vsid=vs1");
    // The option already has a question mark, so the vsid is joined with an ampersand. A bare
    // program gets "?vsid=" instead, as in the heaptune case below.
    EXPECT_TRUE(has(exact.body, "parent.content.location='/https-inst1/class-c1/vpathmap?ruleSelect=r1&vsid=vs1';"))
        << exact.body;
    // No entry lists ruleSelect=zz. The request still opens vpathmap, and the parameters it asked
    // for are kept rather than replaced by those of a listed entry.
    CgiResponse carried = run("hostdeck", "options+a+vpathmap?ruleSelect=zz&vsid=vs1");
    EXPECT_TRUE(has(carried.body, "parent.content.location='/https-inst1/class-c1/vpathmap?ruleSelect=zz&vsid=vs1';"))
        << carried.body;
    CgiResponse viaQm = run("hostdeck", "options+a+heaptune?vsid=vs9");
    EXPECT_TRUE(has(viaQm.body, "parent.content.location='/https-inst1/class-c1/heaptune?vsid=vs9';")) << viaQm.body;
    // An unknown program is treated differently from an unknown category: there is no fallback to
    // the first option, and the content frame is left alone.
    CgiResponse none = run("hostdeck", "options+a+nosuch&vsid=vs1");
    EXPECT_FALSE(has(none.body, "parent.content.location")) << "a request that matches nothing selects nothing";
    // groupdeck passes the requested parameters on and adds no vsid to the content location or to
    // its option links.
    CgiResponse g = run("groupdeck", "options+a+heaptune?x=1");
    EXPECT_TRUE(has(g.body, "parent.content.location='/https-inst1/class-c1/heaptune?x=1';")) << g.body;
    EXPECT_TRUE(has(g.body, "HREF=\"groupdeck?options%2ba%2bvpathmap%3FruleSelect=r1\"")) << g.body;
}

TEST_F(DeckTest, ListFileRules) {
    // Each line tries one rule: an option before any category, a comment, a category with no
    // options, a line ending in CR LF, a category without a comma, an option without a comma, and
    // an empty category at the end.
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
    // Tabs are numbered after the empty categories are dropped, so "second" takes index 0. "bare"
    // follows directly at index 1, which means the category line without a comma opened no tab of
    // its own.
    EXPECT_TRUE(has(t.body, "tabArray[0][2] = \"second\";")) << t.body;
    EXPECT_FALSE(has(t.body, "\"first\"")) << "an empty category is dropped";
    EXPECT_FALSE(has(t.body, "orphan"));
    EXPECT_TRUE(has(t.body, "tabArray[1][2] = \"bare\";")) << "an option without ',' is taken when unrestricted";
    // endTab equals the number of tabs kept: "second" and "bare" make 2.
    EXPECT_TRUE(has(t.body, "var endTab = 2;")) << "the last, empty category is dropped";
    // The option without ',' is never shown.
    CgiResponse bare = run("hostdeck", "options+bare&vsid=vs1");
    EXPECT_FALSE(has(bare.body, "noComma"));
    EXPECT_TRUE(has(run("hostdeck", "options+second").body, "Engine"));
}

TEST_F(DeckTest, PermissionFilter) {
    // The first option carries "?x=1" although the permission pattern below names only
    // engineswitch. It must still pass, so parameters in the list don't hide a permitted program.
    writeList("hostdeck",
              "--Category:a,A\n--Option:engineswitch?x=1,Engine\n--Option:heaptune,Heap\n--Option:noComma\n"
              "--Category:b,B\n--Option:mibdesk,Snmp\n");
    CgiResponse t = run("hostdeck", "options+a", {{"PROGRAM_PERMISSIONS", "(engineswitch|mibdesk)"}});
    EXPECT_TRUE(has(t.body, "Engine"));
    EXPECT_FALSE(has(t.body, "Heap"));
    // "heap*" lets heaptune through and nothing in category b. Filtering comes before empty
    // categories are dropped, so only a remains and endTab is 1.
    CgiResponse tabs = run("hostdeck", "tabs", {{"PROGRAM_PERMISSIONS", "heap*"}});
    EXPECT_TRUE(has(tabs.body, "var endTab = 1;")) << "category b lost its only option" << tabs.body;
    // When the filter leaves nothing, a notice replaces the tabs and the status stays 0. This is
    // not the same case as a list file that can't be opened, which gives status 1.
    CgiResponse none = run("hostdeck", "tabs", {{"PROGRAM_PERMISSIONS", "nothing"}});
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(has(none.body, "\n<hr><FONT size=+1><center>No programs found</center></FONT><hr>\n"
                               "<p align=center>Did not find any programs that matched your permissions.</p>\n"));
}

TEST_F(DeckTest, MissingListFile) {
    std::remove((root_.htmlDir() + "/groupdeck.lst").c_str());
    CgiResponse g = run("groupdeck", "tabs");
    EXPECT_EQ(g.status, 1);
    // The whole body is compared, so the list has to be opened before any page markup is written.
    EXPECT_EQ(g.body, "Error: could not open index.lst file.<p>\n");
}

TEST_F(DeckTest, TabsFrameSelectors) {
    CgiResponse h = run("hostdeck", "tabs&vsid=vs2");
    EXPECT_EQ(h.status, 0);
    EXPECT_TRUE(has(h.body, "<TITLE>Tab Frame</TITLE>"));
    EXPECT_TRUE(has(h.body, "<OPTION VALUE=\"../class-c1/hostdeck?vsid=vs1\">vs1\n"));
    EXPECT_TRUE(has(h.body, "<OPTION VALUE=\"../class-c1/hostdeck?vsid=vs2\" SELECTED>vs2\n"));
    // vs3 belongs to c2, and the selector offers only the virtual servers of the current class.
    EXPECT_FALSE(has(h.body, "vs3"));
    EXPECT_FALSE(has(h.body, "other")) << "only the first class of a repeated id";
    EXPECT_TRUE(has(h.body, "NAME=\"sInst\" VALUE=\"https-inst1\""));
    EXPECT_TRUE(has(h.body, "NAME=\"covs\" VALUE=\"c1\""));
    // The space after vs2 is part of the page's script text, so the expected string needs it too.
    EXPECT_TRUE(has(h.body, "parent.options.location = \"hostdeck?options%2b\" + link + \"%26vsid=vs2 \";"));
    EXPECT_TRUE(has(h.body, "HREF=\"commit\" TARGET=\"content\"")) << "the Apply button";
    EXPECT_TRUE(has(h.body, "Virtual Server Manager"));

    // Overriding CLASS_NAME moves the SELECTED mark to c2. Both classes stay listed, because
    // groupdeck chooses between classes where hostdeck chooses between virtual servers.
    CgiResponse g = run("groupdeck", "tabs", {{"CLASS_NAME", "c2"}});
    EXPECT_TRUE(has(g.body, "<OPTION VALUE=\"../class-c1/groupdeck\">c1\n")) << g.body;
    EXPECT_TRUE(has(g.body, "<OPTION VALUE=\"../class-c2/groupdeck\" SELECTED>c2\n"));
    EXPECT_FALSE(has(g.body, "covs"));
    EXPECT_TRUE(has(g.body, "parent.options.location = \"groupdeck?options%2b\" + link;"));
    EXPECT_TRUE(has(g.body, "Class Manager"));
}

TEST_F(DeckTest, TabsFrameSurvivesBadServerXml) {
    // Class c1 and server x are both opened before the text breaks off. The page must still offer
    // no options, so ids collected ahead of a parse error are thrown away instead of shown as a
    // partial list.
    kxtest::writeFile(root_.path("https-inst1/conf_bk/server.xml"), "<server><VSCLASS id=\"c1\"><VS id=\"x\"></server");
    CgiResponse broken = run("hostdeck", "tabs");
    EXPECT_EQ(broken.status, 0);
    EXPECT_FALSE(has(broken.body, "<OPTION"));
    EXPECT_TRUE(has(broken.body, "printTabs();"));
    std::remove(root_.path("https-inst1/conf_bk/server.xml").c_str());
    EXPECT_EQ(run("groupdeck", "tabs").status, 0);
    // The instance name contains a path step here. Only the status is checked: the page must
    // finish normally.
    EXPECT_EQ(run("hostdeck", "tabs", {{"SERVER_NAMES", "../https-inst1"}}).status, 0);
}

TEST_F(DeckTest, RequestTextsAreEscaped) {
    // The value decodes to a quote and a bracket that would end the SRC attribute, followed by a
    // script element. It must not reach the frame URLs in that form.
    CgiResponse i = run("hostdeck", "index&vsid=%22%3E%3Cscript%3Ex()%3C/script%3E");
    EXPECT_FALSE(has(i.body, "<script>x()")) << i.body;
    CgiResponse o = run("hostdeck", "options+java&vsid=a'b");
    EXPECT_TRUE(has(o.body, "engineswitch?vsid=a\\'b';")) << o.body;
    CgiResponse t = run("hostdeck", "tabs&vsid=\"</script>");
    EXPECT_FALSE(has(t.body, "\"</script>")) << t.body;
}

TEST_F(DeckTest, UnusableNamesReadAsUnset) {
    struct Case {
        const char* sn;
        const char* cls;
    } cases[] = {{"..", "c1"}, {"https-inst1/../https-inst1", "c1"}, {"https-inst1", ".."}, {"https-inst1", "c1/x"}, {"", ""}};
    // A name that is ".." or contains a slash counts as empty, and each name is judged separately.
    // For https-inst1 with class "..", sInst keeps its value, covs is empty, and the content path
    // becomes "/https-inst1/class-/engineswitch?vsid=vs1".
    for (const auto& c : cases) {
        const std::map<std::string, std::string> e{{"SERVER_NAMES", c.sn}, {"CLASS_NAME", c.cls}};
        const bool snOk = std::string(c.sn) == "https-inst1";
        const std::string cls = std::string(c.cls) == "c1" ? "c1" : "";
        CgiResponse t = run("hostdeck", "tabs&vsid=vs1", e);
        EXPECT_EQ(t.status, 0);
        EXPECT_TRUE(has(t.body, std::string("NAME=\"sInst\" VALUE=\"") + (snOk ? c.sn : "") + "\"")) << c.sn;
        EXPECT_TRUE(has(t.body, "NAME=\"covs\" VALUE=\"" + cls + "\"")) << c.cls;
        // Options need both names, since the instance locates server.xml and the class picks the
        // entry in it. One unusable name is enough to leave the selector empty.
        EXPECT_EQ(has(t.body, "<OPTION"), snOk && !cls.empty()) << c.sn << " " << c.cls;
        CgiResponse o = run("hostdeck", "options+java&vsid=vs1", e);
        EXPECT_TRUE(has(o.body, std::string("parent.content.location='/") + (snOk ? c.sn : "") +
                                    "/class-" + cls + "/engineswitch?vsid=vs1';"))
            << o.body;
        // The class name plays no part in the title. An unusable instance name gives the default,
        // just as an unknown prefix does.
        EXPECT_TRUE(has(run("groupdeck", "index", e).body, snOk ? "<TITLE>Stratoline</TITLE>"
                                                                : "<TITLE>Class Manager</TITLE>"));
    }
}

TEST_F(DeckTest, OverlongOptionLinksAreLeftOut) {
    // "hostdeck?options%2ba%2b" (23) + the escaped "<program>?vsid=v" (n + 9).
    const std::string fits(255 - 23 - 9, 'p');
    const std::string over(fits.size() + 1, 'q');
    writeList("hostdeck", "--Category:a,A\n--Option:" + over + ",Over\n--Option:" + fits + ",Fits\n");
    // The vsid must stay one character long, because the 9 in the sum above counts "%3Fvsid=v".
    CgiResponse o = run("hostdeck", "options+a&vsid=v");
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.body, "HREF=\"hostdeck?options%2ba%2b" + fits + "%3Fvsid=v\"")) << o.body;
    EXPECT_FALSE(has(o.body, "Over")) << o.body;
    EXPECT_TRUE(has(o.body, "parent.content.location='/https-inst1/class-c1/" + fits + "?vsid=v';"))
        << "the first option left is the selected one";
}

// One row per query kind for both programs: the exit status, and the whole
// page where it is short (else the parts that identify it).
TEST_F(DeckTest, PagesAndStatusesForEveryQueryKind) {
    const std::string msgsStart =
        "<HTML>\n<BODY BGCOLOR=\"#CCCCCC\" TEXT=\"white\" LINK=\"white\" ALINK=\"#333366\" VLINK=\"white\">\n"
        "<SCRIPT LANGUAGE=\"JavaScript\">\n";
    // This notice is the same for both programs. In the msgs case it follows the opening script
    // text, so that row expects msgsStart + noPrograms.
    const std::string noPrograms =
        "\n<hr><FONT size=+1><center>No programs found</center></FONT><hr>\n"
        "<p align=center>Did not find any programs that matched your permissions.</p>\n";
    struct Case {
        const char* program;
        // Without a value the request has no query at all. The PATH_INFO rows use this, and one of
        // them sends the query "ignored" to show that PATH_INFO takes precedence.
        std::optional<std::string> query;
        std::optional<std::string> pathInfo;
        std::map<std::string, std::string> env;
        bool removeList;
        int status;
        std::string page;                    // the whole body, when not empty
        std::vector<std::string> fragments;  // else parts of it
    };
    const std::string base = "http://127.0.0.1:8888/https-inst1/class-c1";
    const std::map<std::string, std::string> urlEnv{{"SERVER_URL", "http://127.0.0.1:8888"},
                                                    {"SCRIPT_NAME", "/https-inst1/class-c1/hostdeck"}};
    const std::map<std::string, std::string> groupUrlEnv{{"SERVER_URL", "http://127.0.0.1:8888"},
                                                         {"SCRIPT_NAME", "/https-inst1/class-c1/groupdeck"}};
    // The expected tab numbers follow the installed lists: java is 0, security 2 and cluster 3.
    // The TABS row shows that the query word is accepted in upper case. The two "xyz" rows differ
    // because groupdeck rejects an unknown query while hostdeck answers with the index.
    std::vector<Case> cases = {
        {"hostdeck", "index&vsid=vs1", {}, {}, false, 0, "", {"<FRAMESET ROWS=\"110,*\"", "hostdeck?tabs&amp;vsid=vs1"}},
        {"groupdeck", "index", {}, {}, false, 0, "", {"<FRAMESET ROWS=\"110,*\"", "SRC=\"groupdeck?tabs\""}},
        {"hostdeck", "TABS&vsid=vs1", {}, {}, false, 0, "", {"<TITLE>Tab Frame</TITLE>", "printTabs();"}},
        {"groupdeck", "tabs", {}, {}, false, 0, "", {"<TITLE>Tab Frame</TITLE>", "printTabs();"}},
        {"hostdeck", "options+java&vsid=vs1", {}, {}, false, 1, "", {"<TITLE>Options Frame</TITLE>", "</TABLE>\n</BODY>\n</HTML>"}},
        {"groupdeck", "options", {}, {}, false, 1, "", {"<TITLE>Options Frame</TITLE>", "</TABLE>\n</BODY>\n</HTML>"}},
        {"hostdeck", "msgs&vsid=vs1", {}, {}, false, 0, msgsStart + "document.clear();\n</SCRIPT>\n</BODY>", {}},
        {"groupdeck", "msgs", {}, {}, false, 0, msgsStart + "document.clear();\n</SCRIPT>\n</BODY>", {}},
        {"hostdeck", "msgs+mibdesk", {}, urlEnv, false, 0,
         msgsStart + "top.curTab = 3;\ntop.tabs.location.reload();\ntop.options.location='" + base +
             "/hostdeck?options%2bcluster%2bmibdesk';\n</SCRIPT>\n</BODY>",
         {}},
        {"groupdeck", "msgs%2bciphers", {}, groupUrlEnv, false, 0,
         msgsStart + "top.curTab = 2;\ntop.tabs.location.reload();\ntop.options.location='" + base +
             "/groupdeck?options%2bsecurity%2bciphers';\n</SCRIPT>\n</BODY>",
         {}},
        {"hostdeck", {}, "/heaptune", urlEnv, false, 0,
         msgsStart + "top.curTab = 0;\ntop.tabs.location.reload();\ntop.options.location='" + base +
             "/hostdeck?options%2bjava%2bheaptune';\n</SCRIPT>\n</BODY>",
         {}},
        {"groupdeck", "ignored", "/fleetjoin", groupUrlEnv, false, 0,
         msgsStart + "top.curTab = 3;\ntop.tabs.location.reload();\ntop.options.location='" + base +
             "/groupdeck?options%2bcluster%2bfleetjoin';\n</SCRIPT>\n</BODY>",
         {}},
        {"hostdeck", "msgs+nosuch", {}, {}, false, 1,
         msgsStart + "alert('Invalid message received: cannot find program nosuch')\n</SCRIPT>\n</BODY>", {}},
        {"groupdeck", {}, "/nosuch", {}, false, 1,
         msgsStart + "alert('Invalid message received: cannot find program nosuch')\n</SCRIPT>\n</BODY>", {}},
        {"hostdeck", "tabs", {}, {}, true, 1, "Error: could not open index.lst file.<p>\n", {}},
        {"groupdeck", "index", {}, {}, true, 1, "Error: could not open index.lst file.<p>\n", {}},
        {"hostdeck", "options", {}, {{"PROGRAM_PERMISSIONS", "nothing"}}, false, 0, noPrograms, {}},
        {"groupdeck", "msgs+heaptune", {}, {{"PROGRAM_PERMISSIONS", "nothing"}}, false, 0, msgsStart + noPrograms, {}},
        {"groupdeck", "xyz", {}, {}, false, 0,
         "<BODY BGCOLOR=\"#ffffff\" LINK=\"#666699\" VLINK=\"#666699\" ALINK=\"#333366\"><FONT COLOR=\"red\">"
         "Error: \"xyz\" is not a valid query string.</FONT>\n</BODY>\n",
         {}},
        {"hostdeck", "xyz", {}, {}, false, 0, "", {"<FRAMESET ROWS=\"110,*\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.query.value_or("(no query)") + " " + c.pathInfo.value_or(""));
        // Every row gets its own server root, because some rows delete a list file and the rows
        // after them need it back.
        AdminRoot root;
        root.addInstance("https-inst1");
        root.writeServerXml("https-inst1", {{"c1", {"vs1"}}});
        if (c.removeList) std::remove((root.htmlDir() + "/" + c.program + ".lst").c_str());
        CgiRequest r;
        r.query = c.query;
        r.pathInfo = c.pathInfo;
        r.env = root.env("https-inst1", "c1");
        for (const auto& [k, v] : c.env) r.env[k] = v;
        CgiResponse res = root.run(c.program, r);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.header, "Content-type: text/html\n");
        EXPECT_EQ(res.err, "");
        // An empty page means that the row checks fragments instead. A row meant to expect an
        // empty body could not be written this way.
        if (!c.page.empty()) {
            EXPECT_EQ(res.body, c.page);
        }
        for (const auto& f : c.fragments) EXPECT_TRUE(has(res.body, f)) << f << "\n" << res.body;
    }
}

// server.xml through real Xerces: every well-formed fixture passes xmllint
// first; full lists keep the first ids in document order.
TEST_F(DeckTest, ServerXmlListsAreCapped) {
    // Both lists are made longer than their limits: 1100 virtual servers against 1024, and 600
    // classes, c1 plus k0 to k598, against 512.
    std::vector<std::string> many;
    for (int i = 0; i < 1100; ++i) many.push_back("vs" + std::to_string(i));
    std::vector<admtest::XmlClass> classes{{"c1", many}};
    for (int i = 0; i < 599; ++i) classes.push_back({"k" + std::to_string(i), {}});
    root_.writeServerXml("https-inst1", classes);
    const std::string xml = root_.path("https-inst1/conf_bk/server.xml");
    // ASSERT stops the test here if the generated XML is malformed. Otherwise a parse error, which
    // also empties the selector, would look like a wrong limit.
    ASSERT_EQ(kxtest::run({"/usr/bin/xmllint", "--noout", xml}).status, 0);

    // Counting starts at vs0, so vs1023 is the 1024th and last one kept. Asking for it also shows
    // that the last entry can be selected.
    CgiResponse h = run("hostdeck", "tabs&vsid=vs1023");
    EXPECT_EQ(h.status, 0);
    EXPECT_TRUE(has(h.body, "<OPTION VALUE=\"../class-c1/hostdeck?vsid=vs1023\" SELECTED>vs1023\n"));
    EXPECT_FALSE(has(h.body, "vsid=vs1024\"")) << "the 1025th VS is not listed";
    size_t options = 0;
    for (size_t p = h.body.find("<OPTION"); p != std::string::npos; p = h.body.find("<OPTION", p + 1)) ++options;
    EXPECT_EQ(options, 1024u);

    CgiResponse g = run("groupdeck", "tabs");
    // c1 takes the first place, so k0 to k510 fill the other 511 and k511 is the first class left
    // out.
    EXPECT_TRUE(has(g.body, "<OPTION VALUE=\"../class-k510/groupdeck\">k510\n"));
    EXPECT_FALSE(has(g.body, "k511")) << "the 513th class is not listed";
    options = 0;
    for (size_t p = g.body.find("<OPTION"); p != std::string::npos; p = g.body.find("<OPTION", p + 1)) ++options;
    EXPECT_EQ(options, 512u);
}

// A missing, truncated, DOCTYPE'd or entity-bomb server.xml never stops the page, and
// the DTD it names is never read (a FIFO here, which would block a reader).
TEST_F(DeckTest, ServerXmlThatCannotBeUsed) {
    const std::string xml = root_.path("https-inst1/conf_bk/server.xml");
    // The text is read before the loop starts deleting and rewriting the file, because most of the
    // cases are cut from it.
    const std::string full = kxtest::readFile(xml);
    ASSERT_EQ(kxtest::run({"/usr/bin/xmllint", "--noout", xml}).status, 0);
    const std::string fifo = root_.path("https-inst1/conf_bk/server.dtd");
    // Opening a FIFO for reading blocks until a writer appears, and none ever does. If the parser
    // opened the DTD, the run would hang until its timeout instead of passing unnoticed.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::optional<std::string> text;  // none: no file
        // True when ids must still be listed. An external DTD or entity is skipped and the classes
        // after it count. The truncated text stops before the first </VSCLASS>, after vs1 and vs2
        // were seen, and still yields none.
        bool ids;
    } cases[] = {
        {"missing", std::nullopt, false},
        {"truncated", full.substr(0, full.find("</VSCLASS>")), false},
        {"empty", std::string(), false},
        {"external DTD", "<?xml version=\"1.0\"?>\n<!DOCTYPE server SYSTEM \"server.dtd\">\n" + full.substr(full.find("<server>")), true},
        {"external entity", "<?xml version=\"1.0\"?>\n<!DOCTYPE server [<!ENTITY x SYSTEM \"server.dtd\">]>\n<server>&x;" +
             full.substr(full.find("<server>") + 8), true},
        // 10^9 entity expansions: the parser's limit ends it, a fatal error.
        {"entity bomb", kxtest::readFile(kxtest::sourceDir() + "/tests/support/fixtures/entity-bomb-server.xml"), false},
    };
    for (const auto& c : cases) {
        // Removing the file first is what makes the "missing" case work, since that row writes
        // nothing afterwards.
        std::remove(xml.c_str());
        if (c.text) kxtest::writeFile(xml, *c.text);
        for (const char* prog : {"hostdeck", "groupdeck"}) {
            CgiRequest r;
            r.query = "tabs&vsid=vs1";
            r.env = root_.env("https-inst1", "c1");
            // The limit turns a blocked program into a status of -1, so the check below fails
            // instead of holding up the whole test run.
            r.timeout = std::chrono::seconds(20);
            CgiResponse res = root_.run(prog, r);
            EXPECT_EQ(res.status, 0) << c.what << " " << prog << " (-1: blocked on the DTD)";
            EXPECT_TRUE(has(res.body, "printTabs();</SCRIPT>")) << c.what;
            EXPECT_EQ(has(res.body, "<OPTION"), c.ids) << c.what << " " << prog;
        }
    }
}

// %-encodes every byte but letters and digits, so the programs' own decode
// hands them the value exactly.
std::string pct(const std::string& v) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned. A negative char is not a valid argument for isalnum, and its
    // shift would index hex below zero. For 0xE2 the two digits are hex[14] and hex[2], giving
    // "%E2".
    for (unsigned char c : v) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Hostile request texts: the raw text never reaches the page, and inside
// script strings it arrives JavaScript-escaped.
TEST_F(DeckTest, HostileRequestTextsAreEscaped) {
    // Each value starts and ends with Q, so the expected text also shows that nothing was cut off
    // around the special characters. The last one is U+2028, a line separator that older
    // JavaScript treats as the end of a line inside a string.
    struct Case {
        std::string value;
        std::string js;  // the value as a script string holds it
    } cases[] = {
        {"Q'Q", "Q\\'Q"},
        {"Q\"Q", "Q\\\"Q"},
        {"Q<Q", "Q\\x3cQ"},
        {"Q</script><img src=x onerror=alert(1)>Q", "Q\\x3c/script\\x3e\\x3cimg src=x onerror=alert(1)\\x3eQ"},
        {"Q\\Q", "Q\\\\Q"},
        {"Q\r\nQ", "Q\\r\\nQ"},
        {"Q\xe2\x80\xa8Q", "Q\\u2028Q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.js);
        const std::string v = pct(c.value);
        // The order matters: the checks after the loop take pages[4] and pages[5] as the two msgs
        // pages. The others put the value in the vsid, in the requested program and in a query
        // that groupdeck refuses.
        std::vector<CgiResponse> pages = {
            run("hostdeck", "index&vsid=" + v),       run("hostdeck", "tabs&vsid=" + v),
            run("hostdeck", "options+java&vsid=" + v), run("hostdeck", "options+java+" + v + "&vsid=" + v),
            run("hostdeck", "msgs%2b" + v),           run("groupdeck", "msgs%2b" + v),
            run("groupdeck", "x" + v),                run("groupdeck", "options+java+" + v),
        };
        for (size_t i = 0; i < pages.size(); ++i) {
            const std::string& body = pages[i].body;
            // Both 0 and 1 are normal here, since options pages and unknown msgs programs end with
            // 1.
            EXPECT_LT(pages[i].status, 2) << i;
            // Blanks, line ends and backslashes are harmless in HTML text; in
            // script strings they are escaped (the alert lines below).
            if (c.value.find_first_of("'\"<") != std::string::npos) {
                EXPECT_FALSE(has(body, c.value)) << i << "\n" << body;
            }
            // This looks for a piece of the value rather than all of it, so a page that changed
            // other parts of the text but let the tag through would still be caught.
            EXPECT_FALSE(has(body, "<img")) << i;
            size_t scripts = 0, ends = 0;
            for (size_t p = body.find("<SCRIPT"); p != std::string::npos; p = body.find("<SCRIPT", p + 1)) ++scripts;
            for (size_t p = body.find("</SCRIPT>"); p != std::string::npos; p = body.find("</SCRIPT>", p + 1)) ++ends;
            EXPECT_LE(ends, scripts) << "no script ends early: " << i;
        }
        // The exact line is compared, including the alert's own closing quote, so c.js must sit in
        // the string as written, with no escape missing or doubled.
        EXPECT_TRUE(has(pages[4].body, "alert('Invalid message received: cannot find program " + c.js + "')\n"))
            << pages[4].body;
        EXPECT_TRUE(has(pages[5].body, "alert('Invalid message received: cannot find program " + c.js + "')\n"));
    }
    // The refusal page puts the query in HTML text, so entities are expected here instead of
    // backslashes. The leading x makes sure groupdeck takes it for none of its own query words.
    CgiResponse g = run("groupdeck", pct("x\"<b>'&"));
    EXPECT_TRUE(has(g.body, "Error: \"x&quot;&lt;b&gt;&#39;&amp;\" is not a valid query string.")) << g.body;
}

}  // namespace
