package lumetra.kiv.orvel.testkit;

import java.io.IOException;
import java.nio.file.Path;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.TimeUnit;

/**
 * A real peer process started by a test and stopped by its pid: on {@link #close()} (use
 * try-with-resources, so a failing test stops it too), and, as a last resort, when the JVM exits.
 * Stopping sends SIGTERM to the process and its descendants, then SIGKILL after a grace period.
 */
public final class Peer implements AutoCloseable {
    private static final Set<Peer> RUNNING = ConcurrentHashMap.newKeySet();

    static {
        Runtime.getRuntime().addShutdownHook(new Thread(() -> RUNNING.forEach(Peer::close)));
    }

    private final Process process;
    private final String name;

    private Peer(Process process, String name) {
        this.process = process;
        this.name = name;
        RUNNING.add(this);
    }

    /** Starts argv with its output (stdout and stderr) appended to log, or discarded when null. */
    public static Peer start(Path log, List<String> argv) throws IOException {
        ProcessBuilder pb = new ProcessBuilder(argv).redirectErrorStream(true);
        // The sanitizer runtime preloaded into this JVM is not the peers' business.
        pb.environment().remove("LD_PRELOAD");
        pb.environment().remove("ASAN_OPTIONS");
        pb.redirectInput(ProcessBuilder.Redirect.from(new java.io.File("/dev/null")));
        if (log != null) {
            pb.redirectOutput(ProcessBuilder.Redirect.appendTo(log.toFile()));
        } else {
            pb.redirectOutput(ProcessBuilder.Redirect.DISCARD);
        }
        return new Peer(pb.start(), argv.get(0));
    }

    public static Peer start(Path log, String... argv) throws IOException {
        return start(log, List.of(argv));
    }

    public long pid() {
        return process.pid();
    }

    public boolean isAlive() {
        return process.isAlive();
    }

    /** Waits for the process to exit by itself; its exit code, or -1 on time-out. */
    public int waitFor(long millis) throws InterruptedException {
        return process.waitFor(millis, TimeUnit.MILLISECONDS) ? process.exitValue() : -1;
    }

    @Override
    public void close() {
        RUNNING.remove(this);
        ProcessHandle self = process.toHandle();
        List<ProcessHandle> children = self.descendants().toList();
        self.destroy();
        children.forEach(ProcessHandle::destroy);
        try {
            if (!process.waitFor(5, TimeUnit.SECONDS)) {
                self.destroyForcibly();
                process.waitFor(5, TimeUnit.SECONDS);
            }
        } catch (InterruptedException e) {
            self.destroyForcibly();
            Thread.currentThread().interrupt();
        }
        children.forEach(ProcessHandle::destroyForcibly);
    }

    @Override
    public String toString() {
        return name + "[" + pid() + "]";
    }
}
