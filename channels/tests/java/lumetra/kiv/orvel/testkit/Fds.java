package lumetra.kiv.orvel.testkit;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.stream.Stream;

/** The JVM's open descriptors, counted from /proc/self/fd. */
public final class Fds {
    private Fds() {}

    public static int count() {
        try (Stream<Path> s = Files.list(Path.of("/proc/self/fd"))) {
            return (int) s.count();
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }

    /**
     * Waits until at most baseline + slack descriptors are open (a descriptor may close a moment
     * after the call that released it returned); gives the last count.
     */
    public static int awaitAtMost(int baseline, int slack, Duration limit) throws InterruptedException {
        long end = System.nanoTime() + limit.toNanos();
        int n = count();
        while (n > baseline + slack && System.nanoTime() < end) {
            Thread.sleep(20);
            n = count();
        }
        return n;
    }
}
