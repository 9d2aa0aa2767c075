// load-modules: dlopen a plug-in and register its functions by configuration name.
#include <dlfcn.h>

#include <string>

#include "kxapi.h"
#include "runtime/builtins.h"
#include "runtime/funcs.h"

namespace kxcore {

namespace {

// Loads the shared library named in a directive and enters its listed functions in the table that
// findFunction searches. loadModules opens the library with the flags from dlFlags, then resolves
// and registers the names one by one. On an error, fail leaves the message in the pblock under
// "error" and returns REQ_ABORTED; names registered before a missing one stay registered.
int fail(pblock* pb, const std::string& text) {
    INTpblock_nvinsert("error", text.c_str(), pb);
    return REQ_ABORTED;
}

int dlFlags(const char* text) {
    int flags = 0;
    std::string s = text ? text : "";
    std::string word;
    bool bindSet = false;
    auto take = [&]() {
        if (word == "global") flags |= RTLD_GLOBAL;
        else if (word == "local") flags |= RTLD_LOCAL;
        else if (word == "now") flags |= RTLD_NOW, bindSet = true;
        else if (word == "lazy") flags |= RTLD_LAZY, bindSet = true;
        word.clear();
    };
    for (char c : s) {
        if (c == '(' || c == ')' || c == ' ') continue;
        if (c == '|') take();
        else word += c;
    }
    // The last word has no '|' after it and is taken here. Empty and unknown words add no flag.
    take();
    // dlopen needs either RTLD_NOW or RTLD_LAZY, so "global" alone becomes RTLD_GLOBAL with
    // RTLD_NOW.
    if (!bindSet) flags |= RTLD_NOW;
    return flags;
}

}  // namespace

int loadModules(pblock* pb, Session*, Request*) {
    const char* shlib = INTpblock_findval("shlib", pb);
    const char* funcs = INTpblock_findval("funcs", pb);
    if (!shlib || !*shlib) return fail(pb, "load-modules: missing parameter shlib");
    if (!funcs || !*funcs) return fail(pb, "load-modules: missing parameter funcs");
    void* handle = dlopen(shlib, dlFlags(INTpblock_findval("shlib_flags", pb)));
    if (!handle) {
        const char* e = dlerror();
        return fail(pb, std::string("load-modules: cannot load ") + shlib + ": " + (e ? e : "unknown error"));
    }
    // The library stays loaded for the life of the process.
    std::string list = funcs, name;
    // The added comma ends the last name like the others.
    list += ',';
    for (char c : list) {
        if (c != ',') {
            if (c != ' ' && c != '\t') name += c;
            continue;
        }
        if (name.empty()) continue;
        // "my-func" is registered as written but looked up as "my_func", since a C identifier
        // cannot hold '-'.
        std::string sym = name;
        for (char& s : sym)
            if (s == '-') s = '_';
        void* fn = dlsym(handle, sym.c_str());
        if (!fn) return fail(pb, "load-modules: " + std::string(shlib) + " has no function " + sym);
        registerFunction(name, reinterpret_cast<FuncPtr>(fn));
        name.clear();
    }
    return REQ_PROCEED;
}

}  // namespace kxcore
