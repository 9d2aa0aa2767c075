package lumetra.kiv.orvel.testkit;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicReference;

import lumetra.kiv.orvel.channel.ssl.SSLBlockingChannel;
import lumetra.kiv.orvel.channel.ssl.SSLBlockingServerChannel;

/**
 * TLS peers for the SSL channel tests, over the certificates and NSS databases that
 * {@code tests/support/make-nssdb.sh -C} made into the directory named by ORVEL_SSL_CERTS:
 * NSS's selfserv and tstclnt, OpenSSL's s_server and s_client. Every server is a {@link Peer}
 * (stopped by pid) that listens before it is returned; its output goes to {@link #log}.
 * {@link Pair} is an SSL connection of ours to ourselves, on srv.db (which serves both ends).
 */
public final class Tls implements AutoCloseable {
    public final Peer peer;
    public final int port;
    public final Path log;

    private Tls(Peer peer, int port, Path log) {
        this.peer = peer;
        this.port = port;
        this.log = log;
    }

    /** The fixture directory. */
    public static Path certs() {
        String dir = System.getenv("ORVEL_SSL_CERTS");
        if (dir == null) throw new IllegalStateException("ORVEL_SSL_CERTS not set");
        return Path.of(dir);
    }

    public static String file(String name) {
        return certs().resolve(name).toString();
    }

    /** NSS selfserv on srv.db with the certificate "server", plus extra options (e.g. "-rr"). */
    public static Tls selfserv(String... extra) throws IOException, InterruptedException {
        int port = Ports.free();
        List<String> argv = new ArrayList<>(List.of("selfserv", "-d", "sql:" + file("srv.db"), "-n", "server",
            "-p", String.valueOf(port), "-f", file("srv.pw")));
        argv.addAll(List.of(extra));
        return start(port, argv);
    }

    /** OpenSSL s_server on ip with certificate NAME.pem / NAME.key; echoes lines reversed. */
    public static Tls sServer(String ip, String name, String... extra) throws IOException, InterruptedException {
        int port = Ports.free();
        List<String> argv = new ArrayList<>(List.of("openssl", "s_server", "-accept", ip + ":" + port,
            "-cert", file(name + ".pem"), "-key", file(name + ".key"), "-rev", "-naccept", "1000"));
        argv.addAll(List.of(extra));
        return start(port, argv);
    }

    private static Tls start(int port, List<String> argv) throws IOException, InterruptedException {
        Path log = Files.createTempFile("orvel-tls", ".log");
        Peer p = Peer.start(log, argv);
        if (!Ports.awaitListening(port, Duration.ofSeconds(10))) {
            p.close();
            throw new IOException(argv.get(0) + " did not listen on " + port + ": " + Files.readString(log));
        }
        return new Tls(p, port, log);
    }

    public String logText() throws IOException {
        return Files.readString(log);
    }

    @Override
    public void close() throws IOException {
        peer.close();
        Files.deleteIfExists(log);
    }

    /**
     * An SSL client channel of ours connected to an SSL server channel of ours on loopback, both
     * handshakes done (server certificate "server", checked against "localhost"). Needs NSS
     * initialised on srv.db.
     */
    public static final class Pair implements AutoCloseable {
        public final SSLBlockingServerChannel listener = new SSLBlockingServerChannel();
        public final SSLBlockingChannel client = new SSLBlockingChannel();
        public final SSLBlockingChannel server = new SSLBlockingChannel();

        public Pair() throws Exception {
            listener.createTCPChannelNative("127.0.0.1", 0, 0, 16);
            AtomicReference<Throwable> failed = new AtomicReference<>();
            Thread accept = new Thread(() -> {
                try {
                    listener.acceptNativeAll(server, "server", false, 10_000, 4, null, null, true);
                } catch (Throwable t) {
                    failed.set(t);
                }
            });
            accept.start();
            try {
                client.peerHostName = "localhost";
                client.connectNative(null, -1, 0, "127.0.0.1", listener.sPort, 0, null, 4, null, null);
                accept.join(15_000);
                if (failed.get() != null) throw new IOException("accept failed", failed.get());
                if (accept.isAlive()) throw new IOException("accept did not end");
            } catch (Exception e) {
                close();
                throw e;
            }
        }

        @Override
        public void close() {
            Channels.quietly(client::close);
            Channels.quietly(server::close);
            Channels.quietly(listener::closeNative);
        }
    }
}
