package lumetra.kiv.orvel.channel.ssl;

import lumetra.kiv.orvel.channel.tcp.TCPBlockingServerChannel;

/**
 * A listening channel whose accept makes SSL server connections. It listens through the inherited
 * {@link TCPBlockingServerChannel#createTCPChannelNative}.
 *
 * <p>{@link #acceptNativeAll} accepts one connection into {@code newChannel}, makes it an SSL
 * server connection with the certificate of {@code serverCertNickname} and runs the handshake.
 * Time-out in milliseconds: above 0, that limit for the accept and again for the handshake; 0 or
 * less, no limit for the accept and 30 s for the handshake. After a failure, call
 * {@code newChannel.close()}: the SSL record stays until the SSL {@code closeNative}.
 */
public class SSLBlockingServerChannel extends TCPBlockingServerChannel {
    static {
        System.loadLibrary("orvel");
        initNative();
    }

    public static native void initNative();

    public native void acceptNativeAll(SSLBlockingChannel newChannel, String serverCertNickname,
            boolean requestClientAuth, int timeout, int protocols, int[] ssl2CipherIndices,
            int[] ssl3CipherIndices, boolean rollbackDetection) throws java.io.IOException;
}
