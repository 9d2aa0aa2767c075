package lumetra.kiv.orvel.connection;

/**
 * A network end point: name resolution through NSPR's parser and resolver.
 *
 * <p>Protocol: the natives write the public fields and raise
 * {@link lumetra.kiv.orvel.channel.tcp.TCPNativeException} on failure; fields written before a
 * failure keep their new values.
 * <ul>
 * <li>{@link #getHostByAddressNative} parses a numeric text and looks its name up; it sets
 *     {@code address}, {@code family} and {@code hostName}. The text "0.0.0.0" changes nothing.</li>
 * <li>{@link #getHostByNameNative} resolves a name; it sets {@code address}, {@code family} and
 *     {@code hostName}, and leaves {@code hostIP} and {@code ipv6Flag} as they were.</li>
 * <li>{@link #getValidAddressNative} takes a numeric text or a name and sets {@code hostName},
 *     {@code hostIP} and {@code ipv6Flag}; a numeric address without a reverse entry gives its
 *     numeric text in both text fields.</li>
 * </ul>
 * The static initialiser loads liborvel and makes sure NSPR is initialised.
 */
public class EndPoint {
    /** Host name found, or the numeric text. */
    public String hostName;
    /** Numeric address text. */
    public String hostIP;
    /** True when the address is of the IPv6 family. */
    public boolean ipv6Flag;
    /** IPv4 address in host byte order. */
    public int address;
    /** NSPR address family (PR_AF_INET 2, PR_AF_INET6 10 on Linux). */
    public int family;

    static {
        System.loadLibrary("orvel");
        initNative();
    }

    public static native void initNative();

    public native void getHostByAddressNative(String ipText) throws java.io.IOException;

    public native void getHostByNameNative(String hostName) throws java.io.IOException;

    public native void getValidAddressNative(String host) throws java.io.IOException;
}
