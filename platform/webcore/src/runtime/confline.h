// confline.h - the directive-line grammar shared by init.conf and obj.conf.
#ifndef KX_RUNTIME_CONFLINE_H
#define KX_RUNTIME_CONFLINE_H

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kxcore {

using ParamList = std::vector<std::pair<std::string, std::string>>;

// One parameter of a line and where it stands, for editors that rewrite
// single parameters and keep every other byte.
struct ParamSpan {
    std::string name;      // the name as written
    std::string value;     // the decoded value
    size_t begin = 0;      // offset of the name's first byte in the scanned text
    size_t end = 0;        // offset just past the value (past its closing quote)
    size_t rawBegin = 0;   // offset of the value text (inside the quotes when quoted)
    size_t rawEnd = 0;     // offset just past the value text (before the closing quote)
    bool quoted = false;   // the value was written in double quotes
};

// Space, tab, CR or LF: what separates parameters.
inline bool isConfBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The one scanner of parameter text: parseParams and the administration
// editors both read lines through it. Same grammar and results as
// parseParams, with each parameter's span.
bool scanParams(std::string_view text, std::vector<ParamSpan>& out, std::string& err);

// Splits "name=value name=\"quoted \\\" value\" ..." into pairs in line order.
// Values are bare (up to a blank) or quoted, with \" and \\ as escapes.
// False with err on a parameter without '=' or an unterminated quote.
bool parseParams(const std::string& text, ParamList& out, std::string& err);

// Splits a directive line into its class word and its parameters.
bool parseDirectiveLine(const std::string& line, std::string& cls, ParamList& params, std::string& err);

// Line without trailing CR/LF and surrounding blanks.
std::string trimLine(const std::string& line);

// Replaces a leading "$name" in value when vars knows the name.
std::string expandVariable(const std::string& value, const std::map<std::string, std::string>& vars);

// Whole content of the file at path; false with err when it cannot be read.
bool readTextFile(const std::string& path, std::string& out, std::string& err);

// Directive class number for a class word (AuthTrans 0 ... AddLog 6), -1 when unknown.
int directiveClass(const std::string& word);

}  // namespace kxcore

#endif
