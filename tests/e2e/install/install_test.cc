// `cmake --install build --prefix P` lays out a server root: each of the 24 deliverables is in
// its place, every library it needs resolves inside P or in the system (never in the build tree,
// never through an empty run-path entry), a front instance under P loads the installed plug-in,
// and a JVM loads the installed channel library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kxinstance.h"
#include "kxtest.h"

namespace {

// An unset variable and an empty one both give "", which callers take as "use the default path".
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The server root, installed once for the whole program into a directory removed at exit.
const std::string& prefix() {
    // Both statics are set up on the first call, so whichever test runs first pays for the install
    // and the others reuse it. dir must come before path, whose initialiser installs into it.
    static kxtest::TempDir dir("kxinstall");
    static const std::string path = [] {
        std::string root = dir.path() + "/root";
        std::string cmake = env("KX_CMAKE").empty() ? "/usr/bin/cmake" : env("KX_CMAKE");
        auto r = kxtest::run({cmake, "--install", kxtest::buildDir(), "--prefix", root}, "", {},
                             std::chrono::seconds(180));
        // ASSERT macros need a function returning void, and this lambda returns the path. A failed
        // install is therefore reported in the test that called first, and the tests go on with
        // the path and fail on what is absent.
        if (r.status != 0) ADD_FAILURE() << "cmake --install failed:\n" << r.out << r.err;
        return root;
    }();
    return path;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A string shorter than the prefix compares unequal, so no length check is needed.
bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// The run path entries of an ELF file (RUNPATH or RPATH), as readelf prints them.
std::vector<std::string> runPath(const std::string& file) {
    auto r = kxtest::run({"/usr/bin/readelf", "-d", file});
    std::vector<std::string> entries;
    for (const auto& l : lines(r.out)) {
        // Matches both forms readelf prints, "runpath: [" and "rpath: [". The marker is 7
        // characters long, hence the 7 in the line that cuts out the list.
        auto open = l.find("path: [");
        if (open == std::string::npos) continue;
        std::string list = l.substr(open + 7, l.rfind(']') - open - 7);
        size_t start = 0;
        // Empty entries are kept on purpose: "a::b" gives "a", "" and "b", and an empty list gives
        // one empty entry. The test of the build tree depends on this.
        while (true) {
            size_t colon = list.find(':', start);
            // For the last entry colon is npos; the count is then larger than what remains and
            // substr stops at the end of the list.
            entries.push_back(list.substr(start, colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    return entries;
}

// runPathEntry is the complete run path expected, not one entry among several.
struct Deliverable {
    const char* path;  // under the server root
    const char* runPathEntry;
};

// The loader replaces $ORIGIN by the directory of the file itself. From bin/https/admin/bin, four
// steps up lead to the server root, then down into lib.
const char* kAdminRunPath = "$ORIGIN/../../../../lib";
const Deliverable kDeliverables[] = {
    {"lib/libferrow.so", "$ORIGIN"},
    {"lib/libportkit.so", "$ORIGIN"},
    {"lib/libsectionrc.so", "$ORIGIN"},
    {"lib/libprovision.so", "$ORIGIN"},
    {"lib/liborvel.so", "$ORIGIN"},
    {"bin/tesvadd", "$ORIGIN/../lib"},
    {"bin/pinquery", "$ORIGIN/../lib"},
    {"bin/confattr", "$ORIGIN/../lib"},
    {"bin/confmerge", "$ORIGIN/../lib"},
    {"bin/https/admin/bin/hostdeck", kAdminRunPath},
    {"bin/https/admin/bin/groupdeck", kAdminRunPath},
    {"bin/https/admin/bin/vmtoggle", kAdminRunPath},
    {"bin/https/admin/bin/heaptune", kAdminRunPath},
    {"bin/https/admin/bin/grantdesk", kAdminRunPath},
    {"bin/https/admin/bin/fleetjoin", kAdminRunPath},
    {"bin/https/admin/bin/engineswitch", kAdminRunPath},
    {"bin/https/admin/bin/cachedial", kAdminRunPath},
    {"bin/https/admin/bin/mibdesk", kAdminRunPath},
    {"bin/https/admin/bin/ctxglobals", kAdminRunPath},
    {"bin/https/admin/bin/parsedpanel", kAdminRunPath},
    {"bin/https/admin/bin/vpathmap", kAdminRunPath},
    {"bin/https/admin/bin/prefixmount", kAdminRunPath},
    {"bin/https/admin/bin/ciphers", kAdminRunPath},
    {"bin/https/admin/bin/statewipe", kAdminRunPath},
};

TEST(Install, EveryDeliverableIsInPlaceAndResolvesInsideThePrefixOrTheSystem) {
    const std::string root = prefix();
    // Ties the table to the number of deliverables: a row added or removed needs this number
    // changed too.
    ASSERT_EQ(std::size(kDeliverables), 24u);
    for (const auto& d : kDeliverables) {
        SCOPED_TRACE(d.path);
        const std::string file = root + "/" + d.path;
        ASSERT_TRUE(kxtest::fileExists(file));
        // Comparing whole vectors also rejects a further entry, such as a build directory left
        // beside the right one.
        EXPECT_EQ(runPath(file), std::vector<std::string>{d.runPathEntry});

        // The variable is emptied so that an inherited value cannot supply a library that the
        // file's own run path would miss.
        auto ldd = kxtest::run({"/usr/bin/ldd", file}, "", {{"LD_LIBRARY_PATH", ""}});
        ASSERT_EQ(ldd.status, 0) << ldd.out << ldd.err;
        for (const auto& l : lines(ldd.out)) {
            EXPECT_EQ(l.find("not found"), std::string::npos) << l;
            auto arrow = l.find("=> ");
            // The loader and the kernel's virtual library are listed without an arrow and have no
            // path to judge.
            if (arrow == std::string::npos) continue;
            // Takes the text between "=> " and the load address: "libc.so.6 => /lib/libc.so.6
            // (0x7f00)" gives "/lib/libc.so.6".
            std::string lib = l.substr(arrow + 3, l.find(" (", arrow) - arrow - 3);
            bool inPrefix = startsWith(lib, root + "/");
            bool inSystem = startsWith(lib, "/lib/") || startsWith(lib, "/usr/lib/") ||
                            startsWith(lib, "/lib64/");
            EXPECT_TRUE(inPrefix || inSystem) << l;
        }
    }
    for (const char* jar : {"lib/java/orvel.jar", "lib/java/installconfig.jar"}) {
        EXPECT_TRUE(kxtest::fileExists(root + "/" + jar)) << jar;
    }
}

TEST(Install, BuildTreeRunPathsHaveNoEmptyEntry) {
    for (const char* rel : {"bin/tesvadd", "bin/hostdeck", "bin/confattr", "lib/libprovision.so",
                            "lib/libwebcore.so", "lib/libferrow.so", "lib/liborvel.so"}) {
        SCOPED_TRACE(rel);
        auto entries = runPath(kxtest::buildDir() + "/" + rel);
        // Needed because the loop below passes when there is nothing to loop over, which is also
        // what runPath gives if readelf fails.
        EXPECT_FALSE(entries.empty());
        // The loader reads an empty entry as the current directory, so the libraries found would
        // depend on where the program is started.
        for (const auto& e : entries) EXPECT_FALSE(e.empty());
    }
}

// The loaded objects of a process whose path lies under dir.
std::vector<std::string> mappedUnder(pid_t pid, const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& l : lines(kxtest::readFile("/proc/" + std::to_string(pid) + "/maps"))) {
        // Only mappings with a file show " /" before a path; anonymous memory and entries such as
        // [heap] are passed over.
        auto slash = l.find(" /");
        if (slash == std::string::npos) continue;
        std::string path = l.substr(slash + 1);
        // The slash added to dir keeps "/x/root2" from counting as under "/x/root". A library is
        // mapped in several pieces on successive lines, so comparing with the last path found is
        // enough to list such a run once.
        if (startsWith(path, dir + "/") &&
            (found.empty() || found.back() != path))
            found.push_back(path);
    }
    return found;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    for (const auto& x : v)
        if (x == s) return true;
    return false;
}

TEST(Install, FrontInstanceUnderThePrefixLoadsTheInstalledPlugin) {
    const std::string root = prefix();
    kxtest::TesvaddInstance front("installfront");
    // The order of the two lines matters: the first loads the library and names init-ferrow among
    // its functions, the second calls it.
    front.initLines = {"Init fn=load-modules shlib=\"" + root +
                           "/lib/libferrow.so\" funcs=\"init-ferrow,stats-ferrow\"",
                       "Init fn=init-ferrow ping-interval=\"0\""};
    front.objConf =
        "<Object name=\"default\">\n"
        "NameTrans fn=document-root root=\"$docroot\"\n"
        "ObjectType fn=type-by-extension\n"
        "ObjectType fn=force-type type=text/plain\n"
        "Service method=(GET|HEAD) fn=send-file\n"
        "</Object>\n"
        "<Object ppath=\"*/ferrow-status\">\n"
        "Service fn=stats-ferrow\n"
        "</Object>\n";
    front.addDoc("hello.txt", "hello from the installed root\n");
    front.write();

    kxtest::Process::Options opts;
    // As with ldd above, the installed run paths alone must lead to the libraries.
    opts.env["LD_LIBRARY_PATH"] = "";
    opts.stderrPath = front.dir() + "/stderr";
    kxtest::Process server({root + "/bin/tesvadd", "-d", front.configDir()}, opts);
    ASSERT_TRUE(kxtest::waitForPort(front.port(), std::chrono::seconds(15)))
        << kxtest::readFile(front.dir() + "/stderr") << front.errorsLog();

    std::string status = kxtest::tcpExchange(
        front.port(), "GET /ferrow-status HTTP/1.0\r\nHost: localhost\r\n\r\n");
    // The object for this path is served by stats-ferrow, a function of the plug-in, so a 200
    // shows that the module was loaded and its function found.
    EXPECT_TRUE(startsWith(status, "HTTP/1.1 200")) << status;
    std::string file = kxtest::tcpExchange(
        front.port(), "GET /hello.txt HTTP/1.0\r\nHost: localhost\r\n\r\n");
    EXPECT_NE(file.find("hello from the installed root"), std::string::npos) << file;

    // Read while the server still runs, since its maps cannot be read once it has ended; stop()
    // therefore comes last.
    auto fromRoot = mappedUnder(server.pid(), root);
    EXPECT_TRUE(contains(fromRoot, root + "/lib/libferrow.so"));
    EXPECT_TRUE(contains(fromRoot, root + "/lib/libwebcore.so"));
    EXPECT_TRUE(contains(fromRoot, root + "/lib/libportkit.so"));
    // The requests would succeed just as well with libraries from the build tree; this check rules
    // that out.
    EXPECT_TRUE(mappedUnder(server.pid(), kxtest::buildDir()).empty());
    EXPECT_EQ(server.stop(), 0);
}

TEST(Install, JvmLoadsTheInstalledChannelLibrary) {
    const std::string root = prefix();
    kxtest::TempDir dir("installjvm");
    // Loading a channel class runs its System.loadLibrary("orvel"); the class then reports
    // where the library came from.
    kxtest::writeFile(dir / "LoadOrvel.java",
                      "import java.nio.file.*;\n"
                      "public class LoadOrvel {\n"
                      "  public static void main(String[] a) throws Exception {\n"
                      "    Class.forName(\"lumetra.kiv.orvel.channel.tcp.TCPPoll\");\n"
                      "    for (String l : Files.readAllLines(Paths.get(\"/proc/self/maps\")))\n"
                      "      if (l.contains(\"liborvel\")) { System.out.println(l.substring(l.indexOf('/'))); break; }\n"
                      "  }\n"
                      "}\n");
    // The java launcher compiles and runs a single source file given by its path, so no separate
    // compile step is needed. The class path and the library path both point into the installed
    // root.
    auto r = kxtest::run({env("KX_JAVA").empty() ? "/usr/bin/java" : env("KX_JAVA"),
                          "-Djava.library.path=" + root + "/lib", "-cp",
                          root + "/lib/java/orvel.jar", dir / "LoadOrvel.java"},
                         "", {{"LD_LIBRARY_PATH", ""}}, std::chrono::seconds(120));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The program prints the path of the first mapping that names liborvel. If the library were
    // not mapped it would print nothing and still exit with 0, so the status alone is not enough.
    EXPECT_NE(r.out.find(root + "/lib/liborvel.so"), std::string::npos) << r.out << r.err;
}

}  // namespace
