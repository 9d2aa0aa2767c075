// The console's URL space on Apache mod_cgi.
#include "console_apache.h"

#include <sys/stat.h>

#include <sstream>

namespace admtest {

// Serves an AdminRoot under the console's URLs. It links the named programs into the fixture,
// hands the tree to the worker user when running as root, then builds one configuration text and
// gives it to the Apache object. Installing comes first so that the ownership change also covers
// the new links.
ConsoleApache::ConsoleApache(AdminRoot& root, const std::string& programs, const std::string& extraConfig) {
    std::istringstream names(programs);
    std::string name;
    while (std::getline(names, name, ','))
        if (!name.empty()) root.installProgram(name);
    kxtest::ApacheCgi::Options o;
    o.serverRoot = dir_.path();
    if (kxtest::ApacheCgi::runsAsRoot()) {
        root.shareWith(o.user);
        ::chmod(dir_.path().c_str(), 0755);
    }
    const std::string bin = root.binDir();
    const std::string html = root.htmlDir();
    std::ostringstream c;
    // A request for /s1/class-c1/prog/x sets SERVER_NAMES=s1 and CLASS_NAME=c1 and runs prog from
    // the bin directory with /x as its path info.
    c << "SetEnv ORLEN_ROOT \"" << root.root() << "\"\n"
      << "SetEnvIf Host \"^(.+)$\" SERVER_URL=http://$1\n"
      << "SetEnvIf Request_URI \"^/([^/]+)/\" SERVER_NAMES=$1\n"
      << "SetEnvIf Request_URI \"^/[^/]+/class-([^/]+)/\" CLASS_NAME=$1\n"
      << "ScriptAliasMatch \"^/[^/]+/(?:bin|class-[^/]+)/([A-Za-z0-9_]+)(/.*)?$\" \"" << bin << "/$1$2\"\n"
      << "AliasMatch \"^/[^/]+/icons/([^/]+)$\" \"" << html << "/$1\"\n"
      << "<Directory \"" << bin << "\">\n  Options +ExecCGI +FollowSymLinks\n  Require all granted\n</Directory>\n"
      << "<Directory \"" << html << "\">\n  Require all granted\n</Directory>\n"
      << extraConfig << "\n";
    o.config = c.str();
    apache_ = std::make_unique<kxtest::ApacheCgi>(o);
}

}  // namespace admtest
