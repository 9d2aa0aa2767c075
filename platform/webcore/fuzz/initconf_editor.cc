// The init.conf editors of the administration library on a file the core's
// reader accepts: an Init line found by fn replaced (set_bron_init) or
// deleted, or a new one appended; the core's reader then reads the edited
// model and every other line keeps its bytes.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adm.h"
#include "fuzz_check.h"
#include "fuzz_text.h"
#include "fuzz_files.h"
#include "kxapi.h"
#include "runtime/initconf.h"

namespace {

std::string confPath() { return kxfuzz::instanceConfigDir() + "/init.conf"; }

const std::string* fnOf(const kxcore::InitLine& l) {
    for (const auto& p : l.params)
        if (p.first == "fn") return &p.second;
    return nullptr;
}

std::string word(kxfuzz::Input& in, const char* alphabet, size_t max) {
    size_t n = 1 + in.byte() % max, len = std::string(alphabet).size();
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[in.byte() % len];
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::ExitIsAFinding guard;
    kxfuzz::Input in(data, size);
    uint8_t kind = in.byte() % 3, pick = in.byte();
    std::string name = word(in, "abcdefgh", 5), value = word(in, "abcdefghijklmnopqrstuvwxyz0123456789/*.$()|- ", 10);
    std::string newFn = word(in, "abcdefgh-", 8);
    std::string text = in.rest();
    kxcore::InitConf conf;
    std::string err;
    if (!kxcore::parseInitConf(text, conf, err)) return 0;
    std::string tmp = kxfuzz::writeScratch("init.conf.new", text);
    KX_FUZZ_CHECK(std::rename(tmp.c_str(), confPath().c_str()) == 0);

    // An existing fn (when there is one and it can be named), else a new one.
    std::string fn = newFn;
    if (!conf.inits.empty() && (pick & 1)) {
        const std::string* f = fnOf(conf.inits[pick / 2 % conf.inits.size()]);
        if (f->find_first_of(std::string("\"\r\n\0", 4)) == std::string::npos && !f->empty()) fn = *f;
    }
    size_t at = conf.inits.size();
    for (size_t i = 0; i < conf.inits.size(); ++i)
        if (*fnOf(conf.inits[i]) == fn) {
            at = i;
            break;
        }
    std::vector<std::string> before = kxfuzz::lines(text);
    size_t line = at < conf.inits.size() ? static_cast<size_t>(conf.inits[at].lineNo - 1) : before.size();
    if (kind == 2) {
        KX_FUZZ_CHECK(delete_bron_init(fn.c_str()) == (at < conf.inits.size() ? 0 : -1));
        if (at < conf.inits.size()) conf.inits.erase(conf.inits.begin() + static_cast<long>(at));
    } else {
        const char* v = kind == 1 ? "NONE" : value.c_str();
        KX_FUZZ_CHECK(set_bron_init(fn.c_str(), nullptr, nullptr, 2, name.c_str(), v) == 0);
        kxcore::InitLine l;
        l.params = {{"fn", fn}};
        if (kind == 0) l.params.emplace_back(name, value);
        if (at < conf.inits.size()) conf.inits[at].params = l.params;
        else conf.inits.push_back(l);
        pblock* pb = get_bron_init(fn.c_str());
        KX_FUZZ_CHECK(pb != nullptr);
        const char* got = INTpblock_findval(name.c_str(), pb);
        if (kind == 0) KX_FUZZ_CHECK(got != nullptr && value == got);
        else KX_FUZZ_CHECK(got == nullptr || name == "fn");
    }
    std::string now = kxfuzz::readScratch(confPath());
    kxcore::InitConf again;
    KX_FUZZ_CHECK(kxcore::parseInitConf(now, again, err));
    KX_FUZZ_CHECK(again.settings == conf.settings && again.inits.size() == conf.inits.size());
    for (size_t i = 0; i < conf.inits.size(); ++i) KX_FUZZ_CHECK(again.inits[i].params == conf.inits[i].params);
    // Lines other than the one edited keep their bytes.
    std::vector<std::string> after = kxfuzz::lines(now);
    if (kind == 2 && line < before.size()) {
        before = kxfuzz::lines(kxfuzz::withoutLine(before, line));  // a line left empty is gone
        line = before.size();                                       // no line is excepted
    }
    if (kind != 2 && line == before.size()) {
        KX_FUZZ_CHECK(after.size() == before.size() + 1);
        if (!before.empty() && before.back().back() != '\n') before.back() += '\n';
        after.pop_back();
    }
    KX_FUZZ_CHECK(after.size() == before.size());
    for (size_t i = 0; i < after.size(); ++i) KX_FUZZ_CHECK(i == line || after[i] == before[i]);
    return 0;
}
