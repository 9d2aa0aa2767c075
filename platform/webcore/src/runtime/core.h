// core.h - records private to the server runtime: objects, virtual servers,
// and the core's halves of Session and Request.
#ifndef KX_RUNTIME_CORE_H
#define KX_RUNTIME_CORE_H

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kxapi.h"

namespace kxcore {

struct ReadAhead;

// One configured directive: the public record first, so the pointer handed to
// directive callbacks converts back.
struct Directive {
    directive pub{};      // persistent parameter block (and client block)
    FuncPtr fn = nullptr; // resolved from "fn"
    std::string fnName;
};

}  // namespace kxcore

// An object: its name block and its directives by class.
struct httpd_object {
    pblock* name = nullptr;
    int nd = NUM_DIRECTIVES;
    std::vector<kxcore::Directive*> dirs[NUM_DIRECTIVES];
};

// An ordered set of objects; it does not own them.
struct httpd_objset {
    std::vector<httpd_object*> objs;
};

namespace kxcore { constexpr int kMaxSlots = 256; }

struct VirtualServer {
    std::string id;
    std::string vsclass;
    std::vector<std::string> urlhosts;      // host names this server answers
    std::map<std::string, std::string> vars;  // $name values (PROPERTY elements)
    std::vector<httpd_object*> objects;     // owned: "default", named and ppath objects
    httpd_object* defaultObj = nullptr;
    std::array<void*, kxcore::kMaxSlots> slots{};
};

// The core's half of a Session.
struct KxCoreSession {
    kxcore::ReadAhead* ra = nullptr;  // read-ahead layer state of csd (may be null)
    bool secure = false;              // accepted on a TLS listener
    int localPort = 0;                // listener port
    pblock* tlsVars = nullptr;        // request variables every request inherits ("auth-cert")
    pblock* ownClient = nullptr;      // the connection's own client data, restored for every request
};

// The core's half of a Request.
struct KxCoreRequest {
    VirtualServer* vs = nullptr;
    int status = 200;
    std::string reason;
    bool statusSet = false;
    bool started = false;
    int startResult = 0;
    bool noBody = false;              // HEAD, 1xx, 204, 304
    long long declaredLength = -1;    // Content-Length of the response, -1 none
    long long sentBaseline = 0;       // bytes the layer had sent when the header was out
    bool clientKeepAlive = false;     // the request allows a persistent connection
    bool keepAlive = false;           // the core's decision, announced in the header
    bool forceClose = false;          // the core refuses to keep the connection (body framing)
    // stat cache of INTrequest_stat_path
    std::string statPath;
    bool statTried = false;
    bool statOk = false;
    struct stat st {};
    // AddLog bookkeeping
    std::vector<std::string> pendingLogs;
    bool logAborted = false;
};

#endif
