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
struct RequestArena;

// A text a request keeps: in its arena when there is room, else on the heap.
class RequestText {
public:
    // Keeps a copy of n bytes of s; returns it (writable, NUL-terminated).
    char* set(RequestArena* a, const char* s, size_t n);
    const char* c_str() const { return p_ ? p_ : ""; }
    bool empty() const { return !p_ || !*p_; }
    bool equals(const char* s) const;

private:
    const char* p_ = nullptr;
    std::string heap_;
};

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

// An ordered set of objects; it does not own them. The first few sit in the
// set itself, so a request's set needs no allocation; more go to the heap.
struct httpd_objset {
    httpd_objset() = default;
    ~httpd_objset();
    httpd_objset(const httpd_objset&) = delete;
    httpd_objset& operator=(const httpd_objset&) = delete;

    void add(httpd_object* obj);
    size_t size() const { return count_; }
    httpd_object* operator[](size_t i) const { return objs_[i]; }
    httpd_object* const* begin() const { return objs_; }
    httpd_object* const* end() const { return objs_ + count_; }

private:
    static constexpr size_t kInline = 8;
    httpd_object* inline_[kInline] = {};
    httpd_object** objs_ = inline_;
    size_t count_ = 0;
    size_t cap_ = kInline;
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
    kxcore::RequestArena* arena = nullptr;  // the request's records and blocks (may be null: heap)
    VirtualServer* vs = nullptr;
    int status = 200;
    const char* reason = "";          // a standard phrase, or reasonText
    kxcore::RequestText reasonText;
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
    kxcore::RequestText statPath;
    bool statTried = false;
    bool statOk = false;
    struct stat st {};
    // AddLog bookkeeping: the logs flex-log named (texts of persistent
    // directive blocks or literals), the first few in place
    static constexpr size_t kInlineLogs = 4;
    const char* pendingLogs[kInlineLogs] = {};
    size_t pendingCount = 0;
    std::vector<const char*> morePendingLogs;
    bool logAborted = false;
};

#endif
