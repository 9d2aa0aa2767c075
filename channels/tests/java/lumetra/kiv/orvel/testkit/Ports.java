package lumetra.kiv.orvel.testkit;

import java.io.IOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;

/** Loopback ports for tests: free ones, and whether something listens on one. */
public final class Ports {
    private Ports() {}

    /** A TCP port on 127.0.0.1 that was free a moment ago. */
    public static int free() throws IOException {
        try (ServerSocket s = new ServerSocket(0, 1, InetAddress.getByName("127.0.0.1"))) {
            return s.getLocalPort();
        }
    }

    /** True when a socket of this host listens on the port (IPv4 or IPv6), read from /proc/net. */
    public static boolean isListening(int port) throws IOException {
        for (String table : List.of("/proc/net/tcp", "/proc/net/tcp6")) {
            Path p = Path.of(table);
            if (!Files.exists(p)) continue;
            for (String line : Files.readAllLines(p)) {
                String[] f = line.trim().split("\\s+");
                if (f.length < 4 || !f[3].equals("0A")) continue;  // 0A: LISTEN
                int colon = f[1].lastIndexOf(':');
                if (colon > 0 && Integer.parseInt(f[1].substring(colon + 1), 16) == port) return true;
            }
        }
        return false;
    }

    /** Waits until something listens on the port; false after the time limit. */
    public static boolean awaitListening(int port, Duration limit) throws IOException, InterruptedException {
        long end = System.nanoTime() + limit.toNanos();
        while (System.nanoTime() < end) {
            if (isListening(port)) return true;
            Thread.sleep(20);
        }
        return isListening(port);
    }
}
