package lumetra.kiv.orvel.testkit;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.Locale;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicReference;

import lumetra.kiv.orvel.channel.tcp.TCPBlockingChannel;
import lumetra.kiv.orvel.channel.tcp.TCPBlockingServerChannel;

/**
 * A small thread-per-connection HTTP/1.1 responder built on the blocking channels, with
 * keep-alive and Content-Length. GET /big answers the given body; POST /upload stores the
 * request body (see {@link #lastUpload()}) and answers "ok"; any other request answers "hello".
 */
public final class HttpResponder implements AutoCloseable {
    private final TCPBlockingServerChannel listener = new TCPBlockingServerChannel();
    private final ByteBuffer big;
    private final Set<TCPBlockingChannel> open = ConcurrentHashMap.newKeySet();
    private final Set<Thread> threads = ConcurrentHashMap.newKeySet();
    private final AtomicReference<byte[]> upload = new AtomicReference<>();
    private final AtomicReference<Throwable> failure = new AtomicReference<>();
    private final Thread acceptor;
    private volatile boolean closing;
    public final int port;

    public HttpResponder(String ip, byte[] bigBody) throws IOException {
        big = ByteBuffer.allocateDirect(bigBody.length);
        big.put(bigBody).flip();
        listener.createTCPChannelNative(ip, 0, 0, 128);
        port = listener.sPort;
        acceptor = new Thread(this::acceptLoop, "responder-accept");
        acceptor.start();
    }

    public byte[] lastUpload() {
        return upload.get();
    }

    /** The first unexpected failure of a connection thread, or null. */
    public Throwable failure() {
        return failure.get();
    }

    private void acceptLoop() {
        while (!closing) {
            TCPBlockingChannel ch = new TCPBlockingChannel();
            try {
                listener.acceptNative(listener.fd, ch, 0);
            } catch (IOException e) {
                if (!closing) failure.compareAndSet(null, e);
                Channels.quietly(ch::closeNative);
                return;
            }
            open.add(ch);
            Thread t = new Thread(() -> serve(ch), "responder-conn");
            threads.add(t);
            t.start();
        }
    }

    private void serve(TCPBlockingChannel ch) {
        ByteBuffer in = ByteBuffer.allocateDirect(65536);
        byte[] chunk = new byte[65536];
        ByteArrayOutputStream pending = new ByteArrayOutputStream();
        try {
            while (true) {
                int end;
                while ((end = Channels.headerEnd(pending.toByteArray(), pending.size())) < 0) {
                    if (!read(ch, in, chunk, pending)) return;
                }
                byte[] all = pending.toByteArray();
                String head = new String(all, 0, end, StandardCharsets.ISO_8859_1);
                String lower = head.toLowerCase(Locale.ROOT);
                long length = 0;
                for (String line : lower.split("\r\n")) {
                    if (line.startsWith("content-length:")) length = Long.parseLong(line.substring(15).trim());
                }
                ByteArrayOutputStream body = new ByteArrayOutputStream();
                body.write(all, end, (int) Math.min(length, all.length - end));
                int rest = all.length - end - body.size();
                pending.reset();
                pending.write(all, end + body.size(), rest);
                while (body.size() < length) {
                    ByteArrayOutputStream more = new ByteArrayOutputStream();
                    if (!read(ch, in, chunk, more)) return;
                    byte[] m = more.toByteArray();
                    int take = (int) Math.min(m.length, length - body.size());
                    body.write(m, 0, take);
                    pending.write(m, take, m.length - take);
                }
                boolean close = lower.contains("connection: close") || lower.startsWith("get / http/1.0")
                        || head.contains(" HTTP/1.0\r\n");
                String target = head.split(" ", 3)[1];
                if (head.startsWith("GET ") && target.equals("/big")) {
                    sendHead(ch, big.capacity(), close);
                    int sent = 0;
                    while (sent < big.capacity()) {
                        int n = Math.min(1 << 20, big.capacity() - sent);
                        sent += ch.sendNative(big, sent, n);
                    }
                } else {
                    byte[] answer = (target.equals("/upload") ? "ok" : "hello").getBytes(StandardCharsets.US_ASCII);
                    if (target.equals("/upload")) upload.set(body.toByteArray());
                    sendHead(ch, answer.length, close);
                    ch.sendBANative(ch.fd, answer, 0, answer.length);
                }
                if (close) return;
            }
        } catch (lumetra.kiv.orvel.channel.tcp.ChannelIOException e) {
            // The client reset the connection (wrk does at the end of its run): the connection ends.
        } catch (IOException | RuntimeException e) {
            // A send to a client that reset the connection (wrk drops its connections with
            // requests in flight when its run ends) ends the connection too.
            if (!closing && !isPeerReset(e)) failure.compareAndSet(null, e);
        } finally {
            open.remove(ch);
            Channels.quietly(ch::closeNative);
        }
    }

    private static boolean isPeerReset(Throwable e) {
        String m = e.getMessage();
        return e instanceof lumetra.kiv.orvel.channel.tcp.TCPNativeException && m != null && m.startsWith("-5961:");
    }

    /** One receive appended to out; false when the peer closed. */
    private static boolean read(TCPBlockingChannel ch, ByteBuffer in, byte[] chunk, ByteArrayOutputStream out)
            throws IOException {
        int n = ch.recvNative(in, 0, in.capacity(), -1);
        if (n < 0) return false;
        in.get(0, chunk, 0, n);
        out.write(chunk, 0, n);
        return true;
    }

    private static void sendHead(TCPBlockingChannel ch, long length, boolean close) throws IOException {
        byte[] h = ("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + length
                + "\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n").getBytes(StandardCharsets.US_ASCII);
        ch.sendBANative(ch.fd, h, 0, h.length);
    }

    @Override
    public void close() throws InterruptedException {
        closing = true;
        Channels.quietly(listener::closeNative);
        acceptor.join(5000);
        for (TCPBlockingChannel ch : open) Channels.quietly(ch::closeNative);
        for (Thread t : threads) t.join(5000);
    }
}
