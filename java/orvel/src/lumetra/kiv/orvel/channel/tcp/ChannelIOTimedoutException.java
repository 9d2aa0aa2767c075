package lumetra.kiv.orvel.channel.tcp;

/**
 * The blocking {@code recvNative} ran out of time (code -5990).
 * The message is always the decimal NSPR/NSS code, a colon and a text, for example
 * {@code "-5994:TCPBlockingChannel.JNI_sendNative(): Invalid Data Size"}.
 */
public class ChannelIOTimedoutException extends java.io.IOException {
    private static final long serialVersionUID = 1L;

    public ChannelIOTimedoutException(String message) {
        super(message);
    }
}
