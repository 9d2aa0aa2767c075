package lumetra.kiv.orvel.channel.ssl;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.InetAddress;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Base64;
import java.util.List;
import java.util.stream.Stream;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import lumetra.kiv.orvel.testkit.Channels;
import lumetra.kiv.orvel.testkit.Commands;
import lumetra.kiv.orvel.testkit.Peer;
import lumetra.kiv.orvel.testkit.Tls;

/** SSLBlockingServerChannel serving real TLS clients (tstclnt, s_client, curl, nc), on srv.db. */
class SslServerTest {
    static final Duration WATCHDOG = Duration.ofSeconds(30);
    static final String SENTINEL = "sentinel";

    SSLBlockingServerChannel listener;
    int port;

    @BeforeAll
    static void initNss() throws IOException {
        new SSLManager().initializeNative(Tls.file("srv.db"), "pw-srv");
    }

    @BeforeEach
    void listen() throws IOException {
        listener = new SSLBlockingServerChannel();
        listener.createTCPChannelNative("127.0.0.1", 0, 0, 16);
        port = listener.sPort;
    }

    @AfterEach
    void unlisten() throws IOException {
        listener.closeNative();
    }

    SSLBlockingChannel accept(boolean clientAuth, int timeout) {
        SSLBlockingChannel ch = new SSLBlockingChannel();
        ch.peerCertname = SENTINEL;
        try {
            assertTimeoutPreemptively(WATCHDOG,
                () -> listener.acceptNativeAll(ch, "server", clientAuth, timeout, 4, null, null, true));
        } catch (Throwable t) {
            Channels.quietly(ch::close);
            throw t;
        }
        return ch;
    }

    Peer tstclnt() throws IOException {
        return Peer.start(null, "tstclnt", "-h", "127.0.0.1", "-p", String.valueOf(port), "-d",
            "sql:" + Tls.file("cli.db"), "-n", "client", "-W", Tls.file("cli.pw"));
    }

    Peer sClient(Path log, String... extra) throws IOException {
        List<String> argv = new java.util.ArrayList<>(List.of("openssl", "s_client", "-connect",
            "127.0.0.1:" + port, "-CAfile", Tls.file("ca.pem")));
        argv.addAll(List.of(extra));
        return Peer.start(log, argv);
    }

    static byte[] pemDer(String name) throws IOException {
        String pem = Files.readString(Path.of(Tls.file(name)));
        String body = pem.replaceAll("-----[A-Z ]+-----", "").replaceAll("\\s", "");
        return Base64.getDecoder().decode(body);
    }

    @Test
    void clientCertificateKnownToTheDatabaseGivesItsNickname() throws Exception {
        try (Peer client = tstclnt()) {
            SSLBlockingChannel ch = accept(true, 10_000);
            try {
                assertTrue(ch.handshakeCompleted);
                assertEquals("client", ch.peerCertname);
                ORVELSSLSession s = ch.getSSLSessionNative();
                assertArrayEquals(pemDer("client.pem"), s.getPeerCertificate());
                assertEquals("CN=Test Client", s.getSubject());
                assertEquals("CN=Test CA", s.getIssuer());
                assertEquals("127.0.0.1", ch.peerIP);
                assertEquals(port, ch.localPort);
            } finally {
                ch.close();
            }
        }
    }

    @Test
    void clientCertificateUnknownToTheDatabaseHasNoNickname() throws Exception {
        try (Peer client = sClient(null, "-cert", Tls.file("client2.pem"), "-key", Tls.file("client2.key"))) {
            SSLBlockingChannel ch = accept(true, 10_000);
            try {
                assertTrue(ch.handshakeCompleted);
                assertNull(ch.peerCertname);
                assertEquals("CN=Other Client", ch.getSSLSessionNative().getSubject());
            } finally {
                ch.close();
            }
        }
    }

    @Test
    void requiredClientCertificateMissingFailsTheHandshake() throws Exception {
        try (Peer client = sClient(null)) {
            SSLBlockingChannel ch = new SSLBlockingChannel();
            SSLNativeException e = assertThrows(SSLNativeException.class, () -> assertTimeoutPreemptively(WATCHDOG,
                () -> listener.acceptNativeAll(ch, "server", true, 10_000, 4, null, null, true)));
            assertEquals("-12285:SSLBlockingChannel.JNI_acceptNative: SSL_ForceHandshake() failed", e.getMessage());
            assertTrue(!ch.handshakeCompleted);
            ch.close();
        }
    }

    @Test
    void curlDownloadsABodySentThroughTheBlockingNatives() throws Exception {
        final int size = 16 << 20;
        Path out = Files.createTempFile("orvel-curl", ".body");
        byte[] body = Channels.randomBytes(size, 16);
        try (Peer curl = Peer.start(null, "curl", "-sS", "--cacert", Tls.file("ca.pem"), "-o", out.toString(),
                "https://localhost:" + port + "/")) {
            SSLBlockingChannel ch = accept(false, 10_000);
            try {
                assertTrue(ch.handshakeCompleted);
                assertEquals(SENTINEL, ch.peerCertname);
                assertNull(ch.getSSLSessionNative().getPeerCertificate());
                byte[] req = new byte[4096];
                int n = 0;
                while (Channels.headerEnd(req, n) < 0) {
                    int r = ch.recvBANative(ch.fd, req, n, req.length - n, 10_000);
                    assertTrue(r > 0, "request cut short");
                    n += r;
                }
                byte[] head = ("HTTP/1.0 200 OK\r\nContent-Length: " + size + "\r\nConnection: close\r\n\r\n")
                    .getBytes(StandardCharsets.US_ASCII);
                assertEquals(head.length, ch.sendBANative(ch.fd, head, 0, head.length));
                ByteBuffer direct = ByteBuffer.allocateDirect(65536);
                for (int off = 0; off < size; off += 65536) {
                    direct.clear();
                    direct.put(body, off, 65536);
                    assertEquals(65536, ch.sendNative(direct, 0, 65536));
                }
            } finally {
                ch.close();
            }
            assertEquals(0, curl.waitFor(30_000));
            assertArrayEquals(body, Files.readAllBytes(out));
        } finally {
            Files.deleteIfExists(out);
        }
    }

    @Test
    void silentClientRunsIntoTheHandshakeLimitAndTheNextAcceptServes() throws Exception {
        try (Peer nc = Peer.start(null, "sh", "-c", "sleep 30 | nc 127.0.0.1 " + port)) {
            SSLBlockingChannel ch = new SSLBlockingChannel();
            Throwable[] raised = new Throwable[1];
            long ms = Channels.millis(() -> listener.acceptNativeAll(ch, "server", false, 1000, 4, null, null, true),
                raised);
            assertEquals("-5990:SSLBlockingChannel.JNI_acceptNative: SSL_ForceHandshake() failed",
                raised[0].getMessage());
            assertTrue(ms >= 900 && ms <= 2000, "took " + ms + " ms");
            ch.close();
        }
        try (Peer client = tstclnt()) {
            SSLBlockingChannel ch = accept(false, 10_000);
            assertTrue(ch.handshakeCompleted);
            ch.close();
        }
    }

    @Test
    void acceptWithoutClientTimesOut() {
        SSLBlockingChannel ch = new SSLBlockingChannel();
        Throwable[] raised = new Throwable[1];
        long ms = Channels.millis(() -> listener.acceptNativeAll(ch, "server", false, 200, 4, null, null, true), raised);
        assertEquals("-5990:SSLBlockingServerChannel.JNI_acceptNative: PR_Accept() failed", raised[0].getMessage());
        assertTrue(ms >= 150 && ms <= 600, "took " + ms + " ms");
        assertEquals(0, ch.fd);
        assertEquals(0, ch.sockData);
    }

    @Test
    void tls12ResumesTheServersSessionFromItsCache() throws Exception {
        Path log = Files.createTempFile("orvel-sclient", ".log");
        try (Peer client = sClient(log, "-tls1_2", "-reconnect")) {
            for (int i = 0; i < 6; i++) {
                SSLBlockingChannel ch = accept(false, 10_000);
                assertTrue(ch.handshakeCompleted);
                ch.close();
            }
            client.waitFor(10_000);
            String out = Files.readString(log);
            // The first connection is new; the five reconnections resume it, each presenting the
            // session id the server assigned on the first.
            assertEquals(1, out.split("\nNew, TLSv1.2,", -1).length - 1, out);
            assertEquals(5, out.split("\nReused, TLSv1.2,", -1).length - 1, out);
            List<String> ids = out.lines().filter(l -> l.trim().startsWith("Session-ID:"))
                .map(l -> l.trim().substring("Session-ID:".length()).trim()).toList();
            assertEquals(6, ids.size(), out);
            assertTrue(ids.get(0).matches("[0-9A-F]{64}"), ids.get(0));
            assertTrue(ids.stream().allMatch(ids.get(0)::equals), ids.toString());
        } finally {
            Files.deleteIfExists(log);
        }
    }

    @Test
    void refusedConfigurationIsRefusedAgainOnEachAcceptAndAGoodOneThenServes() throws Exception {
        for (int i = 0; i < 2; i++) {
            try (Socket client = new Socket(InetAddress.getByName("127.0.0.1"), port)) {
                SSLBlockingChannel ch = new SSLBlockingChannel();
                SSLNativeException e = assertThrows(SSLNativeException.class,
                    () -> listener.acceptNativeAll(ch, "nosuch", false, 5000, 4, null, null, true));
                assertTrue(e.getMessage().endsWith(
                    ":SSLBlockingServerChannel.JNI_acceptNative: PK11_FindCertFromNickName() failed"), e.getMessage());
                ch.close();
            }
        }
        try (Peer client = tstclnt()) {
            SSLBlockingChannel ch = accept(false, 10_000);
            assertTrue(ch.handshakeCompleted);
            ch.close();
        }
    }

    static Stream<Arguments> refusedSetups() {
        return Stream.of(
            Arguments.of("nosuch", 4, "SSLBlockingServerChannel.JNI_acceptNative: PK11_FindCertFromNickName() failed"),
            Arguments.of(null, 4, "-9999:SSLBlockingServerChannel.JNI_acceptNative: GetStringUTFChars() failed"),
            Arguments.of("server", 1, "-8187:SSLBlockingServerChannel.JNI_acceptNative: SSL2 enabling failed"));
    }

    @ParameterizedTest
    @MethodSource("refusedSetups")
    void refusedSetupsEndTheAccept(String nickname, int mask, String message) throws Exception {
        try (Socket client = new Socket(InetAddress.getByName("127.0.0.1"), port)) {
            SSLBlockingChannel ch = new SSLBlockingChannel();
            SSLNativeException e = assertThrows(SSLNativeException.class,
                () -> listener.acceptNativeAll(ch, nickname, false, 5000, mask, null, null, false));
            if (message.startsWith("-")) {
                assertEquals(message, e.getMessage());
            } else {
                assertTrue(e.getMessage().endsWith(":" + message), e.getMessage());
            }
            assertEquals(0, ch.fd);
            // The accepted connection was closed: the client reads the end of the stream.
            client.setSoTimeout(5000);
            assertEquals(-1, client.getInputStream().read());
            ch.close();
        }
    }

    @Test
    void listenerWithoutDescriptorIsRefused() {
        SSLBlockingServerChannel none = new SSLBlockingServerChannel();
        SSLNativeException e = assertThrows(SSLNativeException.class,
            () -> none.acceptNativeAll(new SSLBlockingChannel(), "server", false, 100, 4, null, null, false));
        assertEquals("-9998:SSLBlockingServerChannel.JNI_acceptNative: Invalid listen FD pointer", e.getMessage());
    }
}
