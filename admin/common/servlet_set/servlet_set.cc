// The servlet engine's directive set.
#include "servlet_set.h"

#include <cstdlib>
#include <string>

#include "adm.h"

namespace admin {

// Reads, writes and removes the Init lines and object rules that switch the servlet engine and JSP
// handling on or off. The add and delete functions combine smaller steps, and the lookups let them
// leave an existing rule alone. No state is held here: each call asks the library's editors
// afresh, and the thread pool comes from the form field threadpoolv or from the load line already
// stored.
const char kServletFuncs[] = "KXServletEarlyInit,KXServletLateInit,KXServletNameTrans,KXServletService";
const char kJspType[] = "brontal-internal/jsp";

namespace {

constexpr const char kDefault[] = "default";
constexpr const char kServletService[] = "KXServletService";
constexpr const char kServletNameTrans[] = "KXServletNameTrans";

// Lookup, replacement and deletion all find the load line by this same funcs text, so changing the
// constant would leave an already stored line unmatched.
pblock* loadLine() { return get_specific_bron_init("load-modules", "funcs", kServletFuncs); }

std::string libraryPath() {
    const char* root = std::getenv("ORLEN_ROOT");
    return std::string(root ? root : "") + "/" + "bin/https/lib/libKXServletPlugin.so";
}

}  // namespace

pblock* servletLateInitLine() { return get_bron_init("KXServletLateInit"); }

bool jspRuleExists() { return grab_pblock(1, kDefault, "Service", kServletService, "type", kJspType) != nullptr; }

std::string currentThreadPool() {
    // The pool is copied into a string, so the result does not depend on the pblock after a later
    // edit.
    pblock* load = loadLine();
    const char* pool = load ? INTpblock_findval("pool", load) : nullptr;
    return pool ? pool : "";
}

std::vector<std::string> threadPools() {
    std::vector<std::string> out;
    // The array ends with a NULL entry; a NULL array counts as empty.
    for (pblock** p = get_all_bron_inits("thread-pool-init"); p && *p; ++p)
        if (const char* name = INTpblock_findval("name", *p)) out.emplace_back(name);
    return out;
}

bool servletDirectoryExists() {
    return grab_pblock(1, kDefault, "NameTrans", "pfx2dir", "name", "ServletByExt") != nullptr;
}

void writeServletInitLines(const char* pool) {
    const std::string lib = libraryPath();
    // The 8 counts the strings that follow it, four name and value pairs; it must change with
    // them. The two calls below pass one pair each, hence 2.
    set_bron_init("load-modules", "funcs", kServletFuncs, 8, "shlib", lib.c_str(), "funcs", kServletFuncs,
                  "shlib_flags", "(global|now)", "pool", pool ? pool : "NONE");
    set_bron_init("KXServletEarlyInit", nullptr, nullptr, 2, "EarlyInit", "yes");
    set_bron_init("KXServletLateInit", nullptr, nullptr, 2, "LateInit", "yes");
}

void addServletDirectivesToBrontal() {
    const char* pool = get_cgi_var("threadpoolv", nullptr, nullptr);
    if (pool) {
        writeServletInitLines(pool);
        return;
    }
    // The old pool has to be read before the write below replaces the load line that holds it.
    const std::string current = currentThreadPool();
    writeServletInitLines(current.empty() ? "NONE" : current.c_str());
}

void addServletDirectives() {
    const char* pool = get_cgi_var("threadpoolv", nullptr, nullptr);
    // Unlike addServletDirectivesToBrontal, a missing field does not keep the stored pool here:
    // the load line is rewritten with NONE.
    writeServletInitLines(pool ? pool : "NONE");
    addServletNameTrans();
}

void addServletNameTrans() {
    if (!grab_pblock(1, kDefault, "NameTrans", kServletNameTrans, nullptr, nullptr))
        add_pblock(1, kDefault, "NameTrans", kServletNameTrans, 2, "name", "servlet");
}

void deleteServletInitLines() {
    delete_specific_bron_init("load-modules", "funcs", kServletFuncs);
    delete_bron_init("KXServletEarlyInit");
    delete_bron_init("KXServletLateInit");
}

void deleteServletDirectives() {
    deleteServletInitLines();
    delete_pblock(1, kDefault, "Service", kServletService, "type", kJspType);
    delete_translations("jsp092");
    delete_pblock(1, kDefault, "NameTrans", kServletNameTrans, nullptr, nullptr);
    delete_translations("ServletByExt");
}

void addJSPBasedRules() {
    if (!grab_pblock(1, "jsp", "Service", kServletService, nullptr, nullptr)) {
        // add_pblock creates the missing object as add_object would, in the
        // same write as its Service.
        add_pblock(1, "jsp", "Service", kServletService, 0);
    }
    if (!jspRuleExists()) add_pblock(1, kDefault, "Service", kServletService, 2, "type", kJspType);
}

void deleteJSPBasedRules() {
    delete_pblock(1, kDefault, "Service", kServletService, "type", kJspType);
    delete_translations("jsp092");
}

void delete_translations(const char* name) {
    // Each successful call returns 0 and the search starts again, so duplicates go too. The first
    // nonzero result ends the loop.
    while (delete_pblock(1, kDefault, "NameTrans", "pfx2dir", "name", name) == 0) {
    }
}

}  // namespace admin
