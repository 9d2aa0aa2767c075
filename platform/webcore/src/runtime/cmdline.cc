// Command line of the server: the configuration directory and help.
#include "runtime/cmdline.h"

#include <cstring>

namespace kxcore {

// Fills out as it goes, so fields set before a bad argument keep their values when it returns
// false. Asking for help does not end the scan: an unknown argument after "-h" still fails.
bool parseCmdLine(int argc, char** argv, CmdLine& out, std::string& err) {
    if (argc > 0 && argv[0]) {
        // Keeps only the last path component, so "/opt/bin/srv" becomes "srv"; without argv[0] the
        // default name stays.
        const char* slash = std::strrchr(argv[0], '/');
        out.program = slash ? slash + 1 : argv[0];
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            out.help = true;
        } else if (a == "-d") {
            if (i + 1 >= argc) {
                err = "option -d needs a directory";
                return false;
            }
            // The next argument is taken whatever it looks like, so "-d -h" names a directory
            // "-h". A repeated -d replaces the earlier one.
            out.configDir = argv[++i];
        } else {
            err = "unknown argument " + a;
            return false;
        }
    }
    // Help is accepted without a directory.
    if (!out.help && out.configDir.empty()) {
        err = "no configuration directory given (-d <instance>/config)";
        return false;
    }
    return true;
}

void printHelp(std::FILE* to, const std::string& program) {
    std::fprintf(to,
                 "Usage: %s -d <instance>/config\n"
                 "Runs the web server of one instance until SIGTERM or SIGINT.\n"
                 "\n"
                 "  -d DIR       the instance's configuration directory: init.conf, server.xml,\n"
                 "               the object files; logs go to DIR/../logs\n"
                 "  -h, --help   print this text\n"
                 "\n"
                 "Exit status: 0 after a clean stop, 1 when start-up or the server fails.\n",
                 program.c_str());
}

}  // namespace kxcore
