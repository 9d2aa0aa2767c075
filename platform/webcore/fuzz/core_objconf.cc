// The obj.conf reader: what it accepts, written back in canonical form
// (every value quoted), reads again as the same objects and directives.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_text.h"
#include "runtime/confline.h"
#include "runtime/objconf.h"

namespace {

// Turns the parsed object templates back into text and checks that a second parse gives equal
// templates. The table maps a directive's numeric class to its keyword, params() writes the
// attributes of an object and of its directives alike, and the entry point compares names, classes
// and parameters position by position.
const char* const kClasses[] = {"AuthTrans", "NameTrans", "PathCheck", "ObjectType", "Service", "Error", "AddLog"};

std::string params(const kxcore::ParamList& ps) {
    std::string out;
    for (const auto& p : ps) out += " " + p.first + "=" + kxfuzz::confQuoted(p.second);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<kxcore::ObjTemplate> objs;
    std::string err;
    if (!kxcore::parseObjConf(text, objs, err)) {
        KX_FUZZ_CHECK(!err.empty());
        return 0;
    }
    std::string again;
    for (const auto& o : objs) {
        again += "<Object" + params(o.name) + ">\n";
        for (const auto& d : o.dirs) {
            // Tested before cls is used as an index: kClasses has seven entries, so 6 (AddLog) is
            // the last usable class.
            KX_FUZZ_CHECK(d.cls >= 0 && d.cls < 7 && d.lineNo > 0);
            again += std::string(kClasses[d.cls]) + params(d.params) + "\n";
        }
        again += "</Object>\n";
    }
    std::vector<kxcore::ObjTemplate> objs2;
    KX_FUZZ_CHECK(kxcore::parseObjConf(again, objs2, err));
    KX_FUZZ_CHECK(objs2.size() == objs.size());
    for (size_t i = 0; i < objs.size(); ++i) {
        KX_FUZZ_CHECK(objs2[i].name == objs[i].name);
        KX_FUZZ_CHECK(objs2[i].dirs.size() == objs[i].dirs.size());
        for (size_t j = 0; j < objs[i].dirs.size(); ++j) {
            // lineNo is left out, since the rewritten text may put a directive on another line.
            KX_FUZZ_CHECK(objs2[i].dirs[j].cls == objs[i].dirs[j].cls);
            KX_FUZZ_CHECK(objs2[i].dirs[j].params == objs[i].dirs[j].params);
        }
    }
    return 0;
}
