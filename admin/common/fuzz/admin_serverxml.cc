// The console's server.xml reader (external entities answered empty, entity
// expansion bounded): the classes and servers it finds, written back as XML,
// read again the same; the limits of classIds and serverIds hold.
#include <string>

#include "fuzz_check.h"
#include "fuzz_files.h"
#include "fuzz_xml.h"
#include "serverxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string path = kxfuzz::writeScratch("server.xml", text);
    admin::ServerXml x = admin::readServerXml(path);
    if (!x.ok) {
        KX_FUZZ_CHECK(x.classes.empty());
        return 0;
    }
    for (size_t limit : {size_t(0), size_t(1), size_t(3)}) {
        auto ids = admin::classIds(x, limit);
        KX_FUZZ_CHECK(ids.size() == std::min(limit, x.classes.size()));
        if (!x.classes.empty()) {
            auto vs = admin::serverIds(x, x.classes[0].id.c_str(), limit);
            KX_FUZZ_CHECK(vs.size() <= limit);
        }
    }
    KX_FUZZ_CHECK(admin::serverIds(x, nullptr, 10).empty());
    std::string out = "<server>";
    for (const auto& c : x.classes) {
        if (!kxfuzz::xmlPlain(c.id)) return 0;
        out += "<VSCLASS id=" + kxfuzz::xmlAttr(c.id) + ">";
        for (const auto& s : c.servers) {
            if (!kxfuzz::xmlPlain(s)) return 0;
            out += "<VS id=" + kxfuzz::xmlAttr(s) + "/>";
        }
        out += "</VSCLASS>";
    }
    out += "</server>";
    admin::ServerXml y = admin::readServerXml(kxfuzz::writeScratch("server2.xml", out));
    KX_FUZZ_CHECK(y.ok && y.classes.size() == x.classes.size());
    for (size_t i = 0; i < x.classes.size(); ++i)
        KX_FUZZ_CHECK(y.classes[i].id == x.classes[i].id && y.classes[i].servers == x.classes[i].servers);
    return 0;
}
