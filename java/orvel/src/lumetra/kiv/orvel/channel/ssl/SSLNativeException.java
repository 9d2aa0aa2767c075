package lumetra.kiv.orvel.channel.ssl;

/**
 * Every failure of the SSL natives and of the handshake callbacks.
 * The message is always the decimal NSPR/NSS code, a colon and a text, for example
 * {@code "-5994:TCPBlockingChannel.JNI_sendNative(): Invalid Data Size"}.
 */
public class SSLNativeException extends java.io.IOException {
    private static final long serialVersionUID = 1L;

    public SSLNativeException(String message) {
        super(message);
    }
}
