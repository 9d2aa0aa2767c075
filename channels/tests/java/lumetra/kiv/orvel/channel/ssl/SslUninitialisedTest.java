package lumetra.kiv.orvel.channel.ssl;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.util.List;

import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

import lumetra.kiv.orvel.testkit.Tls;

/**
 * Every SSL native that would reach NSS for a certificate, key or handshake refuses with
 * SEC_ERROR_NOT_INITIALIZED (-8038) while NSS is not initialised: in a JVM that never called
 * initializeNative, and after an initializeNative that failed. closeNative still closes quietly.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class SslUninitialisedTest {
    static ServerSocket tcpServer;
    static SSLBlockingServerChannel listener;

    @BeforeAll
    static void peers() throws IOException {
        tcpServer = new ServerSocket(0, 16, InetAddress.getByName("127.0.0.1"));
        listener = new SSLBlockingServerChannel();
        listener.createTCPChannelNative("127.0.0.1", 0, 0, 16);
    }

    @AfterAll
    static void stop() throws IOException {
        tcpServer.close();
        listener.closeNative();
    }

    interface SslCall {
        void run(SSLBlockingChannel ch) throws Exception;
    }

    record Row(String name, SslCall call, String message) {}

    static List<Row> rows() {
        int port = tcpServer.getLocalPort();
        return List.of(
            new Row("connect with a client certificate", ch -> ch.connectNative(null, -1, 0, "127.0.0.1", port, 0,
                "client", 4, null, null), "-8038:SSLBlockingChannel.JNI_connectNative: NSS is not initialized"),
            new Row("connect without a client certificate", ch -> ch.connectNative(null, -1, 0, "127.0.0.1", port, 0,
                null, 4, null, null), "-8038:SSLBlockingChannel.JNI_connectNative: NSS is not initialized"),
            new Row("accept", ch -> listener.acceptNativeAll(ch, "server", true, 2000, 4, null, new int[] {0}, true),
                "-8038:SSLBlockingServerChannel.JNI_acceptNative: NSS is not initialized"),
            new Row("session query", SSLBlockingChannel::getSSLSessionNative,
                "-8038:SSLBlockingChannel.JNI_getSSLSessionNative: NSS is not initialized"));
    }

    /** Each row raises its message, leaves the channel without handle or record and closes quietly. */
    static void eachNativeRefuses() throws Exception {
        // A client waits in the listener's backlog, so an accept that went ahead would find it.
        try (Socket waiting = new Socket(InetAddress.getByName("127.0.0.1"), listener.sPort)) {
            for (Row row : rows()) {
                SSLBlockingChannel ch = new SSLBlockingChannel();
                SSLNativeException e = assertThrows(SSLNativeException.class, () -> row.call.run(ch), row.name);
                assertEquals(row.message, e.getMessage(), row.name);
                assertEquals(0, ch.fd, row.name);
                assertEquals(0, ch.sockData, row.name);
                assertDoesNotThrow(ch::closeNative, row.name);
                assertDoesNotThrow(ch::close, row.name);
            }
        }
    }

    @Test
    @Order(1)
    void beforeAnyInitialisation() throws Exception {
        eachNativeRefuses();
    }

    @Test
    @Order(2)
    void afterAFailedInitialisation() throws Exception {
        SSLNativeException e = assertThrows(SSLNativeException.class,
            () -> new SSLManager().initializeNative(Tls.file("no-such.db"), "pw-srv"));
        assertEquals("-8174:SSLManager.JNI_initializeNative: NSS_InitReadWrite() failed", e.getMessage());
        eachNativeRefuses();
    }

    @Test
    @Order(3)
    void aSuccessfulInitialisationThenServes() throws Exception {
        new SSLManager().initializeNative(Tls.file("srv.db"), "pw-srv");
        try (Tls.Pair pair = new Tls.Pair()) {
            assertEquals(true, pair.server.handshakeCompleted);
            assertEquals("CN=localhost", pair.client.getSSLSessionNative().getSubject());
        }
    }
}
