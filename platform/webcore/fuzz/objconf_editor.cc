// The obj.conf editors of the administration library on a file the core's
// reader accepts: a run of edits (a parameter replaced, added or removed, a
// directive deleted or added) chosen from the input; after each one the
// core's reader reads the file as the edited model, every line the edit did
// not touch keeps its bytes, and the handed-out pblock still names its line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adm.h"
#include "fuzz_check.h"
#include "fuzz_text.h"
#include "fuzz_files.h"
#include "kxapi.h"
#include "runtime/objconf.h"

namespace {

const char* const kClasses[] = {"AuthTrans", "NameTrans", "PathCheck", "ObjectType", "Service", "Error", "AddLog"};

std::string confPath() { return kxfuzz::instanceConfigDir() + "/obj.conf"; }

// Replaces the file through a new inode, as another writer would.
void install(const std::string& text) {
    std::string tmp = kxfuzz::writeScratch("obj.conf.new", text);
    KX_FUZZ_CHECK(std::rename(tmp.c_str(), confPath().c_str()) == 0);
}

std::vector<kxcore::ObjTemplate> parse(const std::string& text) {
    std::vector<kxcore::ObjTemplate> objs;
    std::string err;
    KX_FUZZ_CHECK(kxcore::parseObjConf(text, objs, err));
    return objs;
}

const std::string* param(const kxcore::ParamList& ps, const std::string& name) {
    for (const auto& p : ps)
        if (p.first == name) return &p.second;
    return nullptr;
}

int count(const kxcore::ParamList& ps, const std::string& name) {
    int n = 0;
    for (const auto& p : ps) n += p.first == name;
    return n;
}

// Type (1 name, 2 ppath) and name of an object the editors can address alone.
bool addressOf(const std::vector<kxcore::ObjTemplate>& objs, size_t i, int& type, std::string& name) {
    const auto& attrs = objs[i].name;
    if (attrs.size() != 1 || (attrs[0].first != "name" && attrs[0].first != "ppath")) return false;
    type = attrs[0].first == "name" ? 1 : 2;
    name = attrs[0].second;
    // The editors refuse to write a value holding '"', CR or LF (and end the request).
    if (name.empty() || name.find_first_of(std::string("\"\r\n\0", 4)) != std::string::npos ||
        (type == 2 && name.compare(0, 5, "path=") == 0))
        return false;
    if (type == 2 && name.size() >= 2 && name.front() == '"' && name.back() == '"') return false;
    for (size_t k = 0; k < objs.size(); ++k)
        if (k != i && (param(objs[k].name, "name") || param(objs[k].name, "ppath"))) {
            const std::string* other = param(objs[k].name, type == 1 ? "name" : "ppath");
            if (other && *other == name) return false;
        }
    return true;
}

std::string word(kxfuzz::Input& in, const char* alphabet, size_t max) {
    size_t n = 1 + in.byte() % max;
    std::string s;
    size_t len = std::string(alphabet).size();
    for (size_t i = 0; i < n; ++i) s += alphabet[in.byte() % len];
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::ExitIsAFinding guard;
    kxfuzz::Input in(data, size);
    std::vector<uint8_t> ops;
    size_t nOps = 1 + in.byte() % 4;
    for (size_t i = 0; i < nOps * 8; ++i) ops.push_back(in.byte());
    std::string text = in.rest();
    std::string err;
    std::vector<kxcore::ObjTemplate> objs;
    if (!kxcore::parseObjConf(text, objs, err)) return 0;

    install(text);
    init_osarray();
    for (size_t o = 0; o < nOps; ++o) {
        kxfuzz::Input op(ops.data() + o * 8, 8);
        if (objs.empty()) break;
        size_t oi = op.byte() % objs.size();
        int type = 0;
        std::string object;
        if (!addressOf(objs, oi, type, object) || objs[oi].dirs.empty()) continue;
        size_t di = op.byte() % objs[oi].dirs.size();
        auto& dir = objs[oi].dirs[di];
        const char* cls = kClasses[dir.cls];
        if (count(dir.params, "fn") != 1) continue;
        std::string fn = *param(dir.params, "fn");
        if (fn.find_first_of(std::string("\"\r\n\0", 4)) != std::string::npos) continue;
        // The first directive of that class and fn in the object is the one found.
        bool first = true;
        for (size_t k = 0; k < di; ++k)
            if (objs[oi].dirs[k].cls == dir.cls && param(objs[oi].dirs[k].params, "fn") &&
                *param(objs[oi].dirs[k].params, "fn") == fn)
                first = false;
        if (!first) continue;
        pblock* pb = grab_pblock(type, object.c_str(), cls, fn.c_str(), nullptr, nullptr);
        KX_FUZZ_CHECK(pb != nullptr);
        for (const auto& p : dir.params)
            if (count(dir.params, p.first) == 1 && (p.first + p.second).find('\0') == std::string::npos) {
                const char* v = INTpblock_findval(p.first.c_str(), pb);
                KX_FUZZ_CHECK(v != nullptr && p.second == v);
            }

        std::vector<std::string> before = kxfuzz::lines(kxfuzz::readScratch(confPath()));
        uint8_t kind = op.byte() % 4;
        std::string name = op.byte() & 1 && dir.params.size() > 1 ? dir.params[op.byte() % dir.params.size()].first
                                                                 : word(op, "abcdefgh", 6);
        std::string value = word(op, "abcdefghijklmnopqrstuvwxyz0123456789/*.$()|-_ ", 10);
        if (name == "fn" || count(dir.params, name) > 1 || name.find_first_of(std::string(" \t=\"\r\n\0", 7)) != std::string::npos) continue;
        if (kind == 0 || kind == 1) {
            // Replaced in place or appended; kind 1: removed ("NONE").
            const char* v = kind == 1 ? "NONE" : value.c_str();
            KX_FUZZ_CHECK(set_pblock_vals(pb, 2, name.c_str(), v) == 0);
            bool found = false;
            for (auto it = dir.params.begin(); it != dir.params.end(); ++it)
                if (it->first == name) {
                    found = true;
                    if (kind == 1) dir.params.erase(it);
                    else it->second = value;
                    break;
                }
            if (!found && kind == 0) dir.params.emplace_back(name, value);
            std::vector<std::string> after = kxfuzz::lines(kxfuzz::readScratch(confPath()));
            KX_FUZZ_CHECK(after.size() == before.size());
            size_t changed = 0;
            for (size_t k = 0; k < after.size(); ++k) changed += after[k] != before[k];
            KX_FUZZ_CHECK(changed <= 1);
        } else if (kind == 2) {
            KX_FUZZ_CHECK(delete_pblock_byptr(type, object.c_str(), cls, pb) == 0);
            size_t line = static_cast<size_t>(dir.lineNo - 1);
            objs[oi].dirs.erase(objs[oi].dirs.begin() + static_cast<long>(di));
            // Its line is gone, the others keep their bytes.
            KX_FUZZ_CHECK(kxfuzz::readScratch(confPath()) == kxfuzz::withoutLine(before, line));
        } else {
            pblock* added = add_pblock(type, object.c_str(), cls, fn.c_str(), 2, name.c_str(), value.c_str());
            KX_FUZZ_CHECK(added != nullptr);
            std::vector<kxcore::ObjTemplate> now = parse(kxfuzz::readScratch(confPath()));
            KX_FUZZ_CHECK(now.size() == objs.size());
            // The object holds one directive more: the new one; without it, the old list.
            auto& got = now[oi].dirs;
            KX_FUZZ_CHECK(got.size() == objs[oi].dirs.size() + 1);
            kxcore::ParamList want = {{"fn", fn}, {name, value}};
            bool removed = false;
            for (size_t k = got.size(); k-- > 0;)
                if (got[k].cls == dir.cls && got[k].params == want) {
                    got.erase(got.begin() + static_cast<long>(k));
                    removed = true;
                    break;
                }
            KX_FUZZ_CHECK(removed);
            objs[oi].dirs.push_back({dir.cls, want, 0});  // its place is not modelled
            objs = parse(kxfuzz::readScratch(confPath()));
            std::vector<std::string> after = kxfuzz::lines(kxfuzz::readScratch(confPath()));
            // Every old line is still there, in order.
            size_t k = 0;
            for (const auto& l : after)
                if (k < before.size() && (l == before[k] || (l + "\n") == before[k] || l == before[k] + "\n")) ++k;
            KX_FUZZ_CHECK(k == before.size());
            continue;
        }
        std::vector<kxcore::ObjTemplate> now = parse(kxfuzz::readScratch(confPath()));
        KX_FUZZ_CHECK(now.size() == objs.size());
        for (size_t k = 0; k < now.size(); ++k) {
            KX_FUZZ_CHECK(now[k].name == objs[k].name && now[k].dirs.size() == objs[k].dirs.size());
            for (size_t j = 0; j < now[k].dirs.size(); ++j)
                KX_FUZZ_CHECK(now[k].dirs[j].cls == objs[k].dirs[j].cls && now[k].dirs[j].params == objs[k].dirs[j].params);
        }
        if (kind == 0 || kind == 1)
            for (const auto& p : dir.params)
                if (count(dir.params, p.first) == 1 && (p.first + p.second).find('\0') == std::string::npos) {
                    const char* v = INTpblock_findval(p.first.c_str(), pb);
                    KX_FUZZ_CHECK(v != nullptr && p.second == v);
                }
        objs = std::move(now);  // with the line numbers of the file as it is now
    }
    return 0;
}
