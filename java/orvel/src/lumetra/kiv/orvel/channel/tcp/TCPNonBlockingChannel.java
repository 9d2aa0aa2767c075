package lumetra.kiv.orvel.channel.tcp;

/**
 * A connected TCP channel whose calls do not wait: single sends and receives take what is
 * possible now, the whole-length variants wait for readiness in between.
 *
 * <p>Time-outs in milliseconds: -1 means do not wait at all; other values are limits.
 *
 * <p>Connect with time-out -1: {@link #connectNative} raises {@link NoPendingConnectionsException}
 * and leaves the connect pending; {@code fd} is then non-zero and the address fields are unset.
 * Poll the channel with {@code POLL_WRITE | POLL_EXCEPT} ({@link TCPPoll}), then call
 * {@code connectNative} again with the same arguments: that call completes the pending connect or
 * raises its failure. Repeat while it raises {@code NoPendingConnectionsException}.
 * {@link #closeNative} abandons a pending connect.
 *
 * <p>{@code fd} holds a registry id of liborvel (0 for none) and keeps its value after
 * {@code closeNative}; every native refuses a closed id.
 */
public class TCPNonBlockingChannel extends TCPChannel {
    /** Numeric address texts of the two ends. */
    public String localIP, peerIP;
    /** Ports of the two ends, host order. */
    public int localPort, peerPort;
    /** Local port chosen by the system when the connect asked for local port 0. */
    public int updatedPort;

    static {
        System.loadLibrary("orvel");
        initNative();
    }

    public static native void initNative();

    public native void connectNative(String localIP, int localPort, int ignored1, String peerIP,
            int peerPort, int ignored2, int timeout) throws java.io.IOException;

    public native void closeNative() throws java.io.IOException;

    /** Bytes received; 0 when nothing is ready; -1 when the peer closed. */
    public native int recvNative(java.nio.ByteBuffer buf, int off, int len) throws java.io.IOException;

    public native int recvFullyNative(java.nio.ByteBuffer buf, int off, int len) throws java.io.IOException;

    public native int recvByteBufferNative(java.nio.ByteBuffer buf, int len) throws java.io.IOException;

    /** Bytes the socket takes now. */
    public native int sendNative(java.nio.ByteBuffer buf, int off, int len) throws java.io.IOException;

    public native int sendFullyNative(java.nio.ByteBuffer buf, int off, int len) throws java.io.IOException;

    public native int sendByteBufferNative(java.nio.ByteBuffer buf, int len) throws java.io.IOException;

    public native int sendBANative(byte[] buf, int off, int len) throws java.io.IOException;

    public native int sendBAFullyNative(byte[] buf, int off, int len) throws java.io.IOException;

    public native int recvBANative(byte[] buf, int off, int len) throws java.io.IOException;

    public native int recvBAFullyNative(byte[] buf, int off, int len) throws java.io.IOException;
}
