// The init.conf reader: what it accepts, written back with every value
// quoted, reads again as the same settings and Init lines.
#include <string>

#include "fuzz_check.h"
#include "fuzz_text.h"
#include "runtime/initconf.h"

// Builds a second text from what the first parse produced and parses that too, so a value the
// reader drops or alters shows up as a difference. Settings are written before the Init lines, so
// their interleaving in the input is not compared.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    kxcore::InitConf conf;
    std::string err;
    if (!kxcore::parseInitConf(text, conf, err)) {
        KX_FUZZ_CHECK(!err.empty());
        return 0;
    }
    std::string again;
    for (const auto& s : conf.settings) {
        KX_FUZZ_CHECK(!s.first.empty() && s.first != "Init" && s.first[0] != '#');
        // A setting's value gets bare quotes here, while the Init parameters below go through
        // confQuoted.
        again += s.first + " \"" + s.second + "\"\n";
    }
    for (const auto& i : conf.inits) {
        again += "Init";
        for (const auto& p : i.params) again += " " + p.first + "=" + kxfuzz::confQuoted(p.second);
        again += "\n";
    }
    kxcore::InitConf conf2;
    KX_FUZZ_CHECK(kxcore::parseInitConf(again, conf2, err));
    KX_FUZZ_CHECK(conf2.settings == conf.settings);
    KX_FUZZ_CHECK(conf2.inits.size() == conf.inits.size());
    for (size_t i = 0; i < conf.inits.size(); ++i) KX_FUZZ_CHECK(conf2.inits[i].params == conf.inits[i].params);
    return 0;
}
