package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.SocketException;
import java.time.Duration;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

import lumetra.kiv.orvel.testkit.Commands;
import lumetra.kiv.orvel.testkit.NbChannels;

/** Set-then-load round trips of the five options on a live connection, checked against ss. */
class ChannelOptionsTest {

    /** The ss line of the channel's connection (memory and timer details). */
    private static String ssLine(TCPNonBlockingChannel ch) throws Exception {
        Commands.Result r = Commands.run(Duration.ofSeconds(10), "ss", "-tmnoH", "state", "established",
                "( sport = :" + ch.localPort + " and dport = :" + ch.peerPort + " )");
        assertEquals(0, r.exit(), r.output());
        assertTrue(r.output().contains(":" + ch.peerPort), "no ss line: " + r.output());
        return r.output();
    }

    private static int skmem(String line, String key) {
        Matcher m = Pattern.compile("[(,]" + key + "(\\d+)").matcher(line);
        assertTrue(m.find(), key + " not in " + line);
        return Integer.parseInt(m.group(1));
    }

    interface Check {
        void check(TCPChannelOptions o, TCPNonBlockingChannel ch) throws Exception;
    }

    static Stream<Arguments> roundTrips() {
        return Stream.of(
            Arguments.of("noDelay on", 1, 1, (Check) (o, ch) -> assertEquals(1, o.noDelay)),
            Arguments.of("noDelay off", 1, 0, (Check) (o, ch) -> assertEquals(0, o.noDelay)),
            Arguments.of("linger 5", 2, 5, (Check) (o, ch) -> assertEquals(5, o.linger)),
            Arguments.of("linger off", 2, -1, (Check) (o, ch) -> assertEquals(-1, o.linger)),
            Arguments.of("linger -5 is off", 2, -5, (Check) (o, ch) -> assertEquals(-1, o.linger)),
            Arguments.of("linger MIN_VALUE is off", 2, Integer.MIN_VALUE, (Check) (o, ch) -> assertEquals(-1, o.linger)),
            Arguments.of("keepalive on", 3, 1, (Check) (o, ch) -> {
                assertEquals(1, o.keepAlive);
                assertTrue(ssLine(ch).contains("timer:(keepalive"), ssLine(ch));
            }),
            Arguments.of("send buffer", 4, 65536, (Check) (o, ch) -> {
                assertTrue(o.sendBufSize >= 65536, "granted " + o.sendBufSize);
                assertEquals(skmem(ssLine(ch), "tb"), o.sendBufSize);
            }),
            Arguments.of("receive buffer", 5, 65536, (Check) (o, ch) -> {
                assertTrue(o.recvBufSize >= 65536, "granted " + o.recvBufSize);
                assertEquals(skmem(ssLine(ch), "rb"), o.recvBufSize);
            }));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("roundTrips")
    void setThenLoad(String name, int key, int value, Check check) throws Exception {
        try (NbChannels.Pair p = new NbChannels.Pair()) {
            TCPChannelOptions o = new TCPChannelOptions(p.channel);
            o.setOptionNative(key, value);
            o.loadNative();
            check.check(o, p.channel);
        }
    }

    @Test
    void unknownKeyChangesNothing() throws Exception {
        try (NbChannels.Pair p = new NbChannels.Pair()) {
            TCPChannelOptions o = new TCPChannelOptions(p.channel);
            o.loadNative();
            int[] before = {o.noDelay, o.linger, o.keepAlive, o.sendBufSize, o.recvBufSize};
            o.setOptionNative(9, 1);
            o.noDelay = o.linger = o.keepAlive = o.sendBufSize = o.recvBufSize = -99;
            o.loadNative();
            assertEquals(before[0], o.noDelay);
            assertEquals(before[1], o.linger);
            assertEquals(before[2], o.keepAlive);
            assertEquals(before[3], o.sendBufSize);
            assertEquals(before[4], o.recvBufSize);
        }
    }

    /** The states of every socket of the channel's connection, as ss lists them. */
    private static String connectionStates(int localPort, int peerPort) throws Exception {
        Commands.Result r = Commands.run(Duration.ofSeconds(10), "ss", "-tanH", "state", "all",
                "( sport = :" + localPort + " and dport = :" + peerPort + " )");
        assertEquals(0, r.exit(), r.output());
        return r.output().trim();
    }

    @ParameterizedTest(name = "linger {0}")
    @ValueSource(ints = {0, -1, -5})
    void lingerZeroAbortsTheConnection(int linger) throws Exception {
        try (NbChannels.Pair p = new NbChannels.Pair()) {
            int local = p.channel.localPort, peer = p.channel.peerPort;
            new TCPChannelOptions(p.channel).setOptionNative(2, linger);
            p.channel.closeNative();
            p.peer.setSoTimeout(5000);
            assertEquals(-1, p.peer.getInputStream().read(), "the close shuts the connection down first");
            Thread.sleep(100);
            String left = connectionStates(local, peer);
            if (linger == 0) {
                // The abortive close sent a reset: our end is gone, no FIN-WAIT or TIME-WAIT remains,
                // and the peer's writes fail.
                assertEquals("", left, "our end after the close");
                IOException e = assertThrows(IOException.class, () -> {
                    for (int i = 0; i < 10; i++) {
                        p.peer.getOutputStream().write(new byte[1024]);
                        Thread.sleep(20);
                    }
                });
                assertTrue(e instanceof SocketException, e.toString());
            } else {
                assertTrue(left.startsWith("FIN-WAIT-2"), "an orderly close waits for the peer: " + left);
            }
        }
    }

    @ParameterizedTest(name = "linger {0}")
    @ValueSource(ints = {-1, -5, Integer.MIN_VALUE})
    void negativeLingerNeverHoldsACloseWithUnsentData(int linger) throws Exception {
        try (NbChannels.Pair p = new NbChannels.Pair()) {
            new TCPChannelOptions(p.channel).setOptionNative(2, linger);
            // The peer reads nothing: fill both socket buffers until the send would block.
            byte[] chunk = new byte[65536];
            assertThrows(TCPNativeException.class, () -> {
                for (int i = 0; i < 10_000; i++) p.channel.sendBANative(chunk, 0, chunk.length);
            });
            long ms = assertTimeoutPreemptively(Duration.ofSeconds(20), () -> {
                long start = System.nanoTime();
                p.channel.closeNative();
                return (System.nanoTime() - start) / 1_000_000;
            });
            assertTrue(ms < 1000, "the close took " + ms + " ms");
        }
    }

    @Test
    void absentHandles() throws Exception {
        try (NbChannels.Pair p = new NbChannels.Pair()) {
            TCPNonBlockingChannel closed = new TCPNonBlockingChannel();
            closed.fd = p.channel.fd;
            TCPChannelOptions stale = new TCPChannelOptions(closed);
            p.channel.closeNative();
            TCPNonBlockingChannel none = new TCPNonBlockingChannel();
            for (TCPChannelOptions o : new TCPChannelOptions[] {new TCPChannelOptions(none), stale}) {
                TCPNativeException load = assertThrows(TCPNativeException.class, o::loadNative);
                assertEquals("-5994:TCPChannelOptions.JNI_loadNative(): Invalid FD Pointer", load.getMessage());
                TCPNativeException set = assertThrows(TCPNativeException.class, () -> o.setOptionNative(1, 1));
                assertEquals("-5994:TCPChannelOptions.JNI_setOptionNative(): Invalid FD Pointer", set.getMessage());
            }
        }
    }
}
