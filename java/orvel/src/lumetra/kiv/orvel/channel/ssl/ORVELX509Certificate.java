package lumetra.kiv.orvel.channel.ssl;

/** A certificate held by liborvel, named by its registry id ("(I)V"). */
public class ORVELX509Certificate {
    private final int certificateId;

    public ORVELX509Certificate(int certificateId) {
        this.certificateId = certificateId;
    }

    /** Registry id of the certificate reference. */
    public int getCertificateId() {
        return certificateId;
    }
}
