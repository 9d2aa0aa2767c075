package lumetra.kiv.orvel.testkit;

import java.io.IOException;
import java.nio.file.Path;
import java.time.Duration;

/** socat peers on a free 127.0.0.1 port, one connection each, stopped by pid. */
public final class Socat implements AutoCloseable {
    public final int port;
    private final Peer peer;

    private Socat(int port, Peer peer) {
        this.port = port;
        this.peer = peer;
    }

    /** Accepts one connection and never sends anything (what it receives is dropped). */
    public static Socat silent() throws IOException, InterruptedException {
        return start("-u", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr", "OPEN:/dev/null");
    }

    /** Accepts one connection, sends the file's bytes and closes. */
    public static Socat sending(Path file) throws IOException, InterruptedException {
        return start("-u", "OPEN:" + file.toAbsolutePath(), "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr");
    }

    /** Any socat command line; "%d" in an argument becomes the free port it listens on. */
    public static Socat custom(String... args) throws IOException, InterruptedException {
        return start(args);
    }

    public boolean isAlive() {
        return peer.isAlive();
    }

    /** Waits for socat to exit by itself; its exit code, or -1 on time-out. */
    public int waitFor(long millis) throws InterruptedException {
        return peer.waitFor(millis);
    }

    private static Socat start(String... args) throws IOException, InterruptedException {
        for (int attempt = 0; attempt < 3; attempt++) {
            int port = Ports.free();
            String[] argv = new String[args.length + 1];
            argv[0] = "/usr/bin/socat";
            for (int i = 0; i < args.length; i++) argv[i + 1] = String.format(args[i], port);
            Peer peer = Peer.start(null, argv);
            if (Ports.awaitListening(port, Duration.ofSeconds(10)) && peer.isAlive()) return new Socat(port, peer);
            peer.close();
        }
        throw new IOException("socat did not start");
    }

    @Override
    public void close() {
        peer.close();
    }
}
