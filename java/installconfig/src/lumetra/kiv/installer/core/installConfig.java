package lumetra.kiv.installer.core;

import java.util.Arrays;

/**
 * The installer's native instance library (libprovision): creation of server instances,
 * of the administration server and of the configuration store, and ownership changes.
 * The String natives return null on success and the error text otherwise.
 *
 * <p>{@code main} is a command-line driver: the method, then its arguments in order, where
 * the word {@code @null} stands for a Java null. It prints one line, {@code RESULT:} and the
 * returned text (or {@code null}, or the int), and exits 0; a wrong method or argument
 * count prints a usage line on standard error and exits 2.
 */
public final class installConfig {
    static {
        System.loadLibrary("provision");
    }

    private installConfig() {}

    public static native String CreateSvrInstance(String defaultLocale, String icuLib,
            String webServicesLib, String perlHome, String serverId, String port, String serverRoot,
            String domainRoot, String user, String hostName, String reserved, String mailHost,
            String docRoot, String jmsPort, String jmsUser, String jmsPassword, String xbrBin,
            String xbrLib, String javaHome, String orbPort, String installConfigRoot);

    public static native String CreateAdmInstance(String defaultLocale, String icuLib,
            String webServicesLib, String perlHome, String serverRoot, String hostName,
            String reserved, String domainRoot, String adminPort, String user, String adminName,
            String adminPassword, String docRoot, String ldapUrl, String ldapBindDn,
            String ldapBindPassword, String ldapBaseDn, String jmsUser, String jmsPassword,
            String jmsPort, String xbrBin, String xbrLib, String javaHome, String orbPort,
            String installConfigRoot, boolean unused);

    public static native String CreateConfigStore(String directory, String serverRoot);

    public static native String ChownFile(String file, String user, String serverRoot);

    public static native String ChownDir(String directory, String user, String installRoot);

    public static native int UninstallServers();

    public static native int UninstallServerInstance(String a, String b);

    private static final String USAGE = "usage: installConfig svr <21 strings> | adm <25 strings>"
            + " true|false | store <2> | chownfile <3> | chowndir <3> | unsvr | uninst <2>"
            + " (@null for a null)";

    private static String arg(String[] a, int i) {
        return "@null".equals(a[i]) ? null : a[i];
    }

    private static int usage() {
        System.err.println(USAGE);
        return 2;
    }

    private static int run(String[] args) {
        if (args.length == 0) return usage();
        String[] a = Arrays.copyOfRange(args, 1, args.length);
        Object result;
        switch (args[0]) {
            case "svr":
                if (a.length != 21) return usage();
                result = CreateSvrInstance(arg(a, 0), arg(a, 1), arg(a, 2), arg(a, 3), arg(a, 4),
                        arg(a, 5), arg(a, 6), arg(a, 7), arg(a, 8), arg(a, 9), arg(a, 10),
                        arg(a, 11), arg(a, 12), arg(a, 13), arg(a, 14), arg(a, 15), arg(a, 16),
                        arg(a, 17), arg(a, 18), arg(a, 19), arg(a, 20));
                break;
            case "adm":
                if (a.length != 26 || !(a[25].equals("true") || a[25].equals("false"))) {
                    return usage();
                }
                result = CreateAdmInstance(arg(a, 0), arg(a, 1), arg(a, 2), arg(a, 3), arg(a, 4),
                        arg(a, 5), arg(a, 6), arg(a, 7), arg(a, 8), arg(a, 9), arg(a, 10),
                        arg(a, 11), arg(a, 12), arg(a, 13), arg(a, 14), arg(a, 15), arg(a, 16),
                        arg(a, 17), arg(a, 18), arg(a, 19), arg(a, 20), arg(a, 21), arg(a, 22),
                        arg(a, 23), arg(a, 24), Boolean.parseBoolean(a[25]));
                break;
            case "store":
                if (a.length != 2) return usage();
                result = CreateConfigStore(arg(a, 0), arg(a, 1));
                break;
            case "chownfile":
                if (a.length != 3) return usage();
                result = ChownFile(arg(a, 0), arg(a, 1), arg(a, 2));
                break;
            case "chowndir":
                if (a.length != 3) return usage();
                result = ChownDir(arg(a, 0), arg(a, 1), arg(a, 2));
                break;
            case "unsvr":
                if (a.length != 0) return usage();
                result = UninstallServers();
                break;
            case "uninst":
                if (a.length != 2) return usage();
                result = UninstallServerInstance(arg(a, 0), arg(a, 1));
                break;
            default:
                return usage();
        }
        System.out.println("RESULT:" + (result == null ? "null" : result.toString()));
        return 0;
    }

    public static void main(String[] args) {
        System.exit(run(args));
    }
}
