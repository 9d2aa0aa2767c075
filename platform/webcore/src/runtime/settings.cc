// The process-wide settings and the configuration queries of the interface.
#include "runtime/settings.h"

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kxcore {

namespace {

std::atomic<bool> gLateInit{false};
// Its char pointers point into gHostname and gRoot below, which therefore have to live as long as
// the process hands the struct out.
conf_global_vars_s gGlobals{};
std::string gHostname, gRoot;

// Both bounds are inclusive, and out is written only on success, so a refused value leaves the
// setting as it was. "30s" fails at the s.
bool parseInt(const std::string& text, int lo, int hi, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// The CPUs the process may run on (its affinity mask), at least one.
int usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

}  // namespace

// Built on the first call, which C++ makes safe between threads.
Settings& settings() {
    static Settings s;
    return s;
}

std::string Settings::get(const std::string& name, const std::string& def) const {
    auto it = values.find(name);
    return it == values.end() ? def : it->second;
}

// Stops at the first bad number; knobs earlier in the table have then already been stored.
bool Settings::applyStandIns(std::string& err) {
    struct IntKnob {
        const char* name;
        int* field;
        int lo, hi;
    } knobs[] = {
        {"KxWorkerThreads", &workerThreads, 1, 1024},
        {"KxMaxRequests", &maxRequests, 1, 65536},
        {"KxIOTimeout", &ioTimeoutSec, 1, 3600},
        {"KxKeepAliveTimeout", &keepAliveTimeoutSec, 1, 3600},
        {"KxMaxHeaderSize", &maxHeaderSize, 1024, 1 << 20},
        {"KxCgiTimeout", &cgiTimeoutSec, 1, 86400},
    };
    for (const auto& k : knobs) {
        auto it = values.find(k.name);
        if (it == values.end()) continue;
        if (!parseInt(it->second, k.lo, k.hi, *k.field)) {
            err = std::string("bad value for ") + k.name + ": " + it->second;
            return false;
        }
    }
    // Zero can only be the untouched default, because the table refuses anything below 1.
    if (workerThreads == 0) workerThreads = usableCpus();
    logVerbose = INTutil_getboolean(get("KxLogVerbose", "off").c_str(), 0) != 0;
    // Passing the current value as the default leaves the field unchanged when init.conf doesn't
    // name it.
    version = get("KxVersion", version);
    nssDatabase = get("KxNSSDatabase", nssDatabase);
    forceFailure = get("KxForceFailure", forceFailure);
    return true;
}

void setLateInit(bool on) { gLateInit = on; }

namespace {
std::atomic<bool> gStopping{false};
}

// Relaxed is enough for a lone flag: no other data is published through it.
bool isStopping() { return gStopping.load(std::memory_order_relaxed); }
void setStopping(bool on) { gStopping = on; }

// The strings are assigned before c_str is taken, since assignment may move their buffers. For the
// same reason, pointers read from the struct earlier may be invalid after another call.
void setGlobals(const std::string& hostname, int port, const std::string& root) {
    gHostname = hostname;
    gRoot = root;
    gGlobals.Vserver_hostname = const_cast<char*>(gHostname.c_str());
    gGlobals.Vport = port;
    gGlobals.Vnetsite_root = const_cast<char*>(gRoot.c_str());
}

}  // namespace kxcore

extern "C" {

KX_EXPORT int conf_is_late_init(pblock*) { return kxcore::gLateInit ? 1 : 0; }

KX_EXPORT conf_global_vars_s* INTconf_getglobals(void) {
    // The host name is null only until the first setGlobals, so callers get non-null strings even
    // before start-up has set them.
    if (!kxcore::gGlobals.Vserver_hostname) kxcore::setGlobals("localhost", 0, "");
    return &kxcore::gGlobals;
}

// The pointer belongs to the settings and holds only until version is next assigned, as
// applyStandIns does.
KX_EXPORT const char* INTsystem_version(void) { return kxcore::settings().version.c_str(); }

}  // extern "C"
