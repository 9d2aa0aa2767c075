package lumetra.kiv.orvel.channel.tcp;

/**
 * The peer closed the connection during a whole-length direct-buffer receive.
 * The message is always the decimal NSPR/NSS code, a colon and a text, for example
 * {@code "-5994:TCPBlockingChannel.JNI_sendNative(): Invalid Data Size"}.
 */
public class ThrowChannelClosedException extends java.io.IOException {
    private static final long serialVersionUID = 1L;

    public ThrowChannelClosedException(String message) {
        super(message);
    }
}
