package lumetra.kiv.orvel.channel.ssl;

/**
 * The security status of an SSL connection as NSS reports it, with the peer certificate's
 * issuer and subject and, where the native supplies it, the certificate's DER bytes. An absent
 * text is null.
 */
public class ORVELSSLSession {
    private final int status;
    private final String cipher;
    private final int keySize;
    private final int secretKeySize;
    private final String issuer;
    private final String subject;
    private final byte[] peerCertificate;

    /** "(ILjava/lang/String;IILjava/lang/String;Ljava/lang/String;[B)V" */
    public ORVELSSLSession(int status, String cipher, int keySize, int secretKeySize, String issuer,
            String subject, byte[] peerCertificate) {
        this.status = status;
        this.cipher = cipher;
        this.keySize = keySize;
        this.secretKeySize = secretKeySize;
        this.issuer = issuer;
        this.subject = subject;
        this.peerCertificate = peerCertificate;
    }

    /** "(ILjava/lang/String;IILjava/lang/String;Ljava/lang/String;)V" */
    public ORVELSSLSession(int status, String cipher, int keySize, int secretKeySize, String issuer,
            String subject) {
        this(status, cipher, keySize, secretKeySize, issuer, subject, null);
    }

    /** Security status: off, on with high grade, or on with low grade, as NSS reports it. */
    public int getStatus() {
        return status;
    }

    public String getCipher() {
        return cipher;
    }

    public int getKeySize() {
        return keySize;
    }

    public int getSecretKeySize() {
        return secretKeySize;
    }

    public String getIssuer() {
        return issuer;
    }

    public String getSubject() {
        return subject;
    }

    /** DER bytes of the peer certificate, or null. */
    public byte[] getPeerCertificate() {
        return peerCertificate;
    }
}
