// Objects and object sets: the interface functions and the core's builders.
#include "runtime/objects.h"

#include <cstdlib>
#include <new>

#include "runtime/funcs.h"

// Builds and frees objects, which hold directives by class, and the growable sets that list them.
// A template becomes an object through pblockFromParams, which expands variables, and
// makeDirective, which looks up the function named by "fn". The extern "C" functions assemble the
// same records from ready-made blocks. An object owns its name and parameter blocks, while a set
// owns only its pointer array and leaves the objects alone when destroyed.
httpd_objset::~httpd_objset() {
    if (objs_ != inline_) std::free(objs_);
}

// Doubles the array when it is full. The old one is released only after the copy, and only if it
// is not the inline storage; a failed allocation throws with the set unchanged.
void httpd_objset::add(httpd_object* obj) {
    if (count_ == cap_) {
        size_t cap = cap_ * 2;
        auto* grown = static_cast<httpd_object**>(std::malloc(cap * sizeof(httpd_object*)));
        if (!grown) throw std::bad_alloc();
        for (size_t i = 0; i < count_; ++i) grown[i] = objs_[i];
        if (objs_ != inline_) std::free(objs_);
        objs_ = grown;
        cap_ = cap;
    }
    objs_[count_++] = obj;
}

namespace kxcore {

Directive* makeDirective(pblock* pb, pblock* client) {
    auto* d = new Directive;
    d->pub.param = pb;
    d->pub.client = client;
    const char* fn = pb ? INTpblock_findval("fn", pb) : nullptr;
    if (fn) {
        // Kept even when the lookup finds nothing, so that buildObject can name the function in
        // its error.
        d->fnName = fn;
        d->fn = findFunction(fn);
    }
    return d;
}

void freeObject(httpd_object* obj) {
    if (!obj) return;
    for (auto& list : obj->dirs)
        for (Directive* d : list) {
            if (d->pub.param) INTpblock_free(d->pub.param);
            if (d->pub.client) INTpblock_free(d->pub.client);
            delete d;
        }
    if (obj->name) INTpblock_free(obj->name);
    delete obj;
}

pblock* pblockFromParams(const ParamList& params, const std::map<std::string, std::string>* vars) {
    pblock* pb = INTpblock_create(static_cast<int>(params.size()) + 3);
    for (const auto& [n, v] : params) {
        std::string value = vars ? expandVariable(v, *vars) : v;
        INTpblock_nvinsert(n.c_str(), value.c_str(), pb);
    }
    return pb;
}

bool buildObject(const ObjTemplate& t, const std::map<std::string, std::string>& vars, httpd_object*& out,
                 std::string& err) {
    auto* obj = new httpd_object;
    obj->name = pblockFromParams(t.name, &vars);
    for (const auto& od : t.dirs) {
        Directive* d = makeDirective(pblockFromParams(od.params, &vars), nullptr);
        // Attached before the check, so that on failure freeObject releases this directive with
        // the rest.
        obj->dirs[od.cls].push_back(d);
        if (!d->fn) {
            err = "line " + std::to_string(od.lineNo) + ": unknown function " + d->fnName;
            freeObject(obj);
            return false;
        }
    }
    out = obj;
    return true;
}

}  // namespace kxcore

using namespace kxcore;

extern "C" {

KX_EXPORT httpd_object* INTobject_create(int nd, pblock* name) {
    auto* obj = new httpd_object;
    // An nd outside 1 to NUM_DIRECTIVES becomes NUM_DIRECTIVES, so the dc check in
    // INTobject_add_directive admits no class beyond it.
    obj->nd = nd > 0 && nd <= NUM_DIRECTIVES ? nd : NUM_DIRECTIVES;
    obj->name = name;
    return obj;
}

// Takes over both blocks even when it refuses them, so the caller must not free them afterwards.
KX_EXPORT void INTobject_add_directive(int dc, pblock* p, pblock* c, httpd_object* obj) {
    if (!obj || dc < 0 || dc >= obj->nd) {
        if (p) INTpblock_free(p);
        if (c) INTpblock_free(c);
        return;
    }
    obj->dirs[dc].push_back(makeDirective(p, c));
}

KX_EXPORT httpd_objset* INTobjset_create(void) { return new httpd_objset; }

KX_EXPORT void INTobjset_add_object(httpd_object* obj, httpd_objset* os) {
    if (obj && os) os->add(obj);
}

}  // extern "C"
