package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import lumetra.kiv.orvel.testkit.Channels;

/**
 * Bad handles, addresses, buffers and ranges are refused before any I/O, with the exact class,
 * message and code; the JVM survives, the peer receives nothing, and data that was pending is
 * delivered to the next valid call.
 */
class BlockingBadInputTest {
    private static final byte[] PENDING = "pending!".getBytes(StandardCharsets.US_ASCII);

    /** A connected pair with data pending for the client, plus ids of every kind to misuse. */
    static final class Fixture implements AutoCloseable {
        final Channels.Pair pair = new Channels.Pair();
        final int closedId;       // a connected id that was closed
        final int closedListenId; // a listening id that was closed

        Fixture() throws Exception {
            TCPBlockingChannel extra = new TCPBlockingChannel();
            extra.connectNative(null, -1, 0, "127.0.0.1", pair.listener.sPort, 0, 5000);
            TCPBlockingChannel extraServer = new TCPBlockingChannel();
            pair.listener.acceptNative(pair.listener.fd, extraServer, 5000);
            extra.closeNative();
            extraServer.closeNative();
            closedId = extra.fd;
            TCPBlockingServerChannel gone = new TCPBlockingServerChannel();
            gone.createTCPChannelNative("127.0.0.1", 0, 0, 1);
            gone.closeNative();
            closedListenId = gone.fd;
            pair.server.sendBANative(pair.server.fd, PENDING, 0, PENDING.length);
        }

        /** A fresh channel object whose fd holds the given id. */
        TCPBlockingChannel withFd(int id) {
            TCPBlockingChannel ch = new TCPBlockingChannel();
            ch.fd = id;
            return ch;
        }

        TCPBlockingServerChannel serverWithFd(int id) {
            TCPBlockingServerChannel s = new TCPBlockingServerChannel();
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

    private static Arguments row(String name, Class<? extends Throwable> type, String message, Call call) {
        return Arguments.of(name, type, message, call);
    }

    interface HandleCall {
        void run(Fixture f, int id) throws Exception;
    }

    static Stream<Arguments> rows() {
        List<Arguments> rows = new ArrayList<>();
        ByteBuffer direct = ByteBuffer.allocateDirect(64);
        byte[] array = new byte[64];
        String bc = "TCPBlockingChannel.";

        // Every native that takes a connected handle: 0, a closed id, a listening id.
        Object[][] connected = {
            {"closeNative", bc + "JNI_closeNative(): Invalid FD Pointer", (HandleCall) (f, id) -> f.withFd(id).closeNative()},
            {"sendBANative", bc + "JNI_sendBANative: Invalid FD Pointer",
                (HandleCall) (f, id) -> f.pair.client.sendBANative(id, array, 0, 4)},
            {"recvBANative", bc + "JNI_recvBANative: Invalid FD Pointer",
                (HandleCall) (f, id) -> f.pair.client.recvBANative(id, array, 0, 4, 50)},
            {"recvBAFullyNative", bc + "JNI_recvBAFullyNative: Invalid FD Pointer",
                (HandleCall) (f, id) -> f.pair.client.recvBAFullyNative(id, array, 0, 4)},
            {"recvFullyNative", bc + "JNI_recvFullyNative: Invalid FD Pointer",
                (HandleCall) (f, id) -> f.withFd(id).recvFullyNative(direct, 0, 4)},
            {"recvNative", bc + "JNI_RecvNative(): Invalid FD Pointer",
                (HandleCall) (f, id) -> f.withFd(id).recvNative(direct, 0, 4, 50)},
            {"recvByteBufferNative", bc + "JNI_RecvNative(): Invalid FD Pointer",
                (HandleCall) (f, id) -> f.withFd(id).recvByteBufferNative(direct, 4)},
            {"sendNative", bc + "JNI_sendNative(): Invalid FD Pointer",
                (HandleCall) (f, id) -> f.withFd(id).sendNative(direct, 0, 4)},
            {"sendByteBufferNative", bc + "JNI_sendNative(): Invalid FD Pointer",
                (HandleCall) (f, id) -> f.withFd(id).sendByteBufferNative(direct, 4)},
        };
        for (Object[] c : connected) {
            HandleCall call = (HandleCall) c[2];
            String msg = "-5994:" + c[1];
            rows.add(row(c[0] + " id 0", TCPNativeException.class, msg, f -> call.run(f, 0)));
            rows.add(row(c[0] + " closed id", TCPNativeException.class, msg, f -> call.run(f, f.closedId)));
            rows.add(row(c[0] + " listening id", TCPNativeException.class, msg, f -> call.run(f, f.pair.listener.fd)));
        }
        rows.add(row("closeNative twice", TCPNativeException.class, "-5994:" + bc + "JNI_closeNative(): Invalid FD Pointer",
            f -> {
                TCPBlockingChannel ch = f.withFd(f.closedId);
                ch.closeNative();
            }));

        // Natives that take a listening id.
        String bs = "-5994:TCPBlockingServerChannel.";
        Object[][] listening = {
            {"acceptNative", bs + "JNI_acceptNative: Invalid FD Pointer",
                (HandleCall) (f, id) -> f.pair.listener.acceptNative(id, new TCPBlockingChannel(), 50)},
            {"server closeNative", bs + "JNI_closeNative: Invalid FD Pointer",
                (HandleCall) (f, id) -> f.serverWithFd(id).closeNative()},
        };
        for (Object[] c : listening) {
            HandleCall call = (HandleCall) c[2];
            rows.add(row(c[0] + " id 0", TCPNativeException.class, (String) c[1], f -> call.run(f, 0)));
            rows.add(row(c[0] + " closed id", TCPNativeException.class, (String) c[1], f -> call.run(f, f.closedListenId)));
            rows.add(row(c[0] + " connected id", TCPNativeException.class, (String) c[1], f -> call.run(f, f.pair.client.fd)));
        }
        rows.add(row("acceptNative null channel", NullPointerException.class, null,
            f -> f.pair.listener.acceptNative(f.pair.listener.fd, null, 50)));

        // Address texts and ports.
        String peer = "-5987:" + bc + "JNI_connectNative(): Peer GetNetAddr Failed";
        String local = "-5987:" + bc + "JNI_connectNative(): Local GetNetAddr Failed";
        String create = "-5987:TCPBlockingServerChannel.JNI_createTCPChannelNative: GetNetAddr() Failed";
        rows.add(row("connect peer null", TCPNativeException.class, peer,
            f -> new TCPBlockingChannel().connectNative(null, -1, 0, null, f.pair.listener.sPort, 0, 500)));
        rows.add(row("connect peer unparsable", TCPNativeException.class, peer,
            f -> new TCPBlockingChannel().connectNative(null, -1, 0, "no.such.host", f.pair.listener.sPort, 0, 500)));
        rows.add(row("connect peer port 70000", TCPNativeException.class, peer,
            f -> new TCPBlockingChannel().connectNative(null, -1, 0, "127.0.0.1", 70000, 0, 500)));
        rows.add(row("connect local null", TCPNativeException.class, local,
            f -> new TCPBlockingChannel().connectNative(null, 0, 0, "127.0.0.1", f.pair.listener.sPort, 0, 500)));
        rows.add(row("connect local unparsable", TCPNativeException.class, local,
            f -> new TCPBlockingChannel().connectNative("bogus", 0, 0, "127.0.0.1", f.pair.listener.sPort, 0, 500)));
        rows.add(row("connect local port 70000", TCPNativeException.class, local,
            f -> new TCPBlockingChannel().connectNative("127.0.0.1", 70000, 0, "127.0.0.1", f.pair.listener.sPort, 0, 500)));
        rows.add(row("create null", TCPNativeException.class, create,
            f -> new TCPBlockingServerChannel().createTCPChannelNative(null, 0, 0, 1)));
        rows.add(row("create unparsable", TCPNativeException.class, create,
            f -> new TCPBlockingServerChannel().createTCPChannelNative("localhost", 0, 0, 1)));
        rows.add(row("create port 70000", TCPNativeException.class, create,
            f -> new TCPBlockingServerChannel().createTCPChannelNative("127.0.0.1", 70000, 0, 1)));

        // Direct buffers: heap, null, range past the capacity, negative values.
        ByteBuffer heap = ByteBuffer.allocate(64);
        ByteBuffer small = ByteBuffer.allocateDirect(16);
        String recvFully = "-5994:" + bc + "JNI_recvFullyNative: Invalid Data Size";
        String recv = "-5994:" + bc + "JNI_RecvNative(): Invalid Data Size";
        String send = "-5994:" + bc + "JNI_sendNative(): Invalid Data Size";
        Object[][] buffers = {
            {"recvFullyNative", recvFully, (BufCall) (c, b, off, len) -> c.recvFullyNative(b, off, len)},
            {"recvNative", recv, (BufCall) (c, b, off, len) -> c.recvNative(b, off, len, 50)},
            {"sendNative", send, (BufCall) (c, b, off, len) -> c.sendNative(b, off, len)},
            {"recvByteBufferNative", recv, (BufCall) (c, b, off, len) -> c.recvByteBufferNative(b, off + len)},
            {"sendByteBufferNative", send, (BufCall) (c, b, off, len) -> c.sendByteBufferNative(b, off + len)},
        };
        for (Object[] c : buffers) {
            BufCall call = (BufCall) c[2];
            String msg = (String) c[1];
            rows.add(row(c[0] + " heap buffer", TCPNativeException.class, msg, f -> call.run(f.pair.client, heap, 0, 8)));
            rows.add(row(c[0] + " null buffer", TCPNativeException.class, msg, f -> call.run(f.pair.client, null, 0, 8)));
            rows.add(row(c[0] + " past capacity", TCPNativeException.class, msg, f -> call.run(f.pair.client, small, 10, 7)));
            rows.add(row(c[0] + " negative length", TCPNativeException.class, msg, f -> call.run(f.pair.client, small, 0, -1)));
            rows.add(row(c[0] + " huge length", TCPNativeException.class, msg,
                f -> call.run(f.pair.client, small, 0, Integer.MAX_VALUE)));
        }
        for (Object[] c : new Object[][] {buffers[0], buffers[1], buffers[2]}) {
            BufCall call = (BufCall) c[2];
            rows.add(row(c[0] + " negative offset", TCPNativeException.class, (String) c[1],
                f -> call.run(f.pair.client, small, -1, 4)));
            rows.add(row(c[0] + " offset plus length overflows", TCPNativeException.class, (String) c[1],
                f -> call.run(f.pair.client, small, Integer.MAX_VALUE, 2)));
        }

        // Byte arrays: a range past the end, and negative or null arguments.
        Object[][] arrays = {
            {"sendBANative", bc + "JNI_sendBANative: Invalid arguments",
                (ArrCall) (c, b, off, len) -> c.sendBANative(c.fd, b, off, len)},
            {"recvBANative", bc + "JNI_recvBANative: Invalid arguments",
                (ArrCall) (c, b, off, len) -> c.recvBANative(c.fd, b, off, len, 50)},
            {"recvBAFullyNative", bc + "JNI_recvBANative: Invalid arguments",
                (ArrCall) (c, b, off, len) -> c.recvBAFullyNative(c.fd, b, off, len)},
        };
        for (Object[] c : arrays) {
            ArrCall call = (ArrCall) c[2];
            String msg = "-5994:" + c[1];
            rows.add(row(c[0] + " range past the end", ArrayIndexOutOfBoundsException.class, null,
                f -> call.run(f.pair.client, new byte[25], 10, 20)));
            rows.add(row(c[0] + " null array", TCPNativeException.class, msg, f -> call.run(f.pair.client, null, 0, 4)));
            rows.add(row(c[0] + " negative offset", TCPNativeException.class, msg,
                f -> call.run(f.pair.client, new byte[8], -1, 4)));
            rows.add(row(c[0] + " negative length", TCPNativeException.class, msg,
                f -> call.run(f.pair.client, new byte[8], 0, -4)));
            rows.add(row(c[0] + " offset plus length overflows", TCPNativeException.class, msg,
                f -> call.run(f.pair.client, new byte[8], Integer.MAX_VALUE, 8)));
        }
        return rows.stream();
    }

    interface BufCall {
        void run(TCPBlockingChannel c, ByteBuffer b, int off, int len) throws Exception;
    }

    interface ArrCall {
        void run(TCPBlockingChannel c, byte[] b, int off, int len) throws Exception;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rows")
    void refusedBeforeAnyIo(String name, Class<? extends Throwable> type, String message, Call call) throws Exception {
        try (Fixture f = new Fixture()) {
            Throwable raised = assertThrows(Throwable.class, () -> call.run(f));
            assertInstanceOf(type, raised, () -> "raised " + raised);
            if (message != null) assertEquals(message, raised.getMessage());

            // The data pending for the client is still delivered whole to the next valid call.
            byte[] got = new byte[PENDING.length];
            assertEquals(PENDING.length, f.pair.client.recvBAFullyNative(f.pair.client.fd, got, 0, got.length));
            assertArrayEquals(PENDING, got);
            // The peer received nothing.
            ChannelIOTimedoutException quiet = assertThrows(ChannelIOTimedoutException.class,
                    () -> f.pair.server.recvNative(ByteBuffer.allocateDirect(8), 0, 8, 30));
            assertEquals("-5990:TCPBlockingChannel.JNI_RecvNative: IO Timed out", quiet.getMessage());
        }
    }
}
