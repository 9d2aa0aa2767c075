// The obj.conf and init.conf editors of the administration library.
//
// Each file is read once and kept as a line model; every editing call
// changes the lines it must and writes the file through at once, so a
// request that ends inside a result call never leaves a half-made change.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adm.h"
#include "admin/confedit.h"
#include "admin/paths.h"
#include "admin/state.h"

using adm::conf::ConfFile;
using adm::conf::Kind;
using adm::conf::Line;
using adm::conf::Written;

namespace {

// Every file model of the process, by path; never destroyed, so pblocks stay valid.
std::map<std::string, ConfFile*>& registry() {
    static auto* m = new std::map<std::string, ConfFile*>;
    return *m;
}

ConfFile* model(const std::optional<std::string>& path, bool objectGrammar) {
    if (!path) return nullptr;
    auto& r = registry();
    auto it = r.find(*path);
    if (it == r.end()) it = r.emplace(*path, new ConfFile(*path, objectGrammar)).first;
    it->second->refresh();
    return it->second;
}

// The class whose object file the editors address: CLASS_NAME as ADM_Init
// read it, until init_osarray reads it again.
struct Target {
    bool chosen = false;
    std::string cls;
};

Target& target() {
    static auto* t = new Target;
    return *t;
}

ConfFile* objFile() {
    Target& t = target();
    if (!t.chosen) {
        adm::ensureInit();
        const char* c = adm::state().config.classname;
        t.cls = c ? c : "";
        t.chosen = true;
    }
    return model(adm::paths::objectFile(t.cls.c_str()), true);
}

ConfFile* initFile() { return model(adm::paths::initConf(), false); }

[[noreturn]] void noFile(const char* label) { report_error(2, label, "No configuration file is addressed."); }

// Name and value pairs of a variadic call; pairs whose value is NULL or
// "NONE" are dropped by the writers, not here.
std::vector<std::pair<const char*, const char*>> pairsOf(int n, va_list ap) {
    std::vector<std::pair<const char*, const char*>> out;
    for (int i = 0; i + 1 < n; i += 2) {
        const char* name = va_arg(ap, const char*);
        const char* value = va_arg(ap, const char*);
        out.emplace_back(name, value);
    }
    return out;
}

bool isNone(const char* v) { return !v || std::strcmp(v, "NONE") == 0; }

// Refuses texts that would break the line they go into.
void refuseAll(const std::vector<std::pair<const char*, const char*>>& pairs) {
    for (const auto& [name, value] : pairs) {
        adm::conf::refuseBadName(name);
        if (!isNone(value)) adm::conf::refuseBadValue(value);
    }
}

Written newParams(const char* fn, const std::vector<std::pair<const char*, const char*>>& pairs) {
    Written w;
    w.emplace_back("fn", adm::conf::writtenNew(fn));
    for (const auto& [name, value] : pairs)
        if (name && !isNone(value)) w.emplace_back(name, adm::conf::writtenNew(value));
    return w;
}

// The object name as the file writes it: a path resource loses "path=" and
// its quotes.
std::string objectName(int type, const char* object) {
    std::string s = object;
    if (type == 2) {
        if (s.compare(0, 5, "path=") == 0) s.erase(0, 5);
        if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    }
    return s;
}

// Lines [open, end) of one object: end is its closing line (or the next
// object's opening line, or the end of the file).
struct Range {
    size_t open, end;
};

std::vector<Range> objectsNamed(ConfFile& f, int type, const std::string& name) {
    std::vector<Range> out;
    auto& lines = f.lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != Kind::Open || lines[i].objType != type || lines[i].objName != name) continue;
        size_t e = i + 1;
        while (e < lines.size() && lines[e].kind != Kind::Close && lines[e].kind != Kind::Open) ++e;
        out.push_back({i, e});
    }
    return out;
}

bool fnIs(const Line& l, const char* fn) {
    const auto* p = l.find("fn");
    return p && p->value == fn;
}

bool matches(const Line& l, const char* cls, const char* fn, const char* name, const char* value) {
    if (l.kind != Kind::Directive || l.cls != cls || !fnIs(l, fn)) return false;
    if (!name) return true;
    const auto* p = l.find(name);
    return p && (!value || p->value == value);
}

// Indexes of every matching directive of the object, in file order.
std::vector<size_t> findAll(ConfFile* f, int type, const char* object, const char* cls, const char* fn,
                            const char* name, const char* value) {
    std::vector<size_t> out;
    if (!f || !object || !cls || !fn) return out;
    for (const Range& r : objectsNamed(*f, type, objectName(type, object)))
        for (size_t i = r.open + 1; i < r.end; ++i)
            if (matches(f->lines()[i], cls, fn, name, value)) out.push_back(i);
    return out;
}

pblock** pblockArray(ConfFile* f, const std::vector<size_t>& idx) {
    auto** arr = static_cast<pblock**>(std::calloc(idx.size() + 1, sizeof(pblock*)));
    adm::retain(arr);
    for (size_t i = 0; i < idx.size(); ++i) arr[i] = f->pblockOf(idx[i]);
    return arr;
}

// Appends <Object ...>, </Object> and an empty line unless the object exists;
// the range of the object.
Range ensureObject(ConfFile& f, int type, const std::string& name) {
    auto found = objectsNamed(f, type, name);
    if (!found.empty()) return found.front();
    size_t at = f.lines().size();
    f.insert(at, std::string("<Object ") + (type == 2 ? "ppath" : "name") + "=\"" +
                     adm::conf::writtenNew(name) + "\">\n");
    f.insert(at + 1, "</Object>\n");
    f.insert(at + 2, "\n");
    return {at, at + 1};
}

int classRank(const std::string& cls) {
    static const char* const order[] = {"AuthTrans", "NameTrans", "PathCheck", "ObjectType",
                                        "Service",   "AddLog",    "Error"};
    for (int i = 0; i < 7; ++i)
        if (cls == order[i]) return i;
    return 7;
}

// Where a new directive of class cls goes in the object: a NameTrans before
// the document-root NameTrans; otherwise after the last directive of its
// class; a class the object lacks after the last directive of an earlier
// class, or first in the object.
size_t placeFor(ConfFile& f, const Range& r, const std::string& cls) {
    auto& lines = f.lines();
    long lastSame = -1, lastEarlier = -1;
    for (size_t i = r.open + 1; i < r.end; ++i) {
        const Line& l = lines[i];
        if (l.kind != Kind::Directive) continue;
        if (cls == "NameTrans" && l.cls == "NameTrans" && fnIs(l, "document-root")) return i;
        if (l.cls == cls) lastSame = static_cast<long>(i);
        if (classRank(l.cls) < classRank(cls)) lastEarlier = static_cast<long>(i);
    }
    if (lastSame >= 0) return static_cast<size_t>(lastSame) + 1;
    if (lastEarlier >= 0) return static_cast<size_t>(lastEarlier) + 1;
    return r.open + 1;
}

// Rewrites a directive line with its parameters changed by pairs: "NONE"
// removes a parameter, another value replaces it in place or is appended.
void applyPairs(ConfFile& f, size_t index, const std::vector<std::pair<const char*, const char*>>& pairs) {
    const Line& l = f.lines()[index];
    Written w;
    for (const auto& p : l.params) w.emplace_back(p.name, adm::conf::writtenForm(l.text, p));
    for (const auto& [name, value] : pairs) {
        if (!name) continue;
        if (isNone(value)) {
            for (size_t i = 0; i < w.size();)
                if (w[i].first == name) w.erase(w.begin() + static_cast<long>(i));
                else ++i;
            continue;
        }
        bool replaced = false;
        for (auto& [n, v] : w)
            if (!replaced && n == name) {
                v = adm::conf::writtenNew(value);
                replaced = true;
            }
        if (!replaced) w.emplace_back(name, adm::conf::writtenNew(value));
    }
    std::string cls = l.cls;
    f.setText(index, adm::conf::directiveText(cls, w, adm::conf::lineEndOf(l.text)));
}

// The model and index of the line that pb names, in any file of the process.
ConfFile* owner(const pblock* pb, long& index) {
    for (auto& [path, f] : registry()) {
        f->refresh();
        index = f->indexOf(pb);
        if (index >= 0) return f;
    }
    return nullptr;
}

// Indexes of the Init lines with that fn (and name=value when name is non-NULL).
std::vector<size_t> initLines(ConfFile* f, const char* fn, const char* name, const char* value) {
    std::vector<size_t> out;
    if (!f || !fn) return out;
    for (size_t i = 0; i < f->lines().size(); ++i)
        if (matches(f->lines()[i], "Init", fn, name, value)) out.push_back(i);
    return out;
}

int deleteInit(const char* fn, const char* name, const char* value) {
    ConfFile* f = initFile();
    auto idx = initLines(f, fn, name, value);
    if (idx.empty()) return -1;
    f->erase(idx.front());
    f->save();
    return 0;
}

}  // namespace

extern "C" {

void init_osarray(void) {
    const char* c = std::getenv("CLASS_NAME");
    Target& t = target();
    t.cls = c ? c : "";
    t.chosen = true;
}

int obj_conf_addressed(void) { return objFile() != nullptr; }

struct pblock* grab_pblock(int type, const char* object, const char* cls, const char* fn, const char* name,
                           const char* value) {
    ConfFile* f = objFile();
    auto idx = findAll(f, type, object, cls, fn, name, value);
    return idx.empty() ? nullptr : f->pblockOf(idx.front());
}

struct pblock** list_pblocks(int type, const char* object, const char* cls, const char* fn) {
    ConfFile* f = objFile();
    return pblockArray(f, findAll(f, type, object, cls, fn, nullptr, nullptr));
}

int add_object(int type, const char* name) {
    if (!name) return -1;
    adm::conf::refuseBadValue(name);
    ConfFile* f = objFile();
    if (!f) noFile("obj.conf");
    std::string n = objectName(type, name);
    if (!objectsNamed(*f, type, n).empty()) return 0;
    ensureObject(*f, type, n);
    f->save();
    return 0;
}

struct pblock* add_pblock(int type, const char* object, const char* cls, const char* fn, int n, ...) {
    va_list ap;
    va_start(ap, n);
    auto pairs = pairsOf(n, ap);
    va_end(ap);
    if (!object || !cls || !fn) return nullptr;
    adm::conf::refuseBadValue(object);
    adm::conf::refuseBadValue(fn);
    adm::conf::refuseBadName(cls);
    refuseAll(pairs);
    ConfFile* f = objFile();
    if (!f) noFile("obj.conf");
    Range r = ensureObject(*f, type, objectName(type, object));
    size_t at = placeFor(*f, r, cls);
    f->insert(at, adm::conf::directiveText(cls, newParams(fn, pairs), "\n"));
    f->save();
    return f->pblockOf(at);
}

int delete_pblock(int type, const char* object, const char* cls, const char* fn, const char* name,
                  const char* value) {
    ConfFile* f = objFile();
    auto idx = findAll(f, type, object, cls, fn, name, value);
    if (idx.empty()) return -1;
    f->erase(idx.front());
    f->save();
    return 0;
}

int delete_pblock_byptr(int type, const char* object, const char* cls, struct pblock* pb) {
    ConfFile* f = objFile();
    if (!f || !object || !cls) return -1;
    long index = f->indexOf(pb);
    if (index < 0) return -1;
    for (const Range& r : objectsNamed(*f, type, objectName(type, object))) {
        if (static_cast<size_t>(index) > r.open && static_cast<size_t>(index) < r.end &&
            f->lines()[index].cls == cls) {
            f->erase(static_cast<size_t>(index));
            f->save();
            return 0;
        }
    }
    return -1;
}

int set_pblock_vals(struct pblock* pb, int n, ...) {
    va_list ap;
    va_start(ap, n);
    auto pairs = pairsOf(n, ap);
    va_end(ap);
    refuseAll(pairs);
    long index = -1;
    ConfFile* f = owner(pb, index);
    if (!f) return -1;
    applyPairs(*f, static_cast<size_t>(index), pairs);
    f->save();
    return 0;
}

/* init.conf */

struct pblock* get_bron_init(const char* fn) {
    ConfFile* f = initFile();
    auto idx = initLines(f, fn, nullptr, nullptr);
    return idx.empty() ? nullptr : f->pblockOf(idx.front());
}

struct pblock* get_specific_bron_init(const char* fn, const char* name, const char* value) {
    ConfFile* f = initFile();
    auto idx = initLines(f, fn, name, value);
    return idx.empty() ? nullptr : f->pblockOf(idx.front());
}

struct pblock** get_all_bron_inits(const char* fn) {
    ConfFile* f = initFile();
    return pblockArray(f, initLines(f, fn, nullptr, nullptr));
}

int set_bron_init(const char* fn, const char* name, const char* value, int n, ...) {
    va_list ap;
    va_start(ap, n);
    auto pairs = pairsOf(n, ap);
    va_end(ap);
    if (!fn) return -1;
    adm::conf::refuseBadValue(fn);
    refuseAll(pairs);
    ConfFile* f = initFile();
    if (!f) noFile("init.conf");
    auto idx = initLines(f, fn, name, value);
    if (!idx.empty()) {
        const std::string end = adm::conf::lineEndOf(f->lines()[idx.front()].text);
        f->setText(idx.front(), adm::conf::directiveText("Init", newParams(fn, pairs), end));
    } else {
        f->insert(f->lines().size(), adm::conf::directiveText("Init", newParams(fn, pairs), "\n"));
    }
    f->save();
    return 0;
}

int delete_bron_init(const char* fn) { return deleteInit(fn, nullptr, nullptr); }

int delete_specific_bron_init(const char* fn, const char* name, const char* value) {
    return deleteInit(fn, name, value);
}

}  // extern "C"
