package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

import lumetra.kiv.orvel.testkit.Channels;
import lumetra.kiv.orvel.testkit.Fds;
import lumetra.kiv.orvel.testkit.Peer;

/**
 * A single-threaded echo server on the non-blocking natives (accept, pollNative, recvNative,
 * sendFullyNative) serves concurrent socat clients that each send a random file, shut their
 * write side down and save what comes back: every echo equals its input and no descriptor stays.
 * The accepted channels get a small send buffer, so the echoes often find the socket full.
 */
class NonBlockingEchoTest {
    private static final long LIMIT_MS = 60_000;

    @ParameterizedTest(name = "{0} clients of {1} bytes")
    @CsvSource({"20, 8388608", "256, 1048576"})
    void echoesEveryClient(int clients, int size, @TempDir Path dir) throws Exception {
        int baseline = Fds.count();
        long deadline = System.currentTimeMillis() + LIMIT_MS;
        TCPNonBlockingServerChannel srv = new TCPNonBlockingServerChannel();
        srv.createTCPChannelNative("127.0.0.1", 0, 0, 512);
        List<Peer> peers = new ArrayList<>();
        try {
            for (int i = 0; i < clients; i++) {
                Channels.randomFile(dir.resolve("in" + i), size, 1000 + i);
                peers.add(Peer.start(null, "/usr/bin/socat", "-t", "60", "-T", "60",
                        "OPEN:" + dir.resolve("in" + i) + "!!CREATE:" + dir.resolve("out" + i),
                        "TCP:127.0.0.1:" + srv.sPort));
            }
            int served = serve(srv, clients, deadline);
            assertEquals(clients, served, "clients served within " + LIMIT_MS + " ms");
            for (int i = 0; i < clients; i++) {
                long left = Math.max(1, deadline - System.currentTimeMillis());
                assertEquals(0, peers.get(i).waitFor(left), "socat client " + i + " exit");
                byte[] in = Files.readAllBytes(dir.resolve("in" + i));
                byte[] out = Files.readAllBytes(dir.resolve("out" + i));
                assertEquals(in.length, out.length, "echo length of client " + i);
                assertTrue(Arrays.equals(in, out), "echo of client " + i + " differs from its input");
            }
        } finally {
            peers.forEach(Peer::close);
            Channels.quietly(srv::closeNative);
        }
        int now = Fds.awaitAtMost(baseline, 4, Duration.ofSeconds(5));
        assertTrue(now <= baseline + 4, "descriptors: baseline " + baseline + ", now " + now);
    }

    /** Echoes until the given number of clients closed; the number served. */
    private static int serve(TCPNonBlockingServerChannel srv, int clients, long deadline) throws Exception {
        TCPPoll poll = new TCPPoll();
        ByteBuffer buf = ByteBuffer.allocateDirect(65536);
        List<TCPNonBlockingChannel> live = new ArrayList<>();
        int served = 0;
        try {
            while (served < clients && System.currentTimeMillis() < deadline) {
                while (true) {
                    TCPNonBlockingChannel c = new TCPNonBlockingChannel();
                    try {
                        srv.acceptNative(c, -1);
                    } catch (NoPendingConnectionsException none) {
                        break;
                    }
                    // A small send buffer makes every echo meet a full socket, so the sends
                    // really run into "would block" and wait for writability.
                    new TCPChannelOptions(c).setOptionNative(TCPChannelOptions.SEND_BUFFER, 16384);
                    c.inPollFlag = TCPChannel.POLL_READ;
                    live.add(c);
                }
                if (live.isEmpty()) {
                    Thread.sleep(2);
                    continue;
                }
                int[] ready = poll.pollNative(live.toArray(new TCPChannel[0]), live.size(), 10);
                for (int j = ready.length - 1; j >= 0; j--) {
                    TCPNonBlockingChannel c = live.get(ready[j]);
                    int n = c.recvNative(buf, 0, buf.capacity());
                    if (n > 0) {
                        assertEquals(n, c.sendFullyNative(buf, 0, n));
                    } else if (n < 0) {
                        c.closeNative();
                        live.remove(ready[j]);
                        served++;
                    }
                }
            }
        } finally {
            for (TCPNonBlockingChannel c : live) Channels.quietly(c::closeNative);
        }
        return served;
    }
}
