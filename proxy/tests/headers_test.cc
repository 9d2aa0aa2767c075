// Client-fact headers, header cleaning, route ids from URL and cookie, and
// route cookies in responses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "PblockUtil.h"
#include "ProxyConfig.h"
#include "ProxyHeaders.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// The parameters are a list of pairs, not a map, so a test can insert one name several times. The
// caller owns the block and must free it.
pblock* makeBlock(const Params& params) {
    pblock* pb = INTpblock_create(11);
    for (const auto& p : params) INTpblock_nvinsert(p.first.c_str(), p.second.c_str(), pb);
    return pb;
}

// Collects the value of each entry with this name, so a test sees duplicates that a plain lookup
// would hide. An absent name gives an empty vector, and the strings are copies that outlive the
// block.
std::vector<std::string> values(pblock* pb, const char* name) {
    std::vector<std::string> out;
    for (pb_param* pp : entriesNamed(pb, name)) out.push_back(pp->value);
    return out;
}

// Walks the chain of each hash bucket, so repeated names are counted one by one and 0 means the
// block is empty.
int countEntries(pblock* pb) {
    int n = 0;
    for (int i = 0; i < pb->hsize; ++i)
        for (pb_entry* e = pb->ht[i]; e; e = e->next) ++n;
    return n;
}

// Session and request records of one in-process request.
struct Records {
    // Creates the five blocks that the header functions read or write. They belong to this object
    // and are freed in the destructor, which is why copying is disabled: two copies would free the
    // same blocks.
    Records() {
        sn.client = INTpblock_create(7);
        rq.vars = INTpblock_create(7);
        rq.reqpb = INTpblock_create(7);
        rq.headers = INTpblock_create(11);
        rq.srvhdrs = INTpblock_create(11);
    }
    ~Records() {
        INTpblock_free(sn.client);
        INTpblock_free(rq.vars);
        INTpblock_free(rq.reqpb);
        INTpblock_free(rq.headers);
        INTpblock_free(rq.srvhdrs);
    }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    // Value-initialised, so members that the constructor does not fill are zero or null.
    Session sn{};
    Request rq{};
};

// A default configuration, or one built from the given parameters.
struct Config {
    explicit Config(const Params& params = {}) : pb(makeBlock(params)), config(pb) {}
    ~Config() { INTpblock_free(pb); }
    // Must stay declared before config: members are built in declaration order, and config is
    // constructed from this block.
    pblock* pb;
    ProxyConfig config;
};

// Mixes what the escaping has to survive: CR LF pairs, a lone LF, percent signs that look like the
// start of an escape, and one at the very end.
const char* kCert = "MIIB%2xCCAW\r\nsgAwIBAgIU%\r\n%%41\nend%";

// Plays both ends of one hop. The front writes its session facts as headers into a block standing
// for the wire, and the backend reads them from that block into its own records.
TEST(ClientFacts, EncodeThenDecodeRestoresEveryFactByteForByte) {
    Records front;
    // The blanks and the %20 in the distinguished names must arrive as they are: decoding the
    // latter to a blank would change the fact.
    const Params facts = {{"ip", "192.0.2.7"},           {"cipher", "TLS_AES_128_GCM_SHA256"},
                          {"keysize", "128"},            {"secret-keysize", "128"},
                          {"issuer_dn", "CN=Test CA, O=Ex"}, {"user_dn", "CN=alice,O=Ex%20"},
                          {"ssl-id", "q83vEjRWeJA="}};
    for (const auto& f : facts) INTpblock_nvinsert(f.first.c_str(), f.second.c_str(), front.sn.client);
    // The certificate lives in the request variables, unlike the other facts, which belong to the
    // session's client block.
    INTpblock_nvinsert("auth-cert", kCert, front.rq.vars);

    pblock* wire = INTpblock_create(11);
    encodeProxyHeaders(&front.sn, &front.rq, wire);
    EXPECT_EQ(values(wire, "proxy-ip"), std::vector<std::string>{"192.0.2.7"});
    ASSERT_EQ(values(wire, "proxy-auth-cert").size(), 1u);
    const std::string escaped = values(wire, "proxy-auth-cert")[0];
    // Line breaks and the percent sign itself are escaped. "%2x" travels as "%252x", so decoding
    // yields the original percent sign followed by a plain "2x" instead of reading the sequence as
    // an escape.
    EXPECT_EQ(escaped, "MIIB%252xCCAW%0d%0asgAwIBAgIU%25%0d%0a%25%2541%0aend%25");
    EXPECT_EQ(escaped.find_first_of("\r\n"), std::string::npos);

    Records backend;
    INTpblock_nvinsert("ip", "127.0.0.1", backend.sn.client);  // the front's own address
    decodeProxyHeaders(wire, &backend.sn, &backend.rq);
    for (const auto& f : facts) {
        SCOPED_TRACE(f.first);
        // Comparing the whole list also proves that there is a single entry. For ip this shows
        // that the front's own address was replaced, not joined by a second one.
        EXPECT_EQ(values(backend.sn.client, f.first.c_str()), std::vector<std::string>{f.second});
    }
    EXPECT_EQ(values(backend.rq.vars, "auth-cert"), std::vector<std::string>{kCert});
    EXPECT_EQ(countEntries(wire), 0);  // every client-fact header was taken
    INTpblock_free(wire);
}

// A raw line break in a header value would start a new header line, so "X\r\nInjected: yes" could
// pass for two headers. Facts holding a CR, an LF or both are left out entirely; the certificate,
// escaped in the test above, is treated differently.
TEST(ClientFacts, ValuesWithLineBreaksAreNotForwarded) {
    Records front;
    INTpblock_nvinsert("ip", "10.0.0.1", front.sn.client);
    INTpblock_nvinsert("cipher", "X\r\nInjected: yes", front.sn.client);
    INTpblock_nvinsert("user_dn", "CN=a\nb", front.sn.client);
    INTpblock_nvinsert("issuer_dn", "CN=r\r", front.sn.client);
    pblock* wire = INTpblock_create(11);
    encodeProxyHeaders(&front.sn, &front.rq, wire);
    EXPECT_EQ(values(wire, "proxy-ip"), std::vector<std::string>{"10.0.0.1"});
    EXPECT_TRUE(values(wire, "proxy-cipher").empty());
    EXPECT_TRUE(values(wire, "proxy-user-dn").empty());
    EXPECT_TRUE(values(wire, "proxy-issuer-dn").empty());
    // The address is the sole entry, so neither dropped nor missing facts leave an empty header
    // behind.
    EXPECT_EQ(countEntries(wire), 1);
    INTpblock_free(wire);
}

// Decoding makes the records say what the front said. The two blocks share one backend and build
// on each other: the first clears the TLS facts, the second adds stale ones again and replaces
// them.
TEST(ClientFacts, DecodeReplacesAndNeverMerges) {
    Records backend;
    // What the backend's own session held: two cipher entries, an address, a certificate.
    INTpblock_nvinsert("ip", "127.0.0.1", backend.sn.client);
    // Two entries of one name, because removing just the first would leave the second to be taken
    // for the client's cipher.
    INTpblock_nvinsert("cipher", "old-1", backend.sn.client);
    INTpblock_nvinsert("cipher", "old-2", backend.sn.client);
    INTpblock_nvinsert("keysize", "256", backend.sn.client);
    INTpblock_nvinsert("ssl-id", "own", backend.sn.client);
    INTpblock_nvinsert("auth-cert", "own-cert", backend.rq.vars);
    INTpblock_nvinsert("path", "/x", backend.rq.vars);

    {
        // No client-fact header came: the TLS facts go, the address stays.
        pblock* headers = makeBlock({{"host", "b:1"}});
        decodeProxyHeaders(headers, &backend.sn, &backend.rq);
        EXPECT_EQ(values(backend.sn.client, "ip"), std::vector<std::string>{"127.0.0.1"});
        for (const char* key : {"cipher", "keysize", "secret-keysize", "issuer_dn", "user_dn", "ssl-id"})
            EXPECT_TRUE(values(backend.sn.client, key).empty()) << key;
        EXPECT_TRUE(values(backend.rq.vars, "auth-cert").empty());
        // The certificate and the path share this block, so removal has to pick out the
        // certificate by name.
        EXPECT_EQ(values(backend.rq.vars, "path"), std::vector<std::string>{"/x"});
        EXPECT_EQ(values(headers, "host"), std::vector<std::string>{"b:1"});
        INTpblock_free(headers);
    }
    {
        INTpblock_nvinsert("ip", "127.0.0.2", backend.sn.client);  // two address entries now
        INTpblock_nvinsert("cipher", "stale", backend.sn.client);
        pblock* headers = makeBlock({{"proxy-ip", "203.0.113.9"}, {"proxy-cipher", "NEW"},
                                     {"proxy-auth-cert", "a%0d%0ab%25"}});
        decodeProxyHeaders(headers, &backend.sn, &backend.rq);
        // Both old addresses give way to the one from the header. Unlike the TLS facts, the
        // address is replaced when a proxy-ip header came and kept otherwise.
        EXPECT_EQ(values(backend.sn.client, "ip"), std::vector<std::string>{"203.0.113.9"});
        EXPECT_EQ(values(backend.sn.client, "cipher"), std::vector<std::string>{"NEW"});
        EXPECT_EQ(values(backend.rq.vars, "auth-cert"), std::vector<std::string>{"a\r\nb%"});
        EXPECT_EQ(countEntries(headers), 0);
        INTpblock_free(headers);
    }
}

// The two characters after a percent sign give 16 times the first plus the second, cut to eight
// bits, with no check that they are hex digits. The certificate header serves as the way in, since
// its value is percent-decoded.
TEST(ClientFacts, PercentDecodingRules) {
    struct Row {
        const char* wire;
        std::string decoded;
    };
    // "%4a" and "%4A" both give 4 * 16 + 10 = 74, the letter J. In "%%41" the second percent sign
    // acts as a digit worth 37 - 48 = -11, so 16 * -11 + 4 = -172, which is 84 or T in eight bits,
    // and the 1 is left over. In "%zz" each z counts 35, giving 595, which becomes 83 or S.
    const Row rows[] = {
        {"%41%62", "Ab"},
        {"%4a%4A", "JJ"},
        {"100%", "100%"},     // fewer than two characters after '%': copied
        {"1%4", "1%4"},
        {"%%41", std::string(1, static_cast<char>((16 * ('%' - '0') + 4) & 0xFF)) + "1"},
        {"%zz", std::string(1, static_cast<char>((16 * 35 + 35) & 0xFF))},  // letters beyond 'f' count on
        {"%00x", ""},  // a decoded NUL ends the text
        {"plain", "plain"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.wire);
        Records backend;
        pblock* headers = makeBlock({{"proxy-auth-cert", r.wire}});
        decodeProxyHeaders(headers, &backend.sn, &backend.rq);
        // The row with a decoded NUL still produces an entry, one with an empty value.
        EXPECT_EQ(values(backend.rq.vars, "auth-cert"), std::vector<std::string>{r.decoded});
        INTpblock_free(headers);
    }
}

TEST(HeaderCleaning, RemovesHopByHopReservedAndClientFactHeaders) {
    pblock* h = makeBlock({{"host", "front:80"},
                           {"connection", "x-foo, close"},
                           {"x-foo", "1"},
                           {"x-foo", "2"},
                           {"connection", "X-Bar;keep-alive"},
                           {"x-bar", "3"},
                           {"keep-alive", "timeout=5"},
                           {"transfer-encoding", "chunked"},
                           {"expect", "100-continue"},
                           {"proxy-ping", "true"},
                           {"proxy-ip", "6.6.6.6"},
                           {"proxy-cipher", "forged"},
                           {"proxy-keysize", "1"},
                           {"proxy-secret-keysize", "1"},
                           {"proxy-issuer-dn", "x"},
                           {"proxy-user-dn", "x"},
                           {"proxy-ssl-id", "x"},
                           {"proxy-auth-cert", "x"},
                           {"proxy-jroute", "AAAA"},
                           {"via", "1.1 other"},
                           {"x-fooo", "kept"},
                           {"cookie", "a=1"}});
    // What the cleaning removes whatever Connection says, and the names the
    // Connection lines list, as the forwarded request reads them in place.
    HopNames listed;
    for (int i = 0; i < h->hsize; ++i)
        for (pb_entry* e = h->ht[i]; e; e = e->next)
            if (std::string(e->param->name) == "connection") listed.add(e->param->value);
    EXPECT_EQ(listed.text(), "x-foo close x-bar keep-alive ");
    std::vector<std::string> kept;
    for (int i = 0; i < h->hsize; ++i)
        for (pb_entry* e = h->ht[i]; e; e = e->next)
            if (!isCleanedHeader(e->param->name) && !listed.has(e->param->name)) kept.push_back(e->param->name);
    std::sort(kept.begin(), kept.end());
    cleanRequestHeaders(h);
    std::vector<std::string> left;
    for (int i = 0; i < h->hsize; ++i)
        for (pb_entry* e = h->ht[i]; e; e = e->next) left.push_back(e->param->name);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"cookie", "host", "proxy-jroute", "via", "x-fooo"}));
    EXPECT_EQ(kept, left);
    EXPECT_FALSE(listed.has("x-fo"));
    INTpblock_free(h);
}

// A Connection line naming more than fits inside the list: every name
// still counts, and removing them all leaves only the other headers.
TEST(HeaderCleaning, ManyConnectionNames) {
    std::string value;
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < 30; ++i) {
        const std::string name = "X-Long-Hop-Header-" + std::to_string(i);
        value += (i ? ", " : "") + name;
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rows.emplace_back(lower, "v");
    }
    HopNames names;
    names.add(value.c_str());
    EXPECT_GT(names.text().size(), 400u);
    EXPECT_TRUE(names.has("x-long-hop-header-0"));
    EXPECT_TRUE(names.has("x-long-hop-header-29"));
    EXPECT_FALSE(names.has("x-long-hop-header-30"));
    rows.emplace_back("connection", value);
    rows.emplace_back("accept", "*/*");
    pblock* h = makeBlock(rows);
    removeConnectionHeader(h);
    std::vector<std::string> left;
    for (int i = 0; i < h->hsize; ++i)
        for (pb_entry* e = h->ht[i]; e; e = e->next) left.push_back(e->param->name);
    EXPECT_EQ(left, std::vector<std::string>{"accept"});
    INTpblock_free(h);
}

// This narrower function takes the connection header and the headers it names. Transfer-encoding
// is not named here and stays, although cleanRequestHeaders removes it even when unnamed.
TEST(HeaderCleaning, RemoveConnectionHeaderAlone) {
    pblock* h = makeBlock({{"connection", "Keep-Alive, Upgrade"},
                           {"keep-alive", "timeout=5, max=100"},
                           {"upgrade", "h2c"},
                           {"transfer-encoding", "chunked"},
                           {"set-cookie", "a=1"}});
    removeConnectionHeader(h);
    EXPECT_TRUE(values(h, "connection").empty());
    EXPECT_TRUE(values(h, "keep-alive").empty());
    EXPECT_TRUE(values(h, "upgrade").empty());
    EXPECT_EQ(values(h, "transfer-encoding"), std::vector<std::string>{"chunked"});
    EXPECT_EQ(values(h, "set-cookie"), std::vector<std::string>{"a=1"});
    INTpblock_free(h);
}

struct RouteCase {
    const char* what;
    const char* uri;
    // What counts is how many dot-separated components this text has, not what they say. Each one
    // skips a component of the URL route: with "XXXX.YYYY", the route "AAAA.BAAA.CAAA" yields
    // CAAA, and "AAAA.BAAA" is too short to yield an id.
    const char* jroute;
    const char* cookie;   // nullptr: no cookie header
    const char* id;       // nullptr: Invalid
    const char* forwarded;  // the cookie text forwarded, nullptr: no cookie header
};

// extractDaemonId returns the id and edits the cookie header in the same call. A well-formed route
// in the URL wins over the cookie, and a malformed one falls back to it. The cookie is rewritten
// even when the URL decided.
TEST(RouteIds, FromUrlParameterAndRouteCookie) {
    // Stripping passes the rest of a chain on: "JROUTE=BAAA.CAAA" selects BAAA and forwards
    // "JROUTE=CAAA". A route of one component is used up, and the header disappears when no other
    // cookie is left. In "BAAA." nothing follows the dot, so the cookie stays as it was. The
    // remaining cookies are joined again with "; ", whatever separated them before.
    const RouteCase cases[] = {
        {"URL parameter", "/app;jsessionid=abc:BAAA", nullptr, nullptr, "BAAA", nullptr},
        {"URL parameter before a path", "/a;jsessionid=abc:BAAA/rest", nullptr, nullptr, "BAAA", nullptr},
        {"bare parameter name", "/a;jsessionid", nullptr, nullptr, nullptr, nullptr},
        {"other parameter name", "/a;jsessionidx=1:BAAA", nullptr, nullptr, nullptr, nullptr},
        {"last parameter counts", "/a;jsessionid=1:BAAA;jsessionid=2:CAAA/x", nullptr, nullptr, "CAAA", nullptr},
        {"malformed route", "/a;jsessionid=1:AB", nullptr, nullptr, nullptr, nullptr},
        {"chained: skip one component", "/a;jsessionid=1:AAAA.BAAA", "XXXX", nullptr, "BAAA", nullptr},
        {"chained: skip two components", "/a;jsessionid=1:AAAA.BAAA.CAAA", "XXXX.YYYY", nullptr, "CAAA", nullptr},
        {"chained: route too short", "/a;jsessionid=1:AAAA.BAAA", "XXXX.YYYY", nullptr, nullptr, nullptr},
        {"chained: '/' ends the route", "/a;jsessionid=1:AAAA/BAAA", "XXXX", nullptr, nullptr, nullptr},
        {"route cookie alone is consumed", "/a", nullptr, "JROUTE=BAAA", "BAAA", nullptr},
        {"route cookie among others", "/a", nullptr, "a=1; JROUTE=BAAA; b=2", "BAAA", "a=1; b=2"},
        {"two components: the first is stripped", "/a", nullptr, "a=1; JROUTE=BAAA.CAAA; b=2", "BAAA",
         "a=1; JROUTE=CAAA; b=2"},
        {"comma separators joined with '; '", "/a", nullptr, "a=1,JROUTE=BAAA.CAAA,b=2", "BAAA",
         "a=1; JROUTE=CAAA; b=2"},
        {"URL parameter overrides the cookie", "/a;jsessionid=s:CAAA", nullptr, "JROUTE=BAAA.DAAA; x=y", "CAAA",
         "JROUTE=DAAA; x=y"},
        {"malformed URL route: the cookie counts", "/a;jsessionid=s:A", nullptr, "JROUTE=CAAA", "CAAA", nullptr},
        {"value ending in its first dot stays", "/a", nullptr, "JROUTE=BAAA.", "BAAA", "JROUTE=BAAA."},
        {"empty route cookie stays", "/a", nullptr, "JROUTE=; a=1", nullptr, "JROUTE=; a=1"},
        {"route-cookie name must match whole", "/a", nullptr, "JROUTEX=BAAA; XJROUTE=CAAA", nullptr,
         "JROUTEX=BAAA; XJROUTE=CAAA"},
        {"empty cookies dropped", "/a", nullptr, "a=1;;b=2", nullptr, "a=1; b=2"},
        {"one blank skipped after a separator", "/a", nullptr, "a=1;  b=2", nullptr, "a=1;  b=2"},
        {"no URI", nullptr, nullptr, "JROUTE=BAAA", "BAAA", nullptr},
    };
    Config config;
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The host header is present in both forms, so the check at the end of the loop can show
        // that the edit touches nothing but cookies.
        pblock* h = c.cookie ? makeBlock({{"cookie", c.cookie}, {"host", "h:1"}}) : makeBlock({{"host", "h:1"}});
        DaemonId id = extractDaemonId(config.config, c.uri, c.jroute, h);
        // A null id in the row stands for DaemonId::Invalid, the result when neither URL nor
        // cookie holds a usable route.
        EXPECT_EQ(id, c.id ? DaemonId(c.id) : DaemonId::Invalid);
        if (c.forwarded)
            EXPECT_EQ(values(h, "cookie"), std::vector<std::string>{c.forwarded});
        else
            EXPECT_TRUE(values(h, "cookie").empty());
        EXPECT_EQ(values(h, "host"), std::vector<std::string>{"h:1"});
        INTpblock_free(h);
    }
}

// Configured names replace the defaults instead of adding to them: the jsessionid parameter is
// ignored here and the JROUTE cookie is passed on as an ordinary one.
TEST(RouteIds, ConfiguredNames) {
    Config config({{"route-cookie", "ROUTE"}, {"sticky-param", "sid"}});
    pblock* h = makeBlock({{"cookie", "JROUTE=BAAA; ROUTE=CAAA.DAAA"}});
    EXPECT_EQ(extractDaemonId(config.config, "/x;jsessionid=1:EAAA", nullptr, h), DaemonId("CAAA"));
    // Checked between the two calls because each call edits the same block. The first has stripped
    // CAAA, so ROUTE=DAAA is what the second finds, and the sid parameter overrides it.
    EXPECT_EQ(values(h, "cookie"), std::vector<std::string>{"JROUTE=BAAA; ROUTE=DAAA"});
    EXPECT_EQ(extractDaemonId(config.config, "/x;sid=1:EAAA", nullptr, h), DaemonId("EAAA"));
    INTpblock_free(h);
}

struct CookieCase {
    const char* what;
    std::vector<const char*> setCookies;
    // The expected set-cookie values in order: existing cookies keep their places and added route
    // cookies follow them.
    std::vector<std::string> after;
};

// A session cookie from the backend needs a route cookie with the same attributes, so that the
// browser returns both together. Equal attribute texts share one: paths /a, /b and /a add two
// route cookies, not three.
TEST(RouteCookies, ResponseCookiesGainRouteCookies) {
    // If the response already has a route cookie from a further proxy, this proxy's id is put in
    // front, CAAA becoming BAAA.CAAA. That cookie also serves the session cookie with the same
    // path, so none is added. Session cookie names match whole, which leaves JSESSIONIDX alone,
    // and a value as short as "abc" is not taken for a route.
    const CookieCase cases[] = {
        {"sticky cookie with a path", {"JSESSIONID=1; Path=/app"}, {"JSESSIONID=1; Path=/app", "JROUTE=BAAA; Path=/app"}},
        {"sticky cookie without attributes", {"JSESSIONID=1"}, {"JSESSIONID=1", "JROUTE=BAAA"}},
        {"same attributes twice: one route cookie",
         {"JSESSIONID=1; Path=/", "JSESSIONIDSSO=2; Path=/"},
         {"JSESSIONID=1; Path=/", "JSESSIONIDSSO=2; Path=/", "JROUTE=BAAA; Path=/"}},
        {"one per distinct attribute set",
         {"JSESSIONID=1; Path=/a", "JSESSIONID=2; Path=/b", "JSESSIONID=3; Path=/a"},
         {"JSESSIONID=1; Path=/a", "JSESSIONID=2; Path=/b", "JSESSIONID=3; Path=/a", "JROUTE=BAAA; Path=/a",
          "JROUTE=BAAA; Path=/b"}},
        {"a further proxy's route cookie is prefixed",
         {"JROUTE=CAAA; Path=/", "JSESSIONID=1; Path=/"},
         {"JROUTE=BAAA.CAAA; Path=/", "JSESSIONID=1; Path=/"}},
        {"a further chain is prefixed", {"JROUTE=CAAA.DAAA"}, {"JROUTE=BAAA.CAAA.DAAA"}},
        {"too short to be a route", {"JROUTE=abc"}, {"JROUTE=abc"}},
        {"other cookies untouched", {"OTHER=1; Path=/", "JSESSIONIDX=2"}, {"OTHER=1; Path=/", "JSESSIONIDX=2"}},
        {"no cookies", {}, {}},
    };
    Config config;
    for (const CookieCase& c : cases) {
        SCOPED_TRACE(c.what);
        pblock* h = INTpblock_create(11);
        INTpblock_nvinsert("content-type", "text/html", h);
        for (const char* sc : c.setCookies) INTpblock_nvinsert("set-cookie", sc, h);
        rewriteCookies(config.config, DaemonId("BAAA"), h);
        // The comparison covers order and duplicates, so a superfluous route cookie fails the case
        // as surely as a missing one.
        EXPECT_EQ(values(h, "set-cookie"), c.after);
        EXPECT_EQ(values(h, "content-type"), std::vector<std::string>{"text/html"});
        INTpblock_free(h);
    }
}

}  // namespace
