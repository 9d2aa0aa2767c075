package lumetra.kiv.orvel.channel.tcp;

/**
 * The local bind of a connect, or the bind or port query of a listening channel, failed.
 * The message is always the decimal NSPR/NSS code, a colon and a text, for example
 * {@code "-5994:TCPBlockingChannel.JNI_sendNative(): Invalid Data Size"}.
 */
public class BindNativeException extends java.io.IOException {
    private static final long serialVersionUID = 1L;

    public BindNativeException(String message) {
        super(message);
    }
}
