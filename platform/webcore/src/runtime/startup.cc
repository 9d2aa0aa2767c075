// Start-up order: settings, error log, NSS, early Init, object files,
// listeners, late Init, virtual servers (init callbacks, directive callbacks), pid file,
// then the service user.
#include "runtime/startup.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "identity/identity.h"
#include "runtime/accesslog.h"
#include "runtime/errlog.h"
#include "runtime/fiberio.h"
#include "runtime/funcs.h"
#include "runtime/listener.h"
#include "runtime/objconf.h"
#include "runtime/objects.h"
#include "runtime/settings.h"
#include "runtime/tlsglue.h"
#include "runtime/vserver.h"

namespace kxcore {

namespace {

// Builds one Instance step by step and takes it down again. startInstance passes the same inst and
// err along a chain of steps, and each fills what later ones read: settings and parsed files
// first, then Init blocks, virtual servers and listeners. Two pairs of lists are matched by index
// alone: initBlocks with initConf.inits, and servers with xml.servers. A step that fails returns
// false with its reason in err, and the steps after it do not run.
void noRestartCallback(void*) {}

// Falls back to the text as given when realpath fails. The absolute form matters to parentDir,
// which would turn a plain "config" into ".".
std::string absolutePath(const std::string& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf)) return buf;
    return p;
}

// "/srv/a/config" gives "/srv/a", "/config" gives "/" and a name without a slash gives ".".
std::string parentDir(const std::string& p) {
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

// Raises the soft limit to the hard one, which needs no privilege. A failure is ignored and the
// old limit stays.
void raiseDescriptorLimit() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

bool readSettings(const std::string& configDir, Instance& inst, std::string& err) {
    Settings& s = settings();
    s.configDir = configDir;
    s.instanceDir = parentDir(configDir);
    s.logsDir = s.instanceDir + "/logs";
    if (!readInitConf(configDir + "/init.conf", inst.initConf, err)) return false;
    for (const auto& [n, v] : inst.initConf.settings) s.values[n] = v;
    return s.applyStandIns(err);
}

bool openLogs(Instance& inst, std::string& err) {
    Settings& s = settings();
    if (::access(s.logsDir.c_str(), F_OK) != 0 && ::mkdir(s.logsDir.c_str(), 0755) != 0) {
        err = "cannot create " + s.logsDir;
        return false;
    }
    inst.pidPath = s.get("PidLog", s.logsDir + "/pid");
    return openErrorLog(s.logsDir + "/errors", err);
}

// Runs one Init function with its persistent block.
bool runInit(pblock* pb, const InitLine& line, std::string& err) {
    const char* fnName = INTpblock_findval("fn", pb);
    FuncPtr fn = findFunction(fnName);
    if (!fn) {
        err = "init.conf line " + std::to_string(line.lineNo) + ": unknown function " + fnName;
        return false;
    }
    // Only REQ_ABORTED stops the start-up; other results count as success. The function can leave
    // its reason in the block's "error" parameter.
    if (fn(pb, nullptr, nullptr) == REQ_ABORTED) {
        const char* text = INTpblock_findval("error", pb);
        err = std::string("Init function ") + fnName + " failed" + (text ? std::string(": ") + text : "");
        return false;
    }
    return true;
}

// Runs the Init lines once, those marked LateInit included, and collects the indexes of the marked
// ones in late, so that startInstance can run them a second time with the late flag on.
bool earlyInit(Instance& inst, std::vector<size_t>& late, std::string& err) {
    std::map<std::string, std::string> vars(settings().values.begin(), settings().values.end());
    vars["accesslog"] = settings().logsDir + "/access";
    for (size_t i = 0; i < inst.initConf.inits.size(); ++i) {
        const InitLine& line = inst.initConf.inits[i];
        pblock* pb = pblockFromParams(line.params, &vars);
        // Stored before the run, so that inst holds the block even if the function fails, and at
        // the same index as its line, which the late pass relies on.
        inst.initBlocks.push_back(pb);
        if (!runInit(pb, line, err)) return false;
        const char* lateInit = INTpblock_findval("LateInit", pb);
        if (lateInit && INTutil_getboolean(lateInit, 0)) late.push_back(i);
    }
    // Comes after the loop so that an Init line that defines "access" takes precedence over this
    // default.
    if (!accessLogDefined("access") && !defineAccessLog("access", settings().logsDir + "/access", "", err))
        return false;
    return true;
}

bool buildServers(Instance& inst, std::string& err) {
    std::map<std::string, std::vector<ObjTemplate>> files;
    for (const auto& vc : inst.xml.servers) {
        std::string path = vc.objectFile[0] == '/' ? vc.objectFile : settings().configDir + "/" + vc.objectFile;
        // Virtual servers that name the same object file share one parsed copy. The count test
        // must come first, because files[path] creates the entry.
        if (!files.count(path) && !readObjConf(path, files[path], err)) return false;
        auto vs = std::make_unique<VirtualServer>();
        vs->id = vc.id;
        vs->vsclass = vc.vsclass;
        vs->urlhosts = vc.urlhosts;
        vs->vars = vc.props;
        if (!buildVirtualServer(*vs, files[path], err)) {
            err = path + ": virtual server " + vc.id + ": " + err;
            // vs is not in inst.servers yet, so stopInstance could not reach its objects; they are
            // freed here.
            freeVirtualServer(vs.get());
            return false;
        }
        inst.servers.push_back(std::move(vs));
    }
    return true;
}

bool openListeners(Instance& inst, std::string& err) {
    for (const auto& lc : inst.xml.listeners) {
        auto ls = std::make_unique<Listener>();
        ls->conf = lc;
        for (size_t i = 0; i < inst.xml.servers.size(); ++i) {
            const auto& vc = inst.xml.servers[i];
            bool on = false;
            for (const auto& c : vc.connections) on = on || c == lc.id;
            if (on) ls->servers.push_back(inst.servers[i].get());
            // The default is matched by id alone, even if that server does not list this listener.
            // Without a match the first attached server is used.
            if (vc.id == lc.defaultVs) ls->defaultVs = inst.servers[i].get();
        }
        if (!ls->defaultVs) ls->defaultVs = ls->servers.front();
        if (lc.secure) {
            ls->tlsModel = tlsListenerModel(lc.certNickname, lc.clientAuth, err);
            if (!ls->tlsModel) {
                err = "LS " + lc.id + ": " + err;
                return false;
            }
        }
        if (!openListener(*ls, err)) return false;
        inst.listeners.push_back(std::move(ls));
    }
    return true;
}

bool writePid(const std::string& path, std::string& err) {
    int fd = openServerFile(path, O_TRUNC, err);
    if (fd < 0) return false;
    const std::string text = std::to_string(getpid()) + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close can report a write error that write itself did not, so its result counts too.
    if (::close(fd) != 0) ok = false;
    if (!ok) err = "cannot write " + path;
    return ok;
}

}  // namespace

bool startInstance(const std::string& configDirArg, Instance& inst, std::string& err) {
    std::string configDir = absolutePath(configDirArg);
    if (!readSettings(configDir, inst, err)) return false;
    if (!readServerXml(configDir + "/server.xml", inst.xml, err)) return false;
    ServiceUser user;
    // Looked up early so that an unknown user stops the start before logs or listeners are opened;
    // the switch itself waits until the end.
    if (!findServiceUser(settings().get("User"), user, err)) return false;
    if (settings().forceFailure == "init") {
        err = "start-up failure forced by KxForceFailure";
        return false;
    }
    if (!openLogs(inst, err)) return false;
    std::string why;
    if (!waitsReachCore(why)) {
        err = "the plug-in interface cannot wait on fibers: " + why;
        return false;
    }
    INTbrontal_atrestart(noRestartCallback, nullptr);
    raiseDescriptorLimit();
    if (!tlsStart(configDir, settings().nssDatabase, err)) return false;
    registerBuiltins();
    setGlobals(settings().get("ServerName", "localhost"), inst.xml.listeners.front().port, settings().instanceDir);
    std::vector<size_t> late;
    if (!earlyInit(inst, late, err)) return false;
    if (!buildServers(inst, err)) return false;
    if (!openListeners(inst, err)) return false;
    // The flag is on just while the late lines run; the failure path turns it off too.
    setLateInit(true);
    for (size_t i : late)
        if (!runInit(inst.initBlocks[i], inst.initConf.inits[i], err)) {
            setLateInit(false);
            return false;
        }
    setLateInit(false);
    for (auto& vs : inst.servers)
        if (!initVirtualServer(vs.get(), err)) return false;
    if (!writePid(inst.pidPath, err)) return false;
    // Listeners are bound and the files of the tree open: serve as the service user.
    if (!becomeServiceUser(user, err)) return false;
    logLine(LOG_INFORM, "core", std::string(INTsystem_version()) + " ready, pid " + std::to_string(getpid()));
    return true;
}

// The order matters: destroy callbacks run while the servers are still intact, listeners go next
// because they hold plain pointers to the servers, and only then are the servers' objects freed.
// The Init blocks outlast them all.
void stopInstance(Instance& inst) {
    for (auto& vs : inst.servers) destroyVirtualServer(vs.get());
    for (auto& ls : inst.listeners) {
        closeListener(*ls);
        if (ls->tlsModel) PR_Close(ls->tlsModel);
        ls->tlsModel = nullptr;
    }
    for (auto& vs : inst.servers) freeVirtualServer(vs.get());
    for (pblock* pb : inst.initBlocks) INTpblock_free(pb);
    inst.initBlocks.clear();
    ::unlink(inst.pidPath.c_str());
}

}  // namespace kxcore
