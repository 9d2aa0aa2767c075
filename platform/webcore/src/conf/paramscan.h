// paramscan.h - the directive-line grammar of init.conf and obj.conf, with
// the byte span of every parameter.
//
// A parameter is name=value; a value is bare (up to the next blank) or in
// double quotes, where \" stands for '"' and \\ for '\'. Blanks are space,
// tab, CR and LF. The server's configuration readers and the administration
// editors both read lines through scanParams, so they agree on every line.
#ifndef WEBCORE_CONF_PARAMSCAN_H
#define WEBCORE_CONF_PARAMSCAN_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kxconf {

struct ParamSpan {
    std::string name;      // the name as written
    std::string value;     // the decoded value
    size_t begin = 0;      // offset of the name's first byte in the scanned text
    size_t end = 0;        // offset just past the value (past its closing quote)
    size_t rawBegin = 0;   // offset of the value text (inside the quotes when quoted)
    size_t rawEnd = 0;     // offset just past the value text (before the closing quote)
    bool quoted = false;   // the value was written in double quotes
};

// Scans "name=value name=\"quoted\" ..." into spans in line order. False
// with err set on a parameter without '=' or a name, or an unterminated
// quote; out then holds the parameters scanned before the fault.
bool scanParams(std::string_view text, std::vector<ParamSpan>& out, std::string& err);

// Space, tab, CR or LF.
inline bool isConfBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace kxconf

#endif
