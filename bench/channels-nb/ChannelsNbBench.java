import java.io.File;
import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;

import lumetra.kiv.orvel.channel.tcp.NoPendingConnectionsException;
import lumetra.kiv.orvel.channel.tcp.TCPChannel;
import lumetra.kiv.orvel.channel.tcp.TCPNonBlockingChannel;
import lumetra.kiv.orvel.channel.tcp.TCPNonBlockingServerChannel;
import lumetra.kiv.orvel.channel.tcp.TCPPoll;

/** Echo throughput and poll cost of liborvel's non-blocking natives against java.nio. */
public final class ChannelsNbBench {
    private static final int CHUNK = 256 * 1024;

    public static void main(String[] args) throws Exception {
        int clients = Integer.parseInt(args[0]);
        Path input = Path.of(args[1]);
        long bytes = Files.size(input) * clients;

        double ours = echoRun("liborvel pollNative loop", clients, input, bytes, ChannelsNbBench::serveOurs);
        double nio = echoRun("java.nio Selector", clients, input, bytes, ChannelsNbBench::serveNio);
        System.out.printf("echo ratio liborvel/nio: %.2f (target >= 0.5)%n", ours / nio);

        double pollMs = pollCost(1000, 2000);
        double selectMs = selectCost(1000, 2000);
        System.out.printf("pollNative over 1000 idle channels, time-out 0: %.3f ms per call (target <= 2 ms)%n", pollMs);
        System.out.printf("Selector.selectNow() over 1000 idle channels: %.3f ms per call (reference)%n", selectMs);
    }

    interface Server {
        /** Serves until that many clients have closed; returns when done. */
        void serve(int clients, int[] port, Object ready) throws Exception;
    }

    /** Runs one echo server on a thread, starts the socat clients, and gives MB/s of echoed bytes. */
    private static double echoRun(String name, int clients, Path input, long bytes, Server server) throws Exception {
        int[] port = {0};
        Object ready = new Object();
        Throwable[] failure = {null};
        Thread t = new Thread(() -> {
            try {
                server.serve(clients, port, ready);
            } catch (Throwable e) {
                failure[0] = e;
                synchronized (ready) {
                    ready.notifyAll();
                }
            }
        });
        synchronized (ready) {
            t.start();
            while (port[0] == 0 && failure[0] == null) ready.wait();
        }
        if (failure[0] != null) throw new IllegalStateException(failure[0]);
        List<Process> socats = new ArrayList<>();
        long start = System.nanoTime();
        try {
            for (int i = 0; i < clients; i++) {
                ProcessBuilder pb = new ProcessBuilder("socat", "-b", "131072", "-t", "120", "-T", "120",
                        "OPEN:" + input + "!!CREATE:/dev/null", "TCP:127.0.0.1:" + port[0]);
                pb.redirectInput(new File("/dev/null")).redirectOutput(ProcessBuilder.Redirect.DISCARD)
                        .redirectError(ProcessBuilder.Redirect.INHERIT);
                socats.add(pb.start());
            }
            for (Process p : socats) p.waitFor();
            t.join();
        } finally {
            for (Process p : socats) p.destroyForcibly();
        }
        if (failure[0] != null) throw new IllegalStateException(failure[0]);
        double secs = (System.nanoTime() - start) / 1e9;
        double mbs = bytes / secs / 1e6;
        System.out.printf("%-26s %d clients x %d bytes echoed in %.2f s: %.1f MB/s%n", name, clients, bytes / clients,
                secs, mbs);
        return mbs;
    }

    private static void serveOurs(int clients, int[] port, Object ready) throws Exception {
        TCPNonBlockingServerChannel srv = new TCPNonBlockingServerChannel();
        srv.createTCPChannelNative("127.0.0.1", 0, 0, 1024);
        synchronized (ready) {
            port[0] = srv.sPort;
            ready.notifyAll();
        }
        TCPPoll poll = new TCPPoll();
        ByteBuffer buf = ByteBuffer.allocateDirect(CHUNK);
        List<TCPNonBlockingChannel> live = new ArrayList<>();
        int served = 0;
        try {
            while (served < clients) {
                while (true) {
                    TCPNonBlockingChannel c = new TCPNonBlockingChannel();
                    try {
                        srv.acceptNative(c, -1);
                    } catch (NoPendingConnectionsException none) {
                        break;
                    }
                    c.inPollFlag = TCPChannel.POLL_READ;
                    live.add(c);
                }
                if (live.isEmpty()) {
                    Thread.sleep(1);
                    continue;
                }
                int[] r = poll.pollNative(live.toArray(new TCPChannel[0]), live.size(), 5);
                for (int j = r.length - 1; j >= 0; j--) {
                    TCPNonBlockingChannel c = live.get(r[j]);
                    int n = c.recvNative(buf, 0, CHUNK);
                    if (n > 0) {
                        c.sendFullyNative(buf, 0, n);
                    } else if (n < 0) {
                        c.closeNative();
                        live.remove(r[j]);
                        served++;
                    }
                }
            }
        } finally {
            srv.closeNative();
        }
    }

    /** Per-connection state of the nio server: the bytes read and not yet written back. */
    private static final class Conn {
        final ByteBuffer buf = ByteBuffer.allocateDirect(CHUNK);
    }

    private static void serveNio(int clients, int[] port, Object ready) throws Exception {
        try (Selector sel = Selector.open(); ServerSocketChannel srv = ServerSocketChannel.open()) {
            srv.bind(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0), 1024);
            srv.configureBlocking(false);
            srv.register(sel, SelectionKey.OP_ACCEPT);
            synchronized (ready) {
                port[0] = ((InetSocketAddress) srv.getLocalAddress()).getPort();
                ready.notifyAll();
            }
            int served = 0;
            while (served < clients) {
                sel.select(5);
                Iterator<SelectionKey> it = sel.selectedKeys().iterator();
                while (it.hasNext()) {
                    SelectionKey k = it.next();
                    it.remove();
                    if (k.isAcceptable()) {
                        SocketChannel c;
                        while ((c = srv.accept()) != null) {
                            c.configureBlocking(false);
                            c.register(sel, SelectionKey.OP_READ, new Conn());
                        }
                        continue;
                    }
                    SocketChannel c = (SocketChannel) k.channel();
                    Conn conn = (Conn) k.attachment();
                    if (k.isReadable()) {
                        conn.buf.clear();
                        int n = c.read(conn.buf);
                        if (n < 0) {
                            k.cancel();
                            c.close();
                            served++;
                            continue;
                        }
                        conn.buf.flip();
                    }
                    c.write(conn.buf);
                    // Read again once everything read went back; until then wait for writability.
                    k.interestOps(conn.buf.hasRemaining() ? SelectionKey.OP_WRITE : SelectionKey.OP_READ);
                }
            }
        }
    }

    private static double pollCost(int n, int rounds) throws IOException {
        TCPNonBlockingServerChannel srv = new TCPNonBlockingServerChannel();
        srv.createTCPChannelNative("127.0.0.1", 0, 0, 1024);
        TCPNonBlockingChannel[] clients = new TCPNonBlockingChannel[n];
        TCPNonBlockingChannel[] servers = new TCPNonBlockingChannel[n];
        try {
            for (int i = 0; i < n; i++) {
                clients[i] = new TCPNonBlockingChannel();
                clients[i].connectNative(null, -1, 0, "127.0.0.1", srv.sPort, 0, 5000);
                clients[i].inPollFlag = TCPChannel.POLL_READ;
                servers[i] = new TCPNonBlockingChannel();
                srv.acceptNative(servers[i], 5000);
            }
            TCPPoll poll = new TCPPoll();
            for (int i = 0; i < 200; i++) poll.pollNative(clients, n, 0);
            long start = System.nanoTime();
            for (int i = 0; i < rounds; i++) poll.pollNative(clients, n, 0);
            return (System.nanoTime() - start) / 1e6 / rounds;
        } finally {
            for (int i = 0; i < n; i++) {
                if (clients[i] != null && clients[i].fd != 0) clients[i].closeNative();
                if (servers[i] != null && servers[i].fd != 0) servers[i].closeNative();
            }
            srv.closeNative();
        }
    }

    private static double selectCost(int n, int rounds) throws IOException {
        List<SocketChannel> open = new ArrayList<>();
        try (Selector sel = Selector.open(); ServerSocketChannel srv = ServerSocketChannel.open()) {
            srv.bind(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0), 1024);
            for (int i = 0; i < n; i++) {
                SocketChannel c = SocketChannel.open(srv.getLocalAddress());
                open.add(c);
                open.add(srv.accept());
                c.configureBlocking(false);
                c.register(sel, SelectionKey.OP_READ);
            }
            for (int i = 0; i < 200; i++) sel.selectNow();
            long start = System.nanoTime();
            for (int i = 0; i < rounds; i++) sel.selectNow();
            return (System.nanoTime() - start) / 1e6 / rounds;
        } finally {
            for (SocketChannel c : open) c.close();
        }
    }
}
