package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.net.SocketTimeoutException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import lumetra.kiv.orvel.testkit.NbChannels;

/**
 * Absent handles, bad buffers, byte-array ranges and addresses are refused before any I/O with
 * the exact class, message and code; data pending for the channel reaches the next valid call and
 * the peer receives nothing.
 */
class NonBlockingBadInputTest {
    private static final byte[] PENDING = "pending!".getBytes(StandardCharsets.US_ASCII);

    static final class Fixture implements AutoCloseable {
        final NbChannels.Pair pair = new NbChannels.Pair();
        final int closedId;
        final int closedListenId;

        Fixture() throws Exception {
            TCPNonBlockingChannel extra = NbChannels.connect(pair.listener.sPort);
            TCPNonBlockingChannel extraServer = new TCPNonBlockingChannel();
            pair.listener.acceptNative(extraServer, 5000);
            extra.closeNative();
            extraServer.closeNative();
            closedId = extra.fd;
            TCPNonBlockingServerChannel gone = new TCPNonBlockingServerChannel();
            gone.createTCPChannelNative("127.0.0.1", 0, 0, 1);
            gone.closeNative();
            closedListenId = gone.fd;
            pair.peer.getOutputStream().write(PENDING);
            Thread.sleep(50);
        }

        TCPNonBlockingChannel withFd(int id) {
            TCPNonBlockingChannel ch = new TCPNonBlockingChannel();
            ch.fd = id;
            return ch;
        }

        TCPNonBlockingServerChannel serverWithFd(int id) {
            TCPNonBlockingServerChannel s = new TCPNonBlockingServerChannel();
            s.fd = id;
            return s;
        }

        @Override
        public void close() {
            pair.close();
        }
    }

    interface Call {
        void run(Fixture f) throws Exception;
    }

    interface OnChannel {
        void run(TCPNonBlockingChannel ch) throws Exception;
    }

    interface BufCall {
        void run(TCPNonBlockingChannel ch, ByteBuffer b, int off, int len) throws Exception;
    }

    interface ArrCall {
        void run(TCPNonBlockingChannel ch, byte[] b, int off, int len) throws Exception;
    }

    private static Arguments row(String name, Class<? extends Throwable> type, String message, Call call) {
        return Arguments.of(name, type, message, call);
    }

    static Stream<Arguments> rows() {
        List<Arguments> rows = new ArrayList<>();
        String nc = "-5994:TCPNonBlockingChannel.";
        ByteBuffer direct = ByteBuffer.allocateDirect(64);
        byte[] array = new byte[64];

        Object[][] connected = {
            {"closeNative", "JNI_closeNative(): Invalid FD Pointer", (OnChannel) TCPNonBlockingChannel::closeNative},
            {"recvFullyNative", "JNI_recvFullyNative(): Invalid FD Pointer", (OnChannel) ch -> ch.recvFullyNative(direct, 0, 4)},
            {"recvNative", "JNI_recvNative(): Invalid FD Pointer", (OnChannel) ch -> ch.recvNative(direct, 0, 4)},
            {"recvByteBufferNative", "JNI_recvFullyNative(): Invalid FD Pointer", (OnChannel) ch -> ch.recvByteBufferNative(direct, 4)},
            {"sendNative", "JNI_sendNative(): Invalid FD Pointer", (OnChannel) ch -> ch.sendNative(direct, 0, 4)},
            {"sendFullyNative", "JNI_sendNative(): Invalid FD Pointer", (OnChannel) ch -> ch.sendFullyNative(direct, 0, 4)},
            {"sendByteBufferNative", "JNI_sendNative(): Invalid FD Pointer", (OnChannel) ch -> ch.sendByteBufferNative(direct, 4)},
            {"sendBANative", "JNI_sendBANative(): Invalid FD Pointer", (OnChannel) ch -> ch.sendBANative(array, 0, 4)},
            {"sendBAFullyNative", "JNI_sendBAFullyNative(): Invalid FD Pointer", (OnChannel) ch -> ch.sendBAFullyNative(array, 0, 4)},
            {"recvBANative", "JNI_recvBANative(): Invalid FD Pointer", (OnChannel) ch -> ch.recvBANative(array, 0, 4)},
            {"recvBAFullyNative", "JNI_recvBANative(): Invalid FD Pointer", (OnChannel) ch -> ch.recvBAFullyNative(array, 0, 4)},
        };
        for (Object[] c : connected) {
            OnChannel call = (OnChannel) c[2];
            String msg = nc + c[1];
            rows.add(row(c[0] + " id 0", TCPNativeException.class, msg, f -> call.run(f.withFd(0))));
            rows.add(row(c[0] + " closed id", TCPNativeException.class, msg, f -> call.run(f.withFd(f.closedId))));
            rows.add(row(c[0] + " listening id", TCPNativeException.class, msg, f -> call.run(f.withFd(f.pair.listener.fd))));
        }

        String ns = "-5994:TCPNonBlockingServerChannel.";
        String[][] listening = {
            {"acceptNative", ns + "JNI_acceptNative(): Invalid FD Pointer"},
            {"server closeNative", ns + "JNI_closeNative(): Invalid FD Pointer"},
        };
        for (String[] c : listening) {
            boolean accept = c[0].equals("acceptNative");
            for (String which : new String[] {"id 0", "closed id", "connected id"}) {
                rows.add(row(c[0] + " " + which, TCPNativeException.class, c[1], f -> {
                    int id = which.equals("id 0") ? 0 : which.equals("closed id") ? f.closedListenId : f.pair.channel.fd;
                    if (accept) {
                        f.serverWithFd(id).acceptNative(new TCPNonBlockingChannel(), -1);
                    } else {
                        f.serverWithFd(id).closeNative();
                    }
                }));
            }
        }
        rows.add(row("acceptNative null channel", NullPointerException.class, null,
            f -> f.pair.listener.acceptNative(null, -1)));

        // Address texts and ports.
        String peer = "-5987:TCPNonBlockingChannel.JNI_connectNative(): Peer GetNetAddr Failed";
        String local = "-5987:TCPNonBlockingChannel.JNI_connectNative(): Local GetNetAddr Failed";
        String create = "-5987:TCPNonBlockingServerChannel.JNI_acceptNative(): GetNetAddr Failed";
        rows.add(row("connect peer null", TCPNativeException.class, peer,
            f -> new TCPNonBlockingChannel().connectNative(null, -1, 0, null, f.pair.listener.sPort, 0, 500)));
        rows.add(row("connect peer port 70000", TCPNativeException.class, peer,
            f -> new TCPNonBlockingChannel().connectNative(null, -1, 0, "127.0.0.1", 70000, 0, 500)));
        rows.add(row("connect local null", TCPNativeException.class, local,
            f -> new TCPNonBlockingChannel().connectNative(null, 0, 0, "127.0.0.1", f.pair.listener.sPort, 0, 500)));
        rows.add(row("connect local port -2", TCPNativeException.class, local,
            f -> new TCPNonBlockingChannel().connectNative("127.0.0.1", -2, 0, "127.0.0.1", f.pair.listener.sPort, 0, 500)));
        rows.add(row("create null", TCPNativeException.class, create,
            f -> new TCPNonBlockingServerChannel().createTCPChannelNative(null, 0, 0, 1)));
        rows.add(row("create port 70000", TCPNativeException.class, create,
            f -> new TCPNonBlockingServerChannel().createTCPChannelNative("127.0.0.1", 70000, 0, 1)));

        // Direct buffers.
        ByteBuffer heap = ByteBuffer.allocate(64);
        ByteBuffer small = ByteBuffer.allocateDirect(16);
        Object[][] buffers = {
            {"recvNative", nc + "JNI_RecvNative(): Invalid Data Size", (BufCall) (c, b, off, len) -> c.recvNative(b, off, len)},
            {"recvFullyNative", nc + "JNI_recvFullyNative(): Invalid Data Size",
                (BufCall) (c, b, off, len) -> c.recvFullyNative(b, off, len)},
            {"sendNative", nc + "JNI_sendNative(): Invalid Data Size", (BufCall) (c, b, off, len) -> c.sendNative(b, off, len)},
            {"sendFullyNative", nc + "JNI_sendNative(): Invalid Data Size",
                (BufCall) (c, b, off, len) -> c.sendFullyNative(b, off, len)},
            {"recvByteBufferNative", nc + "JNI_recvFullyNative(): Invalid Data Size",
                (BufCall) (c, b, off, len) -> c.recvByteBufferNative(b, off + len)},
            {"sendByteBufferNative", nc + "JNI_sendNative(): Invalid Data Size",
                (BufCall) (c, b, off, len) -> c.sendByteBufferNative(b, off + len)},
        };
        for (Object[] c : buffers) {
            BufCall call = (BufCall) c[2];
            String msg = (String) c[1];
            rows.add(row(c[0] + " heap buffer", TCPNativeException.class, msg, f -> call.run(f.pair.channel, heap, 0, 8)));
            rows.add(row(c[0] + " null buffer", TCPNativeException.class, msg, f -> call.run(f.pair.channel, null, 0, 8)));
            rows.add(row(c[0] + " past capacity", TCPNativeException.class, msg, f -> call.run(f.pair.channel, small, 10, 7)));
            rows.add(row(c[0] + " negative length", TCPNativeException.class, msg, f -> call.run(f.pair.channel, small, 0, -1)));
        }
        for (int i = 0; i < 4; i++) {
            BufCall call = (BufCall) buffers[i][2];
            rows.add(row(buffers[i][0] + " negative offset", TCPNativeException.class, (String) buffers[i][1],
                f -> call.run(f.pair.channel, small, -1, 4)));
        }

        // Byte arrays: checked against the array before any I/O.
        Object[][] arrays = {
            {"sendBANative", (ArrCall) (c, b, off, len) -> c.sendBANative(b, off, len)},
            {"sendBAFullyNative", (ArrCall) (c, b, off, len) -> c.sendBAFullyNative(b, off, len)},
            {"recvBANative", (ArrCall) (c, b, off, len) -> c.recvBANative(b, off, len)},
            {"recvBAFullyNative", (ArrCall) (c, b, off, len) -> c.recvBAFullyNative(b, off, len)},
        };
        Class<ArrayIndexOutOfBoundsException> oob = ArrayIndexOutOfBoundsException.class;
        for (Object[] c : arrays) {
            ArrCall call = (ArrCall) c[1];
            rows.add(row(c[0] + " range past the end", oob, null, f -> call.run(f.pair.channel, new byte[25], 10, 20)));
            rows.add(row(c[0] + " negative offset", oob, null, f -> call.run(f.pair.channel, new byte[8], -1, 4)));
            rows.add(row(c[0] + " negative length", oob, null, f -> call.run(f.pair.channel, new byte[8], 0, -4)));
            rows.add(row(c[0] + " offset plus length overflows", oob, null,
                f -> call.run(f.pair.channel, new byte[8], Integer.MAX_VALUE, 8)));
            rows.add(row(c[0] + " null array", NullPointerException.class, null, f -> call.run(f.pair.channel, null, 0, 4)));
        }
        return rows.stream();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rows")
    void refusedBeforeAnyIo(String name, Class<? extends Throwable> type, String message, Call call) throws Exception {
        try (Fixture f = new Fixture()) {
            Throwable raised = assertThrows(Throwable.class, () -> call.run(f));
            assertInstanceOf(type, raised, () -> "raised " + raised);
            if (message != null) assertEquals(message, raised.getMessage());

            byte[] got = new byte[PENDING.length];
            assertEquals(PENDING.length, f.pair.channel.recvBAFullyNative(got, 0, got.length));
            assertArrayEquals(PENDING, got);
            f.pair.peer.setSoTimeout(50);
            assertThrows(SocketTimeoutException.class, () -> f.pair.peer.getInputStream().read(), "the peer received nothing");
        }
    }
}
