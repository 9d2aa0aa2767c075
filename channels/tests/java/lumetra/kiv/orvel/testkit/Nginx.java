package lumetra.kiv.orvel.testkit;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;

/**
 * nginx serving a document root on a free loopback port, 127.0.0.1 and optionally [::1]. It runs
 * as one process in the foreground (no workers, so no user switch) and is stopped by its pid.
 */
public final class Nginx implements AutoCloseable {
    public final int port;
    private final Peer peer;

    private Nginx(int port, Peer peer) {
        this.port = port;
        this.peer = peer;
    }

    /** Starts nginx with its configuration and logs in dir, serving docroot. */
    public static Nginx serve(Path dir, Path docroot, boolean ipv6) throws IOException, InterruptedException {
        return start(dir, docroot, ipv6, null, null);
    }

    /** The same over TLS on 127.0.0.1 only, with the PEM certificate and key given. */
    public static Nginx serveTls(Path dir, Path docroot, String certPem, String keyPem)
            throws IOException, InterruptedException {
        return start(dir, docroot, false, certPem, keyPem);
    }

    private static Nginx start(Path dir, Path docroot, boolean ipv6, String certPem, String keyPem)
            throws IOException, InterruptedException {
        String ssl = certPem != null ? " ssl" : "";
        IOException last = null;
        for (int attempt = 0; attempt < 3; attempt++) {
            int port = Ports.free();
            Path conf = dir.resolve("nginx-" + port + ".conf");
            String d = dir.toAbsolutePath().toString();
            Files.writeString(conf, String.join("\n",
                "master_process off;",
                "daemon off;",
                "worker_processes 1;",
                "error_log " + d + "/error.log;",
                "pid " + d + "/nginx-" + port + ".pid;",
                "events { worker_connections 4096; }",
                "http {",
                "  access_log off;",
                "  default_type application/octet-stream;",
                "  client_body_temp_path " + d + "/body;",
                "  proxy_temp_path " + d + "/proxy;",
                "  fastcgi_temp_path " + d + "/fastcgi;",
                "  uwsgi_temp_path " + d + "/uwsgi;",
                "  scgi_temp_path " + d + "/scgi;",
                "  server {",
                "    listen 127.0.0.1:" + port + ssl + " backlog=1024;",
                certPem != null ? "    ssl_certificate " + certPem + "; ssl_certificate_key " + keyPem + ";" : "",
                ipv6 ? "    listen [::1]:" + port + " backlog=1024;" : "",
                "    root " + docroot.toAbsolutePath() + ";",
                "  }",
                "}", ""));
            Peer peer = Peer.start(dir.resolve("nginx.out"), "/usr/sbin/nginx", "-p", d, "-c", conf.toString(),
                    "-e", d + "/error.log");
            if (Ports.awaitListening(port, Duration.ofSeconds(10)) && peer.isAlive()) {
                return new Nginx(port, peer);
            }
            peer.close();
            last = new IOException("nginx did not start on port " + port + ": "
                    + (Files.exists(dir.resolve("error.log")) ? Files.readString(dir.resolve("error.log")) : ""));
        }
        throw last;
    }

    @Override
    public void close() {
        peer.close();
    }
}
