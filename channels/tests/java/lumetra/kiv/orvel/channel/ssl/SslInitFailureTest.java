package lumetra.kiv.orvel.channel.ssl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

import lumetra.kiv.orvel.testkit.Tls;

/** initializeNative's refusals, in order, in a JVM whose NSS was never initialised. */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class SslInitFailureTest {
    @Test
    @Order(1)
    void nullDirectory() {
        SSLNativeException e = assertThrows(SSLNativeException.class,
            () -> new SSLManager().initializeNative(null, "pw-srv"));
        assertEquals("-9998:SSLManager.JNI_initializeNative: GetStringUTFChars() for dir failed", e.getMessage());
    }

    @Test
    @Order(2)
    void missingDirectory() {
        SSLNativeException e = assertThrows(SSLNativeException.class,
            () -> new SSLManager().initializeNative(Tls.file("no-such.db"), "pw-srv"));
        assertEquals("-8174:SSLManager.JNI_initializeNative: NSS_InitReadWrite() failed", e.getMessage());
    }

    @Test
    @Order(3)
    void nullPassword() {
        SSLNativeException e = assertThrows(SSLNativeException.class,
            () -> new SSLManager().initializeNative(Tls.file("srv.db"), null));
        assertEquals("-9998:SSLManager.JNI_initializeNative: GetStringUTFChars() for password failed", e.getMessage());
    }
}
