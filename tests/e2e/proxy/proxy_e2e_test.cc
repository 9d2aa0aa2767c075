// The plug-in end to end: a front tesvadd with libferrow routing to two
// nginx backends, a stand-in backend instance with auth-ferrow and
// dump-facts, and a scripted backend that answers with malformed headers.
#include <gtest/gtest.h>

#include <prthread.h>

#include <cctype>
#include <cstdlib>
#include <regex>
#include <set>

#include "e2ekit.h"
#include "kxnginx.h"
#include "pumpkit.h"

namespace {

using e2e::curl;
using e2e::hostPort;

// Canned answers of the scripted backend, one per connection in turn, and
// what the client sees of each: status, header lines (lower case) present and
// absent, body, and whether curl took it as complete (exit 0) or could tell
// it broke. An unreadable status code reads as 500, and the response parser
// takes any first word as the protocol. Unusable headers give a plain-text 502
// that is never sniffed.
struct CannedAnswer {
    // Printed through SCOPED_TRACE when a row fails. A row is chosen by its index in the table,
    // not by this text, so rows can be added or moved without touching the tests.
    const char* what;
    const char* bytes;
    int status;
    // Entries must be in lower case and run to the end of their header line, as each is searched
    // with "\r\n" after it in the lowered headers. "content-length: 3" therefore does not match a
    // line that says "content-length: 30".
    std::vector<std::string> present;
    // Matched as a prefix at the start of a header line, so an entry may be a bare name or a name
    // with part of its value. "content-length: 30" bans that one value and still allows the
    // front's own length on a 502.
    std::vector<std::string> absent;
    const char* body;  // nullptr: not compared
    // When false, the test also expects a new line in the front's error log with the backend's
    // address.
    bool complete;
};
// Shared by the rows where the front has a whole header but cannot use it. The two rows where the
// header never arrives in full expect a 502 without naming these lines.
const std::vector<std::string> kPlain502 = {"content-type: text/plain", "x-content-type-options: nosniff"};
// Rows that break inside the body still expect 200, because the status has gone to the client
// before the fault shows; curl's exit code is then the sign of failure. In "chunked answer cut"
// the size 10 is hexadecimal, so 16 bytes are announced and 5 arrive: the client gets "hello" and
// a broken end. The scripted backend and the test loop both index this table, so the request for
// row 3 is answered with row 3 and judged by it.
const CannedAnswer kBadAnswers[] = {
    {"length beyond 63 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", 502, kPlain502, {},
     nullptr, true},
    {"status without digits", "HTTP/1.1 abc\r\n\r\n", 500, {}, {}, nullptr, true},
    {"not HTTP", "NOT HTTP AT ALL\r\n\r\n", 500, {}, {}, nullptr, true},
    {"line without colon", "HTTP/1.1 200 OK\r\nBroken header line without colon\r\n\r\n", 502, kPlain502, {},
     nullptr, true},
    {"header never ends", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", 502, {}, {}, nullptr, true},
    {"closes at once", "", 502, {}, {}, nullptr, true},
    {"bare CR in a header line", "HTTP/1.1 200 OK\r\nX-A: a\rSet-Cookie: injected=1\r\nContent-Length: 2\r\n\r\nok",
     502, kPlain502, {"set-cookie", "x-a"}, nullptr, true},
    {"bare CR in the reason", "HTTP/1.1 200 OK\rSet-Cookie: injected=1\r\nContent-Length: 2\r\n\r\nok", 502,
     kPlain502, {"set-cookie"}, nullptr, true},
    {"markup from a broken backend is not sniffed",
     "HTTP/1.1 200 OK\r\nNo colon\r\n\r\n<html><script>alert(1)</script>", 502, kPlain502, {"content-length"},
     nullptr, true},
    {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", 502, kPlain502, {}, nullptr, true},
    {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nhello", 502, kPlain502, {}, nullptr,
     true},
    {"two differing lengths", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\nContent-Length: 3\r\n\r\nabc", 502, kPlain502,
     {"content-length: 30"}, nullptr, true},
    {"two identical lengths folded", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 200,
     {"content-length: 3"}, {"content-length: 3,"}, "abc", true},
    {"chunked beside a length: chunked wins",
     "HTTP/1.1 200 OK\r\nContent-Length: 30\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200, {},
     {"content-length", "transfer-encoding"}, "hello", true},
    {"status 1", "HTTP/1.1 1 X\r\nContent-Length: 0\r\n\r\n", 502, kPlain502, {}, nullptr, true},
    {"status 99", "HTTP/1.1 99 X\r\nContent-Length: 0\r\n\r\n", 502, kPlain502, {}, nullptr, true},
    {"status 600", "HTTP/1.1 600 X\r\nContent-Length: 0\r\n\r\n", 502, kPlain502, {}, nullptr, true},
    {"status 999999", "HTTP/1.1 999999 X\r\nContent-Length: 0\r\n\r\n", 502, kPlain502, {}, nullptr, true},
    {"unsolicited 101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: upgrade\r\n\r\nraw", 502,
     kPlain502, {"upgrade"}, nullptr, true},
    {"204 drops its length", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", 204, {}, {"content-length"}, "",
     true},
    {"chunked answer whole", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200, {},
     {"transfer-encoding"}, "hello", true},
    {"chunked answer cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nhello", 200, {}, {}, "hello",
     false},
    {"invalid chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\nmore", 200, {},
     {}, "hello", false},
    {"length cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", 200, {"content-length: 10"}, {}, "hello",
     false},
    {"close-delimited answer ends cleanly", "HTTP/1.1 200 OK\r\n\r\nuntil the close", 200, {}, {}, "until the close",
     true},
};
// Derived from the table, so a new row extends the test loop and the backend's bounds check
// together.
constexpr int kBadCount = sizeof kBadAnswers / sizeof kBadAnswers[0];

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One set of servers is started for the whole suite, and every test runs against the same front.
// Connections, backend states and log contents carry over from test to test, so tests compare logs
// with a count or size taken beforehand and do not assume which backend is next.
class FrontAndBackends : public ::testing::Test {
protected:
    // Locations for one nginx backend. /name tells the backends apart and sets a session cookie,
    // /hdr shows the route and cookie headers as they arrived, and /echo returns the request body.
    // The 64m limits leave room for the 20 MiB upload, which nginx's default body limit of 1m
    // would refuse.
    static std::string nginxBlock(const std::string& name) {
        return "location /name { add_header Set-Cookie \"JSESSIONID=" + name +
               "-session; Path=/\"; return 200 \"backend-" + name +
               "\\n\"; }\n"
               "location /hdr { echo \"jroute=$http_proxy_jroute\"; echo \"cookie=$http_cookie\"; }\n"
               "location /echo { client_max_body_size 64m; client_body_buffer_size 64m; "
               "echo_read_request_body; echo_request_body; }\n";
    }

    // The backends come first and the front last, because the front's configuration contains the
    // port of each backend.
    static void SetUpTestSuite() {
        a = new kxtest::Nginx(nginxBlock("A"));
        b = new kxtest::Nginx(nginxBlock("B"));
        ASSERT_TRUE(a->start()) << a->errorLog();
        ASSERT_TRUE(b->start()) << b->errorLog();
        // 20u << 20 is 20,971,520 bytes. Both backends get the same content, so a download is
        // correct whichever of them answers.
        file = pumpkit::randomBytes(20u << 20, 7);
        kxtest::writeFile(a->docs() + "/big.bin", file);
        kxtest::writeFile(b->docs() + "/big.bin", file);
        // release() hands the instance to a static raw pointer, which TearDownTestSuite deletes.
        standin = e2e::makeBackend("standin").release();
        ASSERT_TRUE(standin->start()) << standin->stderrText() << standin->errorsLog();
        bad = new pumpkit::ScriptedBackend(
            [](PRFileDesc* conn, int) {
                // The row is named in the path; anything else (the front's
                // health pings) is answered 503.
                const std::string header = pumpkit::readHeader(conn, 3000);
                // The marker is 7 characters long, so atoi starts at the digits and stops at the
                // space after them: "GET /bad?n=12 HTTP/1.1" gives 12. Without the marker the row
                // is -1.
                const size_t at = header.find("/bad?n=");
                const int row = at == std::string::npos ? -1 : std::atoi(header.c_str() + at + 7);
                // The range check comes before the table is indexed, so -1 or a number past the
                // last row falls through to the 503.
                pumpkit::sendAll(conn, row >= 0 && row < kBadCount ? kBadAnswers[row].bytes
                                                                   : "HTTP/1.1 503 No\r\nContent-Length: 0\r\n\r\n");
                // Keeps the handler from returning straight after the send, so the bytes have time
                // to reach the front before the exchange is over.
                PR_Sleep(PR_MillisecondsToInterval(200));
            },
            kBadCount * 10);
        const std::string extra = "<Object ppath=\"*/facts*\">\nService fn=service-ferrow servers=\"" +
                                  hostPort(standin->port()) + "\"\n</Object>\n" +
                                  "<Object ppath=\"*/bad*\">\nService fn=service-ferrow servers=\"" +
                                  hostPort(bad->port()) + "\" retries=0 poll-timeout=2000\n</Object>\n";
        // Paths without an object of their own rotate over the two nginx backends in this list.
        front = e2e::makeFront(hostPort(a->port()) + "," + hostPort(b->port()), 1,
                               "retries=2 connect-timeout=2000 poll-timeout=20000", extra)
                    .release();
        ASSERT_TRUE(front->start()) << front->stderrText() << front->errorsLog();
    }
    // The front goes first, so it is not left running against backends that have already gone.
    static void TearDownTestSuite() {
        delete front;
        delete bad;
        delete standin;
        delete a;
        delete b;
    }
    // Checked after each test, so a crash is reported by the test that caused it and not by a
    // later one that merely finds the front gone.
    void TearDown() override { ASSERT_TRUE(front->process()->running()) << "the front died"; }

    static std::string url(const std::string& path) { return "http://" + hostPort(front->port()) + path; }

    // Static because gtest builds a new fixture object for every test, while these servers must
    // outlive them all.
    static kxtest::Nginx* a;
    static kxtest::Nginx* b;
    static kxtest::TesvaddInstance* standin;
    static kxtest::TesvaddInstance* front;
    static pumpkit::ScriptedBackend* bad;
    // The content of big.bin, kept so that ExactBodiesBothWays can compare transfers with what was
    // written.
    static std::string file;
};

kxtest::Nginx* FrontAndBackends::a = nullptr;
kxtest::Nginx* FrontAndBackends::b = nullptr;
kxtest::TesvaddInstance* FrontAndBackends::standin = nullptr;
kxtest::TesvaddInstance* FrontAndBackends::front = nullptr;
pumpkit::ScriptedBackend* FrontAndBackends::bad = nullptr;
std::string FrontAndBackends::file;

TEST_F(FrontAndBackends, LocalFileIsServedOtherPathsAreProxied) {
    e2e::Fetch local = curl(url("/local.txt"));
    EXPECT_EQ(local.status, 200);
    EXPECT_EQ(local.body, "a local file\n");
    e2e::Fetch proxied = curl(url("/name"));
    EXPECT_EQ(proxied.status, 200);
    // Either backend is accepted, since the position in the rotation depends on the requests made
    // before this one.
    EXPECT_TRUE(proxied.body == "backend-A\n" || proxied.body == "backend-B\n") << proxied.body;
}

TEST_F(FrontAndBackends, BackendSeesOneViaOneJrouteAndOneHostWithPort) {
    // The client brings its own Via, which lets the test tell a hop added to that line from a
    // second line or a replaced value.
    e2e::Fetch f = curl(url("/facts"), {"-H", "Via: 1.1 earlier-hop"});
    ASSERT_EQ(f.status, 200) << f.headers;
    const auto via = e2e::linesStarting(f.body, "headers.via=");
    ASSERT_EQ(via.size(), 1u) << f.body;
    EXPECT_NE(via[0].find("earlier-hop"), std::string::npos) << via[0];
    // Being longer than the client's value alone shows that the front put its own hop into the
    // same line.
    EXPECT_GT(via[0].size(), std::string("headers.via=1.1 earlier-hop").size()) << via[0];
    const auto jroute = e2e::linesStarting(f.body, "headers.proxy-jroute=");
    ASSERT_EQ(jroute.size(), 1u) << f.body;
    // regex_match has to cover the whole line, so exactly four characters are accepted. A two-part
    // route such as "abcd.efgh" would fail here; that form belongs to the chain test.
    EXPECT_TRUE(std::regex_match(jroute[0], std::regex("headers.proxy-jroute=[A-Za-z0-9+-]{4}"))) << jroute[0];
    const auto host = e2e::linesStarting(f.body, "headers.host=");
    ASSERT_EQ(host.size(), 1u) << f.body;
    EXPECT_TRUE(std::regex_match(host[0], std::regex("headers.host=.*:[0-9]+"))) << host[0];
}

TEST_F(FrontAndBackends, RotationAndRouteCookieStickiness) {
    std::set<std::string> seen;
    std::string routeCookie, routeBody;
    // These requests carry no cookie, so the front is free to rotate and six of them must reach
    // both backends.
    for (int i = 0; i < 6; ++i) {
        e2e::Fetch f = curl(url("/name"));
        ASSERT_EQ(f.status, 200);
        seen.insert(f.body);
        std::smatch m;
        // The cookie and the body are taken from the same answer, as the pair says which backend
        // the route belongs to. The pattern stops at the semicolon, so "JROUTE=abcd; Path=/"
        // yields "JROUTE=abcd". The match points into f.headers and must be read before f goes out
        // of scope.
        if (routeCookie.empty() && std::regex_search(f.headers, m, std::regex("Set-Cookie: (JROUTE=[^;\r\n]+)", std::regex::icase))) {
            routeCookie = m[1];
            routeBody = f.body;
        }
    }
    EXPECT_EQ(seen.size(), 2u);
    ASSERT_FALSE(routeCookie.empty());
    // "JROUTE=" has 7 characters, so the four after it are the backend's ID: "JROUTE=abcd" gives
    // "abcd".
    const std::string id = routeCookie.substr(7, 4);
    // Repeated because with two backends a single matching answer could be plain rotation.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(curl(url("/name"), {"-H", "Cookie: " + routeCookie}).body, routeBody);
        // The same ID as a suffix of the session in the path must route as the cookie does, for
        // clients that send no cookies.
        EXPECT_EQ(curl(url("/name;jsessionid=abc:" + id)).body, routeBody);
    }
    // The route cookie is consumed by the front; other cookies pass.
    e2e::Fetch hdr = curl(url("/hdr"), {"-H", "Cookie: " + routeCookie + "; other=1"});
    EXPECT_EQ(hdr.body.find("JROUTE"), std::string::npos) << hdr.body;
    EXPECT_NE(hdr.body.find("other=1"), std::string::npos) << hdr.body;
}

TEST_F(FrontAndBackends, ChunkedUploadWithoutLengthIsRefused) {
    // Sent as raw bytes so that the request is exactly this one: properly chunked and complete,
    // but with no length the front could pass on.
    const std::string raw = kxtest::tcpExchange(
        front->port(),
        "POST /echo HTTP/1.1\r\nHost: f\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    // "HTTP/1.1 502" is 12 characters, so the protocol and status are compared and the reason text
    // is left open.
    EXPECT_EQ(raw.compare(0, 12, "HTTP/1.1 502"), 0) << raw;
}

TEST_F(FrontAndBackends, ExactBodiesBothWays) {
    kxtest::TempDir dir("ferrowbodies");
    const std::string down = dir / "down.bin";
    // curl is run directly here so that the body goes straight to a file.
    kxtest::RunResult r = kxtest::run({"/usr/bin/curl", "-s", "--max-time", "60", "-o", down, url("/big.bin")});
    ASSERT_EQ(r.status, 0);
    kxtest::writeFile(dir / "expected.bin", file);
    // Comparing digests keeps a failure message short; comparing the bodies themselves would print
    // 20 MiB.
    EXPECT_EQ(e2e::sha256File(down), e2e::sha256File(dir / "expected.bin"));

    const std::string back = dir / "back.bin";
    // The empty "Expect:" stops curl from sending Expect: 100-continue and waiting for a reply
    // before the body. --data-binary matters too, as plain -d drops line breaks when it reads from
    // a file.
    r = kxtest::run({"/usr/bin/curl", "-s", "--max-time", "60", "-H", "Expect:", "--data-binary", "@" + (dir / "expected.bin"),
                     "-o", back, url("/echo")});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(e2e::sha256File(back), e2e::sha256File(dir / "expected.bin"));
}

TEST_F(FrontAndBackends, PipelinedRequestsStaySeparateAndInOrder) {
    kxtest::TcpClient client(front->port());
    ASSERT_TRUE(client.ok());
    std::string req;
    // Answers with a length, so the client connection stays open between them.
    for (int i = 0; i < 5; ++i) req += "GET /name?n=" + std::to_string(i) + " HTTP/1.1\r\nHost: f\r\n\r\n";
    // The last request asks for the close, without which recvToEof would wait for its time limit.
    req += "GET /local.txt HTTP/1.1\r\nHost: f\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(client.send(req));
    std::string out;
    client.recvToEof(out, std::chrono::seconds(20));
    // Moving at by one after each hit keeps find from returning the same status line again. The
    // total is five proxied answers and one local file.
    size_t count = 0, at = 0;
    while ((at = out.find("HTTP/1.1 200", at)) != std::string::npos) ++count, ++at;
    EXPECT_EQ(count, 6u) << out;
    EXPECT_NE(out.rfind("a local file\n"), std::string::npos);
    // The local file needs no backend and could be ready first, so its place after the last
    // proxied body shows that answers keep the order of the requests.
    EXPECT_GT(out.rfind("a local file\n"), out.rfind("backend-"));
}

TEST_F(FrontAndBackends, PingIsPongAndNotLogged) {
    const std::string log = standin->logsDir() + "/access";
    // Taken before the ping, as the log already holds lines from other tests.
    const size_t before = e2e::lineCount(log);
    const std::string raw =
        kxtest::tcpExchange(standin->port(), "HEAD / HTTP/1.1\r\nHost: b\r\nProxy-ping: true\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(raw.compare(0, 17, "HTTP/1.1 200 Pong"), 0) << raw;
    // An ordinary request that must be logged. A rise of exactly one line then shows both that
    // logging works and that the ping left nothing.
    EXPECT_EQ(curl("http://" + hostPort(standin->port()) + "/name.txt").body, "standin\n");
    // The access log may be written after the answer has been sent, so it gets a moment before it
    // is counted.
    PR_Sleep(PR_MillisecondsToInterval(300));
    EXPECT_EQ(e2e::lineCount(log), before + 1);
}

TEST_F(FrontAndBackends, ForgedFactsFromAnUntrustedAddressAreDropped) {
    e2e::Fetch f = curl("http://" + hostPort(standin->port()) + "/facts",
                        {"--interface", "127.0.0.2", "-H", "Proxy-ip: 10.6.6.6", "-H", "Proxy-user-dn: CN=forged"});
    ASSERT_EQ(f.status, 200) << f.headers;
    EXPECT_EQ(f.body.find("10.6.6.6"), std::string::npos) << f.body;
    EXPECT_EQ(f.body.find("CN=forged"), std::string::npos) << f.body;
    EXPECT_NE(f.body.find("client.ip=127.0.0.2"), std::string::npos) << f.body;
    // Through the front (trusted) the client's own address arrives.
    e2e::Fetch through = curl(url("/facts"), {"--interface", "127.0.0.3"});
    EXPECT_NE(through.body.find("client.ip=127.0.0.3"), std::string::npos) << through.body;
}

TEST_F(FrontAndBackends, StatusPageListsBackendsAndHeadWritesNoLines) {
    curl(url("/name"));
    e2e::Fetch f = curl(url("/ferrow-status"));
    EXPECT_EQ(f.status, 200);
    EXPECT_NE(f.body.find("http://127.0.0.1:" + std::to_string(a->port()) + ", ID "), std::string::npos) << f.body;
    EXPECT_NE(f.body.find("http://127.0.0.1:" + std::to_string(b->port()) + ", ID "), std::string::npos) << f.body;
    // A raw exchange shows any bytes that follow the header, which an HTTP client may hide for
    // HEAD. "ID " occurs in every backend line of the page, so finding none means no lines were
    // written.
    const std::string head = kxtest::tcpExchange(
        front->port(), "HEAD /ferrow-status HTTP/1.1\r\nHost: f\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(head.compare(0, 12, "HTTP/1.1 200"), 0) << head;
    EXPECT_EQ(head.find("ID "), std::string::npos) << head;
}

TEST_F(FrontAndBackends, ChainOfTwoFrontsRoutesByTheTwoComponentRoute) {
    // The fixture's front is the outer front's single server, so any choice between A and B is
    // made by the inner one.
    auto outer = e2e::makeFront(hostPort(front->port()), 0);
    ASSERT_TRUE(outer->start()) << outer->stderrText();
    e2e::Fetch f = curl("http://" + hostPort(outer->port()) + "/hdr");
    ASSERT_EQ(f.status, 200);
    std::smatch m;
    const std::string body = f.body;
    // Each front contributes one four-character part, joined by a dot, and the backend receives
    // both.
    ASSERT_TRUE(std::regex_search(body, m, std::regex("jroute=([A-Za-z0-9+-]{4})\\.([A-Za-z0-9+-]{4})"))) << body;
    // A session set through the chain sticks to its backend through both fronts.
    std::string routeCookie, first;
    // Stops at the first answer that sets a route cookie and keeps the body of that same answer as
    // the expected backend.
    for (int i = 0; i < 4 && routeCookie.empty(); ++i) {
        e2e::Fetch n = curl("http://" + hostPort(outer->port()) + "/name");
        std::smatch c;
        if (std::regex_search(n.headers, c, std::regex("Set-Cookie: (JROUTE=[^;\r\n]+)", std::regex::icase))) {
            routeCookie = c[1];
            first = n.body;
        }
    }
    ASSERT_FALSE(routeCookie.empty());
    EXPECT_NE(routeCookie.find('.'), std::string::npos) << routeCookie;
    // Without a usable route the inner front would rotate, so four equal bodies show that its part
    // of the cookie survived the outer front.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(curl("http://" + hostPort(outer->port()) + "/name", {"-H", "Cookie: " + routeCookie}).body, first);
}

TEST_F(FrontAndBackends, CannedBackendAnswersAsTheClientSeesThem) {
    for (int i = 0; i < kBadCount; ++i) {
        const CannedAnswer& c = kBadAnswers[i];
        SCOPED_TRACE(c.what);
        // The error log is shared by all rows; remembering its size lets substr below cut out just
        // what this row added.
        const size_t errorsBefore = front->errorsLog().size();
        e2e::Fetch f = curl(url("/bad?n=" + std::to_string(i)));
        EXPECT_EQ(f.status, c.status) << f.headers << f.body;
        const std::string headers = lower(f.headers);
        for (const std::string& line : c.present) EXPECT_NE(headers.find(line + "\r\n"), std::string::npos) << line;
        // The leading newline ties the name to the start of a header line, so the same word inside
        // another header's value does not count.
        for (const std::string& name : c.absent) EXPECT_EQ(headers.find("\n" + name), std::string::npos) << name;
        // An empty string is still compared, as the 204 row needs; a null pointer skips the check.
        if (c.body) {
            EXPECT_EQ(f.body, c.body);
        }
        if (c.complete) {
            EXPECT_EQ(f.exitCode, 0) << "a complete answer ends cleanly";
        } else {
            EXPECT_NE(f.exitCode, 0) << "a broken answer must not look complete";
            // One line names the backend and what broke.
            PR_Sleep(PR_MillisecondsToInterval(200));
            const std::string added = front->errorsLog().substr(errorsBefore);
            EXPECT_NE(added.find(hostPort(bad->port())), std::string::npos) << added;
        }
    }
    EXPECT_TRUE(front->process()->running());
    EXPECT_EQ(curl(url("/local.txt")).status, 200);
}

// Killing and restarting backends: fail-over, ", down" on the status page,
// recovery by the ping thread, and 502 with all backends down.
TEST(BackendsComeAndGo, FailOverDownMarkAndRecovery) {
    auto one = e2e::makeBackend("one");
    auto two = e2e::makeBackend("two");
    ASSERT_TRUE(one->start());
    ASSERT_TRUE(two->start());
    auto front = e2e::makeFront(hostPort(one->port()) + "," + hostPort(two->port()), 1,
                                "retries=2 connect-timeout=1000 poll-timeout=10000");
    ASSERT_TRUE(front->start()) << front->stderrText();
    const std::string base = "http://" + hostPort(front->port());
    // Puts both backends into use before one is stopped, so fail-over starts from a front that is
    // already working with them.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(curl(base + "/name.txt").status, 200);

    one->stop();
    std::set<std::string> names;
    for (int i = 0; i < 8; ++i) {
        e2e::Fetch f = curl(base + "/name.txt");
        // Clients must not notice the stopped backend: the front has retries left to move the
        // request to the other one.
        EXPECT_EQ(f.status, 200);
        names.insert(f.body);
    }
    EXPECT_EQ(names, std::set<std::string>{"two\n"});
    // Holds the address but not the state, so the same text finds the line both while the backend
    // is down and after it is back. This relies on the restarted backend keeping its port.
    const std::string downLine = "http://127.0.0.1:" + std::to_string(one->port()) + ", ID ";
    std::string status = curl(base + "/ferrow-status").body;
    const size_t at = status.find(downLine);
    ASSERT_NE(at, std::string::npos) << status;
    // The search is cut at the end of this backend's line, so a mark on the other backend's line
    // cannot satisfy it.
    EXPECT_NE(status.substr(at, status.find('\n', at) - at).find(", down"), std::string::npos) << status;

    ASSERT_TRUE(one->start());
    PR_Sleep(PR_MillisecondsToInterval(2500));  // two ping intervals and a little
    status = curl(base + "/ferrow-status").body;
    const size_t again = status.find(downLine);
    ASSERT_NE(again, std::string::npos) << status;
    EXPECT_EQ(status.substr(again, status.find('\n', again) - again).find(", down"), std::string::npos) << status;

    one->stop();
    two->stop();
    // With no backend left the request must end in a 502, and the front itself must stay up.
    EXPECT_EQ(curl(base + "/name.txt").status, 502);
    EXPECT_TRUE(front->process()->running());
}

}  // namespace
