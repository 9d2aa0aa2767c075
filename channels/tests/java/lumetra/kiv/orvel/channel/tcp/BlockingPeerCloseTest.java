package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.file.Path;
import java.util.Arrays;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

import lumetra.kiv.orvel.testkit.Channels;
import lumetra.kiv.orvel.testkit.Socat;

/** A socat peer sends 40 bytes and closes: short counts, end of stream, nothing lost. */
class BlockingPeerCloseTest {
    @TempDir
    Path dir;
    private byte[] sent;
    private Socat peer;
    private final TCPBlockingChannel ch = new TCPBlockingChannel();

    @BeforeEach
    void connect() throws Exception {
        sent = Channels.randomFile(dir.resolve("forty"), 40, 40);
        peer = Socat.sending(dir.resolve("forty"));
        ch.connectNative(null, -1, 0, "127.0.0.1", peer.port, 0, 5000);
    }

    @AfterEach
    void close() throws Exception {
        Channels.quietly(ch::closeNative);
        peer.close();
    }

    @Test
    void recvBAFullyReturnsTheShortCountAtOffset() throws Exception {
        byte[] buf = new byte[130];
        Arrays.fill(buf, (byte) 0x55);
        assertEquals(40, ch.recvBAFullyNative(ch.fd, buf, 10, 100));
        assertArrayEquals(sent, Arrays.copyOfRange(buf, 10, 50));
        for (int i = 0; i < buf.length; i++) {
            if (i < 10 || i >= 50) assertEquals((byte) 0x55, buf[i], "byte " + i + " touched");
        }
        assertEquals(-1, ch.recvBAFullyNative(ch.fd, buf, 0, 100));
    }

    @Test
    void recvFullyReturnsTheShortCountThenEndOfStream() throws Exception {
        ByteBuffer buf = ByteBuffer.allocateDirect(120);
        assertEquals(40, ch.recvFullyNative(buf, 7, 100));
        byte[] got = new byte[40];
        buf.get(7, got);
        assertArrayEquals(sent, got);
        assertEquals(-1, ch.recvFullyNative(buf, 0, 100));
    }

    @Test
    void recvByteBufferRaisesChannelClosedWithTheBytesInPlace() throws Exception {
        ByteBuffer buf = ByteBuffer.allocateDirect(100);
        ThrowChannelClosedException e =
                assertThrows(ThrowChannelClosedException.class, () -> ch.recvByteBufferNative(buf, 100));
        assertTrue(e.getMessage().matches("-?\\d+:JNI_RecvNative\\(\\): Network Connection Is Closed"), e.getMessage());
        byte[] got = new byte[40];
        buf.get(0, got);
        assertArrayEquals(sent, got);
    }

    @Test
    void recvBAAfterThePeerClosedReturnsMinusOneWithoutException() throws Exception {
        byte[] buf = new byte[100];
        int got = 0;
        while (got < 40) {
            int n = ch.recvBANative(ch.fd, buf, got, 100 - got, 5000);
            assertTrue(n > 0, "stream ended after " + got + " bytes");
            got += n;
        }
        assertArrayEquals(sent, Arrays.copyOf(buf, 40));
        assertEquals(-1, ch.recvBANative(ch.fd, buf, 0, 100, 5000));
        assertEquals(-1, ch.recvNative(ByteBuffer.allocateDirect(8), 0, 8, 5000));
    }
}
