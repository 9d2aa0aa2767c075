package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.util.stream.Stream;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import lumetra.kiv.orvel.testkit.Channels;

/**
 * The peer sends 40 bytes and resets the connection while a whole-length receive waits for 100:
 * the failure is raised and the 40 bytes are delivered beside it, in the array or in place.
 */
class BlockingPeerResetTest {

    interface Receive {
        /** Runs the receive; what it delivered goes to DELIVERED[0], 40 bytes from index 10. */
        void run(TCPBlockingChannel ch) throws Exception;
    }

    private static final byte[][] DELIVERED = new byte[1][];

    static Stream<Arguments> receives() {
        return Stream.of(
            Arguments.of("recvBAFullyNative", TCPNativeException.class,
                "TCPBlockingChannel.JNI_recvBAFullyNative: PR_Recv() failed", (Receive) ch -> {
                    byte[] buf = new byte[110];
                    DELIVERED[0] = buf;
                    ch.recvBAFullyNative(ch.fd, buf, 10, 100);
                }),
            Arguments.of("recvFullyNative", ChannelIOException.class,
                "TCPBlockingChannel.JNI_recvFullyNative(): No Data Found", (Receive) ch -> {
                    java.nio.ByteBuffer buf = java.nio.ByteBuffer.allocateDirect(110);
                    try {
                        ch.recvFullyNative(buf, 10, 100);
                    } finally {
                        DELIVERED[0] = new byte[110];
                        buf.get(0, DELIVERED[0]);
                    }
                }),
            Arguments.of("recvByteBufferNative", ChannelIOException.class,
                "TCPBlockingChannel.JNI_recvFullyNative(): No Data Found", (Receive) ch -> {
                    java.nio.ByteBuffer buf = java.nio.ByteBuffer.allocateDirect(110);
                    try {
                        ch.recvByteBufferNative(buf, 100);
                    } finally {
                        // Shift by 10 so every row compares the same window.
                        DELIVERED[0] = new byte[110];
                        buf.get(0, DELIVERED[0], 10, 100);
                    }
                }));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("receives")
    void bytesBeforeAResetAreDelivered(String name, Class<? extends Throwable> type, String text, Receive call)
            throws Exception {
        byte[] sent = Channels.randomBytes(40, 7);
        try (ServerSocket ss = new ServerSocket(0, 4, InetAddress.getByName("127.0.0.1"))) {
            TCPBlockingChannel ch = new TCPBlockingChannel();
            ch.connectNative(null, -1, 0, "127.0.0.1", ss.getLocalPort(), 0, 5000);
            try (Socket peer = ss.accept()) {
                OutputStream out = peer.getOutputStream();
                out.write(sent);
                out.flush();
                Thread.sleep(100);
                peer.setSoLinger(true, 0);  // the close resets the connection
            }
            try {
                Throwable raised = assertThrows(Throwable.class, () -> call.run(ch));
                assertInstanceOf(type, raised);
                assertEquals("-5961:" + text, raised.getMessage());
                byte[] window = new byte[40];
                System.arraycopy(DELIVERED[0], 10, window, 0, 40);
                assertArrayEquals(sent, window);
            } finally {
                ch.closeNative();
            }
        }
    }
}
