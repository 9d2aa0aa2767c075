// TLS on both sides of the front: backends over TLS with their certificate
// checked (a trusted one, a wrong name, a port that never speaks TLS), and a
// client with a certificate on the front's TLS listener whose facts reach
// the backend.
#include <gtest/gtest.h>

#include <prthread.h>

#include <chrono>

#include "e2ekit.h"
#include "nssdb.h"
#include "pumpkit.h"

namespace {

using e2e::curl;
using e2e::hostPort;

// Gives an instance the front's certificate database (same CA, same server
// certificate for CN=localhost and IP 127.0.0.1).
void shareDatabase(const kxtest::NssDb& db, kxtest::TesvaddInstance& inst) {
    // The directory must exist before the copy. Callers do this before start(), so the server
    // finds the database when it opens its TLS listener.
    kxtest::makeDirs(inst.configDir());
    // An NSS database is these three files together: certificates, private keys and the module
    // list. The server certificate is of no use without its key, so all of them are copied.
    for (const char* f : {"cert9.db", "key4.db", "pkcs11.txt"})
        kxtest::run({"/bin/cp", db.file(f), inst.configDir() + "/" + f});
}

// With clientAuth "off" no client certificate is asked for, which suits the backends. The front's
// own listener passes "request" instead.
kxtest::TesvaddListener tlsListener(const std::string& ip = "127.0.0.1", const std::string& clientAuth = "off") {
    kxtest::TesvaddListener l;
    l.secure = true;
    l.ip = ip;
    l.clientAuth = clientAuth;
    return l;
}

class TlsBackends : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        front = e2e::makeFront("127.0.0.1:1", 1).release();  // servers set below
        // The database is made in the front's directory and copied from there to the backends,
        // which is why the front object exists first although it is started last.
        db = kxtest::makeNssDb(front->configDir());
        ASSERT_FALSE(db.dir.empty());

        standin = e2e::makeBackend("standin").release();
        ASSERT_TRUE(standin->start()) << standin->stderrText();
        good = e2e::makeBackend("good").release();
        // Assigning the list replaces the default listener, so this backend speaks nothing but
        // TLS.
        good->listeners = {tlsListener()};
        good->addDoc("good/name.txt", "good over tls\n");
        // The front's /silent requests end up here once the first server in their list has failed,
        // so the document has to exist on this backend.
        good->addDoc("silent/name.txt", "good after the silent one\n");
        shareDatabase(db, *good);
        ASSERT_TRUE(good->start()) << good->stderrText() << good->errorsLog();
        wrong = e2e::makeBackend("wrong").release();
        wrong->listeners = {tlsListener("127.0.0.2")};
        wrong->addDoc("wrong/name.txt", "should not be seen\n");
        shareDatabase(db, *wrong);
        ASSERT_TRUE(wrong->start()) << wrong->stderrText() << wrong->errorsLog();
        silent = new pumpkit::SilentListener();
        // /cut answers a chunked body the backend cuts, /whole the same body whole.
        chunky = new pumpkit::ScriptedBackend(
            [](PRFileDesc* conn, int) {
                const std::string header = pumpkit::readHeader(conn, 3000);
                // Both answers begin with the same complete chunk, so the client sees "hello"
                // either way and the difference lies in how the body ends.
                const std::string start = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
                // The size 10 is hexadecimal: 16 bytes are announced and 3 are sent, so the end of
                // the connection falls inside the chunk.
                if (header.find("/cut") != std::string::npos) pumpkit::sendAll(conn, start + "10\r\nwor");
                else if (header.find("/whole") != std::string::npos) pumpkit::sendAll(conn, start + "0\r\n\r\n");
                else pumpkit::sendAll(conn, "HTTP/1.1 503 No\r\nContent-Length: 0\r\n\r\n");
                PR_Sleep(PR_MillisecondsToInterval(100));
            },
            200);

        const std::string goodTls = "https://127.0.0.1:" + std::to_string(good->port());
        // Each path has its own server list. /wrong has retries=0 and a single server, so the
        // failed check reaches the client as it is. /silent lists the silent port first and the
        // good backend second, with retries to get from one to the other within a short
        // connect-timeout.
        const std::string extra =
            "<Object ppath=\"*/facts*\">\nService fn=service-ferrow servers=\"" + hostPort(standin->port()) +
            "\"\n</Object>\n"
            "<Object ppath=\"*/good/*\">\nService fn=service-ferrow servers=\"" + goodTls +
            "\"\n</Object>\n"
            "<Object ppath=\"*/wrong/*\">\nService fn=service-ferrow retries=0 servers=\"https://127.0.0.2:" +
            std::to_string(wrong->port()) +
            "\"\n</Object>\n"
            "<Object ppath=\"*/silent/*\">\nService fn=service-ferrow retries=2 connect-timeout=1000 servers=\"https://"
            "127.0.0.1:" +
            std::to_string(silent->port()) + ", " + goodTls + "\"\n</Object>\n" +
            "<Object ppath=\"*/chunky/*\">\nService fn=service-ferrow retries=0 servers=\"" + hostPort(chunky->port()) +
            "\"\n</Object>\n";
        // Replaces the configuration made with the placeholder server, now that the ports of all
        // backends are known. It must be set before start().
        front->objConf = e2e::frontObjConf("127.0.0.1:1", "", extra);
        // Added behind the default plain listener, so it is number 1 and its port is
        // front->port(1). "request" asks for a certificate but lets clients without one in, which
        // the later tests depend on.
        front->listeners.push_back(tlsListener("127.0.0.1", "request"));
        ASSERT_TRUE(front->start()) << front->stderrText() << front->errorsLog();
    }
    static void TearDownTestSuite() {
        // As in the other fixture, the front stops before the backends it talks to.
        delete front;
        delete chunky;
        delete silent;
        delete wrong;
        delete good;
        delete standin;
    }
    static std::string url(const std::string& path) { return "http://" + hostPort(front->port()) + path; }

    static kxtest::TesvaddInstance* front;
    static kxtest::TesvaddInstance* standin;
    static kxtest::TesvaddInstance* good;
    static kxtest::TesvaddInstance* wrong;
    static pumpkit::SilentListener* silent;
    static pumpkit::ScriptedBackend* chunky;
    // Kept for the tests, which take the CA file and the client's certificate and key from it.
    static kxtest::NssDb db;
};

kxtest::TesvaddInstance* TlsBackends::front = nullptr;
kxtest::TesvaddInstance* TlsBackends::standin = nullptr;
kxtest::TesvaddInstance* TlsBackends::good = nullptr;
kxtest::TesvaddInstance* TlsBackends::wrong = nullptr;
pumpkit::SilentListener* TlsBackends::silent = nullptr;
pumpkit::ScriptedBackend* TlsBackends::chunky = nullptr;
kxtest::NssDb TlsBackends::db;

TEST_F(TlsBackends, TrustedCertificateWorks) {
    e2e::Fetch f = curl(url("/good/name.txt"));
    EXPECT_EQ(f.status, 200) << f.headers << front->errorsLog();
    EXPECT_EQ(f.body, "good over tls\n");
}

TEST_F(TlsBackends, WrongNameGives502AndDown) {
    e2e::Fetch f = curl(url("/wrong/name.txt"));
    EXPECT_EQ(f.status, 502) << f.headers << f.body;
    const std::string status = curl(url("/ferrow-status")).body;
    const std::string line = "https://127.0.0.2:" + std::to_string(wrong->port()) + ", ID ";
    const size_t at = status.find(line);
    ASSERT_NE(at, std::string::npos) << status;
    EXPECT_NE(status.substr(at, status.find('\n', at) - at).find(", down"), std::string::npos) << status;
}

TEST_F(TlsBackends, SilentPortFirstDoesNotHoldRequests) {
    // Every round has to meet the limit, the first one included, when the front cannot yet know
    // that the port is silent.
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        e2e::Fetch f = curl(url("/silent/name.txt"));
        EXPECT_EQ(f.status, 200) << f.headers;
        EXPECT_EQ(f.body, "good after the silent one\n");
        // The connect-timeout of 1000 ms allows about one second for the silent port, which leaves
        // some 1.5 seconds for the good backend. The limit fails if the wait for the handshake is
        // not bounded by that timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    }
}

TEST_F(TlsBackends, ClientCertificateFactsReachTheBackend) {
    const std::string tlsUrl = "https://127.0.0.1:" + std::to_string(front->port(1)) + "/facts";
    // --cacert lets curl check the front's certificate, while --cert and --key present the
    // client's own.
    e2e::Fetch f = curl(tlsUrl, {"--cacert", db.caPem(), "--cert", db.clientPem(), "--key", db.clientKey()});
    ASSERT_EQ(f.status, 200) << f.headers << front->errorsLog();
    EXPECT_NE(f.body.find("client.ip=127.0.0.1\n"), std::string::npos) << f.body;
    EXPECT_NE(f.body.find("client.cipher="), std::string::npos) << f.body;
    EXPECT_NE(f.body.find("client.keysize="), std::string::npos) << f.body;
    EXPECT_NE(f.body.find("client.user_dn="), std::string::npos) << f.body;
    EXPECT_NE(f.body.find("kx-test-client"), std::string::npos) << f.body;
    EXPECT_NE(f.body.find("vars.auth-cert="), std::string::npos) << f.body;
    // The same page over plain HTTP carries none of them.
    e2e::Fetch plain = curl(url("/facts"));
    // Guards against facts left over from the TLS request above showing up for a client that has
    // none.
    EXPECT_EQ(plain.body.find("client.cipher="), std::string::npos) << plain.body;
    EXPECT_EQ(plain.body.find("vars.auth-cert="), std::string::npos) << plain.body;
}

// A de-chunked answer is close-delimited for the client: a cut one must end
// with a reset (no close_notify over TLS), a whole one with a clean close.
TEST_F(TlsBackends, CutAnswerIsResetWholeAnswerEndsCleanly) {
    const std::string tls = "https://127.0.0.1:" + std::to_string(front->port(1));
    const std::string plain = "http://" + hostPort(front->port());
    for (const std::string& base : {plain, tls}) {
        SCOPED_TRACE(base);
        // The CA option is given for both addresses to keep one loop; curl has no use for it over
        // plain HTTP.
        e2e::Fetch whole = curl(base + "/chunky/whole", {"--cacert", db.caPem()});
        EXPECT_EQ(whole.status, 200) << whole.headers;
        EXPECT_EQ(whole.body, "hello");
        EXPECT_EQ(whole.exitCode, 0);
        e2e::Fetch cut = curl(base + "/chunky/cut", {"--cacert", db.caPem()});
        EXPECT_EQ(cut.status, 200) << cut.headers;
        // Compares just the first five bytes, because part of the unfinished second chunk may or
        // may not have been passed on.
        EXPECT_EQ(cut.body.compare(0, 5, "hello"), 0) << cut.body;
        EXPECT_NE(cut.exitCode, 0) << "the client must be able to tell the answer broke";
    }
    // The log line can be written after the client has seen the break, so it gets a short time to
    // appear.
    PR_Sleep(PR_MillisecondsToInterval(200));
    const std::string log = front->errorsLog();
    EXPECT_NE(log.find(hostPort(chunky->port()) + " closed the connection before the end of the response body"),
              std::string::npos)
        << log;
}

// Client facts belong to each request: requests from different clients,
// plain and over TLS with and without a certificate, through one kept-alive
// front-to-backend connection are each seen as their own client.
TEST_F(TlsBackends, FactsBelongToEachRequestOnOneBackendConnection) {
    const std::string tls = "https://127.0.0.1:" + std::to_string(front->port(1)) + "/facts";
    // The order matters: the first two entries are the CA option and the other four are the
    // client's certificate and key, and the loop below takes a prefix of this list.
    const std::vector<std::string> withCert = {"--cacert", db.caPem(), "--cert", db.clientPem(), "--key", db.clientKey()};
    struct Step {
        std::string ip;
        bool secure, cert;
    };
    const Step steps[] = {{"127.0.0.2", true, true}, {"127.0.0.3", false, false}, {"127.0.0.4", true, false},
                          {"127.0.0.5", true, true}, {"127.0.0.6", false, false}};
    const std::string accessLog = standin->logsDir() + "/access";
    const size_t before = e2e::lineCount(accessLog);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.ip);
        std::vector<std::string> args = {"--interface", s.ip};
        // A TLS step with a certificate takes all 6 entries, one without takes the 2 for the CA,
        // and a plain step adds nothing.
        if (s.secure) args.insert(args.end(), withCert.begin(), withCert.begin() + (s.cert ? 6 : 2));
        e2e::Fetch f = curl(s.secure ? tls : url("/facts"), args);
        ASSERT_EQ(f.status, 200) << f.headers << front->errorsLog();
        EXPECT_NE(f.body.find("client.ip=" + s.ip + "\n"), std::string::npos) << f.body;
        // Comparing the result of the search with the step's flag checks both directions: the fact
        // must be there when expected and missing when not.
        EXPECT_EQ(f.body.find("client.cipher=") != std::string::npos, s.secure) << f.body;
        EXPECT_EQ(f.body.find("client.user_dn=") != std::string::npos, s.cert) << f.body;
        EXPECT_EQ(f.body.find("vars.auth-cert=") != std::string::npos, s.cert) << f.body;
        EXPECT_EQ(f.body.find("kx-test-client") != std::string::npos, s.cert) << f.body;
    }
    // The backend's access log names each client in turn.
    PR_Sleep(PR_MillisecondsToInterval(300));
    const std::vector<std::string> lines = e2e::linesStarting(kxtest::readFile(accessLog), "127.0.0.");
    // The count before the loop plus five makes sure that the five lines compared below were
    // written by this test.
    ASSERT_GE(lines.size(), before + 5);
    // Looks at the last five lines in the order of the steps. The space after the address ends it,
    // so a longer address with the same beginning does not match.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(lines[lines.size() - 5 + i].compare(0, steps[i].ip.size() + 1, steps[i].ip + " "), 0)
            << lines[lines.size() - 5 + i];
    // All of it went through one kept-alive connection to the backend.
    const std::vector<std::string> line =
        e2e::linesStarting(curl(url("/ferrow-status")).body, "http://" + hostPort(standin->port()) + ",");
    ASSERT_EQ(line.size(), 1u);
    // The steps ran one after another, so a single idle connection is what remains if each request
    // reused the one before it. Without that reuse, facts could be tied to the connection and the
    // checks above would still pass.
    EXPECT_NE(line[0].find(", 0 active, 1 idle"), std::string::npos) << line[0];
}

}  // namespace
