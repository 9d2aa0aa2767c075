// A real tesvadd instance against curl, wrk, ab and raw sockets: HTTP/0.9 to
// 1.1, keep-alive, pipelining, 100-continue, framing faults, error pages,
// AddLog, read-ahead and hostile clients.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "clients.h"
#include "kxtestkit.h"

using kxtest::TcpClient;
using kxtestkit::Response;
using namespace std::chrono_literals;

namespace {

// Configures one server instance and drives it over real connections, checking answers, connection
// handling and the access log. The default object serves documents and writes the log, while the
// ppath objects route test URLs to the functions of a loaded test module; their trailing star lets
// a test add its own suffix, as in /facts-logged. The fixture starts the server once and the tests
// share it, along with its documents and log. Log checks therefore search for a marker in the URL
// instead of assuming an empty file.
const char* const kObjConf = R"(
<Object name="default">
AuthTrans fn=ping-auth
NameTrans fn=assign-name from="/named/*" name="named"
NameTrans fn=document-root root="$docroot"
ObjectType fn=type-by-extension
ObjectType fn=force-type type=text/plain
Service method=(GET|HEAD|POST) type=*~brontal-internal/* fn=send-file
Error fn=custom-error code=404
AddLog fn=flex-log name="access"
</Object>

<Object ppath="*/facts*">
Service fn=dump-facts
</Object>
<Object ppath="*/body*">
Service fn=read-body
</Object>
<Object ppath="*/fail*">
Service fn=fail-desc code=503 desc="pool <empty> & down"
</Object>
<Object ppath="*/short*">
Service fn=short-body
</Object>
<Object ppath="*/nolength*">
Service fn=no-length
</Object>
<Object ppath="*/nolog*">
Service fn=dump-facts
AddLog fn=addlog-abort
</Object>
<Object ppath="*/url*">
Service fn=url-of prefix=/pre
</Object>
<Object name="named">
Service fn=dump-facts
</Object>
)";

// Starting the server once per suite keeps the tests quick, but whatever one test does to the
// process or its log remains for the next.
class Serve : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        inst = std::make_unique<kxtest::TesvaddInstance>("serve");
        // Later tests depend on these values: the stalled client expects to be closed after about
        // two seconds, and the oversized requests are built to exceed 8192 bytes.
        inst->settings = {{"KxIOTimeout", "2"}, {"KxKeepAliveTimeout", "5"}, {"KxMaxHeaderSize", "8192"},
                          {"KxWorkerThreads", "8"}};
        // The list must name the module functions that the object configuration uses; fn values
        // such as send-file and flex-log are not in it.
        inst->initLines = {rt::loadLine("kxfacts", "dump-facts,read-body,fail-desc,short-body,no-length,"
                                                   "addlog-abort,url-of,ping-auth,custom-error")};
        inst->objConf = kObjConf;
        // Tests compare these contents byte for byte. The index page is 19 bytes including its
        // line feed, which is the Content-Length expected later.
        inst->addDoc("index.html", "<html>index</html>\n");
        inst->addDoc("a.txt", "AAAA");
        inst->addDoc("b.txt", "BBBBBB");
        ASSERT_TRUE(inst->start()) << inst->stderrText();
    }
    static void TearDownTestSuite() {
        // Shutdown is tested as well: the server has to exit with status 0 after everything the
        // suite did to it.
        EXPECT_EQ(inst->stop(), 0) << inst->stderrText();
        inst.reset();
    }
    // Checking after each test ties a crash to the test that caused it, instead of letting the
    // following ones fail for no visible reason.
    void TearDown() override { ASSERT_TRUE(inst->process()->running()) << "the server died"; }
    static int port() { return inst->port(); }
    static std::string url(const std::string& p) { return rt::url(*inst, p); }

    static std::unique_ptr<kxtest::TesvaddInstance> inst;
};

std::unique_ptr<kxtest::TesvaddInstance> Serve::inst;

// Uses EXPECT because a fatal gtest assertion cannot be used in a function that returns a value.
// After a failed parse the caller still goes on with the Response.
Response parse(const std::string& raw) {
    Response r;
    EXPECT_TRUE(kxtestkit::parseResponse(raw, r)) << raw;
    return r;
}

}  // namespace

TEST_F(Serve, CurlHttp10And11) {
    for (const char* v : {"--http1.0", "--http1.1"}) {
        // With -i curl writes the response head to its output before the body, so the whole answer
        // can be parsed.
        auto r = rt::curl({v, "-i", url("/index.html")});
        ASSERT_EQ(r.status, 0) << v;
        Response resp = parse(r.out);
        EXPECT_EQ(resp.status, 200);
        EXPECT_EQ(resp.body, "<html>index</html>\n");
        EXPECT_EQ(resp.header("content-type"), "text/html");
        EXPECT_EQ(resp.header("content-length"), "19");
        EXPECT_TRUE(resp.hasHeader("Date"));
        EXPECT_TRUE(resp.hasHeader("last-modified"));
    }
}

TEST_F(Serve, RawHttp09GetsTheBodyOnly) {
    // A request without a version gets no status line and no headers, so the bytes received are
    // exactly the file.
    EXPECT_EQ(kxtest::tcpExchange(port(), "GET /a.txt\r\n", 5s), "AAAA");
}

TEST_F(Serve, HeadAndMissingFiles) {
    std::string head = kxtest::tcpExchange(port(), "HEAD /b.txt HTTP/1.0\r\n\r\n", 5s);
    Response r = parse(head);
    EXPECT_EQ(r.status, 200);
    // HEAD announces the length that GET would send, 6 for b.txt, yet no body follows.
    EXPECT_EQ(r.header("content-length"), "6");
    EXPECT_EQ(r.body, "");
    r = parse(kxtest::tcpExchange(port(), "GET /missing.txt HTTP/1.0\r\n\r\n", 5s));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "custom error page\n");  // the Error directive for 404 answers
    r = parse(kxtest::tcpExchange(port(), "HEAD /missing.txt HTTP/1.0\r\n\r\n", 5s));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
    // Sent over a raw socket because curl by default removes dot segments from a URL before
    // sending it.
    r = parse(kxtest::tcpExchange(port(), "GET /../etc/passwd HTTP/1.0\r\n\r\n", 5s));
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("403 Forbidden"), std::string::npos);  // no Error directive: the core's page
    // The same climb with the dots escaped, in both letter cases, must be refused too, so the
    // check has to see the decoded path.
    r = parse(kxtest::tcpExchange(port(), "GET /%2e%2e/%2E%2E/etc/passwd HTTP/1.0\r\n\r\n", 5s));
    EXPECT_EQ(r.status, 403);
}

TEST_F(Serve, PipelinedRequestsInOneWriteAnsweredInOrder) {
    TcpClient c(port());
    // Only the third request asks for the connection to be closed. That lets the read run to the
    // end of the stream with all three answers in it.
    ASSERT_TRUE(c.send("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /b.txt HTTP/1.1\r\nHost: x\r\n\r\n"
                       "GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string out;
    EXPECT_TRUE(c.recvToEof(out, 10s));
    EXPECT_EQ(rt::count(out, "HTTP/1.1 200 OK"), 3) << out;
    // Searching for the blank line plus the body finds where each body starts. A missing text
    // gives npos, the largest size_t, so a lost second answer fails the comparison of b with a2.
    size_t a = out.find("\r\n\r\nAAAA"), b = out.find("\r\n\r\nBBBBBB"), a2 = out.rfind("\r\n\r\nAAAA");
    EXPECT_LT(a, b);
    EXPECT_LT(b, a2);
    EXPECT_NE(a2, std::string::npos);
}

TEST_F(Serve, ExpectContinueAnsweredBeforeTheBody) {
    TcpClient c(port());
    // The body is held back until the interim answer arrives. A server that waited for the five
    // bytes first would leave both sides waiting.
    ASSERT_TRUE(c.send("POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    std::string out;
    ASSERT_TRUE(c.recvUntil(out, "\r\n\r\n", 3s)) << out;
    EXPECT_EQ(out, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(c.send("hello"));
    out.clear();
    ASSERT_TRUE(c.recvUntil(out, "body=hello\n", 5s)) << out;
    // curl waits for the 100 (not for its one-second fallback) and gets the answer.
    kxtest::TempDir d;
    kxtest::writeFile(d / "data", std::string(2000, 'z'));
    auto start = std::chrono::steady_clock::now();
    // Raising curl's own fallback to ten seconds makes the time limit below meaningful: finishing
    // within five shows that the 100 really came.
    auto r = rt::curl({"--expect100-timeout", "10", "-H", "Expect: 100-continue", "--data-binary",
                       "@" + (d / "data"), url("/body")});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(r.out.find("length=2000"), std::string::npos) << r.out;
}

TEST_F(Serve, FramingFaultsGet400AndTheConnectionCloses) {
    const char* cases[] = {
        "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 12abc\r\n\r\n",
        "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
        "GET / HTTP/1.1\r\nHost: x\r\nBroken header line\r\n\r\n",
        "GET /a b c HTTP/1.1\r\n\r\n",
    };
    for (const char* raw : cases) {
        TcpClient c(port());
        ASSERT_TRUE(c.send(raw));
        std::string out;
        // Reaching the end of the stream proves the close. After a framing fault the start of the
        // next request is unknown, so the connection cannot be reused.
        EXPECT_TRUE(c.recvToEof(out, 5s)) << raw;
        EXPECT_EQ(out.find("HTTP/1.1 400 Bad Request\r\n"), 0u) << raw << "\n" << out;
    }
}

// Three ways past the 8192-byte limit: a request line of over 10000 bytes, one header of over
// 9000, and 2000 small headers that add up to about 20 KB.
TEST_F(Serve, OversizedRequestLineAndHeaders) {
    std::string longLine = "GET /" + std::string(10000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string longHeader = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n";
    std::string manyHeaders = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 2000; ++i) manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
    manyHeaders += "\r\n";
    for (const std::string* raw : {&longLine, &longHeader, &manyHeaders}) {
        TcpClient c(port());
        // The results of sending and receiving are not checked, because the server may answer and
        // close before it has taken all the bytes. What counts is the status line that came back.
        c.send(*raw);
        std::string out;
        c.recvToEof(out, 5s);
        EXPECT_TRUE(out.find("HTTP/1.1 413 ") == 0 || out.find("HTTP/1.1 400 ") == 0) << out.substr(0, 80);
    }
    // An ordinary request must still work after the refusals.
    EXPECT_EQ(rt::curl({url("/a.txt")}).out, "AAAA");
}

TEST_F(Serve, StalledClientClosedAfterTheIoTimeout) {
    TcpClient c(port());
    ASSERT_TRUE(c.send("GET /a.txt HTTP/1.1\r\nHost: x\r\nX-Part"));
    auto start = std::chrono::steady_clock::now();
    std::string out;
    EXPECT_TRUE(c.recvToEof(out, 10s));
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound sits under the two-second timeout because the clock starts after the send.
    // The upper bound leaves room for a slow machine.
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 6s);
    // An unfinished request is dropped without any answer, not even an error page.
    EXPECT_EQ(out, "");
}

TEST_F(Serve, ThousandConnectionsOpenedAndDropped) {
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // A thousand sockets need about as many descriptors in this process, so the soft limit is
    // raised to the hard one when that is enough. The server is already running and keeps its own
    // limit.
    if (rl.rlim_cur < 1100 && rl.rlim_max >= 1100) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < 1000; ++i) {
        clients.push_back(std::make_unique<TcpClient>(port()));
        ASSERT_TRUE(clients.back()->ok()) << i;
    }
    // Half send a partial request first; then all go at once.
    for (int i = 0; i < 1000; i += 2) clients[i]->send("GET /a.txt HTTP/1.1\r\n");
    // Destroying the clients drops every connection, with half of them stopped in the middle of a
    // request head. The curl request afterwards shows that the server can still answer.
    clients.clear();
    EXPECT_EQ(rt::curl({url("/a.txt")}).out, "AAAA");
}

TEST_F(Serve, KeepAliveUnderWrkAndAb) {
    // Sixteen connections are twice the eight configured worker threads.
    auto w = kxtest::run({"/usr/bin/wrk", "-t2", "-c16", "-d2s", url("/index.html")});
    ASSERT_EQ(w.status, 0) << w.err;
    // wrk prints these two lines only when something went wrong, so their absence is the success;
    // the summary line checked next proves that it ran at all.
    EXPECT_EQ(w.out.find("Socket errors"), std::string::npos) << w.out;
    EXPECT_EQ(w.out.find("Non-2xx"), std::string::npos) << w.out;
    EXPECT_NE(w.out.find("requests in"), std::string::npos) << w.out;
    auto a = kxtest::run({"/usr/bin/ab", "-k", "-n", "3000", "-c", "8", url("/index.html")});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("Failed requests:        0"), std::string::npos) << a.out;
    // ab counts the responses that kept the connection open, so 3000 of 3000 means none of them
    // fell back to closing.
    EXPECT_NE(a.out.find("Keep-Alive requests:    3000"), std::string::npos) << a.out;
}

TEST_F(Serve, ConnectionClosedWhenTheLengthCannotBeVouchedFor) {
    // Short body: curl reports the cut and must open a second connection.
    auto r = rt::curl({"-v", url("/short"), url("/a.txt")});
    EXPECT_NE(r.err.find("Closing connection"), std::string::npos) << r.err;
    // Both URLs go through one curl process, which reuses a connection whenever it can. Two
    // connects therefore mean that the first connection was not reusable.
    EXPECT_EQ(rt::count(r.err, "Connected to"), 2) << r.err;
    EXPECT_NE(r.out.find("AAAA"), std::string::npos);
    // No declared length: Connection: close, the body up to the end.
    r = rt::curl({"-v", url("/nolength"), url("/a.txt")});
    EXPECT_NE(r.err.find("Connection: close"), std::string::npos) << r.err;
    EXPECT_EQ(rt::count(r.err, "Connected to"), 2) << r.err;
    // The two bodies follow each other in curl's output, so the exact match also shows that the
    // body without a length arrived whole.
    EXPECT_EQ(r.out, "no length here\nAAAA");
    // Delimited responses share one connection.
    r = rt::curl({"-v", url("/a.txt"), url("/b.txt")});
    EXPECT_EQ(rt::count(r.err, "Connected to"), 1) << r.err;
    EXPECT_NE(r.err.find("Re-using existing connection"), std::string::npos) << r.err;
}

TEST_F(Serve, ErrorPageCarriesErrordescAndHeadHasNoBody) {
    Response r = parse(kxtest::tcpExchange(port(), "GET /fail HTTP/1.0\r\n\r\n", 5s));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.reason, "Service Unavailable");
    // The description comes from the desc parameter and is escaped for HTML, so its angle brackets
    // and ampersand appear as text in the page.
    EXPECT_NE(r.body.find("pool &lt;empty&gt; &amp; down"), std::string::npos) << r.body;
    EXPECT_EQ(r.header("content-type"), "text/html");
    r = parse(kxtest::tcpExchange(port(), "HEAD /fail HTTP/1.0\r\n\r\n", 5s));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "");
}

TEST_F(Serve, AddLogMinusOneSuppressesTheAccessLine) {
    // The unlogged request goes first. Once the line of the second request is in the file, the
    // absence of the first one means something.
    EXPECT_EQ(rt::curl({url("/nolog-probe")}).status, 0);
    EXPECT_EQ(rt::curl({url("/facts-logged")}).status, 0);
    // Polls because the log line may be written after the client already has its answer.
    EXPECT_TRUE(rt::eventually([] { return inst->accessLog().find("/facts-logged") != std::string::npos; }));
    std::string log = inst->accessLog();
    EXPECT_EQ(log.find("/nolog-probe"), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.1 - - ["), std::string::npos);
    EXPECT_NE(log.find("\"GET /facts-logged HTTP/1.1\" 200 "), std::string::npos) << log;
}

// A function that adds an object with an AddLog directive during the request
// (as a health-ping answer does): its page goes out, its AddLog runs once and
// keeps the request out of the access log; the object is freed with the request.
TEST_F(Serve, ObjectsAddedDuringTheRequestRunTheirAddLog) {
    // There is no document called /pinged, so the 200 with its own reason phrase shows that the
    // ping function answered in place of the file service.
    Response r = parse(kxtest::tcpExchange(port(), "GET /pinged HTTP/1.0\r\nProxy-ping: 1\r\n\r\n", 5s));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.reason, "Pong");
    EXPECT_NE(r.body.find("The server is operational."), std::string::npos) << r.body;
    // A normal request with a marker in its query. Waiting for its line makes the check for
    // /pinged valid, and the query does not change which file is sent.
    EXPECT_EQ(rt::curl({url("/a.txt?after-ping")}).out, "AAAA");
    EXPECT_TRUE(rt::eventually([] { return inst->accessLog().find("after-ping") != std::string::npos; }));
    EXPECT_EQ(inst->accessLog().find("/pinged"), std::string::npos);
}

TEST_F(Serve, AccessLogSurvivesCopyAndTruncate) {
    std::string path = inst->logsDir() + "/access";
    // Empties the file while the server still has it open, as copy-and-truncate log rotation does.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    EXPECT_EQ(rt::curl({url("/a.txt?after-truncate")}).out, "AAAA");
    EXPECT_TRUE(rt::eventually([&] { return inst->accessLog().find("after-truncate") != std::string::npos; }));
    std::string log = inst->accessLog();
    // A writer that kept its old offset would leave a hole at the front, which reads back as zero
    // bytes. Appending puts the next line at position 0, as the check after this one requires.
    EXPECT_EQ(log.find('\0'), std::string::npos);
    EXPECT_EQ(log.find("127.0.0.1"), 0u) << log;
}

TEST_F(Serve, ReadAheadBodyAndPipelinedRequestAfterIt) {
    TcpClient c(port());
    // The body and the next request arrive in the same write, so the server may read past the
    // first head. The ten body bytes must reach the service and the rest must be kept as the
    // second request.
    ASSERT_TRUE(c.send("POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789"
                       "GET /b.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string out;
    EXPECT_TRUE(c.recvToEof(out, 10s));
    EXPECT_NE(out.find("ready-at-once=1\nlength=10\nbody=0123456789\n"), std::string::npos) << out;
    // Starting at offset 10 skips the status line of the first answer at position 0.
    size_t second = out.find("HTTP/1.1 200 OK", 10);
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_NE(out.find("BBBBBB", second), std::string::npos) << out;
}

TEST_F(Serve, BodyNotReadByTheServiceIsSkipped) {
    TcpClient c(port());
    // send-file accepts POST but has no use for the body. If the seven bytes were left in the
    // stream, the next request line would read "ignoredGET /b.txt" and fail.
    ASSERT_TRUE(c.send("POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\nignored"
                       "GET /b.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string out;
    EXPECT_TRUE(c.recvToEof(out, 10s));
    EXPECT_EQ(rt::count(out, "HTTP/1.1 200 OK"), 2) << out;
    EXPECT_NE(out.find("AAAA"), std::string::npos);
    EXPECT_NE(out.find("BBBBBB"), std::string::npos);
}

TEST_F(Serve, DumpFactsShowsClientVarsAndHeaders) {
    auto r = rt::curl({"-H", "X-Dup: one", "-H", "X-Dup: two", url("/facts%20x?q=%41")});
    EXPECT_NE(r.out.find("client.ip=127.0.0.1\n"), std::string::npos) << r.out;
    // The path is decoded and joined to the document root although no such file exists, since
    // dump-facts answers without opening it. The query keeps its %41.
    EXPECT_NE(r.out.find("vars.path=" + inst->docsDir() + "/facts x\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("reqpb.uri=/facts x\n"), std::string::npos);
    EXPECT_NE(r.out.find("reqpb.query=q=%41\n"), std::string::npos);
    // Repeated headers are not merged: both values appear, in the order sent.
    EXPECT_NE(r.out.find("headers.x-dup=one\nheaders.x-dup=two\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("protv_num=101\n"), std::string::npos);
    r = rt::curl({url("/named/thing")});
    EXPECT_NE(r.out.find("reqpb.uri=/named/thing\n"), std::string::npos) << r.out;
}

TEST_F(Serve, Uri2UrlUsesTheHostHeader) {
    // The host and port come from the header, not from the listening socket, and the configured
    // prefix goes between them and the path.
    auto r = rt::curl({"-H", "Host: named.example:8080", url("/url-x")});
    EXPECT_EQ(r.out, "http://named.example:8080/pre/url-x\n");
    // A Host option with no value makes curl leave the header out, which HTTP/1.0 permits. The URL
    // then falls back to localhost and the listening port.
    r = rt::curl({"--http1.0", "-H", "Host:", url("/url-y")});
    EXPECT_EQ(r.out, "http://localhost:" + std::to_string(port()) + "/pre/url-y\n");
}
