package lumetra.kiv.orvel.channel.ssl;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.lang.ref.WeakReference;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import lumetra.kiv.orvel.channel.tcp.TCPBlockingChannel;
import lumetra.kiv.orvel.testkit.Fds;
import lumetra.kiv.orvel.testkit.Peer;
import lumetra.kiv.orvel.testkit.Ports;
import lumetra.kiv.orvel.testkit.Tls;

/** SSLBlockingChannel as a client of real TLS servers (NSS selfserv, OpenSSL s_server), on cli.db. */
class SslClientTest {
    static final Duration WATCHDOG = Duration.ofSeconds(20);

    @BeforeAll
    static void initNss() throws IOException {
        new SSLManager().initializeNative(Tls.file("cli.db"), "pw-cli");
    }

    /** The arguments of one client connect. */
    record Client(String peerIP, String peerHostName, String nickname, int mask, int[] ssl2, int[] ssl3) {
        static Client to(String host) {
            return new Client("127.0.0.1", host, null, 4, null, null);
        }
        Client mask(int m) { return new Client(peerIP, peerHostName, nickname, m, ssl2, ssl3); }
        Client ip(String ip) { return new Client(ip, peerHostName, nickname, mask, ssl2, ssl3); }
        Client nick(String n) { return new Client(peerIP, peerHostName, n, mask, ssl2, ssl3); }
        Client ciphers(int[] two, int[] three) { return new Client(peerIP, peerHostName, nickname, mask, two, three); }
    }

    static void connect(SSLBlockingChannel ch, Client c, int port) throws Exception {
        ch.peerHostName = c.peerHostName();
        assertTimeoutPreemptively(WATCHDOG, () -> ch.connectNative(null, -1, 0, c.peerIP(), port, 0, c.nickname(),
            c.mask(), c.ssl2(), c.ssl3()));
    }

    interface Server {
        Tls start() throws Exception;
    }

    static Stream<Arguments> connects() {
        Server selfserv = () -> Tls.selfserv();
        return Stream.of(
            Arguments.of("selfserv, peerHostName null, peer 127.0.0.1 (IP subjectAltName)", selfserv,
                Client.to(null), null),
            Arguments.of("s_server dnsonly, peerHostName null: no reverse name is used", (Server) () ->
                Tls.sServer("127.0.0.1", "dnsonly"), Client.to(null),
                "-12276:SSLBlockingChannel.JNI_connectNative: SSL_ForceHandshake() failed"),
            Arguments.of("s_server on 127.0.0.9 (no PTR entry), localhost", (Server) () ->
                Tls.sServer("127.0.0.9", "server"), Client.to("localhost").ip("127.0.0.9"), null),
            Arguments.of("s_server wrongname", (Server) () -> Tls.sServer("127.0.0.1", "wrongname"),
                Client.to("localhost"), "-12276:SSLBlockingChannel.JNI_connectNative: SSL_ForceHandshake() failed"),
            Arguments.of("s_server foreign", (Server) () -> Tls.sServer("127.0.0.1", "foreign"),
                Client.to("localhost"), "-8179:SSLBlockingChannel.JNI_connectNative: SSL_ForceHandshake() failed"),
            Arguments.of("s_server expired", (Server) () -> Tls.sServer("127.0.0.1", "expired"),
                Client.to("localhost"), "-8181:SSLBlockingChannel.JNI_connectNative: SSL_ForceHandshake() failed"),
            Arguments.of("s_server, mask 6", (Server) () -> Tls.sServer("127.0.0.1", "server"),
                Client.to("localhost").mask(6), null),
            Arguments.of("s_server, SSL 3 indices [0, 1]", (Server) () -> Tls.sServer("127.0.0.1", "server"),
                Client.to("localhost").ciphers(null, new int[] {0, 1}), null),
            Arguments.of("s_server, mask 0", (Server) () -> Tls.sServer("127.0.0.1", "server"),
                Client.to("localhost").mask(0), "SSL_ForceHandshake() failed"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("connects")
    void connectAgainstRealServers(String name, Server server, Client client, String failure) throws Exception {
        try (Tls tls = server.start()) {
            SSLBlockingChannel ch = new SSLBlockingChannel();
            try {
                if (failure == null) {
                    connect(ch, client, tls.port);
                    assertTrue(ch.handshakeCompleted);
                    assertNotNull(ch.getSSLSessionNative());
                } else {
                    SSLNativeException e = assertThrows(SSLNativeException.class, () -> connect(ch, client, tls.port));
                    if (failure.startsWith("-")) {
                        assertEquals(failure, e.getMessage());
                    } else {
                        assertTrue(e.getMessage().endsWith("JNI_connectNative: " + failure), e.getMessage());
                        assertTrue(Integer.parseInt(e.getMessage().split(":")[0]) < 0, e.getMessage());
                    }
                    assertTrue(!ch.handshakeCompleted);
                }
            } finally {
                ch.close();
            }
        }
    }

    @Test
    void namedSuiteIsReallyEnabled() throws Exception {
        // A TLS 1.2 server that offers only the unencrypted RSA/MD5 suite, which NSS keeps off by
        // default: the handshake succeeds only when SSL 3 index 5 enabled it.
        try (Tls tls = Tls.sServer("127.0.0.1", "server", "-tls1_2", "-cipher", "NULL-MD5:@SECLEVEL=0")) {
            SSLBlockingChannel without = new SSLBlockingChannel();
            try {
                assertThrows(SSLNativeException.class, () -> connect(without, Client.to("localhost"), tls.port));
            } finally {
                without.close();
            }
            SSLBlockingChannel with = new SSLBlockingChannel();
            try {
                connect(with, Client.to("localhost").ciphers(null, new int[] {5}), tls.port);
                assertTrue(with.handshakeCompleted);
                assertEquals(0, with.getSSLSessionNative().getSecretKeySize());
            } finally {
                with.close();
            }
        }
    }

    @Test
    void sessionAgainstSelfservReportsTheServerCertificate() throws Exception {
        Path der = Files.createTempFile("orvel-server", ".der");
        try (Tls tls = Tls.selfserv(); Peer certutil = Peer.start(der, "certutil", "-L", "-d",
                "sql:" + Tls.file("srv.db"), "-n", "server", "-r")) {
            assertEquals(0, certutil.waitFor(10_000));
            SSLBlockingChannel ch = new SSLBlockingChannel();
            try {
                connect(ch, Client.to("localhost"), tls.port);
                assertTrue(ch.handshakeCompleted);
                assertNull(ch.peerCertname);  // the server's certificate is not in cli.db
                ORVELSSLSession s = ch.getSSLSessionNative();
                assertTrue(s.getKeySize() == 128 || s.getKeySize() == 256, "key size " + s.getKeySize());
                assertTrue(s.getStatus() > 0);
                assertNotNull(s.getCipher());
                assertEquals("CN=Test CA", s.getIssuer());
                assertEquals("CN=localhost", s.getSubject());
                assertArrayEquals(Files.readAllBytes(der), s.getPeerCertificate());
                assertEquals("127.0.0.1", ch.peerIP);
                assertEquals(tls.port, ch.peerPort);
            } finally {
                ch.close();
            }
        } finally {
            Files.deleteIfExists(der);
        }
    }

    @Test
    void nginxOverTlsServesABodyThroughTheBlockingNatives(@org.junit.jupiter.api.io.TempDir Path dir)
            throws Exception {
        final int size = 16 << 20;
        Path docroot = Files.createDirectories(dir.resolve("www"));
        byte[] body = lumetra.kiv.orvel.testkit.Channels.randomFile(docroot.resolve("big.bin"), size, 7);
        // nginx reads the key as its own user; the fixture keeps keys private to the test's user.
        Path key = dir.resolve("server.key");
        Files.copy(Path.of(Tls.file("server.key")), key);
        try (lumetra.kiv.orvel.testkit.Nginx nginx = lumetra.kiv.orvel.testkit.Nginx.serveTls(dir, docroot,
                Tls.file("server.pem"), key.toString())) {
            SSLBlockingChannel ch = new SSLBlockingChannel();
            try {
                connect(ch, Client.to("localhost"), nginx.port);
                byte[] req = "GET /big.bin HTTP/1.0\r\nHost: localhost\r\n\r\n".getBytes(StandardCharsets.US_ASCII);
                assertEquals(req.length, ch.sendBANative(ch.fd, req, 0, req.length));
                java.nio.ByteBuffer buf = java.nio.ByteBuffer.allocateDirect(size + 65536);
                int got = 0;
                while (true) {
                    int r = ch.recvNative(buf, got, buf.capacity() - got, 10_000);
                    if (r < 0) break;
                    got += r;
                }
                byte[] all = new byte[got];
                buf.get(0, all);
                int head = lumetra.kiv.orvel.testkit.Channels.headerEnd(all, got);
                assertTrue(head > 0 && new String(all, 0, head, StandardCharsets.US_ASCII).startsWith("HTTP/1.1 200"));
                assertArrayEquals(body, java.util.Arrays.copyOfRange(all, head, got));
            } finally {
                ch.close();
            }
        }
    }

    @Test
    void clientCertificateFromCliDbIsAcceptedAndDataFlowsBothWays() throws Exception {
        try (Tls tls = Tls.sServer("127.0.0.1", "server", "-Verify", "1", "-CAfile", Tls.file("ca.pem"))) {
            SSLBlockingChannel ch = new SSLBlockingChannel();
            try {
                connect(ch, Client.to("localhost").nick("client"), tls.port);
                byte[] line = "hello orvel\n".getBytes(StandardCharsets.US_ASCII);
                assertEquals(line.length, ch.sendBANative(ch.fd, line, 0, line.length));
                byte[] back = new byte[64];
                int n = 0;
                long end = System.nanoTime() + Duration.ofSeconds(10).toNanos();
                while (n < line.length && System.nanoTime() < end) {
                    int r = ch.recvBANative(ch.fd, back, n, back.length - n, 5000);
                    if (r < 0) break;
                    n += r;
                }
                assertEquals("levro olleh\n", new String(back, 0, n, StandardCharsets.US_ASCII));
            } finally {
                ch.close();
            }
            assertTrue(tls.logText().contains("Test Client"), "s_server saw no client certificate");
        }
    }

    @Test
    void requiredClientCertificateMissingFailsAtConnectOrFirstReceive() throws Exception {
        try (Tls tls = Tls.selfserv("-r", "-r")) {
            SSLBlockingChannel ch = new SSLBlockingChannel();
            try {
                IOException failure = null;
                try {
                    connect(ch, Client.to("localhost"), tls.port);
                    byte[] req = "GET / HTTP/1.0\r\n\r\n".getBytes(StandardCharsets.US_ASCII);
                    ch.sendBANative(ch.fd, req, 0, req.length);
                    int r = ch.recvBANative(ch.fd, new byte[1024], 0, 1024, 5000);
                    assertTrue(r < 0, "the server answered without a client certificate");
                } catch (IOException e) {
                    failure = e;
                }
                if (failure != null) assertTrue(failure.getMessage().startsWith("-"), failure.getMessage());
            } finally {
                ch.close();
            }
        }
    }

    static Stream<Arguments> refusedBeforeConnecting() {
        return Stream.of(
            Arguments.of(Client.to("localhost").mask(1), "-8187:SSLBlockingChannel.JNI_connectNative: SSL2 enabling failed"),
            Arguments.of(Client.to("localhost").mask(3), "-8187:SSLBlockingChannel.JNI_connectNative: SSL2 enabling failed"),
            Arguments.of(Client.to("localhost").mask(5), "-8187:SSLBlockingChannel.JNI_connectNative: SSL2 enabling failed"),
            Arguments.of(Client.to("localhost").mask(7), "-8187:SSLBlockingChannel.JNI_connectNative: SSL2 enabling failed"),
            Arguments.of(Client.to("localhost").ciphers(null, new int[] {3}),
                "-12266:SSLBlockingChannel.JNI_connectNative: SSL_CipherPrefSet() failed"),
            Arguments.of(Client.to("localhost").ciphers(null, new int[] {0, 8}),
                "-12266:SSLBlockingChannel.JNI_connectNative: SSL_CipherPrefSet() failed"),
            Arguments.of(Client.to("localhost").ciphers(null, new int[] {-1}),
                "-12266:SSLBlockingChannel.JNI_connectNative: SSL_CipherPrefSet() failed"),
            Arguments.of(Client.to("localhost").ciphers(new int[] {0}, null),
                "-12266:SSLBlockingChannel.JNI_connectNative: SSL_CipherPrefSet() failed"),
            Arguments.of(Client.to("localhost").ip(null), "-5987:SSLBlockingChannel.JNI_connectNative: remote GetNetAddr() failed"),
            Arguments.of(Client.to("localhost").nick("nosuch"),
                "SSLBlockingChannel.JNI_connectNative: PK11_FindCertFromNickName() failed"));
    }

    @ParameterizedTest
    @MethodSource("refusedBeforeConnecting")
    void refusedSetupAttemptsNoConnection(Client client, String message) throws Exception {
        // A listener that never accepts: a connection attempt would show in its queue.
        try (java.net.ServerSocket listener = new java.net.ServerSocket(0, 5,
                java.net.InetAddress.getByName("127.0.0.1"))) {
            listener.setSoTimeout(200);
            SSLBlockingChannel ch = new SSLBlockingChannel();
            try {
                SSLNativeException e = assertThrows(SSLNativeException.class,
                    () -> connect(ch, client, listener.getLocalPort()));
                if (message.startsWith("-")) {
                    assertEquals(message, e.getMessage());
                } else {
                    assertTrue(e.getMessage().endsWith(":" + message), e.getMessage());
                }
                assertEquals(0, ch.fd);
                assertThrows(java.net.SocketTimeoutException.class, listener::accept);
            } finally {
                ch.close();
            }
        }
    }

    @Test
    void sessionQueriesAfterFailuresAndClosesNeverReachAClosedDescriptor() throws Exception {
        int closed = Ports.free();
        SSLBlockingChannel refused = new SSLBlockingChannel();
        SSLNativeException e = assertThrows(SSLNativeException.class,
            () -> connect(refused, Client.to("localhost"), closed));
        // NSPR 4.35 reports a refusal met in its polled wait as -5961 (POLLHUP read as EPIPE),
        // a direct refusal as -5981.
        assertTrue(e.getMessage().equals("-5981:SSLBlockingChannel.JNI_connectNative: PR_Connect() failed")
            || e.getMessage().equals("-5961:SSLBlockingChannel.JNI_connectNative: PR_Connect() failed"), e.getMessage());
        assertTrue(refused.sockData != 0);
        e = assertThrows(SSLNativeException.class, refused::getSSLSessionNative);
        assertEquals("-9998:SSLBlockingChannel.JNI_getSSLSessionNative: Invalid FD Pointer", e.getMessage());
        refused.close();
        e = assertThrows(SSLNativeException.class, refused::getSSLSessionNative);
        assertEquals("-9998:SSLBlockingChannel.JNI_getSSLSessionNative: sockData NULL", e.getMessage());
        refused.closeNative();  // a second SSL close is harmless

        SSLBlockingChannel fresh = new SSLBlockingChannel();
        e = assertThrows(SSLNativeException.class, fresh::getSSLSessionNative);
        assertEquals("-9998:SSLBlockingChannel.JNI_getSSLSessionNative: sockData NULL", e.getMessage());
        fresh.closeNative();

        try (Tls tls = Tls.selfserv()) {
            SSLBlockingChannel ch = new SSLBlockingChannel();
            connect(ch, Client.to("localhost"), tls.port);
            assertNotNull(ch.getSSLSessionNative());
            TCPBlockingChannel tcp = new TCPBlockingChannel();
            tcp.fd = ch.fd;
            tcp.closeNative();  // only the connection's close
            e = assertThrows(SSLNativeException.class, ch::getSSLSessionNative);
            assertEquals("-9998:SSLBlockingChannel.JNI_getSSLSessionNative: Invalid FD Pointer", e.getMessage());
            ch.closeNative();
            ch.closeNative();
            e = assertThrows(SSLNativeException.class, ch::getSSLSessionNative);
            assertEquals("-9998:SSLBlockingChannel.JNI_getSSLSessionNative: sockData NULL", e.getMessage());
        }
    }

    @Test
    void closedChannelsReleaseEverything() throws Exception {
        try (Tls tls = Tls.selfserv()) {
            int closedPort = Ports.free();
            // Warm up NSS's own caches before the baseline.
            SSLBlockingChannel warm = new SSLBlockingChannel();
            connect(warm, Client.to("localhost"), tls.port);
            warm.close();
            int baseline = Fds.count();
            List<WeakReference<SSLBlockingChannel>> refs = new ArrayList<>();
            for (int i = 0; i < 200; i++) {
                SSLBlockingChannel ch = new SSLBlockingChannel();
                refs.add(new WeakReference<>(ch));
                try {
                    connect(ch, Client.to(i % 10 == 0 ? "wrong.test" : "localhost"), i % 20 == 5 ? closedPort : tls.port);
                } catch (SSLNativeException expected) {
                    // failed handshakes and refused connects are released the same way
                }
                ch.close();
            }
            assertTrue(Fds.awaitAtMost(baseline, 4, Duration.ofSeconds(5)) <= baseline + 4);
            for (int i = 0; i < 10 && refs.stream().anyMatch(r -> r.get() != null); i++) {
                System.gc();
                Thread.sleep(50);
            }
            assertTrue(refs.stream().allMatch(r -> r.get() == null), "a closed channel is still referenced");
        }
    }
}
