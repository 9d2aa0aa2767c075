// The forwarded request: wire text by client version, Via and Proxy-jroute
// chaining, Host rules, client facts, route ids, and the format failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "PblockUtil.h"
#include "kxtest.h"
#include "ProxyConfig.h"
#include "ProxyRequest.h"
#include "kxtestkit.h"

namespace {

using kxtestkit::HeaderList;
using kxtestkit::TestRequest;
using kxtestkit::TestSession;

// Builds client requests, formats them for a backend id and compares the wire text with the
// expected lines. A test makes a TestSession, a TestRequest on it and then a KxapiProxyRequest
// that reads both, so they must be created in that order. formatted() copies the text out, and
// split() separates the lines with a fixed order from the copied headers, which are compared
// sorted. The name here is what Via carries and what Host falls back to when the client sent none.
const char* kServerName = "front.example";

struct Config {
    Config() : pb(INTpblock_create(7)), config(pb) {}
    ~Config() { INTpblock_free(pb); }
    // Must stay declared before config: members are initialized in declaration order, and config
    // is built from this block.
    pblock* pb;
    ProxyConfig config;
};

class ForwardedRequest : public ::testing::Test {
protected:
    void SetUp() override { kxtestkit::setServerName(kServerName); }
    Config cfg;
};

// The wire text split into its first lines and the sorted header lines that
// the dump of the header copy produced (its order is the block's walk order).
struct Wire {
    std::vector<std::string> head;   // request line and the lines this hop writes
    std::vector<std::string> fields; // the forwarded header lines, sorted
};

// The first headLines lines keep their order in head and the rest are sorted into fields. An empty
// line at the end of the text would become an empty entry in fields, so the expected lists also
// check that format() leaves the header open, without its closing empty line.
Wire split(const std::string& text, size_t headLines) {
    Wire w;
    size_t at = 0;
    std::vector<std::string> lines;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "line without CR LF in " << text;
        // Without this exit npos + 2 would wrap to 1 and the loop would start over without end.
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    for (size_t i = 0; i < lines.size(); ++i) (i < headLines ? w.head : w.fields).push_back(lines[i]);
    std::sort(w.fields.begin(), w.fields.end());
    return w;
}

// Returns a copy, which stays valid when a later format() writes over the request's buffer.
std::string formatted(KxapiProxyRequest& r, DaemonId id) {
    EXPECT_EQ(r.format(id), PR_SUCCESS);
    return std::string(r.text(), static_cast<size_t>(r.length()));
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(ForwardedRequest, WireTextByClientVersion) {
    struct Case {
        const char* what;
        const char* method;
        const char* uri;
        const char* protocol;
        HeaderList headers;
        std::vector<std::string> head;
        std::vector<std::string> fields;
    };
    // The version in Via is the client's, not the one sent on: an HTTP/1.0 GET without Range goes
    // out as HTTP/1.1 but with "Via: 1.0". With Range it stays 1.0, and one more line asks for
    // keep-alive.
    const Case cases[] = {
        {"HTTP/1.1 unchanged", "GET", "/app/a?x=1", "HTTP/1.1",
         {{"host", "front:8080"}, {"accept", "*/*"}},
         {"GET /app/a?x=1 HTTP/1.1", "Via: 1.1 front.example", "Proxy-jroute: BAAA"},
         {"accept: */*", "host: front:8080", "proxy-ip: 192.0.2.1"}},
        {"HTTP/1.0 goes out as 1.1 without keep-alive", "GET", "/", "HTTP/1.0",
         {{"host", "front:80"}},
         {"GET / HTTP/1.1", "Via: 1.0 front.example", "Proxy-jroute: BAAA"},
         {"host: front:80", "proxy-ip: 192.0.2.1"}},
        {"HTTP/1.0 with Range stays 1.0 and asks for keep-alive", "GET", "/big", "HTTP/1.0",
         {{"host", "front:80"}, {"range", "bytes=0-99"}},
         {"GET /big HTTP/1.0", "Connection: keep-alive", "Via: 1.0 front.example", "Proxy-jroute: BAAA"},
         {"host: front:80", "proxy-ip: 192.0.2.1", "range: bytes=0-99"}},
        {"HTTP/0.9 gains a protocol", "GET", "/old", "HTTP/0.9", {},
         {"GET /old HTTP/1.1", "Via: 0.9 front.example", "Proxy-jroute: BAAA"},
         {"host: " + std::string(kServerName) + ":80", "proxy-ip: 192.0.2.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSession session("192.0.2.1");
        TestRequest request(session, c.method, c.uri, c.headers, c.protocol);
        KxapiProxyRequest r(cfg.config, session.sn(), request.rq());
        // The number of leading lines comes from the row: four with the Connection line, otherwise
        // three.
        Wire w = split(formatted(r, DaemonId("BAAA")), c.head.size());
        EXPECT_EQ(w.head, c.head);
        EXPECT_EQ(w.fields, sorted(c.fields));
        EXPECT_FALSE(r.hasBody());
        EXPECT_EQ(r.requestedId(), DaemonId::Invalid);
    }
}

TEST_F(ForwardedRequest, ViaAndJrouteChainAndAreFormattedPerBackend) {
    TestSession session("192.0.2.1");
    TestRequest request(session, "GET", "/x", {{"host", "front:80"}, {"via", "1.1 outer.example"},
                                              {"proxy-jroute", "XXXX.YYYY"}});
    KxapiProxyRequest r(cfg.config, session.sn(), request.rq());
    Wire first = split(formatted(r, DaemonId("BAAA")), 3);
    EXPECT_EQ(first.head, (std::vector<std::string>{"GET /x HTTP/1.1", "Via: 1.1 outer.example, 1.1 front.example",
                                                    "Proxy-jroute: XXXX.YYYY.BAAA"}));
    // The client's via and proxy-jroute must be gone from the copied headers, or they would go out
    // twice.
    EXPECT_EQ(first.fields, (std::vector<std::string>{"host: front:80", "proxy-ip: 192.0.2.1"}));
    // Another backend: the same text with its id; the buffer is reused.
    const char* buffer = r.text();
    // The second id replaces the first: the chain starts again from the received XXXX.YYYY and
    // does not grow to XXXX.YYYY.BAAA.CAAA.
    Wire second = split(formatted(r, DaemonId("CAAA")), 3);
    EXPECT_EQ(second.head[2], "Proxy-jroute: XXXX.YYYY.CAAA");
    EXPECT_EQ(second.fields, first.fields);
    EXPECT_EQ(r.text(), buffer);
}

// An empty host in a row means that either name may win; such a row still requires exactly one
// Host line, and one with a port.
TEST_F(ForwardedRequest, HostRules) {
    struct Case {
        const char* what;
        HeaderList headers;
        bool secure;
        int localPort;
        std::string host;
    };
    const Case cases[] = {
        {"a port is kept", {{"host", "app.example:8081"}}, false, 80, "app.example:8081"},
        {"no port: 80 added", {{"host", "app.example"}}, false, 80, "app.example:80"},
        {"no port on TLS: 443 added", {{"host", "app.example"}}, true, 443, "app.example:443"},
        {"no Host: the server's authority", {}, false, 80, std::string(kServerName) + ":80"},
        {"two Hosts without port: one goes out", {{"host", "a.example"}, {"host", "b.example"}}, false, 80, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSession session("192.0.2.1", c.secure, c.localPort);
        TestRequest request(session, "GET", "/", c.headers);
        KxapiProxyRequest r(cfg.config, session.sn(), request.rq());
        std::string text = formatted(r, DaemonId("BAAA"));
        std::vector<std::string> hosts;
        for (const std::string& line : split(text, 3).fields)
            if (line.rfind("host: ", 0) == 0) hosts.push_back(line.substr(6));
        ASSERT_EQ(hosts.size(), 1u) << text;
        if (!c.host.empty()) {
            EXPECT_EQ(hosts[0], c.host);
        }
        EXPECT_NE(hosts[0].find(':'), std::string::npos);
    }
}

// Connection names x-hop, so both headers are dropped, and Expect goes too. The client's own
// proxy-ip and proxy-cipher give way to the session's values. JROUTE=BAAA.DAAA loses its first id
// and leaves DAAA, while the other cookie stays. The CR LF in the certificate goes out as %0d%0a,
// since a raw one would start a new header line.
TEST_F(ForwardedRequest, CleanedHeadersClientFactsAndRouteCookie) {
    TestSession session("192.0.2.1");
    TestRequest request(session, "POST", "/app;jsessionid=abc:CAAA/do",
                        {{"host", "front:80"},
                         {"content-length", "5"},
                         {"connection", "keep-alive, x-hop"},
                         {"x-hop", "1"},
                         {"expect", "100-continue"},
                         {"proxy-ip", "6.6.6.6"},
                         {"proxy-cipher", "forged"},
                         {"cookie", "JROUTE=BAAA.DAAA; theme=dark"}});
    // Both facts are inserted before r is built, so they are there whether the constructor or
    // format() reads them.
    INTpblock_nvinsert("cipher", "TLS_AES_128_GCM_SHA256", session.sn()->client);
    INTpblock_nvinsert("auth-cert", "line1\r\nline2", request.rq()->vars);
    KxapiProxyRequest r(cfg.config, session.sn(), request.rq());
    EXPECT_EQ(r.requestedId(), DaemonId("CAAA"));  // the URL parameter wins over the cookie
    EXPECT_TRUE(r.hasBody());
    EXPECT_TRUE(r.hasContentLength());
    EXPECT_EQ(r.bodyLength(), 5);
    EXPECT_FALSE(r.isHeadRequest());
    Wire w = split(formatted(r, DaemonId("CAAA")), 3);
    EXPECT_EQ(w.head[0], "POST /app;jsessionid=abc:CAAA/do HTTP/1.1");
    EXPECT_EQ(w.fields, sorted({"content-length: 5", "cookie: JROUTE=DAAA; theme=dark", "host: front:80",
                                "proxy-auth-cert: line1%0d%0aline2", "proxy-cipher: TLS_AES_128_GCM_SHA256",
                                "proxy-ip: 192.0.2.1"}));
}

// The forwarded text is written from the client's own header block, which
// stays exactly as it was (the core still reads it after the plug-in).
TEST_F(ForwardedRequest, ClientHeaderBlockIsLeftUnchanged) {
    TestSession session("192.0.2.1");
    TestRequest request(session, "POST", "/app",
                        {{"host", "front"},
                         {"content-length", "5"},
                         {"content-length", "5"},
                         {"connection", "x-hop"},
                         {"x-hop", "1"},
                         {"via", "1.0 outer"},
                         {"proxy-jroute", "XXXX"},
                         {"cookie", "JROUTE=BAAA.DAAA; theme=dark"},
                         {"cookie", "second=2"}});
    auto dump = [](const pblock* pb) {
        int len = 0;
        char* text = INThttp_dump822(pb, nullptr, &len, 0);
        std::string out(text ? text : "", static_cast<size_t>(len));
        INTsystem_free(text);
        return out;
    };
    const std::string before = dump(request.rq()->headers);
    KxapiProxyRequest r(cfg.config, session.sn(), request.rq());
    Wire w = split(formatted(r, DaemonId("CAAA")), 3);
    EXPECT_EQ(dump(request.rq()->headers), before);
    EXPECT_EQ(w.head[1], "Via: 1.0 outer, 1.1 front.example");
    EXPECT_EQ(w.head[2], "Proxy-jroute: XXXX.CAAA");
    EXPECT_EQ(w.fields, sorted({"content-length: 5", "cookie: JROUTE=DAAA; theme=dark", "cookie: second=2",
                                "host: front:80", "proxy-ip: 192.0.2.1"}));
}

TEST_F(ForwardedRequest, HeadRequestAndBodyLengths) {
    struct Case {
        const char* what;
        const char* method;
        HeaderList headers;
        bool hasBody;
        PRInt64 bodyLength;
        PRStatus format;
    };
    // A bodyLength of -1 means that no usable length is known, which fails format() only when
    // there is a body: HEAD has -1 and succeeds. 5368709120 is 5 * 2^30 and needs more than 32
    // bits; the twenty nines exceed the 64-bit maximum. In the last row the length is read as 3,
    // yet format() fails because Connection names the header.
    const Case cases[] = {
        {"HEAD", "HEAD", {}, false, -1, PR_SUCCESS},
        {"64-bit length", "PUT", {{"content-length", "5368709120"}}, true, 5368709120LL, PR_SUCCESS},
        {"zero length", "POST", {{"content-length", "0"}}, true, 0, PR_SUCCESS},
        {"chunked body without length", "POST", {{"transfer-encoding", "chunked"}}, true, -1, PR_FAILURE},
        {"length digits overflow", "POST", {{"content-length", "99999999999999999999"}}, true, -1, PR_FAILURE},
        {"length named by Connection", "POST", {{"content-length", "3"}, {"connection", "content-length"}}, true, 3,
         PR_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSession session;
        TestRequest request(session, c.method, "/", c.headers);
        KxapiProxyRequest r(cfg.config, session.sn(), request.rq());
        // These answers are checked before format() runs, so they must be ready once the object is
        // constructed, even for requests that cannot be formatted.
        EXPECT_EQ(r.isHeadRequest(), std::string(c.method) == "HEAD");
        EXPECT_EQ(r.hasBody(), c.hasBody);
        EXPECT_EQ(r.bodyLength(), c.bodyLength);
        EXPECT_EQ(r.format(DaemonId("BAAA")), c.format);
    }
}

TEST_F(ForwardedRequest, BuiltRequestLineWhenTheCoreHasNone) {
    TestSession session;
    // The space must be escaped, as a raw one would end the URI early in the request line. With
    // 6000 letters the line is long but still below the limit tested further down.
    const std::string longPath = "/" + std::string(6000, 'p') + " x";
    TestRequest request(session, "GET", longPath + "?q=1", {{"host", "h:1"}});
    // Removing the entry hands it to the caller, hence the free. Without it the line has to be put
    // together from method, path and query.
    INTparam_free(INTpblock_remove("clf-request", request.rq()->reqpb));
    KxapiProxyRequest r(cfg.config, session.sn(), request.rq());
    Wire w = split(formatted(r, DaemonId("BAAA")), 3);
    // Escaped and built on the heap: never cut, protocol included.
    EXPECT_EQ(w.head[0], "GET /" + std::string(6000, 'p') + "%20x?q=1 HTTP/1.1");
    EXPECT_EQ(w.head[1], "Via: 1.1 front.example");  // built lines count as HTTP/1.1

    // No method: no request line, every format fails.
    TestRequest bare(session, "GET", "/", {});
    INTparam_free(INTpblock_remove("clf-request", bare.rq()->reqpb));
    INTparam_free(INTpblock_remove("method", bare.rq()->reqpb));
    KxapiProxyRequest none(cfg.config, session.sn(), bare.rq());
    EXPECT_EQ(none.format(DaemonId("BAAA")), PR_FAILURE);
}

TEST_F(ForwardedRequest, RequestLineAndHopLinesMustStayBelow8191Bytes) {
    // Length of the lines this hop writes after the request line.
    const std::string hop = "\r\nVia: 1.1 " + std::string(kServerName) + "\r\nProxy-jroute: BAAA\r\n";
    // 8190 is the longest total that passes and 8191 the first that fails. The copied host and
    // proxy-ip lines do not count towards it.
    for (int total : {8190, 8191, 8200}) {
        SCOPED_TRACE(total);
        // 14 is the length of "GET /" (5) plus " HTTP/1.1" (9). The hop text takes 46 bytes, so a
        // total of 8190 leaves 8130 letters.
        const std::string line = "GET /" + std::string(static_cast<size_t>(total) - hop.size() - 14, 'a') + " HTTP/1.1";
        ASSERT_EQ(line.size() + hop.size(), static_cast<size_t>(total));
        TestSession session;
        // Cuts the URI back out of the line: 4 bytes of "GET " in front and 9 of " HTTP/1.1"
        // behind, 13 in all.
        TestRequest request(session, "GET", line.substr(4, line.size() - 13), {{"host", "h:1"}});
        KxapiProxyRequest r(cfg.config, session.sn(), request.rq());
        EXPECT_EQ(r.format(DaemonId("BAAA")), total < 8191 ? PR_SUCCESS : PR_FAILURE);
    }
}

// The 8191-byte limit does not cover copied headers: 40 values of 400 bytes make 16000 bytes
// before names and line ends are added, and the request still formats.
TEST_F(ForwardedRequest, LargeHeaderCopyGrowsTheBuffer) {
    TestSession session;
    HeaderList headers{{"host", "h:1"}};
    for (int i = 0; i < 40; ++i) headers.emplace_back("x-big-" + std::to_string(i), std::string(400, 'v'));
    TestRequest request(session, "GET", "/", headers);
    KxapiProxyRequest r(cfg.config, session.sn(), request.rq());
    std::string first = formatted(r, DaemonId("BAAA"));
    EXPECT_GT(first.size(), 16000u);
    EXPECT_EQ(split(first, 3).fields.size(), 42u);  // 40, host and proxy-ip
    std::string second = formatted(r, DaemonId("CAAA"));
    // Both ids have four characters, so formatting again into the grown buffer must give the same
    // size; a larger one would mean that headers were appended twice.
    EXPECT_EQ(second.size(), first.size());
    EXPECT_EQ(split(second, 3).fields, split(first, 3).fields);
}

}  // namespace

namespace {

TEST_F(ForwardedRequest, RepeatedContentLengthGoesOutOnce) {
    TestSession session;
    TestRequest same(session, "POST", "/", {{"host", "h:1"}, {"content-length", "3"}, {"content-length", "3"}});
    KxapiProxyRequest r(cfg.config, session.sn(), same.rq());
    EXPECT_EQ(r.bodyLength(), 3);
    Wire w = split(formatted(r, DaemonId("BAAA")), 3);
    EXPECT_EQ(std::count(w.fields.begin(), w.fields.end(), "content-length: 3"), 1) << w.fields.size();
    // Differing values: no usable length, nothing goes out.
    TestRequest differing(session, "POST", "/", {{"host", "h:1"}, {"content-length", "3"}, {"content-length", "30"}});
    KxapiProxyRequest d(cfg.config, session.sn(), differing.rq());
    EXPECT_EQ(d.bodyLength(), -1);
    EXPECT_EQ(d.format(DaemonId("BAAA")), PR_FAILURE);
}

// Each rule that keeps a request from going out is named once in the log,
// at degree 3, however many backends are tried.
TEST_F(ForwardedRequest, FormatFailuresAreLoggedOnceWithTheirRule) {
    kxtest::TempDir dir("ferrowformat");
    ASSERT_TRUE(kxtestkit::logToFile(dir / "errors"));
    struct Case {
        const char* what;
        std::string uri;
        HeaderList headers;
        bool dropLine;
        const char* rule;
    };
    const Case cases[] = {
        {"body without length", "/", {{"transfer-encoding", "chunked"}}, false, "a body without a usable Content-Length"},
        {"no request line", "/", {}, true, "no request line"},
        {"request line too long", "/" + std::string(8200, 'a'), {{"host", "h:1"}}, false,
         "the request line with Via and Proxy-jroute is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = kxtest::fileExists(dir / "errors") ? kxtest::readFile(dir / "errors").size() : 0;
        TestSession session;
        TestRequest request(session, "POST", c.uri, c.headers);
        if (c.dropLine) {
            INTparam_free(INTpblock_remove("clf-request", request.rq()->reqpb));
            INTparam_free(INTpblock_remove("method", request.rq()->reqpb));
        }
        KxapiProxyRequest r(cfg.config, session.sn(), request.rq());
        EXPECT_EQ(r.format(DaemonId("BAAA")), PR_FAILURE);
        EXPECT_EQ(r.format(DaemonId("CAAA")), PR_FAILURE);
        const std::string lines = kxtest::readFile(dir / "errors").substr(before);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
        EXPECT_NE(lines.find("failure ("), std::string::npos) << lines;
        EXPECT_NE(lines.find("service-ferrow: "), std::string::npos) << lines;
        EXPECT_NE(lines.find(c.rule), std::string::npos) << lines;
    }
}

}  // namespace
