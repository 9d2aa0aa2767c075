package lumetra.kiv.orvel.connection;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.stream.Stream;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import lumetra.kiv.orvel.channel.tcp.TCPNativeException;
import lumetra.kiv.orvel.testkit.Commands;

/**
 * EndPoint's natives under the fixture hosts file (127.0.0.1 localhost, 127.0.0.5
 * fixture-v4.test, ::1 fixture-v6.test) with "hosts: files". Runs only through
 * with-hosts-fixture.sh, in a private mount namespace; it refuses to run anywhere else, so no
 * lookup can reach a name server. Sentinel values show which fields a native leaves alone.
 */
class EndPointResolution {
    private static final String NAME = "sentinel-name", IP = "sentinel-ip";
    private static final int ADDRESS = 12345, FAMILY = 99;
    private static final int AF_INET = 2, AF_INET6 = 10;

    @BeforeAll
    static void onlyUnderTheFixture() throws Exception {
        assertTrue(Files.readString(Path.of("/etc/hosts")).contains("fixture-v6.test"),
                "not under the fixture hosts file: run through with-hosts-fixture.sh");
        assertTrue(Files.readString(Path.of("/etc/nsswitch.conf")).lines().anyMatch(l -> l.trim().equals("hosts: files")),
                "the name-service switch may reach DNS");
    }

    private static EndPoint sentinel(boolean ipv6) {
        EndPoint e = new EndPoint();
        e.hostName = NAME;
        e.hostIP = IP;
        e.ipv6Flag = ipv6;
        e.address = ADDRESS;
        e.family = FAMILY;
        return e;
    }

    /** getent's answer for a key in this namespace: {address, name}, or null when it finds none. */
    private static String[] getent(String key) throws Exception {
        Commands.Result r = Commands.run(Duration.ofSeconds(10), "getent", "hosts", key);
        if (r.exit() != 0) return null;
        String[] f = r.output().trim().split("\\s+");
        return new String[] {f[0], f[1]};
    }

    /** hostName, hostIP, ipv6Flag expected from getValidAddressNative; address and family stay. */
    static Stream<Arguments> validAddresses() {
        return Stream.of(
            Arguments.of("0.0.0.0", "0.0.0.0", "0.0.0.0", false),
            Arguments.of("::", "::", "::", true),
            Arguments.of("::ffff:0.0.0.0", "::ffff:0.0.0.0", "::ffff:0.0.0.0", true),
            Arguments.of("127.0.0.1", "localhost", "127.0.0.1", false),
            Arguments.of("127.0.0.9", "127.0.0.9", "127.0.0.9", false),
            Arguments.of("::1", "fixture-v6.test", "::1", true),
            Arguments.of("localhost", "localhost", "::ffff:127.0.0.1", true),
            Arguments.of("fixture-v4.test", "fixture-v4.test", "::ffff:127.0.0.5", true),
            Arguments.of("fixture-v6.test", "fixture-v6.test", "::1", true));
    }

    @ParameterizedTest(name = "getValidAddressNative({0})")
    @MethodSource("validAddresses")
    void validAddress(String host, String name, String ip, boolean ipv6) throws Exception {
        EndPoint e = sentinel(!ipv6);
        e.getValidAddressNative(host);
        assertEquals(name, e.hostName);
        assertEquals(ip, e.hostIP);
        assertEquals(ipv6, e.ipv6Flag);
        assertEquals(ADDRESS, e.address);
        assertEquals(FAMILY, e.family);

        // The machine's resolver in the same namespace agrees.
        boolean numeric = Character.isDigit(host.charAt(0)) || host.contains(":");
        boolean wildcard = host.equals("0.0.0.0") || host.equals("::") || host.equals("::ffff:0.0.0.0");
        if (wildcard) return;
        String[] g = getent(numeric ? host : name);
        if (numeric && name.equals(ip)) {
            assertEquals(null, g, "getent finds no reverse entry either");
        } else {
            assertTrue(g != null, "getent found nothing for " + host);
            assertEquals(name, g[1]);
            assertEquals(ip.replace("::ffff:", ""), g[0]);
        }
    }

    /** A native call on a fresh sentinel object. */
    interface Call {
        void run(EndPoint e) throws Exception;
    }

    static Stream<Arguments> failures() {
        String va = "EndPoint.JNI_getValidAddressNative: ";
        String ba = "EndPoint.JNI_getHostByAddressNative: ";
        String bn = "EndPoint.JNI_getHostByNameNative: ";
        return Stream.of(
            Arguments.of("valid no-such-host.invalid", "-5973:" + va + "PR_StringToNetAddr() and PR_IPNodeByName() Failed",
                (Call) e -> e.getValidAddressNative("no-such-host.invalid")),
            Arguments.of("valid null", "-5994:" + va + "strdup() Failed", (Call) e -> e.getValidAddressNative(null)),
            Arguments.of("by address 127.0.0.9", "-5973:" + ba + "PR_GetHostByAddr() Failed",
                (Call) e -> e.getHostByAddressNative("127.0.0.9")),
            Arguments.of("by address not numeric", "-5987:" + ba + "PR_StringToNetAddr() Failed",
                (Call) e -> e.getHostByAddressNative("localhost")),
            Arguments.of("by address null", "-5994:" + ba + "PR_StringToNetAddr() Failed",
                (Call) e -> e.getHostByAddressNative(null)),
            Arguments.of("by name no-such-host.invalid", "-5973:" + bn + "PR_GetHostByName() Failed",
                (Call) e -> e.getHostByNameNative("no-such-host.invalid")),
            Arguments.of("by name null", "-5994:" + bn + "PR_GetHostByName() Failed", (Call) e -> e.getHostByNameNative(null)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failures")
    void failureLeavesTheFields(String name, String message, Call call) {
        EndPoint e = sentinel(false);
        Throwable t = assertThrows(Throwable.class, () -> call.run(e));
        assertInstanceOf(TCPNativeException.class, t);
        assertEquals(message, t.getMessage());
        assertEquals(NAME, e.hostName);
        assertEquals(IP, e.hostIP);
        assertEquals(false, e.ipv6Flag);
        assertEquals(ADDRESS, e.address);
        assertEquals(FAMILY, e.family);
    }

    /** hostName, address, family expected from the two lookups; hostIP and ipv6Flag stay. */
    static Stream<Arguments> lookups() {
        return Stream.of(
            Arguments.of("by name localhost", (Call) e -> e.getHostByNameNative("localhost"), "localhost", 2130706433, AF_INET),
            Arguments.of("by name fixture-v4.test", (Call) e -> e.getHostByNameNative("fixture-v4.test"), "fixture-v4.test",
                0x7f000005, AF_INET),
            Arguments.of("by address 127.0.0.1", (Call) e -> e.getHostByAddressNative("127.0.0.1"), "localhost", 2130706433,
                AF_INET),
            Arguments.of("by address ::1", (Call) e -> e.getHostByAddressNative("::1"), "fixture-v6.test", 0, AF_INET6),
            Arguments.of("by address 0.0.0.0", (Call) e -> e.getHostByAddressNative("0.0.0.0"), NAME, ADDRESS, FAMILY));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("lookups")
    void lookup(String label, Call call, String name, int address, int family) throws Exception {
        EndPoint e = sentinel(true);
        call.run(e);
        assertEquals(name, e.hostName);
        assertEquals(address, e.address);
        assertEquals(family, e.family);
        assertEquals(IP, e.hostIP);
        assertEquals(true, e.ipv6Flag);
    }
}
