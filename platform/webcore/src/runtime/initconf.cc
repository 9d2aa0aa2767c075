// init.conf: "Name value" settings and "Init fn=... name=value" directives.
#include "runtime/initconf.h"

#include <sstream>

namespace kxcore {

bool parseInitConf(const std::string& text, InitConf& out, std::string& err) {
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        // A NUL would cut names and values short where they become C strings.
        if (raw.find('\0') != std::string::npos) {
            err = "line " + std::to_string(lineNo) + ": NUL byte";
            return false;
        }
        std::string line = trimLine(raw);
        if (line.empty() || line[0] == '#') continue;
        // The word ends at the blanks that separate parameters (CR included).
        size_t sp = line.find_first_of(" \t\r\n");
        std::string word = line.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : trimLine(line.substr(sp));
        if (word == "Init") {
            InitLine il;
            il.lineNo = lineNo;
            std::string perr;
            if (!parseParams(rest, il.params, perr)) {
                err = "line " + std::to_string(lineNo) + ": " + perr;
                return false;
            }
            bool hasFn = false;
            for (const auto& p : il.params) hasFn = hasFn || p.first == "fn";
            if (!hasFn) {
                err = "line " + std::to_string(lineNo) + ": Init directive without fn";
                return false;
            }
            out.inits.push_back(std::move(il));
        } else {
            if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
            out.settings.emplace_back(word, rest);
        }
    }
    return true;
}

bool readInitConf(const std::string& path, InitConf& out, std::string& err) {
    std::string text;
    if (!readTextFile(path, text, err)) return false;
    if (!parseInitConf(text, out, err)) {
        err = path + ": " + err;
        return false;
    }
    return true;
}

}  // namespace kxcore
