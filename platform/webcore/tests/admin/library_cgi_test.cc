// The administration library inside real CGI processes (admprobe): form
// input, result pages, templates, change log, texts and bundles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fixture.h"
#include "kxtest.h"

namespace {

using admtest::AdminRoot;
using admtest::CgiRequest;
using admtest::CgiResponse;

// "[dd/Mon/yyyy:HH:MM:SS +zzzz] " followed by rest, and nothing else.
bool stampedLine(const std::string& line, const std::string& rest) {
    // sscanf does not count %n, so a complete match returns 7: day, month, year, hour, minute,
    // second and zone.
    int d, y, h, m, sec, used = 0;
    char mon[4], zone[6];
    if (std::sscanf(line.c_str(), "[%2d/%3[A-Za-z]/%4d:%2d:%2d:%2d %5[-+0-9]] %n", &d, mon, &y, &h, &m, &sec, zone,
                    &used) != 7)
        return false;
    // The stamp takes 29 characters: 21 from the bracket to the seconds, a blank, 5 for the zone,
    // the closing bracket and a blank. A one-digit day gives 28, and a second blank after the
    // bracket gives 30, because the blank in the format takes a whole run; both fail.
    return used == 29 && line.substr(static_cast<size_t>(used)) == rest;
}

class LibraryCgiTest : public ::testing::Test {
protected:
    void SetUp() override { root_.addInstance("https-t1"); }

    // Runs admprobe in the environment of https-t1. A variable the test has set is kept, even when
    // it is empty, which is how a case can blank out SERVER_NAMES. The scenario name is set last
    // and replaces whatever was there.
    CgiResponse probe(const std::string& scenario, CgiRequest r = CgiRequest()) {
        auto env = root_.env("https-t1");
        for (auto& [k, v] : env)
            if (!r.env.count(k)) r.env[k] = v;
        r.env["ADMPROBE"] = scenario;
        return root_.run("admprobe", r);
    }
    // Fields is the comma list that admprobe reads back and prints, in that order; it need not
    // match the order in the body. Other settings in r, such as a false length, are carried
    // through.
    CgiResponse post(const std::string& body, const std::string& fields, CgiRequest r = CgiRequest()) {
        r.method = "POST";
        r.body = body;
        r.env["ADMPROBE_FIELDS"] = fields;
        return probe("post", r);
    }
    static bool has(const std::string& t, const std::string& p) { return t.find(p) != std::string::npos; }

    AdminRoot root_;
};

TEST_F(LibraryCgiTest, FormDecoding) {
    // The first of two equal names wins, so a stays 1. In c, %41 becomes A while the malformed %zz
    // and %4 stay as written. An empty d and a bare k both read as NULL, and an encoded equals
    // sign belongs to the name. f is left out of the list, because reading its NUL would end the
    // request.
    CgiResponse r = post("a=1&b=x+y&c=%41%zz%4&d=&a=second&e%3Dname=v&g=TRUE&h=on&i=no&f=%00&k&p=x+y%2Bz&t=ab%&u=%2",
                         "a,b,c,d,e=name,g,h,i,k,missing,p,t,u");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.body,
              "a=[1] bool=1\nb=[x y] bool=0\nc=[A%zz%4] bool=0\nd=NULL bool=0\ne=name=[v] bool=0\n"
              "g=[TRUE] bool=1\nh=[on] bool=1\ni=[no] bool=0\nk=NULL bool=0\nmissing=NULL bool=0\n"
              "p=[x y+z] bool=0\nt=[ab%] bool=0\nu=[%2] bool=0\n");
    CgiRequest g;
    // %2b is a plus, unlike a bare one, which would be a blank. The query is split before it is
    // decoded, so %26 becomes part of y and does not start a new field.
    g.query = "x=%2b&y=a%26b";
    g.env["ADMPROBE_FIELDS"] = "x,y";
    EXPECT_EQ(probe("get", g).body, "x=[+] bool=0\ny=[a&b] bool=0\n");
}

TEST_F(LibraryCgiTest, BodyRules) {
    // Without CONTENT_LENGTH the body is read to its end.
    CgiRequest noLength;
    noLength.omitContentLength = true;
    EXPECT_EQ(post("a=1", "a", noLength).body, "a=[1] bool=1\n");
    // Exactly 1 MiB is accepted.
    std::string big = "a=" + std::string(1024 * 1024 - 2, 'x');
    // "a=" and 1,048,574 letters make 1,048,576 bytes. The field asked for is b, which is missing,
    // so the answer stays short.
    CgiResponse ok = post(big, "b");
    EXPECT_EQ(ok.status, 0) << ok.out.substr(0, 300);
    // When length is given, it is sent as CONTENT_LENGTH whatever the size of the body; omit
    // leaves the variable out.
    struct Case {
        std::string body;
        std::optional<std::string> length;
        bool omit;
    } refused[] = {
        {big + "y", std::nullopt, false},
        {big + "y", std::nullopt, true},
        {"", std::string("1048577"), false},
        {"a=1", std::string("10"), false},
        {"a=1", std::string("3x"), false},
        {"a=1", std::string("-3"), false},
        {"a=1", std::string("99999999999999999999999"), false},
    };
    // In order: one byte over the limit with and without a length, a length over the limit with no
    // body, a length larger than the body, trailing text, a negative number, and one too large for
    // an integer type.
    for (const auto& c : refused) {
        CgiRequest r;
        r.contentLength = c.length;
        r.omitContentLength = c.omit;
        CgiResponse res = post(c.body, "a", r);
        EXPECT_EQ(res.status, 1) << c.body.size() << " " << c.length.value_or("unset");
        // Each refusal is an input error with a single result marker, so the request stops at the
        // first fault and goes no further into the form.
        EXPECT_EQ(res.result(), "error 3") << res.out.substr(0, 300);
        EXPECT_EQ(res.results().size(), 1u);
    }
}

TEST_F(LibraryCgiTest, NulByteEndsTheRequestWhenRead) {
    // g is asked for first and is still printed, so the body as a whole was accepted; only reading
    // f, whose value holds the NUL, ends the request. The error page names that field.
    CgiResponse r = post("f=a%00b&g=1", "g,f");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.body, "g=[1]"));
    EXPECT_EQ(r.result(), "error 3");
    EXPECT_TRUE(has(r.body, "<B>f</B>")) << r.body;
}

TEST_F(LibraryCgiTest, RequiredFieldMissingOrEmpty) {
    // A field that is absent and one that is sent empty must lead to the same page.
    for (const char* body : {"b=1", "a="}) {
        CgiRequest r;
        r.method = "POST";
        r.body = body;
        CgiResponse res = probe("required", r);
        EXPECT_EQ(res.status, 1) << body;
        EXPECT_EQ(res.header, "Content-type: text/html\n") << "the header is printed once";
        // The marker and its line feed are 29 characters, and it has to be the first line of the
        // body, where a caller can find it without parsing the page.
        EXPECT_EQ(res.body.substr(0, 29), "<!-- adm-result: error 3 -->\n") << res.body;
        // The title and detail that admprobe passes contain markup characters, which must be
        // escaped in the page.
        EXPECT_TRUE(has(res.body, "<B>Title &lt;A&gt;</B>")) << res.body;
        EXPECT_TRUE(has(res.body, "Detail &amp; A"));
    }
}

TEST_F(LibraryCgiTest, ErrorPages) {
    struct Case {
        // The type number shows up twice in the page: as a number in the result marker and as a
        // label for the reader.
        const char* type;
        const char* label;
    } cases[] = {{"0", "File error"}, {"2", "System error"}, {"3", "Input error"}, {"8", "Not modified"}};
    for (const auto& c : cases) {
        CgiRequest r;
        // ADMPROBE_TITLE stays unset, so the page must also cope with a null title.
        r.env["ADMPROBE_TYPE"] = c.type;
        r.env["ADMPROBE_DETAIL"] = "it's <bad>";
        CgiResponse res = probe("error", r);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.header, "Content-type: text/html\n") << "no header was marked, so the page prints one";
        EXPECT_EQ(res.result(), std::string("error ") + c.type);
        EXPECT_TRUE(has(res.body, c.label));
        EXPECT_TRUE(has(res.body, "it&#39;s &lt;bad&gt;")) << res.body;
        EXPECT_TRUE(has(res.body, "</BODY>\n</HTML>\n"));
    }
    CgiResponse f = probe("failure");
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.result(), "error 2");
    // The first and last position are the same, so return_failure added no second header.
    EXPECT_EQ(f.out.find("Content-type"), f.out.rfind("Content-type")) << "header marked by LA_StartHtml";
}

// Outside a CGI (no REQUEST_METHOD, no ORLEN_ROOT): ADM_Init prints nothing
// and leaves standard input unread.
TEST_F(LibraryCgiTest, InitOutsideCgiLeavesStdinUnread) {
    CgiRequest r;
    r.method = "";
    r.body = "DATA&x=1";
    r.env["ADMPROBE"] = "stdin";
    r.env["ORLEN_ROOT"] = "";
    // Goes round probe(), which would fill in the instance's variables and make this look like a
    // CGI run again.
    CgiResponse res = root_.run("admprobe", r);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, "stdin=[DATA&x=1]\n");
    EXPECT_EQ(res.err, "");
}

TEST_F(LibraryCgiTest, EndingCallsEndTheProcess) {
    // Error calls leave with status 1 and success calls with 0. js_open_referer also leaves with 0
    // but prints no result marker, so its result is empty.
    struct Case {
        const char* call;
        int status;
        const char* result;
    } cases[] = {{"report_error", 1, "error 2"},          {"return_failure", 1, "error 3"},
                 {"return_success", 0, "success"},        {"report_error_icu", 1, "error 0"},
                 {"return_success_icu", 0, "success"},    {"js_open_referer", 0, ""}};
    for (const auto& c : cases) {
        for (bool header : {false, true}) {
            if (!header && std::string(c.call) == "js_open_referer") continue;  // it prints no header
            CgiRequest r;
            r.env["ADMPROBE_CALL"] = c.call;
            if (header) r.env["ADMPROBE_HEADER"] = "1";
            CgiResponse res = probe("ending", r);
            SCOPED_TRACE(std::string(c.call) + (header ? " after a header" : ""));
            EXPECT_EQ(res.status, c.status);
            EXPECT_EQ(res.result(), c.result);
            // Text printed before the call must still arrive, so output that is waiting in the
            // buffer has to be flushed before the process ends.
            EXPECT_EQ(has(res.out, "BEFORE-THE-CALL\n"), header);
            EXPECT_FALSE(has(res.out, "AFTER-THE-CALL")) << res.out;
            size_t first = res.out.find("Content-type");
            // The header has to be the very first output in both variants, whether the probe or
            // the ending call printed it.
            EXPECT_EQ(first, 0u) << res.out;
            EXPECT_EQ(first, res.out.rfind("Content-type")) << "exactly one header\n" << res.out;
        }
    }
}

TEST_F(LibraryCgiTest, SuccessReturnLink) {
    CgiRequest fake;
    // A referer set by the program wins over HTTP_REFERER, which is set to a different page here
    // to show it.
    fake.env["ADMPROBE_FAKE"] = "prefixmount";
    fake.env["HTTP_REFERER"] = "http://console/other";
    fake.env["ADMPROBE_TEXT"] = "Saved <ok>";
    CgiResponse a = probe("success", fake);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.result(), "success");
    EXPECT_TRUE(has(a.body, "<A HREF=\"prefixmount\">")) << a.body;
    EXPECT_TRUE(has(a.body, "Saved &lt;ok&gt;"));

    CgiRequest ref;
    ref.env["HTTP_REFERER"] = "http://console/x?a=1&b=2";
    // The address is kept whole, with its ampersand escaped for the attribute.
    EXPECT_TRUE(has(probe("success", ref).body, "<A HREF=\"http://console/x?a=1&amp;b=2\">"));

    CgiRequest js;
    // The scheme is not one for a link, so the page falls back to the address that the script
    // keeps in top.admReferer.
    js.env["HTTP_REFERER"] = "javascript:alert(1)";
    CgiResponse c = probe("success", js);
    EXPECT_FALSE(has(c.body, "alert(1)")) << "a script referer is not a return link";
    EXPECT_TRUE(has(c.body, "top.admReferer"));
}

TEST_F(LibraryCgiTest, WarningsWaitForTheBody) {
    CgiResponse r = probe("warning-success");
    EXPECT_EQ(r.status, 0);
    // The warnings were reported before the success call, yet stand after its marker in the page.
    EXPECT_EQ(r.results(), (std::vector<std::string>{"success", "warning 8", "warning 8"}));
    EXPECT_EQ(r.body.substr(0, 28), "<!-- adm-result: success -->") << "the marker is the page's first line";
    size_t body = r.body.find("<BODY");
    size_t warn = r.body.find("adm-result: warning");
    // Being behind the marker is not enough: the first warning must also come after the opening
    // body tag, since markup in the head would not be shown in its place.
    EXPECT_LT(body, warn) << r.body;
    EXPECT_TRUE(has(r.body, "dir &lt;x&gt; missing"));
    EXPECT_TRUE(has(r.body, "<B>Title</B>"));
}

TEST_F(LibraryCgiTest, TemplateRendering) {
    // Longer than admprobe's buffer of 1024, so it arrives in at least three pieces.
    std::string longLine(3000, 'L');
    // The indented FIELD must still be found as a directive, while FIELDS, which only begins with
    // that word, must be copied like other text.
    kxtest::writeFile(root_.htmlDir() + "/page.html",
                      "<HTML>\n<HEAD><TITLE>t</TITLE></HEAD>\n<BODY>\n"
                      "<!-- HEADER txt=\"Servlet Directory<br><b>Add</b>\" -->\n"
                      "  <!--  FIELD -->\n<!-- FIELDS -->\n" +
                          longLine + "\n</BODY>\n</HTML>\n");
    CgiRequest r;
    r.env["ADMPROBE_NAME"] = "page.html";
    r.env["ADMPROBE_WARN"] = "1";
    CgiResponse res = probe("template", r);
    ASSERT_EQ(res.status, 0) << res.out;
    EXPECT_TRUE(has(res.body, ">Servlet Directory<br><b>Add</b></FONT>")) << "HEADER markup printed as given";
    EXPECT_TRUE(has(res.body, "<INPUT TYPE=\"text\" NAME=\"f\" VALUE=\"a&quot;&lt;b&gt;&amp;&#39;c\" size=5>\n"));
    EXPECT_TRUE(has(res.body, "<!-- FIELDS -->\n")) << "whole-word directive match";
    EXPECT_TRUE(has(res.body, longLine + "\n")) << "long lines come in pieces and are copied whole";
    // Printed by the set_referer call after the template; it stores this page's address for later
    // result pages to return to.
    EXPECT_TRUE(has(res.body, "top.admReferer = location.href;"));
    size_t bodyTag = res.body.find("<BODY>");
    size_t warn = res.body.find("<!-- adm-result: warning 8 -->");
    ASSERT_NE(warn, std::string::npos);
    // The warning is reported before the template is opened. It must appear after the body tag
    // and, by the next check, before the output of HEADER, which is the first thing in the body.
    EXPECT_GT(warn, bodyTag) << "the warning stands inside the template's body\n" << res.body;
    EXPECT_LT(warn, res.body.find("Servlet Directory"));

    r.env["ADMPROBE_NAME"] = "nosuch.html";
    CgiResponse missing = probe("template", r);
    EXPECT_EQ(missing.status, 1);
    // ADMPROBE_WARN is still set from the first run, so a warning is waiting when the open fails
    // and has to come out on the error page.
    EXPECT_EQ(missing.results(), (std::vector<std::string>{"error 0", "warning 8"}))
        << "the error page holds the waiting warning";
    EXPECT_TRUE(has(missing.body, "Cannot open template"));
    EXPECT_TRUE(has(missing.body, "<B>nosuch.html</B>")) << "the page names the template";
    // The name would lead out of the template directory, so it is refused with the same error as a
    // missing template.
    r.env["ADMPROBE_NAME"] = "../bin/admprobe";
    EXPECT_EQ(probe("template", r).result(), "error 0") << "a template name is one path component";
}

TEST_F(LibraryCgiTest, TemplateLocales) {
    kxtest::makeDirs(root_.htmlDir() + "/fr_CA");
    kxtest::makeDirs(root_.htmlDir() + "/fr");
    kxtest::writeFile(root_.htmlDir() + "/fr_CA/p.html", "fr_CA\n");
    kxtest::writeFile(root_.htmlDir() + "/fr/p.html", "fr\n");
    kxtest::writeFile(root_.htmlDir() + "/fr/q.html", "fr q\n");
    kxtest::writeFile(root_.htmlDir() + "/p.html", "plain\n");
    kxtest::writeFile(root_.htmlDir() + "/q.html", "plain q\n");
    kxtest::writeFile(root_.htmlDir() + "/r.html", "plain r\n");
    // The search goes from fr_CA to fr to the plain directory, and each of the first three names
    // exists one step later than the one before. A locale without a directory and one that is a
    // path both end at the plain file.
    struct Case {
        const char* name;
        const char* locale;
        const char* first;
    } cases[] = {{"p.html", "fr_CA", "fr_CA\n"}, {"q.html", "fr_CA", "fr q\n"}, {"r.html", "fr_CA", "plain r\n"},
                 {"p.html", "de", "plain\n"},   {"p.html", "../x", "plain\n"}};
    for (const auto& c : cases) {
        CgiRequest r;
        r.env["ADMPROBE_NAME"] = c.name;
        r.env["ADMPROBE_LOCALE"] = c.locale;
        CgiResponse res = probe("template", r);
        // Only the beginning is compared, because admprobe prints its referer script after the
        // template.
        EXPECT_EQ(res.body.substr(0, std::strlen(c.first)), c.first) << c.name << " " << c.locale;
    }
}

TEST_F(LibraryCgiTest, OpenReferer) {
    CgiRequest r;
    r.env["ADMPROBE_FAKE"] = "prefixmount?a=\"x\"</script>\xe2\x80\xa8";
    CgiResponse res = probe("referer", r);
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(has(res.body, "location.href = \"prefixmount?a=\\\"x\\\"\\x3c/script\\x3e\\u2028\";")) << res.body;
    // With no referer set by the program, the page uses the stored address if there is one and
    // otherwise goes back one step in the history.
    CgiResponse plain = probe("referer");
    EXPECT_TRUE(has(plain.body, "if (top.admReferer) location.href = top.admReferer;\nelse history.back();"));
}

TEST_F(LibraryCgiTest, ChangeLog) {
    CgiRequest r;
    // A carriage return and a line feed each become a blank, so the entry stays on one line with
    // two blanks in it. The 7 comes from admprobe's own format arguments.
    r.env["ADMPROBE_TEXT"] = "two\r\nlines";
    r.env["REMOTE_USER"] = "admin";
    CgiResponse res = probe("log", r);
    EXPECT_EQ(res.body, "rc=0\n");
    std::string log = root_.changeLog("https-t1");
    EXPECT_TRUE(stampedLine(log, "admin obj.conf: two  lines 7\n")) << log;
    // No user, no instance: the administration server's log.
    CgiRequest admin;
    // An empty value counts as set, so probe() does not put the instance's name back. With no
    // REMOTE_USER, the entry shows a dash for the user.
    admin.env["SERVER_NAMES"] = "";
    admin.env["ADMPROBE_TEXT"] = "x";
    EXPECT_EQ(probe("log", admin).body, "rc=0\n");
    EXPECT_TRUE(has(root_.changeLog("admin-server"), "] - obj.conf: x 7\n"));
    // A log that cannot be written: -1 and the request goes on.
    CgiRequest none;
    // This instance was not added to the test root, so its log has nowhere to go.
    none.env["SERVER_NAMES"] = "https-none";
    EXPECT_EQ(probe("log", none).body, "rc=-1\n");
}

TEST_F(LibraryCgiTest, MessagesAndBundles) {
    EXPECT_EQ(probe("msg").body,
              "2583=[Removed the servlet directory %s.]\n2594=[Changed the servlet directory %s to %s.]\n"
              "99999=[message 99999]\n");
    // The fr_FR case gets the English text, so a locale without its own bundle falls back. An
    // unknown key and an unknown bundle give different error texts, and a bundle name with a path
    // in it is treated as unknown.
    struct Case {
        const char* bundle;
        const char* locale;
        const char* key;
        const char* out;
    } cases[] = {
        {"newadmin", "en", "activate", "bundle=open\ntext=[Activate server-parsed HTML]\n"},
        {"newadmin1", "fr_FR", "snmp_on", "bundle=open\ntext=[The SNMP subagent is running.]\n"},
        {"newadmin1", "en", "start_subagent", "bundle=open\ntext=[Starting the SNMP subagent\xe2\x80\xa6]\n"},
        {"newadmin2", "en", "nokey",
         "bundle=open\ntext=[Internal Error: Could not get info from resource bundle for key:nokey]\n"},
        {"nosuch", "en", "x", "bundle=NULL\ntext=[Internal Error: Null Resource Bundle]\n"},
        {"../newadmin", "en", "x", "bundle=NULL\ntext=[Internal Error: Null Resource Bundle]\n"},
    };
    for (const auto& c : cases) {
        CgiRequest r;
        r.env["ADMPROBE_BUNDLE"] = c.bundle;
        r.env["ADMPROBE_LOCALE"] = c.locale;
        r.env["ADMPROBE_KEY"] = c.key;
        EXPECT_EQ(probe("icu", r).body, c.out) << c.bundle;
    }
    CgiRequest err;
    err.env["ADMPROBE_BUNDLE"] = "newadmin2";
    err.env["ADMPROBE_KEY"] = "open-failed";
    // Makes admprobe pass the key on to report_error_icu, with kxfc.conf as the title of the page.
    err.env["ADMPROBE_ERROR"] = "1";
    CgiResponse e = probe("icu", err);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.result(), "error 0");
    EXPECT_TRUE(has(e.body, "<B>kxfc.conf</B>"));
    EXPECT_TRUE(has(e.body, "The file cache settings file cannot be opened."));
    // Must be removed first: admprobe looks at this switch before ADMPROBE_SUCCESS, and the error
    // call would end the process.
    err.env.erase("ADMPROBE_ERROR");
    err.env["ADMPROBE_SUCCESS"] = "1";
    err.env["ADMPROBE_KEY"] = "cache-config-success";
    CgiResponse s = probe("icu", err);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.result(), "success");
    EXPECT_TRUE(has(s.body, "The file cache settings have been saved."));
}

TEST_F(LibraryCgiTest, ConfigurationHandle) {
    // DefaultLanguage changes the server's locale to fr, while the administration language stays
    // en. The directory has a blank in it to show that a value is read to the end of its line.
    root_.writeKxAdminConf({{"DefaultLanguage", "fr"}, {"CorvaAclDir", "/var/acl dir"}});
    CgiRequest r;
    EXPECT_EQ(probe("config", r).body,
              "resource=[default] type=1 curres=[default]\nlocale=[fr] admin=[en] var=[/var/acl dir]\n");
    // A resource that begins with path= is reported as type 2. A plain name such as cgi, used
    // next, has type 1, the same as the default that applies when the variable is not set.
    r.env["ADM_RESOURCE"] = "path=/docs/*";
    EXPECT_TRUE(has(probe("config", r).body, "resource=[path=/docs/*] type=2"));
    r.env["ADM_RESOURCE"] = "cgi";
    EXPECT_TRUE(has(probe("config", r).body, "type=1"));
}

}  // namespace
