package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.net.InetSocketAddress;
import java.net.Socket;
import java.time.Duration;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

import lumetra.kiv.orvel.testkit.Channels;
import lumetra.kiv.orvel.testkit.Commands;
import lumetra.kiv.orvel.testkit.Fds;
import lumetra.kiv.orvel.testkit.Ports;

/** Connect, local bind and listen, over IPv4 and IPv6, checked against what ss reports. */
class BlockingConnectBindTest {
    private static final int SENTINEL = -7;

    /** ss lines ("Local:Port Peer:Port") of the sockets in the given ss mode (-tn or -ltn). */
    private static String ss(String mode) throws Exception {
        Commands.Result r = Commands.run(Duration.ofSeconds(10), "ss", "-H", mode);
        assertEquals(0, r.exit(), r.output());
        return r.output();
    }

    private static boolean ssShows(String output, String local, String peer) {
        for (String line : output.split("\n")) {
            String[] f = line.trim().split("\\s+");
            if (f.length >= 5 && f[3].endsWith(local) && (peer == null || f[4].endsWith(peer))) return true;
        }
        return false;
    }

    private static String bracket(String ip) {
        return ip.contains(":") ? "[" + ip + "]" : ip;
    }

    private static TCPBlockingServerChannel listen(String ip, int port) throws Exception {
        TCPBlockingServerChannel srv = new TCPBlockingServerChannel();
        srv.sPort = SENTINEL;
        srv.createTCPChannelNative(ip, port, 0, 8);
        return srv;
    }

    @ParameterizedTest
    @ValueSource(strings = {"127.0.0.1", "::1"})
    void connectToClosedPortIsRefused(String ip) throws Exception {
        TCPBlockingChannel ch = new TCPBlockingChannel();
        TCPNativeException e = assertThrows(TCPNativeException.class,
                () -> ch.connectNative(null, -1, 0, ip, Ports.free(), 0, 5000));
        // NSPR 4.35 reports a refused connect made through its polled wait as -5961 (it maps the
        // POLLHUP of the refused socket to EPIPE); through a direct refusal as -5981.
        assertTrue(e.getMessage().equals("-5981:TCPBlockingChannel.JNI_ConnectNative: PR_Connect() failed")
                || e.getMessage().equals("-5961:TCPBlockingChannel.JNI_ConnectNative: PR_Connect() failed"),
                e.getMessage());
        assertEquals(0, ch.fd);
    }

    @ParameterizedTest
    @ValueSource(strings = {"127.0.0.1", "::1"})
    void localPortRowsBindAsAsked(String ip) throws Exception {
        TCPBlockingServerChannel srv = listen(ip, 0);
        try {
            // -1: no local bind, updatedPort untouched.
            TCPBlockingChannel none = new TCPBlockingChannel();
            none.updatedPort = SENTINEL;
            none.connectNative(null, -1, 0, ip, srv.sPort, 0, 5000);
            assertEquals(SENTINEL, none.updatedPort);
            assertEquals(ip.contains(":") ? "::1" : "127.0.0.1", none.localIP);
            assertEquals(ip.contains(":") ? "::1" : "127.0.0.1", none.peerIP);
            assertEquals(srv.sPort, none.peerPort);

            // 0: an ephemeral port, reported in updatedPort and shown by ss.
            TCPBlockingChannel eph = new TCPBlockingChannel();
            eph.updatedPort = SENTINEL;
            eph.connectNative(ip, 0, 0, ip, srv.sPort, 0, 5000);
            assertTrue(eph.updatedPort > 0);
            assertEquals(eph.localPort, eph.updatedPort);
            assertTrue(ssShows(ss("-tn"), bracket(ip) + ":" + eph.updatedPort, bracket(ip) + ":" + srv.sPort),
                    "ss does not show local port " + eph.updatedPort);

            // A fixed port: bound, updatedPort untouched.
            int fixed = Ports.free();
            TCPBlockingChannel fix = new TCPBlockingChannel();
            fix.updatedPort = SENTINEL;
            fix.connectNative(ip, fixed, 0, ip, srv.sPort, 0, 5000);
            assertEquals(fixed, fix.localPort);
            assertEquals(SENTINEL, fix.updatedPort);

            for (TCPBlockingChannel c : new TCPBlockingChannel[] {none, eph, fix}) c.closeNative();
        } finally {
            srv.closeNative();
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"127.0.0.1", "::1"})
    void localPortHeldByListenerFailsToBind(String ip) throws Exception {
        TCPBlockingServerChannel held = listen(ip, 0);
        TCPBlockingServerChannel target = listen(ip, 0);
        try {
            TCPBlockingChannel ch = new TCPBlockingChannel();
            BindNativeException e = assertThrows(BindNativeException.class,
                    () -> ch.connectNative(ip, held.sPort, 0, ip, target.sPort, 0, 5000));
            assertEquals("-5982:TCPBlockingChannel.JNI_connectNative(): Local PR_Bind() Failed", e.getMessage());
            assertEquals(0, ch.fd);
        } finally {
            held.closeNative();
            target.closeNative();
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"127.0.0.1", "::1"})
    void listenOnChosenFixedAndBusyPorts(String ip) throws Exception {
        TCPBlockingServerChannel chosen = listen(ip, 0);
        try {
            assertNotEquals(SENTINEL, chosen.sPort);
            assertNotEquals(0, chosen.fd);
            assertTrue(ssShows(ss("-ltn"), bracket(ip) + ":" + chosen.sPort, null), "ss -ltn misses " + chosen.sPort);

            int port = Ports.free();
            TCPBlockingServerChannel fixed = listen(ip, port);
            assertEquals(SENTINEL, fixed.sPort);
            assertTrue(ssShows(ss("-ltn"), bracket(ip) + ":" + port, null));
            fixed.closeNative();

            TCPBlockingServerChannel busy = new TCPBlockingServerChannel();
            BindNativeException e = assertThrows(BindNativeException.class,
                    () -> busy.createTCPChannelNative(ip, chosen.sPort, 0, 8));
            assertEquals("-5982:TCPBlockingServerChannel.JNI_createTCPChannelNative: PR_Bind() Failed", e.getMessage());
            assertEquals(0, busy.fd);
        } finally {
            chosen.closeNative();
        }
    }

    @Test
    void resetBeforeAcceptFailsToSetFieldsButKeepsTheHandle() throws Exception {
        TCPBlockingServerChannel srv = listen("127.0.0.1", 0);
        try {
            int baseline = Fds.count();
            try (Socket s = new Socket()) {
                s.connect(new InetSocketAddress("127.0.0.1", srv.sPort), 5000);
                s.setSoLinger(true, 0);
            }
            Thread.sleep(100);
            TCPBlockingChannel ch = new TCPBlockingChannel();
            ch.peerPort = SENTINEL;
            TCPNativeException e = assertThrows(TCPNativeException.class, () -> srv.acceptNative(srv.fd, ch, 5000));
            assertEquals("-5978:TCPBlockingServerChannel.JNI_acceptNative: SetChannelFields() failed", e.getMessage());
            assertNotEquals(0, ch.fd);
            assertEquals(srv.sPort, ch.localPort);
            assertEquals("127.0.0.1", ch.localIP);
            assertEquals(SENTINEL, ch.peerPort);
            assertNull(ch.peerIP);
            ch.closeNative();
            assertTrue(Fds.awaitAtMost(baseline, 0, Duration.ofSeconds(2)) <= baseline, "descriptor left open");
        } finally {
            Channels.quietly(srv::closeNative);
        }
    }
}
