package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ConcurrentLinkedQueue;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

import lumetra.kiv.orvel.testkit.Channels;
import lumetra.kiv.orvel.testkit.Fds;
import lumetra.kiv.orvel.testkit.Nginx;

/** Many threads open, use and close channels at once against nginx. */
class BlockingManyThreadsTest {
    private static final int THREADS = 32, CYCLES = 500, SIZE = 3000;

    @TempDir
    Path dir;

    @Test
    void thirtyTwoThreadsRunFiveHundredCyclesEach() throws Exception {
        Path docroot = Files.createDirectories(dir.resolve("htdocs"));
        byte[] body = Channels.randomFile(docroot.resolve("small.bin"), SIZE, 3);
        try (Nginx nginx = Nginx.serve(dir, docroot, false)) {
            int baseline = Fds.count();
            byte[] request = "GET /small.bin HTTP/1.0\r\n\r\n".getBytes(StandardCharsets.US_ASCII);
            ConcurrentLinkedQueue<String> failures = new ConcurrentLinkedQueue<>();
            List<Thread> threads = new ArrayList<>();
            for (int t = 0; t < THREADS; t++) {
                Thread th = new Thread(() -> {
                    ByteBuffer buf = ByteBuffer.allocateDirect(8192);
                    for (int i = 0; i < CYCLES && failures.size() < 10; i++) {
                        TCPBlockingChannel ch = new TCPBlockingChannel();
                        try {
                            ch.connectNative(null, -1, 0, "127.0.0.1", nginx.port, 0, 10000);
                            ch.sendBANative(ch.fd, request, 0, request.length);
                            int n = 0, r;
                            while ((r = ch.recvNative(buf, n, buf.capacity() - n, 10000)) > 0) n += r;
                            byte[] all = new byte[n];
                            buf.get(0, all);
                            int end = Channels.headerEnd(all, n);
                            if (end < 0 || n - end != SIZE || !new String(all, 0, 12, StandardCharsets.US_ASCII)
                                    .startsWith("HTTP/1.1 200")) {
                                failures.add("cycle " + i + ": " + n + " bytes");
                            } else if (!java.util.Arrays.equals(body, 0, SIZE, all, end, n)) {
                                failures.add("cycle " + i + ": body differs");
                            }
                        } catch (Exception e) {
                            failures.add("cycle " + i + ": " + e);
                        } finally {
                            if (ch.fd != 0) Channels.quietly(ch::closeNative);
                        }
                    }
                });
                threads.add(th);
                th.start();
            }
            for (Thread th : threads) th.join(300_000);
            assertEquals(List.of(), new ArrayList<>(failures));
            int after = Fds.awaitAtMost(baseline, 4, Duration.ofSeconds(5));
            assertTrue(after <= baseline + 4, "descriptors: baseline " + baseline + ", after " + after);
        }
    }
}
