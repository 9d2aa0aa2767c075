package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.ByteBuffer;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;

import org.junit.jupiter.api.Test;

import lumetra.kiv.orvel.testkit.Channels;
import lumetra.kiv.orvel.testkit.Fds;
import lumetra.kiv.orvel.testkit.Ports;

/** Connects that stay pending and complete later, connects that fail, and accept time-outs. */
class NonBlockingConnectAcceptTest {
    private static final String CONNECT_FAILED = "TCPNonBlockingChannel.JNI_ConnectNative(): Connect Failed";

    private static int[] pollFor(TCPNonBlockingChannel ch, int flags, int timeout) throws Exception {
        ch.inPollFlag = flags;
        return new TCPPoll().pollNative(new TCPChannel[] {ch}, 1, timeout);
    }

    @Test
    void pendingConnectCompletesAfterThePoll() throws Exception {
        TCPNonBlockingServerChannel srv = new TCPNonBlockingServerChannel();
        srv.createTCPChannelNative("127.0.0.1", 0, 0, 4);
        TCPNonBlockingChannel ch = new TCPNonBlockingChannel();
        TCPNonBlockingChannel accepted = new TCPNonBlockingChannel();
        try {
            ch.updatedPort = -7;
            NoPendingConnectionsException first = assertThrows(NoPendingConnectionsException.class,
                    () -> ch.connectNative("127.0.0.1", 0, 0, "127.0.0.1", srv.sPort, 0, -1));
            assertTrue(first.getMessage().endsWith(":" + CONNECT_FAILED), first.getMessage());
            assertNotEquals(0, ch.fd, "the pending connect keeps its handle");
            assertNull(ch.peerIP, "the address fields stay unset");
            assertEquals(-7, ch.updatedPort);
            int id = ch.fd;
            assertArrayEquals(new int[] {0}, pollFor(ch, TCPChannel.POLL_WRITE | TCPChannel.POLL_EXCEPT, 2000));
            assertTrue((ch.outPollFlag & TCPChannel.POLL_WRITE) != 0, "flags " + ch.outPollFlag);

            // The addresses of the completing call are not read.
            ch.connectNative(null, 12345, 0, null, 1, 0, -1);
            assertEquals(id, ch.fd, "the same handle carries the connection");
            assertEquals("127.0.0.1", ch.peerIP);
            assertEquals(srv.sPort, ch.peerPort);
            assertEquals("127.0.0.1", ch.localIP);
            assertEquals(ch.localPort, ch.updatedPort, "updatedPort is the chosen local port");

            srv.acceptNative(accepted, 2000);
            assertEquals(ch.localPort, accepted.peerPort);
            byte[] ping = "ping".getBytes();
            assertEquals(4, ch.sendBAFullyNative(ping, 0, 4));
            byte[] got = new byte[4];
            assertEquals(4, accepted.recvBAFullyNative(got, 0, 4));
            assertArrayEquals(ping, got);
            assertEquals(4, accepted.sendBAFullyNative(got, 0, 4));
            byte[] back = new byte[4];
            assertEquals(4, ch.recvBAFullyNative(back, 0, 4));
            assertArrayEquals(ping, back);
        } finally {
            Channels.quietly(ch::closeNative);
            Channels.quietly(accepted::closeNative);
            srv.closeNative();
        }
    }

    @Test
    void pendingConnectToAClosedPortFailsOnCompletion() throws Exception {
        int port = Ports.free();
        TCPNonBlockingChannel ch = new TCPNonBlockingChannel();
        assertThrows(NoPendingConnectionsException.class, () -> ch.connectNative(null, -1, 0, "127.0.0.1", port, 0, -1));
        assertNotEquals(0, ch.fd);
        assertArrayEquals(new int[] {0}, pollFor(ch, TCPChannel.POLL_WRITE | TCPChannel.POLL_EXCEPT, 2000));
        ConnectNativeException refused = assertThrows(ConnectNativeException.class,
                () -> ch.connectNative(null, -1, 0, "127.0.0.1", port, 0, -1));
        assertEquals("-5981:" + CONNECT_FAILED, refused.getMessage());
        assertEquals(0, ch.fd);
    }

    @Test
    void abandonedPendingConnectLeavesNoDescriptor() throws Exception {
        TCPNonBlockingServerChannel srv = new TCPNonBlockingServerChannel();
        srv.createTCPChannelNative("127.0.0.1", 0, 0, 64);
        try {
            int before = Fds.count();
            for (int i = 0; i < 20; i++) {
                TCPNonBlockingChannel ch = new TCPNonBlockingChannel();
                assertThrows(NoPendingConnectionsException.class,
                        () -> ch.connectNative(null, -1, 0, "127.0.0.1", srv.sPort, 0, -1));
                ch.closeNative();
                TCPNativeException again = assertThrows(TCPNativeException.class, ch::closeNative);
                assertEquals("-5994:TCPNonBlockingChannel.JNI_closeNative(): Invalid FD Pointer", again.getMessage());
            }
            assertTrue(Fds.awaitAtMost(before, 0, Duration.ofSeconds(2)) <= before, "descriptors left behind");
        } finally {
            srv.closeNative();
        }
    }

    @Test
    void timedConnectToAClosedPortIsRefusedAtOnce() throws Exception {
        int port = Ports.free();
        TCPNonBlockingChannel ch = new TCPNonBlockingChannel();
        Throwable[] raised = new Throwable[1];
        long ms = Channels.millis(() -> ch.connectNative(null, -1, 0, "127.0.0.1", port, 0, 2000), raised);
        assertInstanceOf(ConnectNativeException.class, raised[0]);
        assertEquals("-5981:" + CONNECT_FAILED, raised[0].getMessage());
        assertTrue(ms < 500, ms + " ms");
        assertEquals(0, ch.fd);
    }

    @Test
    void timedConnectToAListenerThatNeverAnswersRunsOut() throws Exception {
        TCPBlockingServerChannel full = new TCPBlockingServerChannel();
        full.createTCPChannelNative("127.0.0.1", 0, 0, 0);
        List<Socket> fillers = new ArrayList<>();
        try {
            // Fill the accept queue of the backlog-0 listener; later SYNs are dropped.
            boolean filled = false;
            for (int i = 0; i < 8 && !filled; i++) {
                Socket s = new Socket();
                fillers.add(s);
                try {
                    s.connect(new InetSocketAddress("127.0.0.1", full.sPort), 300);
                } catch (SocketTimeoutException queueFull) {
                    filled = true;
                }
            }
            assertTrue(filled, "the accept queue never filled");
            int before = Fds.count();
            TCPNonBlockingChannel ch = new TCPNonBlockingChannel();
            Throwable[] raised = new Throwable[1];
            long ms = Channels.millis(() -> ch.connectNative(null, -1, 0, "127.0.0.1", full.sPort, 0, 2000), raised);
            assertInstanceOf(TCPNativeException.class, raised[0]);
            assertTrue(raised[0].getMessage().endsWith(":TCPNonBlockingChannel.JNI_ConnectNative(): PR_Poll failed"),
                    raised[0].getMessage());
            assertTrue(ms >= 1800 && ms <= 2700, ms + " ms");
            assertEquals(0, ch.fd);
            assertTrue(Fds.awaitAtMost(before, 0, Duration.ofSeconds(2)) <= before, "descriptor left open");
        } finally {
            fillers.forEach(s -> Channels.quietly(s::close));
            full.closeNative();
        }
    }

    @Test
    void acceptTimeOuts() throws Exception {
        TCPNonBlockingServerChannel srv = new TCPNonBlockingServerChannel();
        srv.createTCPChannelNative("127.0.0.1", 0, 0, 4);
        try {
            String none = ":TCPNonBlockingServerChannel.JNI_acceptNative(): No more pending connections";
            Throwable[] raised = new Throwable[1];
            long ms = Channels.millis(() -> srv.acceptNative(new TCPNonBlockingChannel(), -1), raised);
            assertInstanceOf(NoPendingConnectionsException.class, raised[0]);
            assertTrue(raised[0].getMessage().endsWith(none), raised[0].getMessage());
            assertTrue(ms < 50, "-1: " + ms + " ms");

            ms = Channels.millis(() -> srv.acceptNative(new TCPNonBlockingChannel(), 500), raised);
            assertInstanceOf(NoPendingConnectionsException.class, raised[0]);
            assertTrue(raised[0].getMessage().endsWith(none), raised[0].getMessage());
            assertTrue(ms >= 450 && ms <= 800, "500: " + ms + " ms");

            long[] arrived = {0};
            Thread client = new Thread(() -> {
                try (Socket s = new Socket()) {
                    Thread.sleep(300);
                    arrived[0] = System.nanoTime();
                    s.connect(new InetSocketAddress("127.0.0.1", srv.sPort), 2000);
                    Thread.sleep(500);
                } catch (Exception ignored) {
                    // the accept below tells
                }
            });
            client.start();
            TCPNonBlockingChannel ch = new TCPNonBlockingChannel();
            srv.acceptNative(ch, 2000);
            long afterArrival = (System.nanoTime() - arrived[0]) / 1_000_000;
            try {
                assertTrue(afterArrival < 100, "accepted " + afterArrival + " ms after the client arrived");
                assertEquals("127.0.0.1", ch.peerIP);
                assertEquals(0, ch.recvNative(ByteBuffer.allocateDirect(8), 0, 8), "the accepted channel does not block");
            } finally {
                ch.closeNative();
                client.join(2000);
            }
        } finally {
            srv.closeNative();
        }
    }
}
