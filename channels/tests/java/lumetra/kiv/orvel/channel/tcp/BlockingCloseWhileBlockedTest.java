package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.time.Duration;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import lumetra.kiv.orvel.testkit.Channels;
import lumetra.kiv.orvel.testkit.Fds;

/** A close from another thread ends calls blocked without limit on the same channel. */
class BlockingCloseWhileBlockedTest {

    interface Blocking {
        int run(TCPBlockingChannel ch) throws Exception;
    }

    static Stream<Arguments> blockedCalls() {
        return Stream.of(
            Arguments.of("recvFullyNative", (Blocking) ch -> ch.recvFullyNative(ByteBuffer.allocateDirect(4096), 0, 4096)),
            Arguments.of("recvNative -1", (Blocking) ch -> ch.recvNative(ByteBuffer.allocateDirect(4096), 0, 4096, -1)),
            Arguments.of("recvBAFullyNative", (Blocking) ch -> ch.recvBAFullyNative(ch.fd, new byte[100000], 0, 100000)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("blockedCalls")
    void closeEndsABlockedReceive(String name, Blocking call) throws Exception {
        try (Channels.Pair pair = new Channels.Pair()) {
            TCPBlockingChannel ch = pair.client;
            AtomicReference<Object> outcome = new AtomicReference<>();
            Thread blocked = new Thread(() -> {
                try {
                    outcome.set(call.run(ch));
                } catch (Throwable t) {
                    outcome.set(t);
                }
            });
            blocked.start();
            Thread.sleep(200);
            assertTrue(blocked.isAlive(), "the call did not block: " + outcome.get());
            int before = Fds.count();

            int id = ch.fd;
            long closeStart = System.nanoTime();
            ch.closeNative();
            long closeMs = (System.nanoTime() - closeStart) / 1_000_000;
            long waitStart = System.nanoTime();
            blocked.join(1000);
            long waitMs = (System.nanoTime() - waitStart) / 1_000_000;
            assertFalse(blocked.isAlive(), "still blocked 1 s after the close");
            assertTrue(closeMs < 200, "the close took " + closeMs + " ms");
            assertTrue(waitMs < 1000);

            assertEquals(id, ch.fd, "the field keeps its value after the close");
            Object r = outcome.get();
            if (r instanceof Throwable) {
                assertInstanceOf(ChannelIOException.class, r, () -> "raised " + r);
            } else {
                assertTrue((Integer) r == -1 || (Integer) r >= 0, "result " + r);
            }
            TCPNativeException later = assertThrows(TCPNativeException.class,
                    () -> ch.recvNative(ByteBuffer.allocateDirect(8), 0, 8, 0));
            assertEquals("-5994:TCPBlockingChannel.JNI_RecvNative(): Invalid FD Pointer", later.getMessage());
            assertThrows(TCPNativeException.class, () -> ch.recvBANative(ch.fd, new byte[8], 0, 8, 0));
            // The descriptor is gone once the blocked call has left.
            assertTrue(Fds.awaitAtMost(before - 1, 0, Duration.ofSeconds(2)) <= before - 1);
        }
    }

    @Test
    void serverCloseEndsABlockedAccept() throws Exception {
        TCPBlockingServerChannel srv = new TCPBlockingServerChannel();
        srv.createTCPChannelNative("127.0.0.1", 0, 0, 4);
        AtomicReference<Throwable> outcome = new AtomicReference<>();
        TCPBlockingChannel ch = new TCPBlockingChannel();
        Thread blocked = new Thread(() -> {
            try {
                srv.acceptNative(srv.fd, ch, 0);
            } catch (Throwable t) {
                outcome.set(t);
            }
        });
        blocked.start();
        Thread.sleep(200);
        assertTrue(blocked.isAlive());
        int before = Fds.count();
        srv.closeNative();
        blocked.join(1000);
        assertFalse(blocked.isAlive(), "accept still blocked 1 s after the close");
        assertInstanceOf(TCPNativeException.class, outcome.get());
        assertTrue(outcome.get().getMessage().matches("-\\d+:TCPBlockingServerChannel.JNI_acceptNative: PR_Accept\\(\\) failed"),
                outcome.get().getMessage());
        assertEquals(0, ch.fd);
        assertTrue(Fds.awaitAtMost(before - 1, 0, Duration.ofSeconds(2)) <= before - 1);
        TCPNativeException again = assertThrows(TCPNativeException.class, srv::closeNative);
        assertEquals("-5994:TCPBlockingServerChannel.JNI_closeNative: Invalid FD Pointer", again.getMessage());
    }
}
