package lumetra.kiv.orvel.channel.tcp;

/**
 * Receive and send failures of the blocking direct-buffer natives and of some non-blocking natives.
 * The message is always the decimal NSPR/NSS code, a colon and a text, for example
 * {@code "-5994:TCPBlockingChannel.JNI_sendNative(): Invalid Data Size"}.
 */
public class ChannelIOException extends java.io.IOException {
    private static final long serialVersionUID = 1L;

    public ChannelIOException(String message) {
        super(message);
    }
}
