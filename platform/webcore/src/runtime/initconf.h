// initconf.h - reader of init.conf: settings lines and Init directives.
#ifndef KX_RUNTIME_INITCONF_H
#define KX_RUNTIME_INITCONF_H

#include <string>
#include <utility>
#include <vector>

#include "runtime/confline.h"

namespace kxcore {

struct InitLine {
    ParamList params;  // in line order, "fn" among them
    int lineNo = 0;
};

struct InitConf {
    std::vector<std::pair<std::string, std::string>> settings;  // "Name value" lines in file order
    std::vector<InitLine> inits;
};

// Parses text: '#' comments and blank lines are skipped, "Init ..." lines are
// directives, every other line is "Name value". False with err (naming the line).
bool parseInitConf(const std::string& text, InitConf& out, std::string& err);

// Reads and parses the file at path.
bool readInitConf(const std::string& path, InitConf& out, std::string& err);

}  // namespace kxcore

#endif
