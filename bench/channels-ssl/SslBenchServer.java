import lumetra.kiv.orvel.channel.ssl.SSLBlockingChannel;
import lumetra.kiv.orvel.channel.ssl.SSLBlockingServerChannel;
import lumetra.kiv.orvel.channel.ssl.SSLManager;

/**
 * An SSL server on liborvel for channels-ssl.sh: loops on acceptNativeAll and hands each
 * connection to a thread that reads until the peer closes, then closes the channel.
 * Arguments: database directory, password, port. Prints "listening" once it accepts.
 */
public final class SslBenchServer {
    public static void main(String[] args) throws Exception {
        new SSLManager().initializeNative(args[0], args[1]);
        SSLBlockingServerChannel listener = new SSLBlockingServerChannel();
        listener.createTCPChannelNative("127.0.0.1", Integer.parseInt(args[2]), 0, 512);
        System.out.println("listening");
        System.out.flush();
        while (true) {
            SSLBlockingChannel ch = new SSLBlockingChannel();
            try {
                listener.acceptNativeAll(ch, "server", false, 0, 4, null, null, true);
            } catch (java.io.IOException e) {
                try { ch.close(); } catch (java.io.IOException ignored) { }
                continue;
            }
            Thread t = new Thread(() -> {
                byte[] buf = new byte[16384];
                try {
                    while (ch.recvBANative(ch.fd, buf, 0, buf.length, -1) > 0) { }
                } catch (java.io.IOException ignored) {
                    // the peer went away
                } finally {
                    try { ch.close(); } catch (java.io.IOException ignored) { }
                }
            });
            t.setDaemon(true);
            t.start();
        }
    }
}
