package lumetra.kiv.orvel.testkit;

import java.io.IOException;
import java.net.BindException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.SecureRandom;
import java.time.Duration;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/** Loopback ports for tests: free ones, and whether something listens on one. */
public final class Ports {
    private Ports() {}

    private static final Set<Integer> GIVEN = new HashSet<>();
    private static final SecureRandom PICK = new SecureRandom();

    /**
     * A TCP port on 127.0.0.1 that was free a moment ago, never the same one twice in this JVM,
     * drawn at random outside the kernel's ephemeral range where there is room for it: so that
     * no connection of this or another test process is given it as its local port before the
     * peer started on it binds it.
     */
    public static synchronized int free() throws IOException {
        int[] span = testPortSpan();
        for (int tries = 0; tries < 2000; ++tries) {
            int port = span != null && tries < 1000 ? span[0] + PICK.nextInt(span[1] - span[0] + 1) : 0;
            if (port != 0 && GIVEN.contains(port)) continue;
            try (ServerSocket s = new ServerSocket()) {
                s.setReuseAddress(false);
                s.bind(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), port), 1);
                if (GIVEN.add(s.getLocalPort())) return s.getLocalPort();
            } catch (BindException taken) {
                // in use: draw again
            }
        }
        throw new IOException("no free port on 127.0.0.1");
    }

    // Below the ephemeral range where there is room, else above it; null: no room outside.
    private static int[] testPortSpan() {
        int lo = 32768, hi = 60999;
        try {
            String[] f = Files.readString(Path.of("/proc/sys/net/ipv4/ip_local_port_range")).trim().split("\\s+");
            lo = Integer.parseInt(f[0]);
            hi = Integer.parseInt(f[1]);
        } catch (IOException | RuntimeException unreadable) {
            // the usual range
        }
        if (lo - 10000 >= 2000) return new int[] {10000, lo - 1};
        if (65535 - hi >= 2000) return new int[] {hi + 1, 65535};
        return null;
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
