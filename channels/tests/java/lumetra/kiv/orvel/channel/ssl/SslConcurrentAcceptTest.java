package lumetra.kiv.orvel.channel.ssl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.lang.ref.WeakReference;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

import lumetra.kiv.orvel.testkit.Channels;
import lumetra.kiv.orvel.testkit.Fds;
import lumetra.kiv.orvel.testkit.Peer;
import lumetra.kiv.orvel.testkit.Tls;

/**
 * Many threads accept on one listening channel at once, in two server configurations, while our
 * own clients and openssl s_time handshake with it: every configuration gets one model, shared
 * by all its accepts, and closing the listener releases the models; nothing else is left behind.
 */
class SslConcurrentAcceptTest {
    static final int ACCEPTORS = 8;
    static final int CLIENTS = 8;
    static final int CONNECTS = 50;

    @BeforeAll
    static void initNss() throws IOException {
        new SSLManager().initializeNative(Tls.file("srv.db"), "pw-srv");
    }

    /** Accepts until stop, echoing one byte on each connection; counts the handshakes. */
    static Thread acceptor(SSLBlockingServerChannel listener, int protocols, boolean rollback, AtomicBoolean stop,
            AtomicInteger served, ConcurrentLinkedQueue<Throwable> errors,
            List<WeakReference<SSLBlockingChannel>> refs) {
        Thread t = new Thread(() -> {
            byte[] one = new byte[1];
            while (!stop.get()) {
                SSLBlockingChannel ch = new SSLBlockingChannel();
                refs.add(new WeakReference<>(ch));
                try {
                    // The time-out bounds the accept and the handshake: long enough for a
                    // handshake on a loaded machine, short enough to see stop soon.
                    listener.acceptNativeAll(ch, "server", false, 2000, protocols, null, null, rollback);
                    if (!ch.handshakeCompleted) errors.add(new AssertionError("handshake not notified"));
                    served.incrementAndGet();
                    // s_time sends nothing and closes; our clients send one byte and wait for it.
                    if (ch.recvBANative(ch.fd, one, 0, 1, 5000) == 1) ch.sendBANative(ch.fd, one, 0, 1);
                } catch (SSLNativeException e) {
                    if (!e.getMessage().startsWith("-5990:")) errors.add(e);  // -5990: nobody came
                } catch (IOException e) {
                    // a client that went away
                } finally {
                    Channels.quietly(ch::close);
                }
            }
        });
        t.start();
        return t;
    }

    @Test
    void threadsShareOneModelPerConfigurationAndTheListenerReleasesThem() throws Exception {
        int baseline = Fds.count();
        SSLBlockingServerChannel listener = new SSLBlockingServerChannel();
        listener.createTCPChannelNative("127.0.0.1", 0, 0, 128);
        int port = listener.sPort;
        AtomicBoolean stop = new AtomicBoolean();
        AtomicInteger served = new AtomicInteger();
        AtomicInteger echoed = new AtomicInteger();
        ConcurrentLinkedQueue<Throwable> errors = new ConcurrentLinkedQueue<>();
        List<WeakReference<SSLBlockingChannel>> refs = Collections.synchronizedList(new ArrayList<>());
        List<Thread> threads = new ArrayList<>();
        try {
            for (int i = 0; i < ACCEPTORS; i++) {
                boolean second = i % 2 == 1;
                threads.add(acceptor(listener, second ? 6 : 4, !second, stop, served, errors, refs));
            }
            assertTimeoutPreemptively(Duration.ofSeconds(300), () -> {
                try (Peer load = Peer.start(null, "openssl", "s_time", "-connect", "127.0.0.1:" + port, "-new",
                        "-time", "3")) {
                    List<Thread> clients = new ArrayList<>();
                    for (int c = 0; c < CLIENTS; c++) {
                        Thread t = new Thread(() -> {
                            byte[] one = {42};
                            for (int k = 0; k < CONNECTS; k++) {
                                SSLBlockingChannel ch = new SSLBlockingChannel();
                                refs.add(new WeakReference<>(ch));
                                ch.peerHostName = "localhost";
                                try {
                                    ch.connectNative(null, -1, 0, "127.0.0.1", port, 0, null, 4, null, null);
                                    ch.sendBANative(ch.fd, one, 0, 1);
                                    byte[] back = new byte[1];
                                    if (ch.recvBANative(ch.fd, back, 0, 1, 10_000) == 1 && back[0] == 42) {
                                        echoed.incrementAndGet();
                                    }
                                } catch (Throwable e) {
                                    errors.add(e);
                                } finally {
                                    Channels.quietly(ch::close);
                                }
                            }
                        });
                        t.start();
                        clients.add(t);
                    }
                    for (Thread t : clients) t.join();
                    load.waitFor(30_000);
                }
            });
            assertTrue(errors.isEmpty(), () -> errors.size() + " failures, first: " + errors.peek());
            assertEquals(CLIENTS * CONNECTS, echoed.get(), "every client connection echoed its byte");
            assertTrue(served.get() > CLIENTS * CONNECTS, "s_time was served too: " + served.get());
            stop.set(true);
            for (Thread t : threads) t.join(10_000);
        } finally {
            stop.set(true);
        }
        // Every channel is closed: what stays open is the listener and one model socket per
        // configuration, however many accepts used it; the listener's close releases them all.
        int open = Fds.awaitAtMost(baseline + 3, 0, Duration.ofSeconds(5));
        listener.closeNative();
        int closed = Fds.awaitAtMost(open - 3, 0, Duration.ofSeconds(5));
        assertEquals(3, open - closed, "the listener and its two models");
        assertTrue(closed <= baseline, "descriptors left: " + (closed - baseline));
        for (int i = 0; i < 20 && refs.stream().anyMatch(r -> r.get() != null); i++) {
            System.gc();
            Thread.sleep(50);
        }
        assertTrue(refs.stream().allMatch(r -> r.get() == null), "a closed channel is still referenced");
    }
}
