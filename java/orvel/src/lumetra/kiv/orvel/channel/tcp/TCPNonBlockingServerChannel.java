package lumetra.kiv.orvel.channel.tcp;

/**
 * A listening TCP channel that hands out connected {@link TCPNonBlockingChannel} objects.
 *
 * <p>{@link #createTCPChannelNative} binds and listens (port 0: the chosen port goes to
 * {@code sPort}). Accept time-out in milliseconds: -1 means do not wait at all; when nothing is
 * ready {@link NoPendingConnectionsException} is raised. {@code fd} holds a registry id (0 for
 * none) and keeps its value after {@link #closeNative}.
 */
public class TCPNonBlockingServerChannel {
    /** Registry id of the listening descriptor; 0 means none. */
    public int fd;
    /** Port chosen by the system when created with port 0. */
    public int sPort;

    static {
        System.loadLibrary("orvel");
        initNative();
    }

    public static native void initNative();

    public native void createTCPChannelNative(String ip, int port, int ignored, int backlog)
            throws java.io.IOException;

    public native void acceptNative(TCPNonBlockingChannel newChannel, long timeout) throws java.io.IOException;

    public native void closeNative() throws java.io.IOException;
}
