// The private interface of the plug-in test kit (testkit/kxtesthooks.h): the core's records,
// virtual servers and settings as the kit builds them. For tests only (version node
// KXCORE_TESTONLY).
#include "kxtesthooks.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kxapi/arena.h"
#include "runtime/core.h"
#include "runtime/errlog.h"
#include "runtime/readahead.h"
#include "runtime/records.h"
#include "runtime/response.h"
#include "runtime/settings.h"
#include "runtime/vserver.h"

namespace kxtesthooks {

using namespace kxcore;

// Lets tests build sessions, requests and virtual servers by hand and drive the core with them,
// without a listener or parsed configuration files. A test makes a session over a descriptor, may
// preload input, and adds requests that point to a virtual server of its own. Most other functions
// pass straight through to the core. Settings changed here are process-wide and last until they
// are set again.
Session* newSession(PRFileDesc* csd, const std::string& clientIp, bool secure, int localPort) {
    ReadAhead* ra = pushReadAhead(csd, static_cast<size_t>(settings().maxHeaderSize));
    Session* sn = kxcore::newSession(csd, clientIp, ra);
    sn->core->secure = secure;
    sn->core->localPort = localPort;
    return sn;
}

// Closes the descriptor as well, so the caller must not close it again. Null is ignored.
void freeSession(Session* sn) {
    if (!sn) return;
    PR_Close(sn->csd);
    kxcore::freeSession(sn);
}

// Appends bytes to the read-ahead buffer as if they had already been read from the socket. What
// does not fit is dropped without notice: with cap 8192 and end 8000, 300 bytes are cut to 192.
void preload(Session* sn, const std::string& bytes) {
    ReadAhead* ra = sn->core->ra;
    if (!ra->buf) {
        ra->buf = static_cast<char*>(std::malloc(ra->cap));
        ra->pos = ra->end = 0;
    }
    size_t n = bytes.size() < ra->cap - ra->end ? bytes.size() : ra->cap - ra->end;
    std::memcpy(ra->buf + ra->end, bytes.data(), n);
    ra->end += n;
}

Request* newRequest(Session* sn, const std::string& method, const std::string& uri,
                    const HeaderList& headers, const std::string& protocol, VirtualServer* vs) {
    RequestLine line;
    line.method = method;
    std::string_view u = uri;
    size_t q = u.find('?');
    // "/a?b=1" gives path "/a" and query "b=1"; "/a?" has a query that is empty. Without "?" the
    // path is the whole uri.
    line.path = u.substr(0, q);
    if (q != std::string::npos) {
        line.hasQuery = true;
        line.query = u.substr(q + 1);
    }
    line.protocol = protocol;
    // An HTTP/0.9 request line carries no protocol, so it is just "GET /a".
    std::string clf = protocol == "HTTP/0.9" ? method + " " + uri : method + " " + uri + " " + protocol;
    line.clf = clf;
    // A protocol text other than these two counts as 0.9.
    line.protv = protocol == "HTTP/1.1" ? 101 : protocol == "HTTP/1.0" ? 100 : 9;
    // The position in this list becomes methodNum, so its order must match the core's method
    // numbers. The comparison is case-sensitive: "get" ends as KX_METHOD_OTHER.
    static const char* const methods[] = {"HEAD", "GET", "POST", "PUT", "DELETE", "OPTIONS", "TRACE"};
    line.methodNum = KX_METHOD_OTHER;
    for (int i = 0; i < 7; ++i)
        if (method == methods[i]) line.methodNum = i;
    bool close = false, keep = false;
    std::vector<std::string> names;
    // The views point into these strings. Without the reserve, growth would move the strings and
    // leave earlier views dangling.
    names.reserve(headers.size());
    std::vector<HeaderView> views;
    for (const auto& [n, v] : headers) {
        std::string name = n;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "connection") {
            // The whole value is compared, so a list of several tokens matches neither word.
            close = close || strcasecmp(v.c_str(), "close") == 0;
            keep = keep || strcasecmp(v.c_str(), "keep-alive") == 0;
        }
        names.push_back(std::move(name));
        views.push_back({names.back(), v});
    }
    line.headers = views.data();
    line.headerCount = views.size();
    Request* rq = kxcore::newRequest(sn, line, vs);
    // HTTP/1.1 stays open unless "close" was sent, 1.0 only when "keep-alive" was sent, and 0.9
    // never.
    rq->core->clientKeepAlive = line.protv == 101 ? !close : line.protv == 100 && keep;
    return rq;
}

// The kxcore:: prefix is needed here and below where names are equal, since the bare name would
// find the wrapper itself.
void freeRequest(Request* rq) { kxcore::freeRequest(rq); }
int status(const Request* rq) { return rq->core->status; }
std::string reason(const Request* rq) { return rq->core->reason; }
bool started(const Request* rq) { return rq->core->started; }
bool keepAlive(Session* sn, Request* rq) { return responseAllowsKeepAlive(sn, rq); }
int sendErrorPage(Session* sn, Request* rq) { return kxcore::sendErrorPage(sn, rq); }

bool inRequestArena(const void* p) { return kxcore::inArena(p); }
size_t arenaChunksCarved() { return kxcore::arenaChunksCarved(); }
void setArenaCarveLimit(size_t chunks) { kxcore::arenaSetCarveLimitForTest(chunks); }

VirtualServer* newVirtualServer(const std::string& id, const std::vector<std::string>& urlhosts) {
    auto* vs = new VirtualServer;
    vs->id = id;
    vs->urlhosts = urlhosts;
    // An empty default object holds the directives added by addServiceDirective.
    vs->defaultObj = INTobject_create(NUM_DIRECTIVES, INTpblock_create(3));
    INTpblock_nvinsert("name", "default", vs->defaultObj->name);
    vs->objects.push_back(vs->defaultObj);
    return vs;
}

bool initVirtualServer(VirtualServer* vs) {
    std::string err;
    return kxcore::initVirtualServer(vs, err);
}

// Takes the function directly, so it need not be registered by name. With runCallbacks false the
// directive is only attached, and a later initVirtualServer runs its callbacks. When a callback
// fails the result is false, but the directive stays attached.
bool addServiceDirective(VirtualServer* vs, FuncPtr fn, pblock* pb, bool runCallbacks) {
    auto* d = new Directive;
    d->pub.param = pb;
    d->fn = fn;
    const char* name = INTpblock_findval("fn", pb);
    d->fnName = name ? name : "";
    vs->defaultObj->dirs[NSAPIService].push_back(d);
    if (!runCallbacks) return true;
    std::string err;
    return initDirective(d, vs, err);
}

void destroyVirtualServer(VirtualServer* vs) { kxcore::destroyVirtualServer(vs); }

void freeVirtualServer(VirtualServer* vs) {
    // The callers own the directive blocks.
    for (auto& list : vs->defaultObj->dirs)
        for (Directive* d : list) d->pub.param = nullptr;
    kxcore::freeVirtualServer(vs);
    // The core's call frees the objects only; the record came from new in newVirtualServer.
    delete vs;
}

void setLateInit(bool late) { kxcore::setLateInit(late); }
void setVersion(const std::string& text) { settings().version = text; }
void setServerName(const std::string& name) { setGlobals(name, 80, "/"); }
bool logToFile(const std::string& path) {
    std::string err;
    return openErrorLog(path, err);
}
void setLogVerbose(bool on) { settings().logVerbose = on; }
void setIoTimeout(int seconds) { settings().ioTimeoutSec = seconds; }

}  // namespace kxtesthooks
