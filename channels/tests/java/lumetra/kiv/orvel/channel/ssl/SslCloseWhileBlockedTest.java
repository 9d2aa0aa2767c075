package lumetra.kiv.orvel.channel.ssl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.time.Duration;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Function;
import java.util.stream.Stream;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import lumetra.kiv.orvel.channel.tcp.TCPNativeException;
import lumetra.kiv.orvel.testkit.Channels;
import lumetra.kiv.orvel.testkit.Fds;
import lumetra.kiv.orvel.testkit.Peer;
import lumetra.kiv.orvel.testkit.Tls;

/**
 * A close of an SSL channel from another thread wakes a call blocked on it at once: receives and
 * sends, client and server side, and handshakes in progress. The close returns at once and the
 * blocked call ends within a second.
 */
class SslCloseWhileBlockedTest {
    @BeforeAll
    static void initNss() throws IOException {
        new SSLManager().initializeNative(Tls.file("srv.db"), "pw-srv");
    }

    interface Blocking {
        Object run(SSLBlockingChannel ch) throws Exception;
    }

    /** Sends until the send blocks (the peer reads nothing), then for ever. */
    static Object sendForever(SSLBlockingChannel ch, boolean direct) throws Exception {
        byte[] chunk = new byte[65536];
        ByteBuffer buf = ByteBuffer.allocateDirect(65536);
        while (true) {
            int n = direct ? ch.sendNative(buf, 0, 65536) : ch.sendBANative(ch.fd, chunk, 0, chunk.length);
            if (n <= 0) return n;
        }
    }

    static Stream<Arguments> blockedCalls() {
        Function<Tls.Pair, SSLBlockingChannel> client = p -> p.client;
        Function<Tls.Pair, SSLBlockingChannel> server = p -> p.server;
        return Stream.of(
            Arguments.of("client recvNative -1", client,
                (Blocking) ch -> ch.recvNative(ByteBuffer.allocateDirect(4096), 0, 4096, -1)),
            Arguments.of("client recvBANative -1", client,
                (Blocking) ch -> ch.recvBANative(ch.fd, new byte[4096], 0, 4096, -1)),
            Arguments.of("client recvFullyNative", client,
                (Blocking) ch -> ch.recvFullyNative(ByteBuffer.allocateDirect(4096), 0, 4096)),
            Arguments.of("server recvNative -1", server,
                (Blocking) ch -> ch.recvNative(ByteBuffer.allocateDirect(4096), 0, 4096, -1)),
            Arguments.of("server recvBAFullyNative", server,
                (Blocking) ch -> ch.recvBAFullyNative(ch.fd, new byte[100000], 0, 100000)),
            Arguments.of("client sendBANative", client, (Blocking) ch -> sendForever(ch, false)),
            Arguments.of("client sendNative", client, (Blocking) ch -> sendForever(ch, true)),
            Arguments.of("server sendBANative", server, (Blocking) ch -> sendForever(ch, false)));
    }

    /** Starts call on a thread and waits until it has blocked for a while. */
    static Thread startBlocked(Blocking call, SSLBlockingChannel ch, AtomicReference<Object> outcome)
            throws InterruptedException {
        Thread t = new Thread(() -> {
            try {
                outcome.set(call.run(ch));
            } catch (Throwable e) {
                outcome.set(e);
            }
        });
        t.setDaemon(true);
        t.start();
        Thread.sleep(300);
        assertTrue(t.isAlive(), "the call did not block: " + outcome.get());
        return t;
    }

    /** Closes ch the way the Java layer does and checks the close and the blocked call end at once. */
    static void closeAndCheck(SSLBlockingChannel ch, Thread blocked) throws Exception {
        long start = System.nanoTime();
        // On a thread of its own, so a close that hangs fails the case instead of the whole run.
        Thread closer = new Thread(() -> Channels.quietly(ch::close));
        closer.setDaemon(true);
        closer.start();
        closer.join(5000);
        assertFalse(closer.isAlive(), "the close did not return within 5 s");
        long closeMs = (System.nanoTime() - start) / 1_000_000;
        blocked.join(1000);
        assertFalse(blocked.isAlive(), "still blocked 1 s after the close");
        assertTrue(closeMs < 500, "the close took " + closeMs + " ms");
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("blockedCalls")
    void closeEndsABlockedCall(String name, Function<Tls.Pair, SSLBlockingChannel> side, Blocking call)
            throws Exception {
        try (Tls.Pair pair = new Tls.Pair()) {
            SSLBlockingChannel ch = side.apply(pair);
            AtomicReference<Object> outcome = new AtomicReference<>();
            Thread blocked = startBlocked(call, ch, outcome);
            int before = Fds.count();
            int id = ch.fd;
            closeAndCheck(ch, blocked);
            assertEquals(id, ch.fd, "the field keeps its value after the close");
            Object r = outcome.get();
            if (r instanceof Throwable) {
                // A receive or send the close cut short fails like one on a connection that broke.
                assertInstanceOf(IOException.class, r, () -> "raised " + r);
            } else {
                assertTrue((Integer) r == -1 || (Integer) r >= 0, "result " + r);
            }
            TCPNativeException later = assertThrows(TCPNativeException.class,
                () -> ch.recvNative(ByteBuffer.allocateDirect(8), 0, 8, 0));
            assertEquals("-5994:TCPBlockingChannel.JNI_RecvNative(): Invalid FD Pointer", later.getMessage());
            assertTrue(ch.sockData != 0, "sockData keeps the released record's id");
            SSLNativeException session = assertThrows(SSLNativeException.class, ch::getSSLSessionNative);
            assertEquals("-9998:SSLBlockingChannel.JNI_getSSLSessionNative: sockData NULL", session.getMessage());
            assertTrue(Fds.awaitAtMost(before - 1, 0, Duration.ofSeconds(2)) <= before - 1, "descriptor kept");
        }
    }

    interface Server {
        Tls start() throws Exception;
    }

    @ParameterizedTest(name = "client against {0}")
    @MethodSource("realServers")
    void closeEndsAClientReceiveAgainstARealServer(String name, Server start) throws Exception {
        try (Tls server = start.start()) {
            SSLBlockingChannel ch = new SSLBlockingChannel();
            ch.peerHostName = "localhost";
            ch.connectNative(null, -1, 0, "127.0.0.1", server.port, 0, null, 4, null, null);
            AtomicReference<Object> outcome = new AtomicReference<>();
            Thread blocked = startBlocked(c -> c.recvNative(ByteBuffer.allocateDirect(4096), 0, 4096, -1), ch, outcome);
            closeAndCheck(ch, blocked);
        }
    }

    static Stream<Arguments> realServers() {
        return Stream.of(
            Arguments.of("openssl s_server", (Server) () -> Tls.sServer("127.0.0.1", "server")),
            Arguments.of("selfserv", (Server) Tls::selfserv));
    }

    @ParameterizedTest(name = "server against {0}")
    @MethodSource("realClients")
    void closeEndsAServerReceiveAgainstARealClient(String name, String command) throws Exception {
        SSLBlockingServerChannel listener = new SSLBlockingServerChannel();
        listener.createTCPChannelNative("127.0.0.1", 0, 0, 4);
        try (Peer client = Peer.start(null, "sh", "-c", command.replace("PORT", String.valueOf(listener.sPort)))) {
            SSLBlockingChannel ch = new SSLBlockingChannel();
            listener.acceptNativeAll(ch, "server", false, 10_000, 4, null, null, true);
            AtomicReference<Object> outcome = new AtomicReference<>();
            Thread blocked = startBlocked(c -> c.recvBANative(c.fd, new byte[4096], 0, 4096, -1), ch, outcome);
            closeAndCheck(ch, blocked);
        } finally {
            listener.closeNative();
        }
    }

    static Stream<Arguments> realClients() {
        return Stream.of(
            Arguments.of("openssl s_client", "sleep 30 | openssl s_client -quiet -connect 127.0.0.1:PORT -CAfile "
                + Tls.file("ca.pem")),
            Arguments.of("tstclnt", "sleep 30 | tstclnt -h 127.0.0.1 -p PORT -d sql:" + Tls.file("cli.db")));
    }

    /** The handshake of connect or accept in progress when the channel is closed. */
    interface Handshake {
        void run(SSLBlockingChannel ch, int port) throws Exception;
    }

    static Stream<Arguments> handshakes() {
        return Stream.of(
            // Client: a TCP server that accepts and never answers the client hello.
            Arguments.of("client connectNative", (Handshake) (ch, port) -> {
                ch.peerHostName = "localhost";
                ch.connectNative(null, -1, 0, "127.0.0.1", port, 0, null, 4, null, null);
            }, false),
            // Server: a TCP client that connects and never sends its hello.
            Arguments.of("server acceptNativeAll", (Handshake) null, true));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("handshakes")
    void closeEndsAHandshakeInProgress(String name, Handshake clientSide, boolean serverSide) throws Exception {
        SSLBlockingChannel ch = new SSLBlockingChannel();
        AtomicReference<Object> outcome = new AtomicReference<>();
        if (serverSide) {
            SSLBlockingServerChannel listener = new SSLBlockingServerChannel();
            listener.createTCPChannelNative("127.0.0.1", 0, 0, 4);
            try (Socket silent = new Socket(InetAddress.getByName("127.0.0.1"), listener.sPort)) {
                Thread blocked = startBlocked(c -> {
                    listener.acceptNativeAll(c, "server", false, 60_000, 4, null, null, true);
                    return "completed";
                }, ch, outcome);
                assertTrue(ch.fd != 0, "the accepted channel's handle is stored before its handshake");
                closeAndCheck(ch, blocked);
            } finally {
                listener.closeNative();
            }
        } else {
            try (ServerSocket silent = new ServerSocket(0, 4, InetAddress.getByName("127.0.0.1"))) {
                Thread blocked = startBlocked(c -> {
                    clientSide.run(c, silent.getLocalPort());
                    return "completed";
                }, ch, outcome);
                try (Socket accepted = silent.accept()) {
                    assertTrue(ch.fd != 0, "the channel's handle is stored before its handshake");
                    closeAndCheck(ch, blocked);
                }
            }
        }
        Object r = outcome.get();
        assertInstanceOf(SSLNativeException.class, r, () -> "outcome " + r);
        assertTrue(((Throwable) r).getMessage().endsWith("SSL_ForceHandshake() failed"), ((Throwable) r).getMessage());
    }
}
