// Backend connection: plain and TLS connects against real servers on loopback
// (certificate checks, protocol versions, a silent port), the request header
// write and the reset before reuse.
#include <gtest/gtest.h>

#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <prthread.h>
#include <ssl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DaemonChannel.h"
#include "kxtest.h"
#include "kxtestkit.h"
#include "nssdb.h"
#include "pumpkit.h"

namespace {

using pumpkit::loopback;
using pumpkit::sh;

constexpr PRIntervalTime kConnectTimeout = 3000;  // ticks (ms here)

// The test CA and certificates, and NSS initialised once with the CA trusted.
class TlsBackends : public ::testing::Test {
protected:
    // Runs once for the suite. The openssl servers read PEM files from dir_, while the channel
    // under test checks them through this process's NSS, opened on the database that trusts the
    // test CA.
    static void SetUpTestSuite() {
        dir_ = new kxtest::TempDir("channel");
        db_ = new kxtest::NssDb(kxtest::makeNssDb(*dir_ / "db"));
        ASSERT_FALSE(db_->dir.empty());
        ASSERT_EQ(NSS_Initialize(db_->sqlDir().c_str(), "", "", SECMOD_DB, NSS_INIT_READONLY), SECSuccess);
        ASSERT_EQ(NSS_SetDomesticPolicy(), SECSuccess);
        kxtestkit::setServerName("front.test");
        const std::string d = dir_->path();
        // A certificate from an issuer nobody trusts.
        ASSERT_EQ(sh("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 "
                     "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 "
                     "-keyout selfsigned.key -out selfsigned.pem 2>/dev/null"),
                  0);
        // A certificate of the trusted CA whose validity ended years ago.
        kxtest::writeFile(d + "/ca.cnf",
                          "[ca]\ndefault_ca = d\n[d]\ndatabase = " + d + "/index.txt\nnew_certs_dir = " + d +
                              "\nserial = " + d + "/serial\npolicy = p\ndefault_md = sha256\n"
                              "[p]\ncommonName = supplied\n");
        // The names match what the test connects to, so only the dates can make this certificate
        // fail.
        kxtest::writeFile(d + "/expired.ext", "subjectAltName = DNS:localhost,IP:127.0.0.1\n");
        // Signed through "openssl ca" because that command takes explicit start and end dates. It
        // needs the index and serial files to exist beforehand. The CA is the trusted one, so the
        // issuer cannot be the cause of a refusal.
        ASSERT_EQ(sh("cd " + d + " && : > index.txt && echo 10 > serial && "
                     "openssl req -new -newkey rsa:2048 -nodes -subj /CN=localhost -keyout expired.key "
                     "-out expired.csr 2>/dev/null && openssl ca -batch -config ca.cnf -cert " + db_->caPem() +
                     " -keyfile " + db_->file("ca.key") + " -in expired.csr -out expired.pem -extfile expired.ext "
                     "-startdate 20200101000000Z -enddate 20200201000000Z >/dev/null 2>&1"),
                  0);
    }

    // openssl s_server on a free port with the given certificate and options.
    std::unique_ptr<kxtest::Process> tlsServer(const std::string& cert, const std::string& key, int& port,
                                               const std::vector<std::string>& extra = {}) {
        // port is set for the caller. The wait below keeps a test's first connect from being
        // refused just because the server is not listening yet.
        port = kxtest::freePort();
        std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                         "-cert", cert, "-key", key, "-www", "-quiet"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto p = std::make_unique<kxtest::Process>(argv);
        EXPECT_TRUE(kxtest::waitForPort(port));
        return p;
    }

    static void TearDownTestSuite() {
        if (model_) PR_Close(model_);
        model_ = nullptr;
        SSL_ShutdownServerSessionIDCache();
        NSS_Shutdown();
        delete db_;
        db_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }

    // A TLS server model with the test server certificate, for in-process
    // backends that must misbehave at the TLS level.
    static PRFileDesc* serverModel() {
        // Built on first use and then shared. After a failed setup model_ stays null, which the
        // tests using it assert against before they start a backend.
        if (model_) return model_;
        // NSS wants the server session cache configured before a server-side handshake.
        SSL_ConfigServerSessionIDCache(16, 0, 0, nullptr);
        PRFileDesc* m = SSL_ImportFD(nullptr, PR_NewTCPSocket());
        CERTCertificate* cert = CERT_FindCertByNickname(CERT_GetDefaultCertDB(), db_->serverNick.c_str());
        SECKEYPrivateKey* key = cert ? PK11_FindKeyByAnyCert(cert, nullptr) : nullptr;
        if (m && key && SSL_ConfigSecureServer(m, cert, key, NSS_FindCertKEAType(cert)) == SECSuccess) model_ = m;
        else if (m) PR_Close(m);
        // The model keeps its own references to key and certificate, so the local ones are
        // released whether or not the setup worked.
        if (key) SECKEY_DestroyPrivateKey(key);
        if (cert) CERT_DestroyCertificate(cert);
        return model_;
    }

    // Static because GoogleTest creates a new fixture object for each test, while NSS is
    // initialised once for the whole suite.
    static PRFileDesc* model_;
    static kxtest::TempDir* dir_;
    static kxtest::NssDb* db_;
};

// A backend script for an in-process TLS server: the server side of the
// handshake, the request header read, then answer(conn) (conn is then the top
// of a TLS stack; conn->lower is the raw socket).
pumpkit::ScriptedBackend::Script tlsBackend(PRFileDesc* model, std::function<void(PRFileDesc*)> answer) {
    // Both arguments are captured by value, since the script runs after this function has
    // returned.
    return [model, answer](PRFileDesc* conn, int) {
        // Importing pushes the TLS layer onto conn in place, so the same pointer comes back.
        // PR_TRUE selects the server role, and the handshake is limited to 5 seconds so that a
        // stuck client cannot hold the script.
        if (!model || SSL_ImportFD(model, conn) != conn || SSL_ResetHandshake(conn, PR_TRUE) != SECSuccess ||
            SSL_ForceHandshakeWithTimeout(conn, PR_SecondsToInterval(5)) != SECSuccess)
            return;
        pumpkit::readHeader(conn);
        answer(conn);
    };
}

PRFileDesc* TlsBackends::model_ = nullptr;
kxtest::TempDir* TlsBackends::dir_ = nullptr;
kxtest::NssDb* TlsBackends::db_ = nullptr;

// Each call uses a fresh channel that is gone on return. The connection goes to loopback(port);
// the port inside name plays no part in it, so "localhost:1" works with any server port.
PRStatus connectTo(int port, int secure, const char* name, PRIntervalTime timeout = kConnectTimeout) {
    DaemonChannel channel(DaemonId(7), loopback(port), secure, name);
    return channel.connect(timeout);
}

// The listener never answers, yet a plain connect succeeds, because the kernel completes the TCP
// handshake. The second port has no listener, so that connect is refused.
TEST_F(TlsBackends, PlainConnectsAndRefusals) {
    {
        pumpkit::SilentListener listener;
        EXPECT_EQ(connectTo(listener.port(), 0, "127.0.0.1:1"), PR_SUCCESS);
    }
    EXPECT_EQ(connectTo(kxtest::freePort(), 0, "127.0.0.1:1"), PR_FAILURE);
}

TEST_F(TlsBackends, TlsConnectChecksTheBackend) {
    int port = 0;
    // One server serves all four names, so the name is the only thing that differs between the
    // accepted and the refused connects.
    auto good = tlsServer(db_->serverPem(), db_->serverKey(), port);
    const std::string hostPort = ":" + std::to_string(port);
    EXPECT_EQ(connectTo(port, 1, ("localhost" + hostPort).c_str()), PR_SUCCESS);
    // A numeric name is matched against the certificate's iPAddress entry.
    EXPECT_EQ(connectTo(port, 1, ("127.0.0.1" + hostPort).c_str()), PR_SUCCESS);
    EXPECT_EQ(connectTo(port, 1, ("other.test" + hostPort).c_str()), PR_FAILURE) << "wrong host name";
    // The connection still goes to 127.0.0.1. The refusal shows that the configured name is
    // checked, not the address reached.
    EXPECT_EQ(connectTo(port, 1, ("127.0.0.2" + hostPort).c_str()), PR_FAILURE) << "wrong address name";

    int untrustedPort = 0;
    // This certificate does list localhost, which leaves the issuer as the reason for the refusal.
    auto untrusted = tlsServer(dir_->path() + "/selfsigned.pem", dir_->path() + "/selfsigned.key", untrustedPort);
    EXPECT_EQ(connectTo(untrustedPort, 1, "localhost:1"), PR_FAILURE) << "untrusted issuer";

    int expiredPort = 0;
    auto expired = tlsServer(dir_->path() + "/expired.pem", dir_->path() + "/expired.key", expiredPort);
    EXPECT_EQ(connectTo(expiredPort, 1, "localhost:1"), PR_FAILURE) << "expired certificate";
}

TEST_F(TlsBackends, OldProtocolVersionsAreRefused) {
    for (const char* version : {"-tls1", "-tls1_1"}) {
        SCOPED_TRACE(version);
        int port = 0;
        // At its usual security level a recent OpenSSL turns these versions down itself, and the
        // test would then pass without the channel refusing anything.
        auto old = tlsServer(db_->serverPem(), db_->serverKey(), port, {version, "-cipher", "DEFAULT@SECLEVEL=0"});
        // The server does speak that version (a client allowing it connects).
        EXPECT_EQ(sh("echo | timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " + version +
                     " -cipher DEFAULT@SECLEVEL=0 -CAfile " + db_->caPem() + " >/dev/null 2>&1"),
                  0);
        EXPECT_EQ(connectTo(port, 1, "localhost:1"), PR_FAILURE);
    }
}

TEST_F(TlsBackends, SilentPortFailsWithinTheConnectTimeout) {
    // Accepted by the kernel's backlog, never a byte of TLS.
    pumpkit::SilentListener listener;
    auto start = std::chrono::steady_clock::now();
    // The plain test connects to the same kind of listener; here the TLS handshake gets no answer
    // and has to run into the 800 ms limit.
    EXPECT_EQ(connectTo(listener.port(), 1, "localhost:1", 800), PR_FAILURE);
    auto spent = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the connect really waited, with some slack for the timer. The
    // upper bound lies below the default of 3000, so the timeout passed in must be the one
    // applied.
    EXPECT_GE(spent, std::chrono::milliseconds(700));
    EXPECT_LT(spent, std::chrono::milliseconds(2000));
}

TEST_F(TlsBackends, PumpOverTls) {
    ASSERT_NE(serverModel(), nullptr);
    pumpkit::ScriptedBackend backend(tlsBackend(serverModel(), [](PRFileDesc* conn) {
        pumpkit::sendAll(conn, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        // Keeps the backend reading after its answer, so the pump has to end by the Content-Length
        // of 5 and not by a closed connection.
        pumpkit::readN(conn, SIZE_MAX, 5000);
    }));
    pumpkit::Exchange ex(pumpkit::Exchange::Backend{backend.port(), 1, "localhost:" + std::to_string(backend.port())},
                         "GET", "/");
    ASSERT_TRUE(ex.start());
    EXPECT_EQ(ex.readResponse().body, "hello");
    EXPECT_EQ(ex.join(), PR_SUCCESS);
    // HTTP/1.1 without "Connection: close" makes the connection persistent. All 5 bytes reached
    // the client, so nothing marks it unfit for reuse.
    EXPECT_EQ(ex.channel.persistent, 1);
    EXPECT_EQ(ex.channel.noReuse + ex.channel.failed, 0);
}

// The pump must treat a fatal TLS read error as the end of the backend side. Taken for "would
// block", it would leave the pump polling a broken connection.
TEST_F(TlsBackends, FatalTlsErrorEndsTheBackendSideWithoutSpinning) {
    ASSERT_NE(serverModel(), nullptr);
    pumpkit::ScriptedBackend backend(tlsBackend(serverModel(), [](PRFileDesc* conn) {
        pumpkit::sendAll(conn, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nstart");
        // A record header announcing more than any record may hold, straight
        // on the socket under TLS: a fatal error for the client.
        const std::string junk = std::string("\x17\x03\x03\xff\xff", 5) + std::string(64, 'j');
        // Written to the layer below TLS, so the bytes go out unencrypted, and the client takes
        // the announced length, 65535, for that of a real record.
        PR_Write(conn->lower, junk.data(), static_cast<PRInt32>(junk.size()));
        // The socket stays open after the junk, so the exchange cannot end through an ordinary end
        // of stream.
        pumpkit::readN(conn->lower, SIZE_MAX, 8000);
    }));
    pumpkit::Exchange ex(pumpkit::Exchange::Backend{backend.port(), 1, "localhost:" + std::to_string(backend.port())},
                         "GET", "/", {{"host", "front.test"}}, 5000);
    ASSERT_TRUE(ex.start());
    kxtestkit::Response r = ex.readResponse(8000);
    // Still a success, because the response header had already gone to the client when the error
    // came.
    EXPECT_EQ(ex.join(), PR_SUCCESS);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "start");
    // Only 5 of the announced 100000 bytes were relayed. The body is incomplete, so the connection
    // must not serve another request.
    EXPECT_EQ(ex.channel.noReuse, 1);
    EXPECT_LT(ex.took(), std::chrono::milliseconds(2000)) << "the read error ends the side, no wait for the poll timeout";
    // Catches a loop that polls and reads again without pause, which could still finish within the
    // elapsed-time limit.
    EXPECT_LT(ex.cpu(), std::chrono::milliseconds(300));
}

TEST(DaemonChannel, ConstructionAndReset) {
    DaemonChannel channel(DaemonId(42), loopback(1), 0, "h:1");
    EXPECT_NE(channel.fd, nullptr);
    EXPECT_EQ(channel.input, &channel.responseRing);
    EXPECT_EQ(channel.output, &channel.requestRing);
    for (CircularBuffer* ring : {&channel.requestRing, &channel.responseRing}) {
        EXPECT_EQ(ring->size, 16384);
        EXPECT_TRUE(ring->ownsData && ring->writable);
        EXPECT_EQ(ring->count, 0);
    }
    EXPECT_EQ(channel.chunkView.data, nullptr);
    EXPECT_EQ(channel.contentLength, -1);
    EXPECT_EQ(channel.chunkState, kChunkNone);

    // A used connection: rings, length, flags and de-chunking state dirty.
    channel.served = 3;
    channel.lastUsed = 1234;
    channel.responseRing.added(100);
    channel.responseRing.consumed(10);
    channel.requestRing.added(5);
    channel.contentLength = 77;
    channel.headRequest = channel.persistent = channel.failed = channel.noReuse = 1;
    channel.chunkState = kChunkData;
    channel.chunked = channel.chunkSize = channel.hexAccumulator = channel.exposed = channel.remaining = 9;
    channel.canRead = channel.canWrite = 0;
    channel.bytesWritten = 99;
    channel.reset();
    EXPECT_EQ(channel.responseRing.count + channel.responseRing.readIndex + channel.responseRing.writeIndex, 0);
    EXPECT_EQ(channel.requestRing.count + channel.requestRing.readIndex + channel.requestRing.writeIndex, 0);
    EXPECT_EQ(channel.contentLength, -1);
    EXPECT_EQ(channel.headRequest + channel.persistent + channel.failed + channel.noReuse, 0);
    EXPECT_EQ(channel.chunkState, kChunkNone);
    EXPECT_EQ(channel.chunked + channel.chunkSize + channel.hexAccumulator + channel.exposed + channel.remaining, 0);
    EXPECT_EQ(channel.canRead + channel.canWrite, 2);
    EXPECT_EQ(channel.bytesWritten, 0);
    EXPECT_EQ(channel.served, 3);
    EXPECT_EQ(channel.lastUsed, 1234u);
}

TEST(DaemonChannel, BackendHostNames) {
    EXPECT_EQ(backendHostName("app.test:8443"), "app.test");
    EXPECT_EQ(backendHostName("app.test"), "app.test");
    // The brackets keep the colons of an IPv6 address apart from the port separator, and both
    // brackets and port are dropped.
    EXPECT_EQ(backendHostName("[::1]:8443"), "::1");
    EXPECT_EQ(backendHostName(nullptr), "");
}

TEST(DaemonChannel, SendRequestWritesHeaderAndEmptyLine) {
    pumpkit::ScriptedBackend backend([&](PRFileDesc* conn, int) {
        // Reads one header, then resets the connection.
        std::string h = pumpkit::readHeader(conn);
        backend.addReceived(h);
        pumpkit::closeWithReset(conn);
    });
    DaemonChannel channel(DaemonId(1), loopback(backend.port()), 0, "127.0.0.1:1");
    ASSERT_EQ(channel.connect(kConnectTimeout), PR_SUCCESS);
    pumpkit::TextRequest head("HEAD / HTTP/1.1\r\nhost: x:80\r\n", true);
    ASSERT_EQ(channel.sendRequest(head), PR_SUCCESS);
    // parseResponse relies on this flag to treat the response to a HEAD as having no body,
    // whatever length it announces.
    EXPECT_EQ(channel.headRequest, 1);
    // The reset arrives; the next header write fails and closes both sides.
    PRPollDesc pd{channel.fd, PR_POLL_READ, 0};
    // Waits until the reset shows up as readable. Without that, the next write could still be
    // accepted by the local socket.
    ASSERT_EQ(PR_Poll(&pd, 1, PR_SecondsToInterval(5)), 1);
    // Up to three tries, 50 ms apart, since a write may succeed locally before the error surfaces.
    for (int i = 0; i < 3 && channel.sendRequest(head) == PR_SUCCESS; ++i) PR_Sleep(PR_MillisecondsToInterval(50));
    EXPECT_EQ(channel.failed, 1);
    EXPECT_EQ(channel.canRead + channel.canWrite, 0);
    // The request text ends after its last header line; the empty line seen here was added by
    // sendRequest.
    EXPECT_EQ(backend.received(), "HEAD / HTTP/1.1\r\nhost: x:80\r\n\r\n");
}

}  // namespace
