package lumetra.kiv.orvel.channel.ssl;

/**
 * Prepares NSS for the SSL channels: call {@link #initializeNative} once, before the first SSL
 * channel is opened. It initialises NSPR and NSS on the key and certificate database directory,
 * keeps a copy of the key-database password for the token login (never printed or logged),
 * enables NSS's domestic cipher policy and configures the server-side session cache.
 */
public class SSLManager {
    static {
        System.loadLibrary("orvel");
    }

    public native void initializeNative(String keyDatabaseDirectory, String password) throws java.io.IOException;
}
