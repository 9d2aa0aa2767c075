package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.TreeSet;

import org.junit.jupiter.api.Test;

import lumetra.kiv.orvel.testkit.Channels;
import lumetra.kiv.orvel.testkit.NbChannels;
import lumetra.kiv.orvel.testkit.Socat;

/** pollNative over many channels: exactly the ready ones, ascending, with their flags. */
class ReadinessPollTest {
    private static final int SENTINEL = -77;
    private static final String POLL_FAILED = "-5994:ChannelManager_pollNative(): Poll Failed";

    /** count client channels connected to a non-blocking listener, and the ends it accepted. */
    static final class Many implements AutoCloseable {
        final TCPNonBlockingServerChannel srv = new TCPNonBlockingServerChannel();
        final TCPNonBlockingChannel[] clients;
        final TCPNonBlockingChannel[] servers;

        Many(int count) throws Exception {
            clients = new TCPNonBlockingChannel[count];
            servers = new TCPNonBlockingChannel[count];
            srv.createTCPChannelNative("127.0.0.1", 0, 0, 1024);
            try {
                for (int i = 0; i < count; i++) {
                    clients[i] = NbChannels.connect(srv.sPort);
                    servers[i] = new TCPNonBlockingChannel();
                    srv.acceptNative(servers[i], 5000);
                    clients[i].inPollFlag = TCPChannel.POLL_READ;
                    clients[i].outPollFlag = SENTINEL;
                }
            } catch (Exception e) {
                close();
                throw e;
            }
        }

        @Override
        public void close() {
            for (TCPNonBlockingChannel c : clients) if (c != null) Channels.quietly(c::closeNative);
            for (TCPNonBlockingChannel c : servers) if (c != null && c.fd != 0) Channels.quietly(c::closeNative);
            Channels.quietly(srv::closeNative);
        }
    }

    private static void assertAscending(int[] r) {
        for (int i = 1; i < r.length; i++) assertTrue(r[i - 1] < r[i], "not strictly ascending at " + i);
    }

    @Test
    void exactlyTheAnsweredChannelsBecomeReady() throws Exception {
        int n = 100;
        try (Socat peer = Socat.custom("TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork,backlog=128",
                "SYSTEM:read i; case $i in *[13579]) echo $i;; esac; exec cat >/dev/null")) {
            TCPNonBlockingChannel[] chans = new TCPNonBlockingChannel[n];
            try {
                for (int i = 0; i < n; i++) {
                    chans[i] = NbChannels.connect(peer.port);
                    byte[] line = (i + "\n").getBytes();
                    assertEquals(line.length, chans[i].sendBAFullyNative(line, 0, line.length));
                    chans[i].inPollFlag = TCPChannel.POLL_READ;
                    chans[i].outPollFlag = SENTINEL;
                }
                TreeSet<Integer> union = new TreeSet<>();
                TCPPoll poll = new TCPPoll();
                long end = System.currentTimeMillis() + 3000;
                while (union.size() < n / 2 && System.currentTimeMillis() < end) {
                    int[] ready = poll.pollNative(chans, n, 100);
                    assertAscending(ready);
                    for (int k : ready) {
                        union.add(k);
                        assertTrue((chans[k].outPollFlag & TCPChannel.POLL_READ) != 0, "flags " + chans[k].outPollFlag);
                    }
                }
                TreeSet<Integer> odd = new TreeSet<>();
                for (int i = 1; i < n; i += 2) odd.add(i);
                assertEquals(odd, union);
                for (int i = 0; i < n; i += 2) assertEquals(SENTINEL, chans[i].outPollFlag, "channel " + i);
            } finally {
                for (TCPNonBlockingChannel c : chans) if (c != null) Channels.quietly(c::closeNative);
            }
        }
    }

    @Test
    void nothingReadyWithTimeOutZeroReturnsAtOnce() throws Exception {
        try (Many m = new Many(3)) {
            long start = System.nanoTime();
            int[] ready = new TCPPoll().pollNative(m.clients, 3, 0);
            long ms = (System.nanoTime() - start) / 1_000_000;
            assertArrayEquals(new int[0], ready);
            assertTrue(ms < 50, ms + " ms");
            for (TCPNonBlockingChannel c : m.clients) assertEquals(SENTINEL, c.outPollFlag);
        }
    }

    @Test
    void secondAndThirdReadableOfThree() throws Exception {
        try (Many m = new Many(3)) {
            byte[] one = {1};
            m.servers[1].sendBAFullyNative(one, 0, 1);
            m.servers[2].sendBAFullyNative(one, 0, 1);
            Thread.sleep(50);
            assertArrayEquals(new int[] {1, 2}, new TCPPoll().pollNative(m.clients, 3, 1000));
            assertEquals(SENTINEL, m.clients[0].outPollFlag);
            assertEquals(TCPChannel.POLL_READ, m.clients[1].outPollFlag);
            assertEquals(TCPChannel.POLL_READ, m.clients[2].outPollFlag);
        }
    }

    @Test
    void aResetPeerCountsAsReady() throws Exception {
        try (NbChannels.Pair p = new NbChannels.Pair()) {
            p.peer.setSoLinger(true, 0);
            p.peer.close();
            p.channel.inPollFlag = TCPChannel.POLL_READ;
            p.channel.outPollFlag = SENTINEL;
            assertArrayEquals(new int[] {0}, new TCPPoll().pollNative(new TCPChannel[] {p.channel}, 1, 2000));
            int flags = p.channel.outPollFlag;
            assertTrue((flags & (TCPChannel.POLL_ERR | TCPChannel.POLL_HUP)) != 0, "flags " + flags);
        }
    }

    @Test
    void aThousandChannels() throws Exception {
        try (Many m = new Many(1000)) {
            TCPPoll poll = new TCPPoll();
            assertArrayEquals(new int[0], poll.pollNative(m.clients, 1000, 0));
            byte[] one = {1};
            m.servers[777].sendBAFullyNative(one, 0, 1);
            m.servers[3].sendBAFullyNative(one, 0, 1);
            Thread.sleep(50);
            assertArrayEquals(new int[] {3, 777}, poll.pollNative(m.clients, 1000, 1000));
            assertEquals(TCPChannel.POLL_READ, m.clients[777].outPollFlag);
            assertEquals(SENTINEL, m.clients[778].outPollFlag);
        }
    }

    @Test
    void nullAndClosedElementsAreNeverReported() throws Exception {
        try (Many m = new Many(3)) {
            byte[] one = {1};
            for (TCPNonBlockingChannel s : m.servers) s.sendBAFullyNative(one, 0, 1);
            Thread.sleep(50);
            m.clients[1].closeNative();
            TCPNonBlockingChannel none = new TCPNonBlockingChannel();
            none.inPollFlag = TCPChannel.POLL_READ;
            none.outPollFlag = SENTINEL;
            TCPChannel[] set = {m.clients[0], null, m.clients[1], none, m.clients[2]};
            assertArrayEquals(new int[] {0, 4}, new TCPPoll().pollNative(set, 5, 1000));
            assertEquals(SENTINEL, m.clients[1].outPollFlag);
            assertEquals(SENTINEL, none.outPollFlag);
            // Only the first count elements are polled.
            assertArrayEquals(new int[] {0}, new TCPPoll().pollNative(set, 2, 1000));
        }
    }

    @Test
    void badArguments() throws Exception {
        try (Many m = new Many(2)) {
            TCPPoll poll = new TCPPoll();
            for (int count : new int[] {3, -1, Integer.MAX_VALUE}) {
                TCPNativeException e = assertThrows(TCPNativeException.class, () -> poll.pollNative(m.clients, count, 0));
                assertEquals(POLL_FAILED, e.getMessage(), "count " + count);
            }
            TCPNativeException e = assertThrows(TCPNativeException.class, () -> poll.pollNative(null, 0, 0));
            assertEquals(POLL_FAILED, e.getMessage());
        }
    }
}
