// The test kit: the core's own Session/Request records over loopback sockets.
#include "kxtestkit.h"

#include <prerror.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "runtime/core.h"
#include "runtime/errlog.h"
#include "runtime/readahead.h"
#include "runtime/records.h"
#include "runtime/response.h"
#include "runtime/settings.h"
#include "runtime/vserver.h"

namespace kxtestkit {

using namespace kxcore;

// Lets tests drive plug-in functions with real core records and no running server. A TestSession
// owns both ends of a socket pair: the core's Session sits on one, the test plays the client on
// the other. TestRequest builds the parsed request line that a Request is made from, and
// TestVirtualServer supplies directives and their callbacks. What the code under test sends is
// collected with readAtClient and taken apart by parseResponse. If the socket pair cannot be made,
// the session stays empty and only its destructor may be used.
TestSession::TestSession(const std::string& clientIp, bool secure, int localPort) {
    PRFileDesc* fds[2] = {nullptr, nullptr};
    if (PR_NewTCPSocketPair(fds) != PR_SUCCESS) return;
    peer_ = fds[1];
    ReadAhead* ra = pushReadAhead(fds[0], static_cast<size_t>(settings().maxHeaderSize));
    sn_ = newSession(fds[0], clientIp, ra);
    sn_->core->secure = secure;
    sn_->core->localPort = localPort;
}

// The descriptor is closed first because it is reached through the session, which is gone after
// freeSession. The client end is closed separately.
TestSession::~TestSession() {
    if (sn_) {
        PR_Close(sn_->csd);
        freeSession(sn_);
    }
    if (peer_) PR_Close(peer_);
}

// True only when the whole string was written; a partial write counts as failure.
bool TestSession::sendFromClient(const std::string& bytes) {
    return INTnet_write(peer_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

// Collects bytes until the peer closes, an error occurs or the line falls quiet. The full timeout
// applies to the first read only; once data has arrived, a 50 ms pause ends the collection, so a
// slow sender may be cut short.
std::string TestSession::readAtClient(int timeoutMs) {
    std::string out;
    char buf[16384];
    PRIntervalTime wait = PR_MillisecondsToInterval(static_cast<PRUint32>(timeoutMs));
    for (;;) {
        PRInt32 n = PR_Recv(peer_, buf, sizeof buf, 0, wait);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        wait = PR_MillisecondsToInterval(50);
    }
    return out;
}

void TestSession::shutdownClient() { PR_Shutdown(peer_, PR_SHUTDOWN_SEND); }

// Puts bytes straight into the session's read-ahead buffer, as if they had already been read from
// the socket. The buffer is allocated on first need, and bytes beyond its free room are dropped:
// with cap 8192 and end 8000, a 300-byte string adds 192.
void TestSession::preload(const std::string& bytes) {
    ReadAhead* ra = sn_->core->ra;
    if (!ra->buf) {
        ra->buf = static_cast<char*>(std::malloc(ra->cap));
        ra->pos = ra->end = 0;
    }
    size_t n = bytes.size() < ra->cap - ra->end ? bytes.size() : ra->cap - ra->end;
    std::memcpy(ra->buf + ra->end, bytes.data(), n);
    ra->end += n;
}

TestRequest::TestRequest(TestSession& session, const std::string& method, const std::string& uri,
                         const HeaderList& headers, const std::string& protocol, VirtualServer* vs)
    : session_(session) {
    RequestLine line;
    line.method = method;
    // Without a question mark q is npos and substr takes the whole uri. "/a?b=1" gives path "/a"
    // and query "b=1", while "/a?" still sets hasQuery, with an empty query.
    size_t q = uri.find('?');
    line.path = uri.substr(0, q);
    if (q != std::string::npos) {
        line.hasQuery = true;
        line.query = uri.substr(q + 1);
    }
    line.protocol = protocol;
    line.clf = protocol == "HTTP/0.9" ? method + " " + uri : method + " " + uri + " " + protocol;
    // Versions are coded as major times 100 plus minor, so 1.1 becomes 101; a protocol other than
    // the two named here counts as 9.
    line.protv = protocol == "HTTP/1.1" ? 101 : protocol == "HTTP/1.0" ? 100 : 9;
    // The position in this table becomes the method number, so the order matters. The match is
    // case-sensitive, and an unlisted method keeps KX_METHOD_OTHER.
    static const char* const methods[] = {"HEAD", "GET", "POST", "PUT", "DELETE", "OPTIONS", "TRACE"};
    line.methodNum = KX_METHOD_OTHER;
    for (int i = 0; i < 7; ++i)
        if (method == methods[i]) line.methodNum = i;
    bool close = false, keep = false;
    // Names are lower-cased before they are stored. Connection is compared as a whole value, so
    // "close, x" sets neither flag, but repeated headers add up.
    for (const auto& [n, v] : headers) {
        std::string name = n;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "connection") {
            close = close || strcasecmp(v.c_str(), "close") == 0;
            keep = keep || strcasecmp(v.c_str(), "keep-alive") == 0;
        }
        line.headers.emplace_back(name, v);
    }
    rq_ = newRequest(session.sn(), line, vs);
    // HTTP/1.1 stays open unless told to close, HTTP/1.0 only when keep-alive is asked for, and
    // 0.9 not at all.
    rq_->core->clientKeepAlive = line.protv == 101 ? !close : line.protv == 100 && keep;
}

TestRequest::~TestRequest() { freeRequest(rq_); }

int TestRequest::status() const { return rq_->core->status; }
std::string TestRequest::reason() const { return rq_->core->reason; }
bool TestRequest::started() const { return rq_->core->started; }
bool TestRequest::keepAlive() const { return responseAllowsKeepAlive(session_.sn(), rq_); }
int TestRequest::sendErrorPage() { return kxcore::sendErrorPage(session_.sn(), rq_); }

TestVirtualServer::TestVirtualServer(const std::string& id, const std::vector<std::string>& urlhosts) {
    vs_ = new VirtualServer;
    vs_->id = id;
    vs_->urlhosts = urlhosts;
    // An empty default object holds the directives added by addDirective.
    vs_->defaultObj = INTobject_create(NUM_DIRECTIVES, INTpblock_create(3));
    INTpblock_nvinsert("name", "default", vs_->defaultObj->name);
    vs_->objects.push_back(vs_->defaultObj);
}

// Destroy callbacks run while the directives still have their parameters. The pointers are then
// cleared, so that freeing the objects leaves the callers' blocks alone.
TestVirtualServer::~TestVirtualServer() {
    destroy();
    // The callers own the directive blocks.
    for (auto& list : vs_->defaultObj->dirs)
        for (Directive* d : list) d->pub.param = nullptr;
    freeVirtualServer(vs_);
    delete vs_;
}

// The flag is set before the callbacks run, so destroy() does its work even after a failed init.
int TestVirtualServer::init() {
    std::string err;
    initialised_ = true;
    // Init callbacks, then the directive callbacks of the directives added so far.
    return initVirtualServer(vs_, err) ? 0 : -1;
}

// Before init() the directive is only stored and 0 returned; afterwards its init callbacks run at
// once and decide the result. On failure the directive stays in the list.
int TestVirtualServer::addDirective(FuncPtr fn, pblock* pb) {
    auto* d = new Directive;
    d->pub.param = pb;
    d->fn = fn;
    const char* name = INTpblock_findval("fn", pb);
    d->fnName = name ? name : "";
    vs_->defaultObj->dirs[NSAPIService].push_back(d);
    if (!initialised_) return 0;  // init() runs its callbacks
    std::string err;
    bool ok = initDirective(d, vs_, err);
    return ok ? 0 : -1;
}

// Clearing the flag first makes a second call, such as the one from the destructor, do nothing.
void TestVirtualServer::destroy() {
    if (!initialised_) return;
    initialised_ = false;
    destroyVirtualServer(vs_);
}

// The late-init state is raised only around the call and then reset to false, so one test does not
// affect the next. The function gets no session or request.
int callInit(FuncPtr fn, pblock* pb, bool late) {
    setLateInit(late);
    int r = fn(pb, nullptr, nullptr);
    setLateInit(false);
    return r;
}

void setVersion(const std::string& text) { settings().version = text; }
void setServerName(const std::string& name) { setGlobals(name, 80, "/"); }
bool logToFile(const std::string& path) {
    std::string err;
    return openErrorLog(path, err);
}
void setLogVerbose(bool on) { settings().logVerbose = on; }
void setIoTimeout(int seconds) { settings().ioTimeoutSec = seconds; }

// Returns the first match, ignoring case. An absent header and one with an empty value look the
// same here; hasHeader tells them apart.
std::string Response::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return "";
}

bool Response::hasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

// Returns false when the status line or the blank line after the headers is missing; out may then
// be partly filled. The body is everything after the blank line, with no chunk decoding and no
// check against Content-Length.
bool parseResponse(const std::string& raw, Response& out) {
    out = Response();
    size_t eol = raw.find("\r\n");
    if (raw.compare(0, 5, "HTTP/") != 0 || eol == std::string::npos) return false;
    std::string line = raw.substr(0, eol);
    // For "HTTP/1.1 404 Not Found" sp is 8 and sp2 is 12, giving status 404 and reason "Not
    // Found". Without a second space the reason is empty.
    size_t sp = line.find(' ');
    if (sp == std::string::npos) return false;
    out.status = std::atoi(line.c_str() + sp + 1);
    size_t sp2 = line.find(' ', sp + 1);
    out.reason = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
    size_t pos = eol + 2;
    for (;;) {
        size_t e = raw.find("\r\n", pos);
        if (e == std::string::npos) return false;
        if (e == pos) {
            out.body = raw.substr(e + 2);
            return true;
        }
        std::string h = raw.substr(pos, e - pos);
        // A line without a colon is kept as a name with an empty value. Leading spaces are removed
        // from values, trailing ones are not.
        size_t colon = h.find(':');
        std::string v = colon == std::string::npos ? "" : h.substr(colon + 1);
        while (!v.empty() && v[0] == ' ') v.erase(0, 1);
        out.headers.emplace_back(h.substr(0, colon), v);
        pos = e + 2;
    }
}

}  // namespace kxtestkit
