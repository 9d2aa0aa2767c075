// confline.h - the directive-line grammar shared by init.conf and obj.conf.
#ifndef KX_RUNTIME_CONFLINE_H
#define KX_RUNTIME_CONFLINE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kxcore {

using ParamList = std::vector<std::pair<std::string, std::string>>;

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
