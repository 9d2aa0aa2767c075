// Virtual servers, their data slots and the callbacks plug-ins register.
#include "runtime/vserver.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "runtime/objects.h"

namespace kxcore {

namespace {

// Builds, initialises and tears down virtual servers, and keeps the callbacks and data slots
// through which plug-ins attach their own state. Callbacks are registered once for all servers and
// take effect when initVirtualServer or destroyVirtualServer walks the lists. A server is built,
// initialised, destroyed and freed in that order. Slot numbers come from one process-wide counter,
// while the value stored under a number belongs to each server.
struct VsCallbacks {
    VSInitFunc init;
    VSDestroyFunc destroy;
};
struct DirectiveCallbacks {
    FuncPtr fn;
    VSDirectiveInitFunc init;
    VSDirectiveDestroyFunc destroy;
};

std::mutex gCbMutex;
std::vector<VsCallbacks> gVsCbs;
std::vector<DirectiveCallbacks> gDirCbs;
std::atomic<int> gSlots{0};

template <class F>
void forEachDirective(VirtualServer* vs, F f) {
    for (httpd_object* obj : vs->objects)
        for (auto& list : obj->dirs)
            for (Directive* d : list) f(d);
}

}  // namespace

// The first object named "default" becomes defaultObj, and a server without one is refused. On
// failure the objects already added stay in vs, and the caller releases them with
// freeVirtualServer.
bool buildVirtualServer(VirtualServer& vs, const std::vector<ObjTemplate>& objects, std::string& err) {
    for (const auto& t : objects) {
        httpd_object* obj = nullptr;
        if (!buildObject(t, vs.vars, obj, err)) return false;
        vs.objects.push_back(obj);
        const char* name = INTpblock_findval("name", obj->name);
        if (name && std::strcmp(name, "default") == 0 && !vs.defaultObj) vs.defaultObj = obj;
    }
    if (!vs.defaultObj) {
        err = "no object named \"default\"";
        return false;
    }
    return true;
}

bool initDirective(Directive* d, VirtualServer* vs, std::string& err) {
    std::vector<DirectiveCallbacks> dcbs;
    {
        // The list is copied under the lock and walked without it, because a callback that
        // registers another would otherwise lock the same non-recursive mutex twice.
        std::lock_guard<std::mutex> g(gCbMutex);
        dcbs = gDirCbs;
    }
    for (const auto& cb : dcbs)
        if (cb.fn == d->fn && cb.init && cb.init(&d->pub, vs) == REQ_ABORTED) {
            err = "virtual server " + vs->id + ": directive callback of " + d->fnName + " failed";
            return false;
        }
    return true;
}

// Server callbacks run before directive callbacks. One that registers a directive callback still
// sees it applied to this server, since initDirective copies the list afresh for each directive.
bool initVirtualServer(VirtualServer* vs, std::string& err) {
    std::vector<VsCallbacks> vcbs;
    {
        std::lock_guard<std::mutex> g(gCbMutex);
        vcbs = gVsCbs;
    }
    for (const auto& cb : vcbs)
        if (cb.init && cb.init(vs) == REQ_ABORTED) {
            err = "virtual server " + vs->id + ": init callback failed";
            return false;
        }
    bool ok = true;
    forEachDirective(vs, [&](Directive* d) {
        // The walk cannot be cut short, so after a failure the remaining directives are passed
        // over and err keeps the first message.
        if (ok) ok = initDirective(d, vs, err);
    });
    return ok;
}

void destroyVirtualServer(VirtualServer* vs) {
    std::vector<VsCallbacks> vcbs;
    std::vector<DirectiveCallbacks> dcbs;
    {
        std::lock_guard<std::mutex> g(gCbMutex);
        vcbs = gVsCbs;
        dcbs = gDirCbs;
    }
    forEachDirective(vs, [&](Directive* d) {
        for (const auto& cb : dcbs)
            if (cb.fn == d->fn && cb.destroy) cb.destroy(&d->pub, vs);
    });
    // Server callbacks run in reverse order of registration and after the directive ones,
    // mirroring the order of initialisation.
    for (auto it = vcbs.rbegin(); it != vcbs.rend(); ++it)
        if (it->destroy) it->destroy(vs);
}

void freeVirtualServer(VirtualServer* vs) {
    for (httpd_object* obj : vs->objects) freeObject(obj);
    vs->objects.clear();
    vs->defaultObj = nullptr;
}

httpd_object* findNamedObject(VirtualServer* vs, const char* name) {
    if (!vs || !name) return nullptr;
    for (httpd_object* obj : vs->objects) {
        const char* n = INTpblock_findval("name", obj->name);
        if (n && std::strcmp(n, name) == 0) return obj;
    }
    return nullptr;
}

}  // namespace kxcore

using namespace kxcore;

extern "C" {

KX_EXPORT int INTvs_alloc_slot(void) {
    // Numbers are not reused. Once kMaxSlots have been given out the counter still rises, but
    // callers get -1.
    int s = gSlots.fetch_add(1);
    return s < kMaxSlots ? s : -1;
}

KX_EXPORT void* INTvs_set_data(VirtualServer* vs, int* slot, void* data) {
    if (!vs || !slot) return nullptr;
    // A slot of -1 asks for a new number, which is written back for use with other servers and
    // INTvs_get_data. If none is left it stays -1 and the result is null.
    if (*slot == -1) *slot = INTvs_alloc_slot();
    if (*slot < 0 || *slot >= kMaxSlots) return nullptr;
    vs->slots[*slot] = data;
    return data;
}

KX_EXPORT void* INTvs_get_data(const VirtualServer* vs, int slot) {
    if (!vs || slot < 0 || slot >= kMaxSlots) return nullptr;
    return vs->slots[slot];
}

KX_EXPORT int INTvs_register_cb(VSInitFunc init, VSDestroyFunc destroy) {
    std::lock_guard<std::mutex> g(gCbMutex);
    gVsCbs.push_back({init, destroy});
    return 0;
}

KX_EXPORT int INTvs_directive_register_cb(FuncPtr fn, VSDirectiveInitFunc init, VSDirectiveDestroyFunc destroy) {
    // A null fn would match each directive whose function is unknown.
    if (!fn) return -1;
    std::lock_guard<std::mutex> g(gCbMutex);
    gDirCbs.push_back({fn, init, destroy});
    return 0;
}

}  // extern "C"
