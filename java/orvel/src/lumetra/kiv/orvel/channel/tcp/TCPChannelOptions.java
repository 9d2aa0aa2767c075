package lumetra.kiv.orvel.channel.tcp;

/**
 * Five TCP socket options of one connected channel.
 *
 * <p>The constructor copies the channel's {@code fd} (its registry id). {@link #loadNative} reads
 * all five options into the fields; {@link #setOptionNative} sets one option by key
 * ({@link #NODELAY}, {@link #LINGER}, {@link #KEEPALIVE}, {@link #SEND_BUFFER},
 * {@link #RECV_BUFFER}). {@code linger} is the linger time in seconds while lingering is on, -1
 * when it is off; {@code noDelay} and {@code keepAlive} are 0 or 1; the buffer sizes are bytes.
 */
public class TCPChannelOptions {
    /** Registry id of the channel's handle. */
    public int fd;
    public int noDelay, linger, keepAlive, sendBufSize, recvBufSize;

    public static final int NODELAY = 1, LINGER = 2, KEEPALIVE = 3, SEND_BUFFER = 4, RECV_BUFFER = 5;

    static {
        System.loadLibrary("orvel");
        initNative();
    }

    public TCPChannelOptions(TCPChannel channel) {
        fd = channel.fd;
    }

    public static native void initNative();

    public native void loadNative() throws java.io.IOException;

    public native void setOptionNative(int key, int value) throws java.io.IOException;
}
