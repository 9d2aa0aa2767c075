// Directive lines: class word, then name=value pairs, bare or quoted.
#include "runtime/confline.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "kxapi.h"

namespace kxcore {

// Appends one span per parameter, with offsets relative to text. For fn="a b" the span has begin
// 0, rawBegin 4, rawEnd 7 and end 8. Spans found before an error stay in out.
bool scanParams(std::string_view text, std::vector<ParamSpan>& out, std::string& err) {
    size_t i = 0, n = text.size();
    while (true) {
        while (i < n && isConfBlank(text[i])) ++i;
        if (i >= n) return true;
        ParamSpan p;
        p.begin = i;
        while (i < n && text[i] != '=' && !isConfBlank(text[i])) ++i;
        // The '=' must follow the name directly, so "a =b" is rejected.
        if (i >= n || text[i] != '=') {
            err = "parameter without '=': " + std::string(text.substr(p.begin, i - p.begin));
            return false;
        }
        p.name = std::string(text.substr(p.begin, i - p.begin));
        if (p.name.empty()) {
            err = "parameter without a name";
            return false;
        }
        ++i;  // '='
        if (i < n && text[i] == '"') {
            p.quoted = true;
            p.rawBegin = ++i;
            bool closed = false;
            while (i < n) {
                char c = text[i];
                // A backslash escapes only a quote or another backslash; before anything else it
                // is kept, so "C:\dir" decodes unchanged. The decoded value can thus be shorter
                // than the raw range.
                if (c == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\')) {
                    p.value += text[i + 1];
                    i += 2;
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    p.value += c;
                    ++i;
                }
            }
            if (!closed) {
                err = "unterminated quote in parameter " + p.name;
                return false;
            }
            p.rawEnd = i;
            p.end = ++i;
        } else {
            p.rawBegin = i;
            while (i < n && !isConfBlank(text[i])) p.value += text[i++];
            // A bare value may be empty, as in "a=", and then rawBegin equals rawEnd.
            p.rawEnd = p.end = i;
        }
        out.push_back(std::move(p));
    }
}

bool parseParams(const std::string& text, ParamList& out, std::string& err) {
    std::vector<ParamSpan> spans;
    bool ok = scanParams(text, spans, err);
    // Runs even when the scan failed, so the caller receives the pairs that came before the fault.
    // Duplicate names are kept in line order.
    for (auto& p : spans) out.emplace_back(std::move(p.name), std::move(p.value));
    return ok;
}

// A blank line succeeds with an empty class word and adds no parameters.
bool parseDirectiveLine(const std::string& line, std::string& cls, ParamList& params, std::string& err) {
    size_t i = 0;
    while (i < line.size() && isConfBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !isConfBlank(line[i])) ++i;
    cls = line.substr(start, i - start);
    return parseParams(line.substr(i), params, err);
}

std::string trimLine(const std::string& line) {
    size_t b = 0, e = line.size();
    while (b < e && isConfBlank(line[b])) ++b;
    while (e > b && isConfBlank(line[e - 1])) --e;
    return line.substr(b, e - b);
}

// Takes the longest run of letters, digits, '_' and '-' as the name. With docroot set to "/srv",
// "$docroot/a" becomes "/srv/a", but "$docroot-old" looks up "docroot-old". The inserted text is
// not expanded again.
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

// An empty file is a success with empty text; out is left alone when the file cannot be opened.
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
    // The position in this table is the class number returned, so the order must not change.
    // Matching is case-sensitive.
    static const char* const names[NUM_DIRECTIVES] = {"AuthTrans", "NameTrans", "PathCheck", "ObjectType",
                                                      "Service",   "Error",     "AddLog"};
    for (int i = 0; i < NUM_DIRECTIVES; ++i)
        if (word == names[i]) return i;
    return -1;
}

}  // namespace kxcore
