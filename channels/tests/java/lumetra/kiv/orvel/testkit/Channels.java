package lumetra.kiv.orvel.testkit;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Random;

import lumetra.kiv.orvel.channel.tcp.TCPBlockingChannel;
import lumetra.kiv.orvel.channel.tcp.TCPBlockingServerChannel;

/** Channel fixtures: a listener with a connected client and its accepted end, test data. */
public final class Channels {
    private Channels() {}

    /** A loopback listener, a client connected to it and the server end it accepted. */
    public static final class Pair implements AutoCloseable {
        public final TCPBlockingServerChannel listener = new TCPBlockingServerChannel();
        public final TCPBlockingChannel client = new TCPBlockingChannel();
        public final TCPBlockingChannel server = new TCPBlockingChannel();

        public Pair() throws IOException {
            this("127.0.0.1");
        }

        public Pair(String ip) throws IOException {
            listener.createTCPChannelNative(ip, 0, 0, 16);
            try {
                client.connectNative(null, -1, 0, ip, listener.sPort, 0, 5000);
                listener.acceptNative(listener.fd, server, 5000);
            } catch (IOException | RuntimeException e) {
                close();
                throw e;
            }
        }

        /** Closes what is still open; a channel closed by the test is skipped. */
        @Override
        public void close() {
            quietly(client::closeNative);
            quietly(server::closeNative);
            quietly(listener::closeNative);
        }
    }

    public interface IoAction {
        void run() throws Exception;
    }

    /** Runs the action and ignores what it raises (for closing what may already be closed). */
    public static void quietly(IoAction action) {
        try {
            action.run();
        } catch (Exception ignored) {
            // already closed
        }
    }

    /** Milliseconds the action took, whatever it raised; the exception goes to sink[0]. */
    public static long millis(IoAction action, Throwable[] sink) {
        long start = System.nanoTime();
        try {
            action.run();
        } catch (Throwable t) {
            if (sink != null) sink[0] = t;
        }
        return (System.nanoTime() - start) / 1_000_000;
    }

    /** Deterministic random bytes. */
    public static byte[] randomBytes(int size, long seed) {
        byte[] b = new byte[size];
        new Random(seed).nextBytes(b);
        return b;
    }

    /** Writes deterministic random bytes to a file and returns them. */
    public static byte[] randomFile(Path file, int size, long seed) throws IOException {
        byte[] b = randomBytes(size, seed);
        Files.write(file, b);
        return b;
    }

    /** Index of the first "\r\n\r\n" in b[0, len), or -1. */
    public static int headerEnd(byte[] b, int len) {
        for (int i = 0; i + 3 < len; i++) {
            if (b[i] == '\r' && b[i + 1] == '\n' && b[i + 2] == '\r' && b[i + 3] == '\n') return i + 4;
        }
        return -1;
    }
}
