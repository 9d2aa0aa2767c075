import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;

import lumetra.kiv.orvel.channel.tcp.TCPBlockingChannel;
import lumetra.kiv.orvel.channel.tcp.TCPBlockingServerChannel;

/**
 * Moves a volume over loopback in 64 KiB chunks from a sender thread to a receiver thread of one
 * JVM, three ways: (a) liborvel direct buffers, (b) liborvel byte arrays, (c) the peer,
 * java.nio.channels in blocking mode with direct buffers. Prints MB/s and the ratios a/c, b/c.
 */
public final class ChannelsTcpBench {
    private static final int CHUNK = 64 * 1024;

    interface Way {
        void run(long bytes) throws Exception;
    }

    public static void main(String[] args) throws Exception {
        long bytes = args.length > 0 ? Long.parseLong(args[0]) : 1L << 30;
        Way[] ways = {ChannelsTcpBench::ourDirect, ChannelsTcpBench::ourArrays, ChannelsTcpBench::nio};
        String[] names = {"(a) orvel direct buffers (sendNative/recvFullyNative)",
                          "(b) orvel byte arrays (sendBANative/recvBAFullyNative)",
                          "(c) peer: java.nio SocketChannel, blocking, direct buffers"};
        double[] mbps = new double[ways.length];
        for (int i = 0; i < ways.length; i++) {
            ways[i].run(Math.min(bytes, 128L << 20));  // warm-up
            long start = System.nanoTime();
            ways[i].run(bytes);
            double secs = (System.nanoTime() - start) / 1e9;
            mbps[i] = bytes / 1e6 / secs;
            System.out.printf("%-62s %10.1f MB/s%n", names[i], mbps[i]);
        }
        System.out.printf("ratio a/c: %.2f (target >= 0.8)%n", mbps[0] / mbps[2]);
        System.out.printf("ratio b/c: %.2f (target >= 0.6)%n", mbps[1] / mbps[2]);
    }

    private static void pair(long bytes, Sender sender, Receiver receiver) throws Exception {
        TCPBlockingServerChannel listener = new TCPBlockingServerChannel();
        listener.createTCPChannelNative("127.0.0.1", 0, 0, 4);
        TCPBlockingChannel out = new TCPBlockingChannel();
        out.connectNative(null, -1, 0, "127.0.0.1", listener.sPort, 0, 5000);
        TCPBlockingChannel in = new TCPBlockingChannel();
        listener.acceptNative(listener.fd, in, 5000);
        Exception[] failed = new Exception[1];
        Thread t = new Thread(() -> {
            try {
                sender.send(out, bytes);
            } catch (Exception e) {
                failed[0] = e;
            }
        });
        t.start();
        long got = receiver.receive(in, bytes);
        t.join();
        out.closeNative();
        in.closeNative();
        listener.closeNative();
        if (failed[0] != null) throw failed[0];
        if (got != bytes) throw new IllegalStateException("received " + got + " of " + bytes);
    }

    interface Sender {
        void send(TCPBlockingChannel ch, long bytes) throws Exception;
    }

    interface Receiver {
        long receive(TCPBlockingChannel ch, long bytes) throws Exception;
    }

    private static void ourDirect(long bytes) throws Exception {
        pair(bytes, (ch, n) -> {
            ByteBuffer b = ByteBuffer.allocateDirect(CHUNK);
            for (long sent = 0; sent < n; sent += CHUNK) ch.sendNative(b, 0, (int) Math.min(CHUNK, n - sent));
        }, (ch, n) -> {
            ByteBuffer b = ByteBuffer.allocateDirect(CHUNK);
            long got = 0;
            while (got < n) {
                int r = ch.recvFullyNative(b, 0, (int) Math.min(CHUNK, n - got));
                if (r <= 0) break;
                got += r;
            }
            return got;
        });
    }

    private static void ourArrays(long bytes) throws Exception {
        pair(bytes, (ch, n) -> {
            byte[] b = new byte[CHUNK];
            for (long sent = 0; sent < n; sent += CHUNK) ch.sendBANative(ch.fd, b, 0, (int) Math.min(CHUNK, n - sent));
        }, (ch, n) -> {
            byte[] b = new byte[CHUNK];
            long got = 0;
            while (got < n) {
                int r = ch.recvBAFullyNative(ch.fd, b, 0, (int) Math.min(CHUNK, n - got));
                if (r <= 0) break;
                got += r;
            }
            return got;
        });
    }

    private static void nio(long bytes) throws Exception {
        try (ServerSocketChannel listener = ServerSocketChannel.open()) {
            listener.bind(new InetSocketAddress("127.0.0.1", 0), 4);
            SocketChannel out = SocketChannel.open(listener.getLocalAddress());
            SocketChannel in = listener.accept();
            Exception[] failed = new Exception[1];
            Thread t = new Thread(() -> {
                try {
                    ByteBuffer b = ByteBuffer.allocateDirect(CHUNK);
                    for (long sent = 0; sent < bytes; sent += CHUNK) {
                        b.clear().limit((int) Math.min(CHUNK, bytes - sent));
                        while (b.hasRemaining()) out.write(b);
                    }
                } catch (Exception e) {
                    failed[0] = e;
                }
            });
            t.start();
            ByteBuffer b = ByteBuffer.allocateDirect(CHUNK);
            long got = 0;
            while (got < bytes) {
                b.clear().limit((int) Math.min(CHUNK, bytes - got));
                while (b.hasRemaining()) {
                    if (in.read(b) < 0) throw new IllegalStateException("closed early");
                }
                got += b.position();
            }
            t.join();
            out.close();
            in.close();
            if (failed[0] != null) throw failed[0];
        }
    }
}
