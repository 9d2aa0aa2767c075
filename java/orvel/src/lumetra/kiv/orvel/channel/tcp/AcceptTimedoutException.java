package lumetra.kiv.orvel.channel.tcp;

/**
 * Declared for the Java layer; no native raises it (accept time-outs arrive as {@link TCPNativeException} with code -5990).
 * The message is always the decimal NSPR/NSS code, a colon and a text, for example
 * {@code "-5994:TCPBlockingChannel.JNI_sendNative(): Invalid Data Size"}.
 */
public class AcceptTimedoutException extends java.io.IOException {
    private static final long serialVersionUID = 1L;

    public AcceptTimedoutException(String message) {
        super(message);
    }
}
