package lumetra.kiv.orvel.channel.tcp;

/**
 * Most failures of the TCP, option, poll and name-resolution natives (absent handles, bad arguments, failed NSPR calls, accept time-outs).
 * The message is always the decimal NSPR/NSS code, a colon and a text, for example
 * {@code "-5994:TCPBlockingChannel.JNI_sendNative(): Invalid Data Size"}.
 */
public class TCPNativeException extends java.io.IOException {
    private static final long serialVersionUID = 1L;

    public TCPNativeException(String message) {
        super(message);
    }
}
