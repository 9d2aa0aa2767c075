package lumetra.kiv.orvel.channel.ssl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

import lumetra.kiv.orvel.testkit.Channels;
import lumetra.kiv.orvel.testkit.Peer;
import lumetra.kiv.orvel.testkit.Tls;

/** A wrong key-database password fails the server's key lookup at once (its own JVM: logins stick). */
class SslWrongPasswordTest {
    @Test
    void acceptFailsOnTheKeyWithoutLoopingOnThePassword() throws Exception {
        new SSLManager().initializeNative(Tls.file("srv.db"), "not-pw-srv");
        SSLBlockingServerChannel listener = new SSLBlockingServerChannel();
        listener.createTCPChannelNative("127.0.0.1", 0, 0, 4);
        try (Peer client = Peer.start(null, "tstclnt", "-h", "127.0.0.1", "-p", String.valueOf(listener.sPort),
                "-d", "sql:" + Tls.file("cli.db"), "-o")) {
            // Wait for the client's arrival, then time the accept's own work.
            SSLBlockingChannel first = new SSLBlockingChannel();
            Throwable[] raised = new Throwable[1];
            long ms = Channels.millis(() -> listener.acceptNativeAll(first, "server", false, 10_000, 4, null, null,
                true), raised);
            assertEquals("-8177:SSLBlockingServerChannel.JNI_acceptNative: PK11_FindKeyByAnyCert() failed",
                raised[0].getMessage());
            assertTrue(ms < 3000, "took " + ms + " ms");
            first.close();
        } finally {
            listener.closeNative();
        }
    }
}
