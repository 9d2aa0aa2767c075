// obj.conf: objects holding directive lines.
#include "runtime/objconf.h"

#include <sstream>

namespace kxcore {

// Turns obj.conf text into templates, each with the attributes of its <Object> line and its
// directives in file order. A single pass trims lines and tracks whether an object is open.
// Templates are appended to out, and parsing stops at the first error with the earlier ones still
// in it. readObjConf loads the file and puts its path in front of the line message.
bool parseObjConf(const std::string& text, std::vector<ObjTemplate>& out, std::string& err) {
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    bool inObject = false;
    auto fail = [&](const std::string& what) {
        err = "line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        // A NUL would cut names and values short where they become C strings.
        if (raw.find('\0') != std::string::npos) return fail("NUL byte");
        std::string line = trimLine(raw);
        if (line.empty() || line[0] == '#') continue;
        // "<Object" and a blank: a word such as "<Objectname=x>" opens nothing,
        // as the administration editors read the file.
        if (line.compare(0, 7, "<Object") == 0 && (line.size() == 7 || isConfBlank(line[7]) || line[7] == '>')) {
            if (inObject) return fail("nested <Object>");
            if (line.back() != '>') return fail("unterminated <Object line");
            ObjTemplate t;
            std::string perr;
            // Cuts off "<Object" (7) and the closing '>'. "<Object name=x>" has 15 characters, so
            // substr(7, 7) gives " name=x". A bare "<Object" has failed the '>' test above, so the
            // length cannot wrap below zero.
            if (!parseParams(line.substr(7, line.size() - 8), t.name, perr)) return fail(perr);
            bool named = false;
            for (const auto& p : t.name) named = named || p.first == "name" || p.first == "ppath";
            if (!named) return fail("<Object> without name or ppath");
            out.push_back(std::move(t));
            inObject = true;
            continue;
        }
        if (line == "</Object>") {
            if (!inObject) return fail("</Object> without <Object>");
            inObject = false;
            continue;
        }
        ObjDirective d;
        d.lineNo = lineNo;
        std::string cls, perr;
        if (!parseDirectiveLine(line, cls, d.params, perr)) return fail(perr);
        d.cls = directiveClass(cls);
        // buildObject uses the number as an array index without checking it, so a negative one
        // must stop here.
        if (d.cls < 0) return fail("unknown directive class " + cls);
        if (!inObject) return fail("directive outside an object");
        bool hasFn = false;
        for (const auto& p : d.params) hasFn = hasFn || p.first == "fn";
        if (!hasFn) return fail(cls + " directive without fn");
        // out cannot be empty here, because inObject is set only after a template was pushed.
        out.back().dirs.push_back(std::move(d));
    }
    if (inObject) return fail("missing </Object>");
    return true;
}

bool readObjConf(const std::string& path, std::vector<ObjTemplate>& out, std::string& err) {
    std::string text;
    if (!readTextFile(path, text, err)) return false;
    if (!parseObjConf(text, out, err)) {
        err = path + ": " + err;
        return false;
    }
    return true;
}

}  // namespace kxcore
