package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.ByteBuffer;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

import lumetra.kiv.orvel.testkit.Channels;
import lumetra.kiv.orvel.testkit.Fds;
import lumetra.kiv.orvel.testkit.Socat;

/** Time-outs of the blocking natives fire in time (NSPR's blocking model with polled waits). */
class BlockingTimeoutTest {

    interface OnChannel {
        void run(TCPBlockingChannel ch) throws Exception;
    }

    static Stream<Arguments> receiveTimeouts() {
        return Stream.of(
            Arguments.of("recvNative 50 ms",
                (OnChannel) ch -> ch.recvNative(ByteBuffer.allocateDirect(64), 0, 64, 50),
                ChannelIOTimedoutException.class, "-5990:TCPBlockingChannel.JNI_RecvNative: IO Timed out"),
            Arguments.of("recvBANative 50 ms",
                (OnChannel) ch -> ch.recvBANative(ch.fd, new byte[64], 0, 64, 50),
                TCPNativeException.class, "-5990:TCPBlockingChannel.JNI_recvBANative: PR_Recv() failed"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("receiveTimeouts")
    void receiveFromSilentPeerTimesOut(String name, OnChannel call, Class<?> type, String message) throws Exception {
        try (Socat peer = Socat.silent()) {
            TCPBlockingChannel ch = new TCPBlockingChannel();
            ch.connectNative(null, -1, 0, "127.0.0.1", peer.port, 0, 5000);
            try {
                Throwable[] raised = new Throwable[1];
                long ms = Channels.millis(() -> call.run(ch), raised);
                assertInstanceOf(type, raised[0]);
                assertEquals(message, raised[0].getMessage());
                assertTrue(ms >= 40 && ms <= 300, "took " + ms + " ms");
            } finally {
                ch.closeNative();
            }
        }
    }

    @Test
    void acceptWithoutClientTimesOutOnce() throws Exception {
        TCPBlockingServerChannel srv = new TCPBlockingServerChannel();
        srv.createTCPChannelNative("127.0.0.1", 0, 0, 4);
        try {
            TCPBlockingChannel ch = new TCPBlockingChannel();
            Throwable[] raised = new Throwable[1];
            long ms = Channels.millis(() -> srv.acceptNative(srv.fd, ch, 100), raised);
            assertInstanceOf(TCPNativeException.class, raised[0]);
            assertEquals("-5990:TCPBlockingServerChannel.JNI_acceptNative: PR_Accept() failed", raised[0].getMessage());
            assertTrue(ms >= 90 && ms <= 400, "took " + ms + " ms");
            assertEquals(0, ch.fd);
        } finally {
            srv.closeNative();
        }
    }

    /** 0 waits without limit; 2^32 is clamped to no limit instead of wrapping to "no wait". */
    @ParameterizedTest
    @ValueSource(longs = {0L, 4294967296L, -3L})
    void acceptWithoutLimitWaitsForLateClient(long timeout) throws Exception {
        TCPBlockingServerChannel srv = new TCPBlockingServerChannel();
        srv.createTCPChannelNative("127.0.0.1", 0, 0, 4);
        Thread late = new Thread(() -> {
            try {
                Thread.sleep(300);
                TCPBlockingChannel c = new TCPBlockingChannel();
                c.connectNative(null, -1, 0, "127.0.0.1", srv.sPort, 0, 5000);
                Thread.sleep(200);
                c.closeNative();
            } catch (Exception e) {
                throw new IllegalStateException(e);
            }
        });
        try {
            late.start();
            TCPBlockingChannel ch = new TCPBlockingChannel();
            Throwable[] raised = new Throwable[1];
            long ms = Channels.millis(() -> srv.acceptNative(srv.fd, ch, timeout), raised);
            assertNull(raised[0]);
            assertTrue(ms >= 250, "returned after " + ms + " ms");
            assertNotEquals(0, ch.fd);
            assertEquals("127.0.0.1", ch.peerIP);
            ch.closeNative();
        } finally {
            late.join(5000);
            srv.closeNative();
        }
    }

    @Test
    void connectToNeverAnsweringListenerTimesOut() throws Exception {
        // A listener with backlog 0 that never accepts; once its queue is full SYNs are dropped.
        TCPBlockingServerChannel srv = new TCPBlockingServerChannel();
        srv.createTCPChannelNative("127.0.0.1", 0, 0, 0);
        List<Socket> fillers = new ArrayList<>();
        try {
            boolean full = false;
            for (int i = 0; i < 64 && !full; i++) {
                Socket s = new Socket();
                fillers.add(s);
                try {
                    s.connect(new InetSocketAddress("127.0.0.1", srv.sPort), 300);
                } catch (SocketTimeoutException e) {
                    full = true;
                }
            }
            assertTrue(full, "the listener's queue never filled");
            int baseline = Fds.count();
            TCPBlockingChannel ch = new TCPBlockingChannel();
            Throwable[] raised = new Throwable[1];
            long ms = Channels.millis(() -> ch.connectNative(null, -1, 0, "127.0.0.1", srv.sPort, 0, 500), raised);
            assertInstanceOf(TCPNativeException.class, raised[0]);
            assertEquals("-5990:TCPBlockingChannel.JNI_ConnectNative: PR_Connect() failed", raised[0].getMessage());
            assertTrue(ms >= 450 && ms <= 1000, "took " + ms + " ms");
            assertEquals(0, ch.fd);
            assertTrue(Fds.awaitAtMost(baseline, 0, Duration.ofSeconds(2)) <= baseline, "descriptor left open");
        } finally {
            for (Socket s : fillers) s.close();
            srv.closeNative();
        }
    }
}
