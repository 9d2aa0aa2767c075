package lumetra.kiv.orvel.channel.tcp;

/**
 * A connected TCP channel whose calls wait.
 *
 * <p>The channel becomes connected through {@link #connectNative} or through
 * {@link TCPBlockingServerChannel#acceptNative}; both fill {@code fd}, {@code localIP},
 * {@code localPort}, {@code peerIP} and {@code peerPort}. {@link #closeNative} ends it; the
 * {@code fd} field keeps its value, and every native refuses the closed id. A close from another
 * thread wakes calls blocked on the channel: they return -1, a short count or an exception.
 *
 * <p>Time-outs, in milliseconds: for {@code connectNative}, {@code recvNative} and
 * {@code recvBANative}, -1 (or any value below -1) means no limit and 0 means do not wait. The
 * other receives and the sends wait without limit.
 *
 * <p>The byte-array natives take the channel's {@code fd} value as their {@code handle} argument.
 * A range past the array's end raises {@link ArrayIndexOutOfBoundsException} before any I/O. The
 * direct-buffer natives need a direct {@link java.nio.ByteBuffer}; a heap buffer, a null buffer or
 * a range past its capacity is refused ("Invalid Data Size", -5994) before any I/O.
 *
 * <p>Results: the receives return -1 when the peer closed before any byte arrived (without an
 * exception, except {@code recvByteBufferNative}, which raises
 * {@link ThrowChannelClosedException}). The whole-length receives return the count so far when
 * the peer closes early; bytes received before a failure stay in the buffer or array.
 */
public class TCPBlockingChannel extends TCPChannel {
    /** Numeric address texts of the two ends. */
    public String localIP, peerIP;
    /** Ports of the two ends, host order. */
    public int localPort, peerPort;
    /** Local port chosen by the system when {@code connectNative} asked for local port 0. */
    public int updatedPort;

    static {
        System.loadLibrary("orvel");
        initNative();
    }

    public static native void initNative();

    /**
     * Connects to peerIP:peerPort. localPort -1 binds nothing; 0 binds an ephemeral port and
     * reports it in {@code updatedPort}; another value binds that port. The two ignored arguments
     * are not read.
     */
    public native void connectNative(String localIP, int localPort, int ignored1, String peerIP,
            int peerPort, int ignored2, int timeout) throws java.io.IOException;

    public native void closeNative() throws java.io.IOException;

    /** Sends len bytes of buf at off; returns the bytes sent. */
    public native int sendBANative(int handle, byte[] buf, int off, int len) throws java.io.IOException;

    /** One receive of up to len bytes with a time-out; -1 when the peer closed. */
    public native int recvBANative(int handle, byte[] buf, int off, int len, int timeout)
            throws java.io.IOException;

    /** Receives len bytes, or fewer when the peer closes first; -1 when none arrived. */
    public native int recvBAFullyNative(int handle, byte[] buf, int off, int len) throws java.io.IOException;

    /** Receives len bytes at off, or fewer when the peer closes first; -1 when none arrived. */
    public native int recvFullyNative(java.nio.ByteBuffer buf, int off, int len) throws java.io.IOException;

    /** One receive of up to len bytes at off with a time-out; -1 when the peer closed. */
    public native int recvNative(java.nio.ByteBuffer buf, int off, int len, int timeout)
            throws java.io.IOException;

    /** Receives the first len bytes of the buffer; the peer's close raises ThrowChannelClosedException. */
    public native int recvByteBufferNative(java.nio.ByteBuffer buf, int len) throws java.io.IOException;

    /** Sends len bytes at off; a short send raises ChannelIOException with code -5994. */
    public native int sendNative(java.nio.ByteBuffer buf, int off, int len) throws java.io.IOException;

    /** Sends the first len bytes of the buffer. */
    public native int sendByteBufferNative(java.nio.ByteBuffer buf, int len) throws java.io.IOException;

    public void close() throws java.io.IOException {
        closeNative();
    }
}
