package lumetra.kiv.orvel.channel.tcp;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Arrays;

import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

import lumetra.kiv.orvel.testkit.Channels;
import lumetra.kiv.orvel.testkit.Commands;
import lumetra.kiv.orvel.testkit.Fds;
import lumetra.kiv.orvel.testkit.HttpResponder;
import lumetra.kiv.orvel.testkit.Nginx;

/** 16 MiB moved byte for byte against real peers: nginx as server, curl and wrk as clients. */
class BlockingDataPathTest {
    private static final int SIZE = 16 << 20;
    private static final int HEADROOM = 4096;

    @TempDir
    static Path dir;
    private static byte[] body;
    private static Nginx nginx;

    @BeforeAll
    static void startNginx() throws Exception {
        Path docroot = Files.createDirectories(dir.resolve("htdocs"));
        body = Channels.randomFile(docroot.resolve("big.bin"), SIZE, 16);
        nginx = Nginx.serve(dir, docroot, true);
    }

    @AfterAll
    static void stopNginx() {
        if (nginx != null) nginx.close();
    }

    /** Reads the whole response (nginx closes after an HTTP/1.0 answer) the given way. */
    private static byte[] fetch(String ip, String mode) throws Exception {
        TCPBlockingChannel ch = new TCPBlockingChannel();
        ch.connectNative(null, -1, 0, ip, nginx.port, 0, 5000);
        try {
            byte[] request = "GET /big.bin HTTP/1.0\r\nHost: test\r\n\r\n".getBytes(StandardCharsets.US_ASCII);
            assertEquals(request.length, ch.sendBANative(ch.fd, request, 0, request.length));
            int cap = SIZE + HEADROOM;
            byte[] all;
            int n;
            switch (mode) {
                case "recvFullyNative": {
                    ByteBuffer buf = ByteBuffer.allocateDirect(cap);
                    n = ch.recvFullyNative(buf, 0, cap);
                    all = new byte[Math.max(n, 0)];
                    buf.get(0, all);
                    break;
                }
                case "recvBAFullyNative": {
                    all = new byte[cap];
                    n = ch.recvBAFullyNative(ch.fd, all, 0, cap);
                    break;
                }
                default: {
                    ByteBuffer buf = ByteBuffer.allocateDirect(cap);
                    n = 0;
                    int r;
                    while ((r = ch.recvNative(buf, n, Math.min(65536, cap - n), 10000)) > 0) n += r;
                    all = new byte[n];
                    buf.get(0, all);
                }
            }
            assertTrue(n > SIZE && n < cap, "received " + n);
            return Arrays.copyOf(all, n);
        } finally {
            ch.closeNative();
        }
    }

    @ParameterizedTest(name = "{1} over {0}")
    @CsvSource({"127.0.0.1, recvFullyNative", "127.0.0.1, recvBAFullyNative", "127.0.0.1, recvNative",
                "::1, recvFullyNative"})
    void fileFromNginxArrivesByteForByte(String ip, String mode) throws Exception {
        byte[] all = fetch(ip, mode);
        int end = Channels.headerEnd(all, all.length);
        String head = new String(all, 0, end, StandardCharsets.ISO_8859_1);
        assertTrue(head.startsWith("HTTP/1.1 200"), head);
        assertTrue(head.contains("Content-Length: " + SIZE), head);
        assertEquals(SIZE, all.length - end);
        assertTrue(Arrays.equals(body, 0, SIZE, all, end, all.length), "body differs");
    }

    @Test
    void responderServesCurlAndWrk() throws Exception {
        int baseline = Fds.count();
        try (HttpResponder responder = new HttpResponder("127.0.0.1", body)) {
            String base = "http://127.0.0.1:" + responder.port;
            Path down = dir.resolve("down.bin");
            Commands.Result get = Commands.run(Duration.ofSeconds(60), "curl", "-sS", "-o", down.toString(), base + "/big");
            assertEquals(0, get.exit(), get.output());
            assertArrayEquals(body, Files.readAllBytes(down));

            Path upFile = dir.resolve("htdocs/big.bin");
            Commands.Result post = Commands.run(Duration.ofSeconds(60), "curl", "-sS", "-H", "Expect:",
                    "-H", "Content-Type: application/octet-stream", "--data-binary", "@" + upFile, base + "/upload");
            assertEquals(0, post.exit(), post.output());
            assertEquals("ok", post.output());
            assertArrayEquals(body, responder.lastUpload());

            Commands.Result wrk = Commands.run(Duration.ofSeconds(30), "wrk", "-t2", "-c32", "-d5s", base + "/");
            assertEquals(0, wrk.exit(), wrk.output());
            assertTrue(wrk.output().contains("Requests/sec"), wrk.output());
            assertFalse(wrk.output().contains("Socket errors"), wrk.output());
            assertFalse(wrk.output().contains("Non-2xx"), wrk.output());
            assertNull(responder.failure());
        }
        int after = Fds.awaitAtMost(baseline, 4, Duration.ofSeconds(5));
        assertTrue(after <= baseline + 4, "descriptors: baseline " + baseline + ", after " + after);
    }
}
