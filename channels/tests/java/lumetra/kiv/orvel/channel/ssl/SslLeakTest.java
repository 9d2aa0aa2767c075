package lumetra.kiv.orvel.channel.ssl;

import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.lang.ref.WeakReference;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

import lumetra.kiv.orvel.testkit.Fds;
import lumetra.kiv.orvel.testkit.Peer;
import lumetra.kiv.orvel.testkit.Tls;

/** 1,000 handshakes each way, every channel closed: descriptors, memory and references come back. */
class SslLeakTest {
    static final int ROUNDS = 1000;

    @BeforeAll
    static void initNss() throws IOException {
        // srv.db holds the server key and trusts the test CA, so it serves both directions.
        new SSLManager().initializeNative(Tls.file("srv.db"), "pw-srv");
    }

    static long rssKiB() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        }
        return -1;
    }

    static void settle(List<WeakReference<SSLBlockingChannel>> refs, int fdBaseline, long rssBaseline)
            throws Exception {
        assertTrue(Fds.awaitAtMost(fdBaseline, 4, Duration.ofSeconds(5)) <= fdBaseline + 4, "descriptors leaked");
        for (int i = 0; i < 20 && refs.stream().anyMatch(r -> r.get() != null); i++) {
            System.gc();
            Thread.sleep(50);
        }
        assertTrue(refs.stream().allMatch(r -> r.get() == null), "a closed channel is still referenced");
        // The address sanitizer's quarantine keeps freed memory resident by design (256 MiB), so
        // the bound holds only without it.
        String preload = System.getenv("LD_PRELOAD");
        if (preload == null || !preload.contains("asan")) {
            long grown = rssKiB() - rssBaseline;
            assertTrue(grown < 32 * 1024, "resident memory grew by " + grown + " KiB");
        }
    }

    @Test
    void clientHandshakesAgainstSelfserv() throws Exception {
        try (Tls tls = Tls.selfserv()) {
            SSLBlockingChannel warm = new SSLBlockingChannel();
            warm.peerHostName = "localhost";
            warm.connectNative(null, -1, 0, "127.0.0.1", tls.port, 0, null, 4, null, null);
            warm.close();
            int fds = Fds.count();
            long rss = rssKiB();
            List<WeakReference<SSLBlockingChannel>> refs = new ArrayList<>();
            assertTimeoutPreemptively(Duration.ofSeconds(300), () -> {
                for (int i = 0; i < ROUNDS; i++) {
                    SSLBlockingChannel ch = new SSLBlockingChannel();
                    refs.add(new WeakReference<>(ch));
                    ch.peerHostName = "localhost";
                    ch.connectNative(null, -1, 0, "127.0.0.1", tls.port, 0, null, 4, null, null);
                    ch.getSSLSessionNative();
                    ch.close();
                }
            });
            settle(refs, fds, rss);
        }
    }

    @Test
    void serverHandshakesForSClient() throws Exception {
        SSLBlockingServerChannel listener = new SSLBlockingServerChannel();
        listener.createTCPChannelNative("127.0.0.1", 0, 0, 64);
        try {
            int port = listener.sPort;
            // One s_client process makes all the connections: -reconnect repeats in one run, so
            // a shell loop of clients keeps the rate up without a process per handshake.
            int fds = -1;
            long rss = -1;
            List<WeakReference<SSLBlockingChannel>> refs = new ArrayList<>();
            try (Peer clients = Peer.start(null, "sh", "-c", "i=0; while [ $i -lt " + (ROUNDS / 6 + 2) + " ]; do "
                    + "openssl s_client -connect 127.0.0.1:" + port + " -reconnect -CAfile " + Tls.file("ca.pem")
                    + " </dev/null >/dev/null 2>&1; i=$((i+1)); done")) {
                for (int i = 0; i < ROUNDS + 6; i++) {
                    SSLBlockingChannel ch = new SSLBlockingChannel();
                    if (i >= 6) refs.add(new WeakReference<>(ch));
                    try {
                        listener.acceptNativeAll(ch, "server", false, 10_000, 4, null, null, true);
                    } catch (SSLNativeException e) {
                        // a client that gave up mid-handshake still releases everything
                    }
                    ch.close();
                    if (i == 5) {
                        fds = Fds.count();
                        rss = rssKiB();
                    }
                }
            }
            settle(refs, fds, rss);
        } finally {
            listener.closeNative();
        }
    }
}
