// Entry points through the test kit's records: Init and the virtual-server
// wiring, service-ferrow against a scripted backend, auth-ferrow's trust and
// ping answer, check-ferrow, the status page.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Daemon.h"
#include "DaemonPool.h"
#include "Ferrow.h"
#include "ferrowkit.h"
#include "kxtest.h"
#include "kxtestkit.h"
#include "pumpkit.h"

namespace {

using ferrowkit::Params;
using Entries = std::map<std::string, std::string>;
using kxtestkit::TestRequest;
using kxtestkit::TestSession;

// hostRefusal returns null for an accepted version string and the refusal text otherwise. The
// number alone does not decide: 9.0 under an unknown name gets the web server text, and so does a
// known name followed by a blank instead of a slash. The two application server strings get their
// own text.
TEST(HostCheck, VersionTexts) {
    const char* web = "Tarnwell/Lumetra Web Server 6.0 or higher is required";
    const char* app = "Corvane Application Server 7.0 or higher is required";
    struct Row {
        const char* version;
        const char* refusal;
    };
    const Row rows[] = {
        {"Lumetra-Web-Server/6.1", nullptr}, {"Tarnwell/7.0", nullptr},  {"Lumetra/5.9", web},
        {"Lumetra-App/5.0", app},            {"AppServer/2.4", app},        {"Lumetra 6", web},
        {"Other/9.0", web},
    };
    for (const Row& row : rows) {
        const char* got = hostRefusal(row.version);
        // A null refusal in the row means the version is accepted, so the returned pointer itself
        // is checked there instead of a text.
        if (row.refusal)
            EXPECT_STREQ(got, row.refusal) << row.version;
        else
            EXPECT_EQ(got, nullptr) << row.version;
    }
}

// A missing setting gives the default of 30 seconds, while zero, negative and non-numeric texts
// give 0. Large values are capped, so 99999 becomes 3600, and 3600 itself passes unchanged.
TEST(PingInterval, Table) {
    const std::pair<const char*, int> rows[] = {{nullptr, 30}, {"0", 0},       {"-5", 0}, {"soon", 0},
                                                {"99999", 3600}, {"3600", 3600}, {"1", 1}};
    for (const auto& row : rows) EXPECT_EQ(pingIntervalSeconds(row.first), row.second) << (row.first ? row.first : "-");
}

TEST(TrustedFronts, AddressesNotTexts) {
    struct Row {
        const char* ip;
        const char* list;
        bool trusted;
    };
    const Row rows[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"::ffff:127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "10.0.0.1, ::ffff:127.0.0.1", true},
        {"::1", "0:0:0:0:0:0:0:1", true},
        {"127.0.0.2", "127.0.0.1,10.0.0.1", false},
        {"127.0.0.1", nullptr, false},
        {"127.0.0.1", "", false},
        {"127.0.0.1", "localhost", false},  // names are not addresses
        {"127.0.0.10", "127.0.0.1", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isTrustedFront(row.ip, row.list), row.trusted) << row.ip << " in " << (row.list ? row.list : "-");
}

// Init, virtual-server wiring and the Service function in one sequence, as
// the core runs them (the slot is allocated once per process).
TEST(Wiring, InitVirtualServerDirectiveAndService) {
    // Created before Init has allocated the slot and left without a call to init(), so that the
    // last block of the test has a virtual server with no manager.
    kxtestkit::TestVirtualServer early;
    {
        Params init(Entries{{"ping-interval", "0"}});
        // The first, early call does no real set-up. It marks the block with LateInit=yes to be
        // called again and leaves the slot at -1; the late call below allocates it.
        ASSERT_EQ(kxtestkit::callInit(init_ferrow, init.pb(), false), REQ_PROCEED);
        EXPECT_STREQ(INTpblock_findval("LateInit", init.pb()), "yes");
        EXPECT_EQ(slotDaemonManager, -1);
        ASSERT_EQ(kxtestkit::callInit(init_ferrow, init.pb(), true), REQ_PROCEED);
        EXPECT_NE(slotDaemonManager, -1);
        Params again(Entries{});
        // A further Init in the same process is refused, even with a fresh block, and the refusal
        // puts no error entry into that block.
        EXPECT_EQ(kxtestkit::callInit(init_ferrow, again.pb(), true), REQ_ABORTED);
        EXPECT_EQ(INTpblock_findval("error", again.pb()), nullptr);
    }

    // Content-Length matches the five bytes of "hello", and Connection: close announces that this
    // connection will not carry another response.
    auto backend = std::make_unique<pumpkit::ScriptedBackend>(
        [](PRFileDesc* conn, int) {
            pumpkit::readHeader(conn);
            pumpkit::sendAll(conn, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
        },
        1);
    // The port is known once the backend exists, so the name is built here. The same text is later
    // expected in the ferrow-server variable.
    const std::string name = "127.0.0.1:" + std::to_string(backend->port());
    Params directive(Entries{{"servers", name}, {"retries", "0"}, {"poll-timeout", "3000"}});
    kxtestkit::TestVirtualServer vs;
    // The directive is registered before init() runs, since init() is where the virtual server's
    // callbacks do their work. Afterwards the directive's own block carries a DaemonPool entry,
    // and the requests below reuse that block.
    ASSERT_EQ(vs.addDirective(service_ferrow, directive.pb()), 0);
    ASSERT_EQ(vs.init(), 0);
    EXPECT_NE(INTpblock_findval("DaemonPool", directive.pb()), nullptr);

    {
        TestSession session;
        TestRequest request(session, "GET", "/app/x", {{"host", "front.test"}}, "HTTP/1.1", vs.vs());
        EXPECT_EQ(service_ferrow(directive.pb(), session.sn(), request.rq()), REQ_PROCEED);
        // The service function records the chosen backend in the request's variables under the
        // name given in the servers parameter.
        EXPECT_STREQ(INTpblock_findval("ferrow-server", request.rq()->vars), name.c_str());
        kxtestkit::Response response;
        ASSERT_TRUE(kxtestkit::parseResponse(session.readAtClient(2000), response));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "hello");
    }
    backend.reset();
    {
        // The backend is gone now: no backend served the request.
        TestSession session;
        TestRequest request(session, "GET", "/app/x", {{"host", "front.test"}}, "HTTP/1.1", vs.vs());
        // Directive and virtual server are the ones that just succeeded, so the lost backend alone
        // accounts for the 502.
        EXPECT_EQ(service_ferrow(directive.pb(), session.sn(), request.rq()), REQ_ABORTED);
        EXPECT_EQ(request.status(), 502);
    }
    {
        // A virtual server whose init callbacks never ran has no manager.
        TestSession session;
        TestRequest request(session, "GET", "/", {}, "HTTP/1.1", early.vs());
        // The directive block still holds the pool entry made for the other virtual server, yet
        // the request is declined. The manager therefore depends on the request's virtual server,
        // not on the directive alone.
        EXPECT_EQ(service_ferrow(directive.pb(), session.sn(), request.rq()), REQ_NOACTION);
    }
    vs.destroy();
}

// The same headers are sent from a listed and from an unlisted peer address. The listed peer's
// facts replace the session's own address and add the cipher; for the others the headers are
// removed and the session keeps what it knew itself. The list here is separated by a blank, where
// the address table above uses commas.
TEST(Auth, TrustedFrontsFactsAreRestoredOthersDropped) {
    const kxtestkit::HeaderList facts = {{"proxy-ip", "10.9.8.7"}, {"proxy-cipher", "FAKE"}, {"host", "b"}};
    Params trusting(Entries{{"trusted-fronts", "10.0.0.1 127.0.0.1"}});
    {
        TestSession session("127.0.0.1");
        TestRequest request(session, "GET", "/", facts);
        EXPECT_EQ(auth_ferrow(trusting.pb(), session.sn(), request.rq()), REQ_NOACTION);
        EXPECT_STREQ(INTpblock_findval("ip", session.sn()->client), "10.9.8.7");
        EXPECT_STREQ(INTpblock_findval("cipher", session.sn()->client), "FAKE");
    }
    Params none(Entries{});
    // Two ways of being untrusted must end alike: a list that does not contain the peer, and no
    // list at all.
    for (pblock* pb : {trusting.pb(), none.pb()}) {
        TestSession session("127.0.0.2");
        TestRequest request(session, "GET", "/", facts);
        EXPECT_EQ(auth_ferrow(pb, session.sn(), request.rq()), REQ_NOACTION);
        EXPECT_STREQ(INTpblock_findval("ip", session.sn()->client), "127.0.0.2");
        EXPECT_EQ(INTpblock_findval("cipher", session.sn()->client), nullptr);
        EXPECT_EQ(INTpblock_findval("proxy-ip", request.rq()->headers), nullptr);
        EXPECT_EQ(INTpblock_findval("proxy-cipher", request.rq()->headers), nullptr);
        // Ordinary headers survive the removal of the client facts.
        EXPECT_STREQ(INTpblock_findval("host", request.rq()->headers), "b");
    }
}

// Facts a trusted front forwarded belong to one request: the next request on
// the same connection starts from the connection's own facts again, is
// checked against the front's own address, and cannot inherit a certificate.
TEST(Auth, DecodedFactsLastOneRequest) {
    Params trusting(Entries{{"trusted-fronts", "127.0.0.1"}});
    TestSession session("127.0.0.1");
    {
        TestRequest first(session, "GET", "/",
                          {{"proxy-ip", "10.9.8.7"}, {"proxy-user-dn", "CN=first"}, {"proxy-auth-cert", "CERT"}});
        EXPECT_EQ(auth_ferrow(trusting.pb(), session.sn(), first.rq()), REQ_NOACTION);
        EXPECT_STREQ(INTpblock_findval("ip", session.sn()->client), "10.9.8.7");
        EXPECT_STREQ(INTpblock_findval("user_dn", session.sn()->client), "CN=first");
        EXPECT_STREQ(INTpblock_findval("auth-cert", first.rq()->vars), "CERT");
    }
    {
        // Still from the trusted front: its new facts are honoured.
        TestRequest second(session, "GET", "/", {{"proxy-ip", "10.1.1.2"}});
        EXPECT_STREQ(INTpblock_findval("ip", session.sn()->client), "127.0.0.1");
        EXPECT_EQ(auth_ferrow(trusting.pb(), session.sn(), second.rq()), REQ_NOACTION);
        EXPECT_STREQ(INTpblock_findval("ip", session.sn()->client), "10.1.1.2");
        EXPECT_EQ(INTpblock_findval("user_dn", session.sn()->client), nullptr);
        EXPECT_EQ(INTpblock_findval("auth-cert", second.rq()->vars), nullptr);
    }
    {
        // A request without client-fact headers is the front's own.
        TestRequest third(session, "GET", "/", {});
        EXPECT_EQ(auth_ferrow(trusting.pb(), session.sn(), third.rq()), REQ_NOACTION);
        EXPECT_STREQ(INTpblock_findval("ip", session.sn()->client), "127.0.0.1");
        EXPECT_EQ(INTpblock_findval("user_dn", session.sn()->client), nullptr);
    }
}

// A ping from a trusted front ends with REQ_ABORTED although its status is 200, so the return code
// does not mean failure here. The proxy-ip header is ignored, and the client address stays that of
// the session.
TEST(Auth, PingIsAnsweredPongWithoutDecoding) {
    Params trusting(Entries{{"trusted-fronts", "127.0.0.1"}});
    TestSession session("127.0.0.1");
    TestRequest request(session, "HEAD", "/", {{"proxy-ping", "true"}, {"proxy-ip", "10.1.1.1"}});
    EXPECT_EQ(auth_ferrow(trusting.pb(), session.sn(), request.rq()), REQ_ABORTED);
    EXPECT_EQ(request.status(), 200);
    EXPECT_EQ(request.reason(), "Pong");
    EXPECT_STREQ(INTpblock_findval("kx-errordesc", request.rq()->vars), "The server is operational.");
    EXPECT_STREQ(INTpblock_findval("ip", session.sn()->client), "127.0.0.1");
    EXPECT_NE(request.rq()->tmpos, nullptr);
    // The answered request comes back under an AddLog directive. This block has no trusted-fronts
    // entry, so the abort does not rest on the list.
    Params addLog(Entries{{"fn", "auth-ferrow"}, {"Directive", "AddLog"}});
    EXPECT_EQ(auth_ferrow(addLog.pb(), session.sn(), request.rq()), REQ_ABORTED);
}

// A regular file on disk is left to the server: REQ_NOACTION and no content type. A directory or a
// missing path goes to the proxy and receives the internal type, unless a type was already set, in
// which case that one is kept.
TEST(Check, LocalRegularFilesStayLocal) {
    kxtest::TempDir dir("ferrowcheck");
    kxtest::writeFile(dir / "file.html", "x");
    kxtest::makeDirs(dir / "sub");
    struct Row {
        std::string path;
        const char* preset;
        int result;
        const char* type;
    };
    const Row rows[] = {
        {dir / "file.html", nullptr, REQ_NOACTION, nullptr},
        {dir / "sub", nullptr, REQ_PROCEED, "brontal-internal/ferrow"},
        {dir / "missing", nullptr, REQ_PROCEED, "brontal-internal/ferrow"},
        {dir / "missing", "text/html", REQ_PROCEED, "text/html"},
    };
    Params pb(Entries{});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        TestSession session;
        TestRequest request(session, "GET", "/x");
        // A block can hold several entries of one name, so the old path is taken out before the
        // row's path goes in. INTpblock_remove hands the entry to the caller, who must free it.
        if (pb_param* pp = INTpblock_remove("path", request.rq()->vars)) INTparam_free(pp);
        INTpblock_nvinsert("path", row.path.c_str(), request.rq()->vars);
        // Starting without a content type makes a null afterwards mean that check_ferrow set none.
        if (pb_param* pp = INTpblock_remove("content-type", request.rq()->srvhdrs)) INTparam_free(pp);
        if (row.preset) INTpblock_nvinsert("content-type", row.preset, request.rq()->srvhdrs);
        EXPECT_EQ(check_ferrow(pb.pb(), session.sn(), request.rq()), row.result);
        const char* type = INTpblock_findval("content-type", request.rq()->srvhdrs);
        if (row.type)
            EXPECT_STREQ(type, row.type);
        else
            EXPECT_EQ(type, nullptr);
    }
    // The type parameter replaces the default internal type for paths that are not local files.
    Params typed(Entries{{"type", "brontal-internal/other"}});
    TestSession session;
    TestRequest request(session, "GET", "/x");
    if (pb_param* pp = INTpblock_remove("content-type", request.rq()->srvhdrs)) INTparam_free(pp);
    INTpblock_nvinsert("path", (dir / "missing").c_str(), request.rq()->vars);
    EXPECT_EQ(check_ferrow(typed.pb(), session.sn(), request.rq()), REQ_PROCEED);
    EXPECT_STREQ(INTpblock_findval("content-type", request.rq()->srvhdrs), "brontal-internal/other");
}

TEST(Stats, LinesPerBackendAndNoneForHead) {
    Daemon* up = ferrowkit::loopbackDaemon(4101, 11);
    // The third argument marks the backend as secure, which shows up as the https scheme in its
    // status line.
    Daemon* down = ferrowkit::loopbackDaemon(4102, 11, 1);
    down->setOffline(true);
    char line[256];
    formatStatusLine(*up, line, sizeof line);
    // encode is given room for four characters and its return value places the terminator, hence
    // five bytes.
    char id[5];
    id[up->id.encode(id, 4)] = '\0';
    EXPECT_EQ(std::string(line), std::string("http://127.0.0.1:4101, ID ") + id + ", 0 active, 0 idle\r\n");
    // This overwrites the first line. The buffer keeps the text of the down backend, which the GET
    // block below looks for in the page.
    formatStatusLine(*down, line, sizeof line);
    EXPECT_NE(std::string(line).find("https://127.0.0.1:4102, ID "), std::string::npos);
    EXPECT_NE(std::string(line).find(", 0 active, 0 idle, down\r\n"), std::string::npos);

    Params pb(Entries{});
    {
        TestSession session;
        TestRequest request(session, "GET", "/status");
        EXPECT_EQ(stats_ferrow(pb.pb(), session.sn(), request.rq()), REQ_PROCEED);
        kxtestkit::Response response;
        ASSERT_TRUE(kxtestkit::parseResponse(session.readAtClient(1000), response));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("content-type"), "text/plain");
        // The body is searched instead of compared whole, because backends registered by other
        // tests in this process may be listed too.
        EXPECT_NE(response.body.find(line), std::string::npos) << response.body;
    }
    {
        TestSession session;
        TestRequest request(session, "HEAD", "/status", {}, "HTTP/1.1");
        // HEAD succeeds like GET but sends no body.
        EXPECT_EQ(stats_ferrow(pb.pb(), session.sn(), request.rq()), REQ_PROCEED);
        kxtestkit::Response response;
        ASSERT_TRUE(kxtestkit::parseResponse(session.readAtClient(1000), response));
        EXPECT_EQ(response.body, "");
    }
    // The backend came from the registry and is not freed here, so its flag is put back for
    // whatever uses it next.
    down->setOffline(false);
}

}  // namespace
