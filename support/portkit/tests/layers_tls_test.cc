// A layer over an NSS SSL socket talking to openssl s_server on loopback. The NSS
// database trusts the test CA; the server certificate is checked against "localhost".
#include <nss.h>
#include <prio.h>
#include <prnetdb.h>
#include <ssl.h>

#include <string>

#include <gtest/gtest.h>

#include "kxtest.h"
#include "nssdb.h"
#include "portkit/nsprlayer.h"

namespace {

TEST(LayerTls, WrapperOverSslSocketToOpensslServer) {
    kxtest::TempDir tmp("layers-tls");
    kxtest::NssDb db = kxtest::makeNssDb(tmp / "db");
    ASSERT_FALSE(db.dir.empty());
    // NSS has to be initialised before the SSL calls, and the policy call after it enables the
    // cipher suites for the handshake.
    ASSERT_EQ(SECSuccess, NSS_Init(db.sqlDir().c_str()));
    ASSERT_EQ(SECSuccess, NSS_SetDomesticPolicy());

    int port = kxtest::freePort();
    kxtest::Process server({"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                            db.serverPem(), "-key", db.serverKey(), "-www"});  // stopped by pid at scope end
    // The server starts on its own time. Without this wait the connect could come before it
    // listens.
    ASSERT_TRUE(kxtest::waitForPort(port));

    PRFileDesc* tcp = PR_NewTCPSocket();
    ASSERT_NE(nullptr, tcp);
    // From here on the SSL socket owns the TCP socket, so tcp is neither used nor closed by
    // itself.
    PRFileDesc* ssl = SSL_ImportFD(NULL, tcp);
    ASSERT_NE(nullptr, ssl);
    ASSERT_EQ(SECSuccess, SSL_OptionSet(ssl, SSL_HANDSHAKE_AS_CLIENT, PR_TRUE));
    // The connection goes to an address, so the name to check the certificate against has to be
    // given separately.
    ASSERT_EQ(SECSuccess, SSL_SetURL(ssl, "localhost"));
    NsprDescriptor* w = new NsprDescriptor(ssl);
    PRFileDesc* fd = &w->desc;

    PRNetAddr addr;
    ASSERT_EQ(PR_SUCCESS, PR_InitializeNetAddr(PR_IpAddrLoopback, static_cast<PRUint16>(port), &addr));
    const PRIntervalTime timeout = PR_SecondsToInterval(10);
    ASSERT_EQ(PR_SUCCESS, PR_Connect(fd, &addr, timeout));
    // Completes the handshake before any data is sent, so a certificate problem shows up here and
    // not as a failed write.
    ASSERT_EQ(SECSuccess, SSL_ForceHandshake(ssl)) << PR_GetError();
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(static_cast<PRInt32>(request.size()), PR_Write(fd, request.data(), static_cast<PRInt32>(request.size())));
    std::string reply;
    for (int rounds = 0; rounds < 1000; ++rounds) {
        // Built anew each round, so no result flags are carried over from the last poll.
        PRPollDesc pd = {fd, PR_POLL_READ, 0};
        ASSERT_EQ(1, PR_Poll(&pd, 1, timeout));
        char buf[4096];
        PRInt32 n = PR_Read(fd, buf, sizeof buf);
        // An error ends the loop like an end of stream does; the checks on the reply then decide.
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(0u, reply.find("HTTP/1.0 200 ok")) << reply.substr(0, 200);
    EXPECT_NE(std::string::npos, reply.find("TLSv1.3")) << "s_server's status page names the protocol";
    EXPECT_EQ(PR_SUCCESS, PR_Close(fd));  // closes the SSL socket and the TCP socket below it
    // Cached sessions hold references to NSS objects, and NSS_Shutdown fails while such references
    // exist. The cache must be emptied after the close and before the shutdown.
    SSL_ClearSessionCache();
    EXPECT_EQ(SECSuccess, NSS_Shutdown()) << "a descriptor below the wrapper was left open";
}

}  // namespace
