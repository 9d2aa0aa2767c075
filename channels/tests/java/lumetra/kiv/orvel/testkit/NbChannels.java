package lumetra.kiv.orvel.testkit;

import java.io.IOException;
import java.net.InetSocketAddress;
import java.net.Socket;

import lumetra.kiv.orvel.channel.tcp.TCPNonBlockingChannel;
import lumetra.kiv.orvel.channel.tcp.TCPNonBlockingServerChannel;

/** Non-blocking channel fixtures: an accepted channel with a JDK socket as its peer. */
public final class NbChannels {
    private NbChannels() {}

    /** A non-blocking loopback listener, a JDK socket connected to it and the channel it accepted. */
    public static final class Pair implements AutoCloseable {
        public final TCPNonBlockingServerChannel listener = new TCPNonBlockingServerChannel();
        public final TCPNonBlockingChannel channel = new TCPNonBlockingChannel();
        public final Socket peer;

        public Pair() throws IOException {
            listener.createTCPChannelNative("127.0.0.1", 0, 0, 16);
            Socket s = new Socket();
            try {
                s.connect(new InetSocketAddress("127.0.0.1", listener.sPort), 5000);
                listener.acceptNative(channel, 5000);
            } catch (IOException | RuntimeException e) {
                s.close();
                Channels.quietly(listener::closeNative);
                throw e;
            }
            peer = s;
        }

        @Override
        public void close() {
            Channels.quietly(peer::close);
            Channels.quietly(channel::closeNative);
            Channels.quietly(listener::closeNative);
        }
    }

    /** A non-blocking channel connected to 127.0.0.1:port (waiting up to 5 s). */
    public static TCPNonBlockingChannel connect(int port) throws IOException {
        TCPNonBlockingChannel ch = new TCPNonBlockingChannel();
        ch.connectNative(null, -1, 0, "127.0.0.1", port, 0, 5000);
        return ch;
    }
}
