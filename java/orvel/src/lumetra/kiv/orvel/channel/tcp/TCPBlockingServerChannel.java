package lumetra.kiv.orvel.channel.tcp;

/**
 * A listening TCP channel that hands out connected {@link TCPBlockingChannel} objects.
 *
 * <p>{@link #createTCPChannelNative} binds and listens; with port 0 it reports the port chosen
 * in {@code sPort}, with a fixed port {@code sPort} is left alone. {@code fd} then holds the
 * listening descriptor's registry id (0 for none); pass it as {@code listenFd} to
 * {@link #acceptNative}. {@link #closeNative} ends the listener and wakes a thread blocked in
 * {@code acceptNative} on it; {@code fd} keeps its value.
 *
 * <p>Accept time-out in milliseconds: a value below 1, or one of 2<sup>31</sup> or more, means no
 * limit. A time-out arrives as {@link TCPNativeException} with code -5990, never as
 * {@link AcceptTimedoutException}.
 */
public class TCPBlockingServerChannel {
    /** Registry id of the listening descriptor; 0 means none. */
    public int fd;
    /** Port chosen by the system when created with port 0. */
    public int sPort;

    static {
        System.loadLibrary("orvel");
        initNative();
    }

    public static native void initNative();

    /** Binds ip:port and listens with backlog; the ignored argument is not read. */
    public native void createTCPChannelNative(String ip, int port, int ignored, int backlog)
            throws java.io.IOException;

    /** Accepts one connection into newChannel, whose fields are filled. */
    public native void acceptNative(int listenFd, TCPBlockingChannel newChannel, long timeout)
            throws java.io.IOException;

    public native void closeNative() throws java.io.IOException;
}
