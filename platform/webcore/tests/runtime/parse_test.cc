// The configuration grammars and the request parser.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "runtime/confline.h"
#include "runtime/httpreq.h"
#include "runtime/initconf.h"
#include "runtime/objconf.h"
#include "runtime/timefmt.h"

using namespace kxcore;

// Feeds fixed inputs to the configuration parsers, the variable expander, the request parser and
// the HTTP date writer, and compares what comes back. The parsers are called with a result object
// and, for the grammars, an error string. Accepting tests then check the stored fields by
// position, so order and duplicates count as much as values, while refusing tests walk a table of
// bad inputs. Each test builds its own inputs and results and shares no state with the others, so
// they can run in any order. ASSERT guards a parse or a size wherever later lines would index into
// the result.
TEST(InitConf, SettingsInitLinesQuotesAndLastLineWithoutLineFeed) {
    const std::string text =
        "#ServerRoot /a\nOrlenRoot /srv\nServerName  web.example \nUser nobody\nUser daemon\n"
        "\nInit fn=flex-init access=\"$accesslog\" format.access=\"%Ses->client.ip% \\\"%Req->reqpb.clf-request%\\\" "
        "back\\\\slash\"\n"
        "Init fn=\"load-modules\" shlib=\"/lib/libj2eeplugin.so\" funcs=\"init-j2ee,ntrans-j2ee\" "
        "shlib_flags=\"(global|now)\"\nInit fn=\"init-j2ee\" LateInit=yes\n"
        "Init fn=\"init-cgi\" cgistub-path=\"/srv/lib/Cgistub\"";
    InitConf c;
    std::string err;
    ASSERT_TRUE(parseInitConf(text, c, err)) << err;
    ASSERT_EQ(c.settings.size(), 4u);
    EXPECT_EQ(c.settings[0], (std::pair<std::string, std::string>("OrlenRoot", "/srv")));
    EXPECT_EQ(c.settings[1].second, "web.example");
    EXPECT_EQ(c.settings[3], (std::pair<std::string, std::string>("User", "daemon")));
    ASSERT_EQ(c.inits.size(), 4u);
    EXPECT_EQ(c.inits[0].params[1], (std::pair<std::string, std::string>("access", "$accesslog")));
    // Two layers of escaping are at work. The C++ literal's \\\" reaches the parser as \" and
    // becomes a plain quote, and its four backslashes reach it as two and become one. The blanks
    // inside the quotes stay part of the value.
    EXPECT_EQ(c.inits[0].params[2].second, "%Ses->client.ip% \"%Req->reqpb.clf-request%\" back\\slash");
    EXPECT_EQ(c.inits[1].params[3], (std::pair<std::string, std::string>("shlib_flags", "(global|now)")));
    EXPECT_EQ(c.inits[2].params[1], (std::pair<std::string, std::string>("LateInit", "yes")));
    EXPECT_EQ(c.inits[3].params[1].second, "/srv/lib/Cgistub");
    // Line numbers start at 1 and count comment and blank lines too: the # line is 1, the empty
    // line is 6 and this last Init is 10, though it is only the fourth Init stored.
    EXPECT_EQ(c.inits[3].lineNo, 10);
}

TEST(InitConf, Faults) {
    // The NUL case passes its length, 18, because a string built from the bare literal would end
    // at the NUL. That would leave "na" without an equals sign, which the first case already
    // covers, and the test would still pass without trying a NUL.
    const std::string bad[] = {"Init fn=x name\n", "Init fn=\"open\n", "Init name=value\n",
                               std::string("Init fn=x na\0me=v\n", 18)};  // a NUL would cut the name
    for (const std::string& text : bad) {
        InitConf c;
        std::string err;
        EXPECT_FALSE(parseInitConf(text, c, err)) << text;
        EXPECT_NE(err.find("line 1"), std::string::npos) << err;
    }
}

// The word of a line ends at any parameter blank: "Init" and a CR is an Init
// line, as the administration editors read it.
TEST(InitConf, WordEndsAtAnyBlank) {
    InitConf c;
    std::string err;
    ASSERT_TRUE(parseInitConf("Init\r fn=x\nUser\rnobody\n", c, err)) << err;
    ASSERT_EQ(c.inits.size(), 1u);
    EXPECT_EQ(c.inits[0].params[0], (std::pair<std::string, std::string>("fn", "x")));
    ASSERT_EQ(c.settings.size(), 1u);
    EXPECT_EQ(c.settings[0], (std::pair<std::string, std::string>("User", "nobody")));
}

TEST(ObjConf, ObjectsDirectivesAnyOrderDuplicatesComments) {
    // Service stands before ObjectType here on purpose: directives must be stored as written, not
    // regrouped by class. Unquoted values carry characters such as ( | ) * ~ and / without ending
    // early.
    const std::string text =
        "\n<Object name=\"default\">\n"
        "AuthTrans fn=\"match-browser\" browser=\"*MSIE*\" ssl-unclean-shutdown=\"true\"\n"
        "# a comment\n\n"
        "Service method=(GET|HEAD) type=*~brontal-internal/* fn=send-file\n"
        "Service fn=\"service-j2ee\" method=\"*\" \n"
        "ObjectType fn=\"force-type\"  type=\"brontal-internal/cgi\"\n"
        "AddLog fn=sticky sticky-cookie=a sticky-cookie=b\n"
        "</Object>\n\n<Object ppath=\"/x/*\">\nPathCheck fn=check\n</Object>\n";
    std::vector<ObjTemplate> objs;
    std::string err;
    ASSERT_TRUE(parseObjConf(text, objs, err)) << err;
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_EQ(objs[0].name[0], (std::pair<std::string, std::string>("name", "default")));
    EXPECT_EQ(objs[1].name[0], (std::pair<std::string, std::string>("ppath", "/x/*")));
    ASSERT_EQ(objs[0].dirs.size(), 5u);
    EXPECT_EQ(objs[0].dirs[0].cls, 0);
    EXPECT_EQ(objs[0].dirs[1].cls, 4);
    EXPECT_EQ(objs[0].dirs[1].params[0], (std::pair<std::string, std::string>("method", "(GET|HEAD)")));
    EXPECT_EQ(objs[0].dirs[1].params[2], (std::pair<std::string, std::string>("fn", "send-file")));
    // Index 3 is reached by counting directives only. The comment and the blank lines between them
    // take no slot.
    EXPECT_EQ(objs[0].dirs[3].params[1].second, "brontal-internal/cgi");
    EXPECT_EQ(objs[0].dirs[4].cls, 6);
    // Index 0 is fn, so the repeated sticky-cookie sits at 1 and 2. Both values must survive, in
    // order; a map keyed by name would lose one.
    EXPECT_EQ(objs[0].dirs[4].params[1].second, "a");
    EXPECT_EQ(objs[0].dirs[4].params[2].second, "b");
    EXPECT_EQ(objs[1].dirs[0].cls, 2);
}

TEST(ObjConf, Faults) {
    const std::string bad[] = {
        "Service fn=x\n",                                     // outside an object
        "<Object name=a>\nServe fn=x\n</Object>\n",           // unknown class
        "<Object name=a>\nService type=x\n</Object>\n",       // no fn
        "<Object name=a>\nService fn=x\n",                    // unclosed
        "<Object>\n</Object>\n",                              // no name
        "<Object name=a>\nService fn=\"x\n</Object>\n",       // open quote
        "<Objectname=a>\nService fn=x\n</Object>\n",         // no blank after <Object
        std::string("<Object name=a>\nService fn=x a\0b=c\n</Object>\n", 45),  // a NUL would cut the name
    };
    for (const std::string& text : bad) {
        std::vector<ObjTemplate> objs;
        std::string err;
        // Only the refusal is checked here, not the wording or line number of the error.
        EXPECT_FALSE(parseObjConf(text, objs, err)) << text;
    }
}

TEST(ConfLine, VariableExpansion) {
    std::map<std::string, std::string> vars{{"docroot", "/srv/docs"}, {"accesslog", "/i/logs/access"}};
    EXPECT_EQ(expandVariable("$docroot", vars), "/srv/docs");
    EXPECT_EQ(expandVariable("$docroot/sub", vars), "/srv/docs/sub");
    // A name missing from the map leaves the text as it was, rather than turning it into an empty
    // string.
    EXPECT_EQ(expandVariable("$user", vars), "$user");
    // Expansion applies only to a $ at the very start of the value, so even a known name further
    // in is left alone.
    EXPECT_EQ(expandVariable("plain$docroot", vars), "plain$docroot");
}

TEST(HttpRequest, Accepted) {
    struct Case {
        const char* raw;
        const char* method;
        const char* path;
        const char* query;
        // Major version times 100 plus minor: HTTP/1.1 is 101 and HTTP/1.0 is 100. A request line
        // with no version counts as 0.9, hence 9, and is complete without a blank line after it.
        int protv;
        int methodNum;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/", "", 101, 1},
        {"HEAD /x%20y?q=%41 HTTP/1.0\r\n\r\n", "HEAD", "/x y", "q=%41", 100, 0},
        {"\r\nPOST /p HTTP/1.1\nContent-Length: 3\n\nabc", "POST", "/p", "", 101, 2},
        {"GET http://h.example:81/abs?z HTTP/1.1\r\n\r\n", "GET", "/abs", "z", 101, 1},
        {"GET /old\r\n", "GET", "/old", "", 9, 1},
        {"PROPFIND /d HTTP/1.1\r\n\r\n", "PROPFIND", "/d", "", 101, 7},
        {"OPTIONS * HTTP/1.1\r\n\r\n", "OPTIONS", "*", "", 101, 5},
    };
    for (const auto& c : cases) {
        ParsedRequest pr;
        size_t consumed = 0;
        // The parser lower-cases header names in the buffer it is given, so it needs a writable
        // copy and not the literal.
        std::string raw = c.raw;
        ASSERT_EQ(parseRequest(raw.data(), raw.size(), pr, consumed), kParseComplete) << c.raw;
        EXPECT_EQ(pr.method, c.method);
        // The path is compared after decoding, so /x%20y gives "/x y", while the query stays as
        // sent and q=%41 keeps its escape.
        EXPECT_EQ(decodedPath(pr), c.path);
        EXPECT_EQ(pr.query, c.query);
        EXPECT_EQ(pr.protv, c.protv);
        EXPECT_EQ(pr.methodNum, c.methodNum);
        // Parsing stops after the blank line that ends the headers. The body is left for the
        // caller even when it is already in the buffer, so consumed is the offset of "abc".
        if (pr.method == "POST") EXPECT_EQ(raw.substr(consumed), "abc");
        else EXPECT_EQ(consumed, raw.size());
    }
}

TEST(HttpRequest, HeadersLowerCasedInOrderWithDuplicates) {
    // Covers blanks around a value, which are trimmed, a header whose value is empty, which is
    // kept, and one name in two spellings, which stays as two entries.
    std::string raw = "GET / HTTP/1.1\r\nHost:  h \r\nCookie: a=1\r\nX-Y: \r\ncookie: b=2\r\n\r\n";
    ParsedRequest pr;
    size_t consumed;
    ASSERT_EQ(parseRequest(raw.data(), raw.size(), pr, consumed), kParseComplete);
    std::vector<std::pair<std::string, std::string>> got;
    for (const HeaderView& h : pr.headers) got.emplace_back(h.name, h.value);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"host", "h"}, {"cookie", "a=1"}, {"x-y", ""}, {"cookie", "b=2"}}));
    // The stored request line excludes its line ending.
    EXPECT_EQ(pr.clf, "GET / HTTP/1.1");
}

TEST(HttpRequest, ManyHeadersKeepTheirOrderAndTheParseRepeats) {
    std::string raw = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 100; ++i) raw += "X-H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
    raw += "\r\n";
    for (int round = 0; round < 2; ++round) {  // names were lower-cased in place by the first
        ParsedRequest pr;
        size_t consumed = 0;
        ASSERT_EQ(parseRequest(raw.data(), raw.size(), pr, consumed), kParseComplete);
        ASSERT_EQ(pr.headers.size(), 100u);
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(pr.headers[i].name, "x-h" + std::to_string(i));
            EXPECT_EQ(pr.headers[i].value, "v" + std::to_string(i));
        }
    }
}

TEST(HttpRequest, IncompleteAndRefused) {
    struct Case {
        const char* raw;
        // One int carries both kinds of outcome: a parse state such as kParseIncomplete, or the
        // HTTP status to refuse with. Incomplete means more bytes could still finish the request.
        // "POST /old" is refused at once, since the form without a version is accepted for GET but
        // not for POST. Transfer-Encoding with Content-Length is tried in both orders, so the
        // refusal can't depend on which comes first.
        int result;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n", kParseIncomplete},
        {"GET / HTT", kParseIncomplete},
        {"GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\n\r\n", 400},
        {"GET /a b HTTP/1.1\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\n\r\n", 400},
        {"GET relative HTTP/1.1\r\n\r\n", 400},
        {"GET /a%00.html HTTP/1.1\r\n\r\n", 400},
        {"POST /old\r\n", 400},
        {"G(T / HTTP/1.1\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        ParsedRequest pr;
        size_t consumed = 0;
        std::string raw = c.raw;
        EXPECT_EQ(parseRequest(raw.data(), raw.size(), pr, consumed), c.result) << c.raw;
    }
}

// The HTTP date matches the C library's calendar over leap days, century
// years, the 1970 boundary and times before it.
TEST(TimeText, HttpDateMatchesTheCalendar) {
    // Days since 1970-01-01. 11016 is 29 February 2000 (10957 for 1 January, plus 31 and 28), a
    // leap day in a century year. 47541 is 1 March 2100, directly after 28 February because 2100
    // has no leap day. -25567 is 1 January 1900 and 2932896 is 31 December 9999.
    const long long days[] = {0, 1, 59, 60, 365, 10956, 11016, 11017, 11323, 11324, 20819, 47541, 47542,
                              -1, -365, -25567, -141427, 2932896};
    const long long times[] = {0, 1, 59, 3599, 43200, 86399};
    for (long long d : days)
        for (long long t : times) {
            // Day -1 with 86399 gives s = -1, which is 23:59:59 on 31 December 1969. Division that
            // truncates toward zero would put it on day 0, so negative times need rounding down.
            long long s = d * 86400 + t;
            time_t tt = static_cast<time_t>(s);
            struct tm tm;
            ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
            char want[64];
            // %a and %b follow the locale. A C program starts in the "C" locale, which gives the
            // English names the HTTP date needs.
            std::strftime(want, sizeof want, "%a, %d %b %Y %H:%M:%S GMT", &tm);
            // With a four-digit year the text takes 29 characters plus the terminating NUL, which
            // the string comparison below relies on.
            char got[kHttpDateSize];
            httpDateInto(s, got);
            EXPECT_STREQ(got, want) << s;
        }
}
