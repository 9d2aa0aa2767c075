package lumetra.kiv.orvel.channel.tcp;

/**
 * A non-blocking connect that failed.
 * The message is always the decimal NSPR/NSS code, a colon and a text, for example
 * {@code "-5994:TCPBlockingChannel.JNI_sendNative(): Invalid Data Size"}.
 */
public class ConnectNativeException extends java.io.IOException {
    private static final long serialVersionUID = 1L;

    public ConnectNativeException(String message) {
        super(message);
    }
}
