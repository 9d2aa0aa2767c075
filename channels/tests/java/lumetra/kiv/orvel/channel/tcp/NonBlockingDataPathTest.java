package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import lumetra.kiv.orvel.testkit.Channels;
import lumetra.kiv.orvel.testkit.NbChannels;
import lumetra.kiv.orvel.testkit.Socat;

/** Single and whole-length sends and receives of accepted and connected non-blocking channels. */
class NonBlockingDataPathTest {
    private static final int MIB = 1 << 20;

    @Test
    void idleAcceptedChannelReportsNothingReady() throws Exception {
        try (NbChannels.Pair p = new NbChannels.Pair()) {
            assertEquals(0, p.channel.recvNative(ByteBuffer.allocateDirect(64), 0, 64));
            ChannelIOException e = assertThrows(ChannelIOException.class, () -> p.channel.recvBANative(new byte[64], 0, 64));
            assertEquals("-5998:TCPNonBlockingChannel.JNI_recvBANative(): PR_Recv failed", e.getMessage());
        }
    }

    @Test
    void singleSendsTakePartsAndNothingIsDuplicated() throws Exception {
        try (NbChannels.Pair p = new NbChannels.Pair()) {
            byte[] data = Channels.randomBytes(64 * MIB, 7);
            ByteBuffer direct = ByteBuffer.allocateDirect(data.length);
            direct.put(data);
            long sum = 0;
            TCPNativeException full = null;
            for (int i = 0; i < 1000 && full == null; i++) {
                int len = (int) Math.min(MIB, data.length - sum);
                try {
                    int n = p.channel.sendNative(direct, (int) sum, len);
                    assertTrue(n >= 1 && n <= len, "count " + n);
                    sum += n;
                } catch (TCPNativeException e) {
                    full = e;
                }
            }
            assertTrue(full != null, "the socket never filled up");
            assertEquals("-5998:JNI_SendNative(): Send Failed", full.getMessage());
            assertTrue(sum > 0 && sum < data.length, "sent " + sum);
            p.channel.closeNative();
            byte[] got = p.peer.getInputStream().readAllBytes();
            assertEquals(sum, got.length, "the peer received exactly the counts returned");
            assertArrayEquals(Arrays.copyOf(data, (int) sum), got);
        }
    }

    interface Sender {
        int send(TCPNonBlockingChannel ch, byte[] data) throws Exception;
    }

    static Stream<Arguments> wholeSends() {
        return Stream.of(
            Arguments.of("sendByteBufferNative", (Sender) (ch, d) -> ch.sendByteBufferNative(direct(d), d.length)),
            Arguments.of("sendFullyNative", (Sender) (ch, d) -> {
                ByteBuffer b = ByteBuffer.allocateDirect(d.length + 100);
                b.position(100);
                b.put(d);
                return ch.sendFullyNative(b, 100, d.length);
            }),
            Arguments.of("sendBAFullyNative", (Sender) (ch, d) -> {
                byte[] padded = new byte[d.length + 10];
                System.arraycopy(d, 0, padded, 10, d.length);
                return ch.sendBAFullyNative(padded, 10, d.length);
            }));
    }

    static ByteBuffer direct(byte[] d) {
        ByteBuffer b = ByteBuffer.allocateDirect(d.length);
        b.put(d);
        return b;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("wholeSends")
    void wholeSendReachesASlowReader(String name, Sender sender, @TempDir Path dir) throws Exception {
        Path out = dir.resolve("out");
        byte[] data = Channels.randomBytes(MIB, 11);
        try (Socat reader = Socat.custom("-u", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,rcvbuf=4096",
                "SYSTEM:sleep 2; exec cat > " + out)) {
            TCPNonBlockingChannel ch = NbChannels.connect(reader.port);
            try {
                assertEquals(MIB, sender.send(ch, data));
            } finally {
                ch.closeNative();
            }
            assertEquals(0, reader.waitFor(20_000), "the reader finished");
            assertArrayEquals(data, Files.readAllBytes(out));
        }
    }

    interface Receiver {
        int recv(TCPNonBlockingChannel ch, byte[] into) throws Exception;
    }

    static Stream<Arguments> wholeReceives() {
        return Stream.of(
            Arguments.of("recvFullyNative", (Receiver) (ch, into) -> {
                ByteBuffer b = ByteBuffer.allocateDirect(into.length + 8);
                int n = ch.recvFullyNative(b, 8, into.length);
                b.position(8);
                b.get(into, 0, Math.max(n, 0));
                return n;
            }),
            Arguments.of("recvBAFullyNative", (Receiver) (ch, into) -> ch.recvBAFullyNative(into, 0, into.length)));
    }

    /** The peer writes data in small pieces with pauses between them. */
    private static Thread trickle(OutputStream os, byte[] data, AtomicReference<Throwable> failure) {
        Thread t = new Thread(() -> {
            try {
                for (int off = 0; off < data.length; off += 16384) {
                    os.write(data, off, Math.min(16384, data.length - off));
                    os.flush();
                    Thread.sleep(2);
                }
            } catch (Throwable e) {
                failure.set(e);
            }
        });
        t.start();
        return t;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("wholeReceives")
    void wholeReceiveWaitsForDelayedPieces(String name, Receiver receiver) throws Exception {
        try (NbChannels.Pair p = new NbChannels.Pair()) {
            byte[] data = Channels.randomBytes(MIB, 13);
            AtomicReference<Throwable> failure = new AtomicReference<>();
            Thread writer = trickle(p.peer.getOutputStream(), data, failure);
            byte[] got = new byte[MIB];
            assertEquals(MIB, receiver.recv(p.channel, got));
            writer.join(10_000);
            assertEquals(null, failure.get());
            assertArrayEquals(data, got);
        }
    }

    @Test
    void wholeReceiveKeepsBytesBeforeAReset() throws Exception {
        try (NbChannels.Pair p = new NbChannels.Pair()) {
            byte[] ten = "0123456789".getBytes();
            Thread resetter = new Thread(() -> {
                try {
                    p.peer.getOutputStream().write(ten);
                    Thread.sleep(200);
                    p.peer.setSoLinger(true, 0);
                    p.peer.close();
                } catch (Exception ignored) {
                    // the assertions below tell
                }
            });
            resetter.start();
            byte[] got = new byte[100];
            assertEquals(10, p.channel.recvBAFullyNative(got, 0, 100));
            resetter.join(5000);
            assertArrayEquals(ten, Arrays.copyOf(got, 10));
        }
    }

    @Test
    void byteBufferReceiveRaisesWhenThePeerClosesEarly() throws Exception {
        try (NbChannels.Pair p = new NbChannels.Pair()) {
            p.peer.getOutputStream().write(new byte[30]);
            p.peer.shutdownOutput();
            ByteBuffer b = ByteBuffer.allocateDirect(100);
            int[] result = {0};
            Throwable e = assertThrows(Throwable.class, () -> result[0] = p.channel.recvByteBufferNative(b, 100));
            assertInstanceOf(ThrowChannelClosedException.class, e);
            assertTrue(e.getMessage().matches("-?\\d+:JNI_RecvNative\\(\\): Network Connection Is Closed"), e.getMessage());
        }
    }

    @Test
    void singleReceiveTakesWhatIsPendingAndChangesOnlyThat() throws Exception {
        try (NbChannels.Pair p = new NbChannels.Pair()) {
            byte[] thirty = Channels.randomBytes(30, 17);
            p.peer.getOutputStream().write(thirty);
            byte[] into = new byte[120];
            Arrays.fill(into, (byte) 0x5a);
            int n = 0;
            Thread.sleep(100);  // all 30 bytes are pending
            for (int i = 0; i < 100 && n == 0; i++) {
                try {
                    n = p.channel.recvBANative(into, 10, 100);
                } catch (ChannelIOException notYet) {
                    Thread.sleep(10);
                }
            }
            assertEquals(30, n);
            assertArrayEquals(thirty, Arrays.copyOfRange(into, 10, 40));
            for (int i = 0; i < into.length; i++) {
                if (i < 10 || i >= 40) assertEquals((byte) 0x5a, into[i], "byte " + i + " changed");
            }
        }
    }

    @Test
    void echoBetweenAConnectedAndAnAcceptedChannel() throws Exception {
        try (NbChannels.Pair p = new NbChannels.Pair()) {
            byte[] data = Channels.randomBytes(300_000, 19);
            OutputStream os = p.peer.getOutputStream();
            InputStream is = p.peer.getInputStream();
            AtomicReference<Throwable> failure = new AtomicReference<>();
            Thread writer = trickle(os, data, failure);
            byte[] got = new byte[data.length];
            assertEquals(data.length, p.channel.recvBAFullyNative(got, 0, got.length));
            assertEquals(data.length, p.channel.sendBAFullyNative(got, 0, got.length));
            ByteArrayOutputStream back = new ByteArrayOutputStream();
            byte[] chunk = new byte[65536];
            while (back.size() < data.length) {
                int n = is.read(chunk);
                if (n < 0) break;
                back.write(chunk, 0, n);
            }
            writer.join(5000);
            assertArrayEquals(data, back.toByteArray());
        }
    }
}
