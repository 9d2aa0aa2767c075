// The TLS listener of a real instance against curl, tstclnt and openssl
// s_client, with and without a client certificate.
#include <gtest/gtest.h>

#include <memory>

#include "clients.h"
#include "nssdb.h"

using namespace std::chrono_literals;

namespace {

// These values index both inst->listeners and inst->port(), so they must keep the order in which
// SetUpTestSuite pushes the listeners: the modes "request", "off" and "require" first, the plain
// one last. Changing one side alone sends the tests to the wrong port.
enum { kRequest = 0, kOff = 1, kRequire = 2, kPlain = 3 };

class Tls : public ::testing::Test {
protected:
    // One server is started for the whole suite and shared by its tests, so a test must not leave
    // it in a changed state. The database, listeners, settings and object configuration all have
    // to be set before start().
    static void SetUpTestSuite() {
        inst = std::make_unique<kxtest::TesvaddInstance>("tls");
        db = kxtest::makeNssDb(inst->configDir());
        ASSERT_FALSE(db.dir.empty());
        // The listeners an instance starts out with are dropped, so that the first one pushed
        // below gets index 0, as the enum expects.
        inst->listeners.clear();
        for (const char* mode : {"request", "off", "require"}) {
            kxtest::TesvaddListener l;
            l.secure = true;
            l.clientAuth = mode;
            inst->listeners.push_back(l);
        }
        inst->listeners.push_back(kxtest::TesvaddListener());
        // Five seconds keeps a stuck connection shorter than the waits of the clients below, such
        // as the 10 s of PlainHttpOnTheTlsPortIsClosed.
        inst->settings = {{"KxIOTimeout", "5"}};
        inst->initLines = {rt::loadLine("kxfacts", "dump-facts,url-of,read-body")};
        // The request method picks the function: PUT goes to read-body, POST to url-of, and what
        // neither takes, such as GET, to dump-facts. The directive without a method therefore has
        // to stay last.
        inst->objConf =
            "<Object name=\"default\">\nNameTrans fn=document-root root=\"$docroot\"\n"
            "Service fn=read-body method=PUT\n"
            "Service fn=url-of prefix=/pre method=POST\nService fn=dump-facts\n</Object>\n";
        ASSERT_TRUE(inst->start()) << inst->stderrText();
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(inst->stop(), 0);
        inst.reset();
    }
    // Checked after each test, so that a crash is reported by the test that caused it and not by a
    // later one that can no longer connect.
    void TearDown() override { ASSERT_TRUE(inst->process()->running()) << "the server died"; }

    static std::string hostPort(int which) { return "127.0.0.1:" + std::to_string(inst->port(which)); }

    static std::unique_ptr<kxtest::TesvaddInstance> inst;
    static kxtest::NssDb db;
};

std::unique_ptr<kxtest::TesvaddInstance> Tls::inst;
kxtest::NssDb Tls::db;

// Checks the output of dump-facts for one TLS connection. The cipher facts must be there either
// way; the certificate facts must be present with a client certificate and absent without one. The
// ASSERT ends just this function, so the calling test goes on after it.
void expectTlsFacts(const std::string& out, bool withCert) {
    EXPECT_NE(out.find("client.ip=127.0.0.1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("client.cipher=TLS_"), std::string::npos) << out;
    EXPECT_NE(out.find("client.keysize="), std::string::npos) << out;
    EXPECT_NE(out.find("client.secret-keysize="), std::string::npos) << out;
    EXPECT_NE(out.find("client.ssl-id="), std::string::npos) << out;
    if (withCert) {
        EXPECT_NE(out.find("client.user_dn=CN=kx-test-client,O=KX Test\n"), std::string::npos) << out;
        EXPECT_NE(out.find("client.issuer_dn=CN=KX Test CA,O=KX Test\n"), std::string::npos) << out;
        size_t at = out.find("vars.auth-cert=");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_NE(out.find("\r\n", at), std::string::npos);  // 64-character lines
    } else {
        EXPECT_EQ(out.find("client.user_dn="), std::string::npos) << out;
        EXPECT_EQ(out.find("vars.auth-cert="), std::string::npos) << out;
    }
}

}  // namespace

TEST_F(Tls, CurlWithAndWithoutClientCertificate) {
    // The "request" mode asks for a certificate but accepts a client that has none: the first run
    // must succeed without certificate facts, the second must deliver them.
    auto r = rt::curl({"--cacert", db.caPem(), rt::url(*inst, "/facts", kRequest)});
    ASSERT_EQ(r.status, 0) << r.err;
    expectTlsFacts(r.out, false);
    r = rt::curl({"--cacert", db.caPem(), "--cert", db.clientPem(), "--key", db.clientKey(),
                  rt::url(*inst, "/facts", kRequest)});
    ASSERT_EQ(r.status, 0) << r.err;
    expectTlsFacts(r.out, true);
    r = rt::curl({"--cacert", db.caPem(), "--cert", db.clientPem(), "--key", db.clientKey(),
                  rt::url(*inst, "/facts", kRequire)});
    ASSERT_EQ(r.status, 0) << r.err;
    expectTlsFacts(r.out, true);
}

TEST_F(Tls, RequiredClientCertificateRefusesClientsWithout) {
    auto r = rt::curl({"--cacert", db.caPem(), rt::url(*inst, "/facts", kRequire)});
    // With TLS 1.3 a client can finish its side of the handshake before the server turns it down,
    // so the test looks for a failed run without facts and not for a particular error.
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.find("client.ip"), std::string::npos);
}

TEST_F(Tls, OpensslSClient) {
    for (bool withCert : {false, true}) {
        // -ign_eof keeps s_client reading after its standard input has ended; otherwise it could
        // leave before the response. The HTTP/1.0 request has no keep-alive, so the server closes
        // after the answer and that ends the run.
        std::vector<std::string> a = {"/usr/bin/openssl", "s_client", "-connect", hostPort(kRequest), "-CAfile",
                                      db.caPem(), "-verify_return_error", "-ign_eof", "-quiet"};
        if (withCert) a.insert(a.end(), {"-cert", db.clientPem(), "-key", db.clientKey()});
        auto r = kxtest::run(a, "GET /facts HTTP/1.0\r\n\r\n", {}, 30s);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("HTTP/1.1 200 OK"), std::string::npos) << r.out;
        expectTlsFacts(r.out, withCert);
    }
}

TEST_F(Tls, NssTstclnt) {
    // Without a client certificate on the listener that asks for none (tstclnt
    // offers any certificate its database holds), with one where it is requested.
    auto r = kxtest::run({"/usr/bin/tstclnt", "-h", "127.0.0.1", "-p", std::to_string(inst->port(kOff)), "-d",
                          db.sqlDir()},
                         "GET /facts HTTP/1.0\r\n\r\n", {}, 30s);
    EXPECT_EQ(r.status, 0) << r.err;
    expectTlsFacts(r.out, false);
    // -n names the certificate tstclnt has to present from the same database.
    r = kxtest::run({"/usr/bin/tstclnt", "-h", "127.0.0.1", "-p", std::to_string(inst->port(kRequest)), "-d",
                     db.sqlDir(), "-n", db.clientNick},
                    "GET /facts HTTP/1.0\r\n\r\n", {}, 30s);
    EXPECT_EQ(r.status, 0) << r.err;
    expectTlsFacts(r.out, true);
}

TEST_F(Tls, SchemeOfTheListenerAndPlainBeside) {
    auto r = rt::curl({"--cacert", db.caPem(), "-d", "x", rt::url(*inst, "/u", kOff)});
    EXPECT_EQ(r.out, "https://" + hostPort(kOff) + "/pre/u\n");
    r = rt::curl({"-d", "x", rt::url(*inst, "/u", kPlain)});
    EXPECT_EQ(r.out, "http://" + hostPort(kPlain) + "/pre/u\n");
    // The plain listener lives in the same process as the TLS ones, and its connections must carry
    // no cipher facts.
    r = rt::curl({rt::url(*inst, "/facts", kPlain)});
    EXPECT_EQ(r.out.find("client.cipher"), std::string::npos) << r.out;
}

TEST_F(Tls, KeepAliveOverTls) {
    // Given two URLs, curl reuses the connection if the server keeps it open. Its -v trace then
    // says "Connected to" once, while the cipher fact appears twice, because the second request on
    // the connection must get it as well.
    auto r = rt::curl({"-v", "--cacert", db.caPem(), rt::url(*inst, "/a", kOff), rt::url(*inst, "/b", kOff)});
    EXPECT_EQ(rt::count(r.err, "Connected to"), 1) << r.err;
    EXPECT_EQ(rt::count(r.out, "client.cipher="), 2);
}

// The read-ahead layer sits above TLS: a body read with PR_Poll/INTnet_read
// arrives whole, and a pipelined request after it is answered.
TEST_F(Tls, RequestBodyAndPipelineOverTls) {
    // A TLS record carries at most 16384 bytes of data, so 50000 bytes need at least four records
    // and the body cannot arrive in a single one.
    std::string body(50000, 'q');
    kxtest::TempDir d;
    kxtest::writeFile(d / "body", body);
    // -T uploads with PUT, which the object configuration hands to read-body.
    auto r = rt::curl({"--cacert", db.caPem(), "-T", d / "body", rt::url(*inst, "/put", kOff)});
    EXPECT_NE(r.out.find("length=50000\n"), std::string::npos) << r.out.substr(0, 200);
    // Both requests go out as one input. The Content-Length of 5 ends the first body after
    // "abcde", and the bytes behind it have to be kept for the GET. "Connection: close" on the
    // second request makes the server hang up, which s_client needs to finish.
    auto o = kxtest::run({"/usr/bin/openssl", "s_client", "-connect", hostPort(kOff), "-CAfile", db.caPem(),
                          "-ign_eof", "-quiet"},
                         "PUT /p HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde"
                         "GET /facts HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                         {}, 30s);
    EXPECT_NE(o.out.find("body=abcde\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("client.cipher="), std::string::npos) << o.out;
}

TEST_F(Tls, PlainHttpOnTheTlsPortIsClosed) {
    std::string out = kxtest::tcpExchange(inst->port(kOff), "GET / HTTP/1.0\r\n\r\n", 10s);
    EXPECT_EQ(out.find("HTTP/1.1 200"), std::string::npos) << out;
    // A failed handshake must cost no more than its own connection: the same port still serves a
    // TLS client afterwards.
    EXPECT_EQ(rt::curl({"--cacert", db.caPem(), rt::url(*inst, "/facts", kOff)}).status, 0);
}

// The database may live outside the configuration directory.
TEST(TlsDatabase, SettingOverridesTheConfigDirectory) {
    kxtest::TesvaddInstance inst("tlsdb");
    // The database goes beside the configuration directory, so the TLS listener can find its
    // certificate just through KxNSSDatabase.
    kxtest::NssDb db = kxtest::makeNssDb(inst.dir() + "/nss");
    ASSERT_FALSE(db.dir.empty());
    inst.listeners[0].secure = true;
    inst.settings = {{"KxNSSDatabase", db.dir}};
    inst.addDoc("a.txt", "AAAA");
    ASSERT_TRUE(inst.start()) << inst.stderrText();
    EXPECT_EQ(rt::curl({"--cacert", db.caPem(), rt::url(inst, "/a.txt")}).out, "AAAA");
    EXPECT_EQ(inst.stop(), 0);
    // Without any database a TLS listener cannot start.
    kxtest::TesvaddInstance bare("tlsnodb");
    bare.listeners[0].secure = true;
    // The configuration is written without start(), and the server is run directly on it, so that
    // its exit status and error output can be checked. The message must name the listener that
    // failed.
    bare.write();
    auto r = kxtest::run({kxtest::TesvaddInstance::tesvaddPath(), "-d", bare.configDir()}, "", {}, 20s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("LS ls1"), std::string::npos) << r.err;
}

// Clients that stall in the handshake hold no worker: with two workers and
// ten stalled handshakes a real client is served; the stalled ones are closed
// after the I/O time-out.
TEST(TlsHandshake, StalledHandshakesHoldNoWorker) {
    kxtest::TesvaddInstance inst("tlsstall");
    kxtest::NssDb db = kxtest::makeNssDb(inst.configDir());
    ASSERT_FALSE(db.dir.empty());
    inst.listeners[0].secure = true;
    // Both numbers matter below: ten stalled clients far outnumber two workers, and the 2 s
    // time-out is longer than the 1.5 s allowed to the real client.
    inst.settings = {{"KxWorkerThreads", "2"}, {"KxIOTimeout", "2"}};
    inst.addDoc("a.txt", "AAAA");
    ASSERT_TRUE(inst.start()) << inst.stderrText();
    std::vector<std::unique_ptr<kxtest::TcpClient>> stalled;
    for (int i = 0; i < 10; ++i) {
        stalled.push_back(std::make_unique<kxtest::TcpClient>(inst.port()));
        // The length 6 is needed because the bytes include a zero, at which a plain C string would
        // end. The record header announces 512 bytes and just one follows, so the server is left
        // waiting for the rest.
        ASSERT_TRUE(stalled.back()->send(std::string("\x16\x03\x01\x02\x00\x01", 6)));  // a ClientHello's start
    }
    auto start = std::chrono::steady_clock::now();
    auto r = rt::curl({"--cacert", db.caPem(), rt::url(inst, "/a.txt")});
    EXPECT_EQ(r.out, "AAAA") << r.err;
    // A request that got through because stalled handshakes had timed out would need about 2 s and
    // miss this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    for (auto& c : stalled) {
        std::string out;
        EXPECT_TRUE(c->recvToEof(out, 6s));
    }
    // The time-outs have to run side by side. Handled two at a time, ten handshakes of 2 s each
    // would take 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(inst.stop(), 0);
}
