// Directive lines: class word, then name=value pairs, bare or quoted.
#include "runtime/confline.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "kxapi.h"

namespace kxcore {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool parseParams(const std::string& text, ParamList& out, std::string& err) {
    size_t i = 0, n = text.size();
    while (true) {
        while (i < n && isBlank(text[i])) ++i;
        if (i >= n) return true;
        size_t start = i;
        while (i < n && text[i] != '=' && !isBlank(text[i])) ++i;
        if (i >= n || text[i] != '=') {
            err = "parameter without '=': " + text.substr(start, i - start);
            return false;
        }
        std::string name = text.substr(start, i - start);
        if (name.empty()) {
            err = "parameter without a name";
            return false;
        }
        ++i;  // '='
        std::string value;
        if (i < n && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                char c = text[i++];
                if (c == '\\' && i < n && (text[i] == '"' || text[i] == '\\')) {
                    value += text[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            if (!closed) {
                err = "unterminated quote in parameter " + name;
                return false;
            }
        } else {
            while (i < n && !isBlank(text[i])) value += text[i++];
        }
        out.emplace_back(std::move(name), std::move(value));
    }
}

bool parseDirectiveLine(const std::string& line, std::string& cls, ParamList& params, std::string& err) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    cls = line.substr(start, i - start);
    return parseParams(line.substr(i), params, err);
}

std::string trimLine(const std::string& line) {
    size_t b = 0, e = line.size();
    while (b < e && isBlank(line[b])) ++b;
    while (e > b && isBlank(line[e - 1])) --e;
    return line.substr(b, e - b);
}

std::string expandVariable(const std::string& value, const std::map<std::string, std::string>& vars) {
    if (value.empty() || value[0] != '$') return value;
    size_t e = 1;
    while (e < value.size() && (std::isalnum(static_cast<unsigned char>(value[e])) || value[e] == '_' ||
                                value[e] == '-'))
        ++e;
    auto it = vars.find(value.substr(1, e - 1));
    if (it == vars.end()) return value;
    return it->second + value.substr(e);
}

bool readTextFile(const std::string& path, std::string& out, std::string& err) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err = "cannot read " + path;
        return false;
    }
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

int directiveClass(const std::string& word) {
    static const char* const names[NUM_DIRECTIVES] = {"AuthTrans", "NameTrans", "PathCheck", "ObjectType",
                                                      "Service",   "Error",     "AddLog"};
    for (int i = 0; i < NUM_DIRECTIVES; ++i)
        if (word == names[i]) return i;
    return -1;
}

}  // namespace kxcore
