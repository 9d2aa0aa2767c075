// settings.h - the server's settings: init.conf lines and the stand-in's own knobs.
#ifndef KX_RUNTIME_SETTINGS_H
#define KX_RUNTIME_SETTINGS_H

#include <map>
#include <string>
#include <vector>

#include "kxapi.h"

namespace kxcore {

struct Settings {
    // Every "Name value" line of init.conf; a repeated name keeps the last value.
    std::map<std::string, std::string> values;
    std::string configDir;    // -d argument
    std::string instanceDir;  // parent of configDir
    std::string logsDir;      // instanceDir/logs
    // Stand-in settings (documented in platform/webcore/README.md).
    int workerThreads = 0;        // KxWorkerThreads: scheduler threads (0: the CPUs the process may use)
    int maxRequests = 16;         // KxMaxRequests: requests served at once
    int ioTimeoutSec = 30;        // KxIOTimeout: every read and write on a client socket
    int keepAliveTimeoutSec = 30; // KxKeepAliveTimeout: idle time between requests
    int maxHeaderSize = 16384;    // KxMaxHeaderSize: request line plus headers
    int cgiTimeoutSec = 120;      // KxCgiTimeout: the longest a CGI program may run
    bool logVerbose = false;      // KxLogVerbose: write degree-6 lines
    std::string version = "Lumetra-Web-Server/6.1";  // KxVersion
    std::string nssDatabase;      // KxNSSDatabase: overrides the config directory's database
    std::string forceFailure;     // KxForceFailure: "init" or "run" (tests of the launcher)

    // Value of a setting, or def.
    std::string get(const std::string& name, const std::string& def = "") const;
    // Reads the stand-in settings out of values; false with err on a bad number.
    bool applyStandIns(std::string& err);
};

// The process-wide settings.
Settings& settings();

// Flag read by conf_is_late_init.
void setLateInit(bool on);

// Set once the server drains: no connection is kept alive any more.
bool isStopping();
void setStopping(bool on);

// Global variables handed out by INTconf_getglobals.
void setGlobals(const std::string& hostname, int port, const std::string& root);

}  // namespace kxcore

#endif
