// objconf.h - reader of object files (obj.conf): objects and their directives.
#ifndef KX_RUNTIME_OBJCONF_H
#define KX_RUNTIME_OBJCONF_H

#include <string>
#include <vector>

#include "runtime/confline.h"

namespace kxcore {

struct ObjDirective {
    int cls = -1;  // directive class number
    ParamList params;
    int lineNo = 0;
};

struct ObjTemplate {
    ParamList name;  // the attributes of the <Object ...> line: name= or ppath=
    std::vector<ObjDirective> dirs;
};

// Parses "<Object name=...>" / "<Object ppath=...>" blocks, one directive per
// line, '#' comments and blank lines. False with err naming the line.
bool parseObjConf(const std::string& text, std::vector<ObjTemplate>& out, std::string& err);

bool readObjConf(const std::string& path, std::vector<ObjTemplate>& out, std::string& err);

}  // namespace kxcore

#endif
