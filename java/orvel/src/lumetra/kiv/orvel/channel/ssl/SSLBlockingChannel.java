package lumetra.kiv.orvel.channel.ssl;

import lumetra.kiv.orvel.channel.tcp.TCPBlockingChannel;

/**
 * An SSL connection over a blocking TCP channel: an SSL client connection, or the object that
 * {@link SSLBlockingServerChannel#acceptNativeAll} fills.
 *
 * <p>The data moves through the inherited blocking natives of {@link TCPBlockingChannel}, which
 * find the SSL descriptor through the same {@code fd}. {@code sockData} holds the registry id of
 * the connection's SSL record (0 for none).
 *
 * <p>{@link #connectNative} connects, runs the handshake to completion and checks the server
 * certificate against {@link #peerHostName}: set it before the call to the name the server
 * certificate must carry; when it is null the certificate must carry the peer's numeric address.
 * {@code protocols} is a mask of {@link #PROTO_SSL2}, {@link #PROTO_SSL3} and {@link #PROTO_TLS};
 * the cipher index arrays (may be null) enable suites by their position in the library's tables.
 * The handshake callback sets {@code peerCertname} and {@code handshakeCompleted}.
 *
 * <p>Closing: call {@link #close()}, also after a failed {@code connectNative} or
 * {@code acceptNativeAll}; the SSL record and its reference to this channel stay until the SSL
 * {@link #closeNative}, which releases the record only.
 */
public class SSLBlockingChannel extends TCPBlockingChannel {
    /** Registry id of the SSL record; 0 means none. */
    public int sockData;
    /** Nickname of the peer certificate, set by the handshake callback. */
    public String peerCertname;
    /** True once a handshake finished. */
    public boolean handshakeCompleted;
    /** The name the server certificate must carry; set by the caller before connectNative. */
    public String peerHostName;

    public static final int PROTO_SSL2 = 1, PROTO_SSL3 = 2, PROTO_TLS = 4;

    static {
        System.loadLibrary("orvel");
        initNative();
    }

    public static native void initNative();

    /** certNickname null: no client certificate. */
    public native void connectNative(String localIP, int localPort, int ignored1, String peerIP,
            int peerPort, int ignored2, String certNickname, int protocols, int[] ssl2CipherIndices,
            int[] ssl3CipherIndices) throws java.io.IOException;

    /** The session's security status and the peer certificate's names; null after an exception. */
    public native ORVELSSLSession getSSLSessionNative() throws java.io.IOException;

    /** Releases the SSL record only; overrides the TCP close. */
    @Override
    public native void closeNative();

    @Override
    public void close() throws java.io.IOException {
        try {
            if (fd != 0) {
                super.closeNative();
            }
        } finally {
            closeNative();
        }
    }
}
