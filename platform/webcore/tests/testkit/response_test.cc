// Response start, status, keep-alive decision and error pages, seen from the
// client end of a test session.
#include <gtest/gtest.h>

#include "kxapi.h"
#include "kxtestkit.h"

using kxtestkit::Response;
using kxtestkit::TestRequest;
using kxtestkit::TestSession;

namespace {

// Reads what the client end received and parses it. A parse failure is reported but does not stop
// the caller, whose own checks then run on whatever r holds.
Response responseOf(TestSession& s) {
    Response r;
    EXPECT_TRUE(kxtestkit::parseResponse(s.readAtClient(), r));
    return r;
}

void setLength(Request* rq, const char* n) { INTpblock_nvinsert("content-length", n, rq->srvhdrs); }

}  // namespace

TEST(StartResponse, SendsStatusStoredHeadersDateServerOnce) {
    TestSession s;
    TestRequest t(s, "GET", "/x");
    INThttp_status(s.sn(), t.rq(), 203, nullptr);
    INTpblock_nvinsert("X-Mixed-Case", "v1", t.rq()->srvhdrs);
    // Two entries of one name must go out as two header lines; joining or overwriting them would
    // lose a cookie.
    INTpblock_nvinsert("set-cookie", "a=1", t.rq()->srvhdrs);
    INTpblock_nvinsert("set-cookie", "b=2", t.rq()->srvhdrs);
    // The announced length has to equal the two bytes written below, or the keep-alive check at
    // the end would fail.
    setLength(t.rq(), "2");
    EXPECT_EQ(INThttp_start_response(s.sn(), t.rq()), 0);
    EXPECT_EQ(INThttp_start_response(s.sn(), t.rq()), 0);  // once only
    ASSERT_EQ(INTnet_write(s.sn()->csd, "ok", 2), 2);
    std::string raw = s.readAtClient();
    EXPECT_EQ(raw.find("HTTP/1.1 203 Non-Authoritative Information\r\n"), 0u);
    // The search starts at 5, behind the beginning of the first status line, so it finds just a
    // second one.
    EXPECT_EQ(raw.find("HTTP/1.1", 5), std::string::npos);
    Response r;
    ASSERT_TRUE(kxtestkit::parseResponse(raw, r));
    EXPECT_EQ(r.body, "ok");
    EXPECT_TRUE(r.hasHeader("Date"));
    EXPECT_EQ(r.header("Server"), INTsystem_version());
    EXPECT_NE(raw.find("X-Mixed-Case: v1\r\n"), std::string::npos);
    EXPECT_NE(raw.find("set-cookie: a=1\r\n"), std::string::npos);
    EXPECT_NE(raw.find("set-cookie: b=2\r\n"), std::string::npos);
    // HTTP/1.1 keeps connections open by default, so nothing needs announcing.
    EXPECT_FALSE(r.hasHeader("Connection"));
    EXPECT_TRUE(t.keepAlive());
}

TEST(StartResponse, NoBodyCasesReturnMinusTwo) {
    struct Case {
        const char* method;
        int code;
    } cases[] = {{"HEAD", 200}, {"GET", 100}, {"GET", 204}, {"GET", 304}, {"POST", 304}};
    for (const auto& c : cases) {
        TestSession s;
        TestRequest t(s, c.method, "/x");
        INThttp_status(s.sn(), t.rq(), c.code, nullptr);
        EXPECT_EQ(INThttp_start_response(s.sn(), t.rq()), -2) << c.method << " " << c.code;
        EXPECT_TRUE(t.keepAlive()) << c.method << " " << c.code;
    }
}

TEST(StartResponse, Http09GetsNoHeader) {
    TestSession s;
    TestRequest t(s, "GET", "/x", {}, "HTTP/0.9");
    // An HTTP/0.9 response has neither status line nor headers, so the start succeeds without
    // sending anything. Just the end of the connection marks the end of the body, which rules out
    // keep-alive.
    EXPECT_EQ(INThttp_start_response(s.sn(), t.rq()), 0);
    INTnet_write(s.sn()->csd, "body", 4);
    EXPECT_EQ(s.readAtClient(), "body");
    EXPECT_FALSE(t.keepAlive());
}

TEST(StartResponse, WriteFailureGivesMinusOne) {
    TestSession s;
    TestRequest t(s, "GET", "/x");
    // Closing the sending side makes writing the header fail. The connection is then unusable and
    // must not be kept.
    PR_Shutdown(s.sn()->csd, PR_SHUTDOWN_SEND);
    EXPECT_EQ(INThttp_start_response(s.sn(), t.rq()), -1);
    EXPECT_FALSE(t.keepAlive());
}

TEST(Status, ReasonPhrasesAndLineBreaks) {
    struct Case {
        int code;
        const char* reason;
        const char* line;
    } cases[] = {
        {200, nullptr, "HTTP/1.1 200 OK\r\n"},
        {502, nullptr, "HTTP/1.1 502 Bad Gateway\r\n"},
        {200, "Pong", "HTTP/1.1 200 Pong\r\n"},
        {599, nullptr, "HTTP/1.1 599 Unknown reason\r\n"},
        {400, "bad\r\nX-Injected: 1", "HTTP/1.1 400 bad  X-Injected: 1\r\n"},
    };
    // A null reason selects the standard phrase, or "Unknown reason" for a code without one such
    // as 599. In the last row the CR and the LF each become a space, so "bad\r\nX-Injected: 1"
    // stays inside the status line and does not turn into a header of its own.
    for (const auto& c : cases) {
        TestSession s;
        TestRequest t(s, "GET", "/");
        INThttp_status(s.sn(), t.rq(), c.code, c.reason);
        setLength(t.rq(), "0");
        INThttp_start_response(s.sn(), t.rq());
        EXPECT_EQ(s.readAtClient().find(c.line), 0u) << c.code;
    }
}

// The core keeps a connection only when the response is delimited.
TEST(KeepAlive, DecisionTable) {
    // A row gives the request, the announced length and the bytes really written, then the
    // expected outcome. The length is known when the header goes out, the byte count only later.
    struct Case {
        const char* name;
        const char* protocol;
        const char* connection;  // request header, or null
        const char* length;      // response content-length, or null
        int bodyBytes;
        bool keep;
        const char* announce;  // Connection header sent, "" for none
    } cases[] = {
        {"exact length", "HTTP/1.1", nullptr, "5", 5, true, ""},
        {"short body", "HTTP/1.1", nullptr, "5", 3, false, ""},
        {"long body", "HTTP/1.1", nullptr, "5", 7, false, ""},
        {"no length", "HTTP/1.1", nullptr, nullptr, 5, false, "close"},
        {"client close", "HTTP/1.1", "close", "5", 5, false, "close"},
        {"1.0 without keep-alive", "HTTP/1.0", nullptr, "5", 5, false, "close"},
        {"1.0 keep-alive", "HTTP/1.0", "keep-alive", "5", 5, true, "keep-alive"},
        {"bad length", "HTTP/1.1", nullptr, "5x", 5, false, "close"},
    };
    // In "short body" 5 bytes are announced and 3 written. The header has left without a
    // Connection line by then, so the close shows in keepAlive() alone. In "no length" the problem
    // is known before the header goes out, so "close" is announced. "5x" is not a number and
    // counts as no length.
    for (const auto& c : cases) {
        TestSession s;
        kxtestkit::HeaderList h;
        if (c.connection) h.emplace_back("Connection", c.connection);
        TestRequest t(s, "GET", "/", h, c.protocol);
        if (c.length) setLength(t.rq(), c.length);
        INTpblock_nvinsert("connection", "keep-alive", t.rq()->srvhdrs);  // the core's decision wins
        ASSERT_EQ(INThttp_start_response(s.sn(), t.rq()), 0) << c.name;
        std::string body(static_cast<size_t>(c.bodyBytes), 'b');
        INTnet_write(s.sn()->csd, body.data(), c.bodyBytes);
        // Asked after the body has been written, since the decision compares the bytes sent with
        // the announced length.
        EXPECT_EQ(t.keepAlive(), c.keep) << c.name;
        Response r = responseOf(s);
        EXPECT_EQ(r.header("Connection"), c.announce) << c.name;
        // The stored header and the core's own could both be sent, so the lines are counted
        // without regard to case.
        int connectionHeaders = 0;
        for (const auto& [n, v] : r.headers) connectionHeaders += strcasecmp(n.c_str(), "connection") == 0;
        EXPECT_LE(connectionHeaders, 1) << c.name;
    }
}

TEST(ErrorPage, CarriesErrordescAndNoBodyForHead) {
    {
        TestSession s;
        TestRequest t(s, "GET", "/");
        INThttp_status(s.sn(), t.rq(), 200, "Pong");
        // The text in this variable becomes part of the page. The status and reason set before it
        // are kept, even for a 200.
        INTpblock_nvinsert("kx-errordesc", "The server is operational.", t.rq()->vars);
        EXPECT_EQ(t.sendErrorPage(), 0);
        Response r = responseOf(s);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.reason, "Pong");
        EXPECT_NE(r.body.find("The server is operational."), std::string::npos);
        // The page is sent with its exact length, which is what allows the connection to be kept.
        EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
        EXPECT_TRUE(t.keepAlive());
    }
    {
        TestSession s;
        TestRequest t(s, "GET", "/");  // no status set: 500
        // The description may hold text from a request, so its markup must arrive escaped, as
        // &lt;script&gt;, and be shown instead of run.
        INTpblock_nvinsert("kx-errordesc", "<script>x</script>", t.rq()->vars);
        t.sendErrorPage();
        Response r = responseOf(s);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body.find("<script>"), std::string::npos);
        EXPECT_NE(r.body.find("&lt;script&gt;"), std::string::npos);
    }
    {
        TestSession s;
        TestRequest t(s, "HEAD", "/");
        INThttp_status(s.sn(), t.rq(), 404, nullptr);
        // HEAD gives -2, as in INThttp_start_response: the header is sent, the page is not.
        EXPECT_EQ(t.sendErrorPage(), -2);
        Response r = responseOf(s);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "");
    }
}

TEST(Uri2Url, SchemeHostAndPort) {
    struct Case {
        bool secure;
        int port;
        const char* host;  // Host header or null
        const char* url;
    } cases[] = {
        {false, 80, nullptr, "http://front.example/p/s"},
        {false, 8080, nullptr, "http://front.example:8080/p/s"},
        {true, 443, nullptr, "https://front.example/p/s"},
        {true, 8443, nullptr, "https://front.example:8443/p/s"},
        {false, 8080, "named.example:8080", "http://named.example:8080/p/s"},
        {false, 80, "named.example:80", "http://named.example/p/s"},
        {true, 443, "named.example", "https://named.example/p/s"},
        {false, 80, "bad host\"<", "http://front.example/p/s"},
    };
    // This name is used when the request has no Host header or has an unusable one, as in the last
    // row.
    kxtestkit::setServerName("front.example");
    for (const auto& c : cases) {
        TestSession s("127.0.0.1", c.secure, c.port);
        kxtestkit::HeaderList h;
        if (c.host) h.emplace_back("Host", c.host);
        TestRequest t(s, "GET", "/", h);
        char* url = INThttp_uri2url_dynamic("/p", "/s", s.sn(), t.rq());
        ASSERT_NE(url, nullptr);
        EXPECT_STREQ(url, c.url);
        // The URL is allocated for the caller, who has to free it with INTsystem_free.
        INTsystem_free(url);
    }
}
