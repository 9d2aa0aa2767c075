package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.time.Duration;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Stream;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import lumetra.kiv.orvel.testkit.Fds;
import lumetra.kiv.orvel.testkit.NbChannels;

/**
 * A close from another thread ends a call waiting for readiness on the same channel within a
 * second; the descriptor goes once the waiting call has left.
 */
class NonBlockingCloseWhileBlockedTest {

    interface Blocking {
        Object run(TCPNonBlockingChannel ch) throws Exception;
    }

    static Stream<Arguments> blockedCalls() {
        return Stream.of(
            // The peer never reads, so the send waits for writability once the buffers are full.
            Arguments.of("sendFullyNative", (Blocking) ch -> ch.sendFullyNative(ByteBuffer.allocateDirect(64 << 20), 0, 64 << 20)),
            Arguments.of("pollNative", (Blocking) ch -> {
                ch.inPollFlag = TCPChannel.POLL_READ;
                return new TCPPoll().pollNative(new TCPChannel[] {ch}, 1, -1);
            }),
            Arguments.of("recvFullyNative", (Blocking) ch -> ch.recvFullyNative(ByteBuffer.allocateDirect(4096), 0, 4096)),
            Arguments.of("recvBAFullyNative", (Blocking) ch -> ch.recvBAFullyNative(new byte[100000], 0, 100000)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("blockedCalls")
    void closeEndsTheWait(String name, Blocking call) throws Exception {
        try (NbChannels.Pair p = new NbChannels.Pair()) {
            TCPNonBlockingChannel ch = p.channel;
            AtomicReference<Object> outcome = new AtomicReference<>();
            Thread blocked = new Thread(() -> {
                try {
                    outcome.set(call.run(ch));
                } catch (Throwable t) {
                    outcome.set(t);
                }
            });
            blocked.start();
            Thread.sleep(300);
            assertTrue(blocked.isAlive(), "the call did not wait: " + outcome.get());
            int before = Fds.count();
            ch.closeNative();
            blocked.join(1000);
            assertFalse(blocked.isAlive(), "still waiting 1 s after the close");
            Object r = outcome.get();
            if (r instanceof Throwable t) {
                assertTrue(t instanceof java.io.IOException, "raised " + t);
            } else if (r instanceof int[] ready) {
                assertEquals(1, ready.length, "the closed channel shows as ready");
            }
            assertTrue(Fds.awaitAtMost(before - 1, 0, Duration.ofSeconds(2)) <= before - 1, "descriptor still open");
        }
    }
}
