// The test kit: the core's own Session/Request records over loopback sockets, built through
// the core's test-only interface (kxtesthooks.h).
#include "kxtestkit.h"

#include <prerror.h>
#include <strings.h>

#include <cstdlib>

#include "kxtesthooks.h"

namespace kxtestkit {

// Builds the core's session, request and virtual-server records through kxtesthooks when a test
// object is constructed, and releases them when it is destroyed. A session sits on one end of a
// loopback TCP pair and the test keeps the other, so requests and responses travel over a real
// socket. A request holds its session by reference, so the session must outlive it. parseResponse
// splits the bytes read at the client end into status, headers and body.
TestSession::TestSession(const std::string& clientIp, bool secure, int localPort) {
    PRFileDesc* fds[2] = {nullptr, nullptr};
    // On failure both members stay null, which a test can detect through sn() or clientEnd().
    if (PR_NewTCPSocketPair(fds) != PR_SUCCESS) return;
    peer_ = fds[1];
    sn_ = kxtesthooks::newSession(fds[0], clientIp, secure, localPort);
}

TestSession::~TestSession() {
    // freeSession also closes the server end, which leaves only the client end to close here.
    kxtesthooks::freeSession(sn_);
    if (peer_) PR_Close(peer_);
}

bool TestSession::sendFromClient(const std::string& bytes) {
    // An error and a short write both give false.
    return INTnet_write(peer_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

std::string TestSession::readAtClient(int timeoutMs) {
    std::string out;
    char buf[16384];
    PRIntervalTime wait = PR_MillisecondsToInterval(static_cast<PRUint32>(timeoutMs));
    for (;;) {
        PRInt32 n = PR_Recv(peer_, buf, sizeof buf, 0, wait);
        // Zero is the end of the stream and a negative count an error or time-out; either way the
        // bytes gathered so far are returned.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Once data flows, a 50 ms gap ends the read. A part that arrives 80 ms after the previous
        // one is left for the next call.
        wait = PR_MillisecondsToInterval(50);
    }
    return out;
}

// Only the sending direction is closed, so the response can still be read at this end.
void TestSession::shutdownClient() { PR_Shutdown(peer_, PR_SHUTDOWN_SEND); }

void TestSession::preload(const std::string& bytes) { kxtesthooks::preload(sn_, bytes); }

TestRequest::TestRequest(TestSession& session, const std::string& method, const std::string& uri,
                         const HeaderList& headers, const std::string& protocol, VirtualServer* vs)
    : session_(session), rq_(kxtesthooks::newRequest(session.sn(), method, uri, headers, protocol, vs)) {}

TestRequest::~TestRequest() { kxtesthooks::freeRequest(rq_); }

int TestRequest::status() const { return kxtesthooks::status(rq_); }
std::string TestRequest::reason() const { return kxtesthooks::reason(rq_); }
bool TestRequest::started() const { return kxtesthooks::started(rq_); }
bool TestRequest::keepAlive() const { return kxtesthooks::keepAlive(session_.sn(), rq_); }
int TestRequest::sendErrorPage() { return kxtesthooks::sendErrorPage(session_.sn(), rq_); }

TestVirtualServer::TestVirtualServer(const std::string& id, const std::vector<std::string>& urlhosts)
    : vs_(kxtesthooks::newVirtualServer(id, urlhosts)) {}

TestVirtualServer::~TestVirtualServer() {
    // The destroy callbacks receive the virtual server, so they must run before it is freed.
    destroy();
    kxtesthooks::freeVirtualServer(vs_);
}

int TestVirtualServer::init() {
    // Set before the callbacks run, so destroy() still runs the destroy callbacks after a failed
    // init().
    initialised_ = true;
    // Init callbacks, then the directive callbacks of the directives added so far.
    return kxtesthooks::initVirtualServer(vs_) ? 0 : -1;
}

int TestVirtualServer::addDirective(FuncPtr fn, pblock* pb) {
    // Before init() the directive waits for init() to run its callbacks.
    return kxtesthooks::addServiceDirective(vs_, fn, pb, initialised_) ? 0 : -1;
}

void TestVirtualServer::destroy() {
    if (!initialised_) return;
    // Cleared first, so the destructor does not repeat the callbacks after an explicit destroy().
    initialised_ = false;
    kxtesthooks::destroyVirtualServer(vs_);
}

int callInit(FuncPtr fn, pblock* pb, bool late) {
    kxtesthooks::setLateInit(late);
    int r = fn(pb, nullptr, nullptr);
    // The late flag belongs to the core and not to this call, so it is reset before the next Init
    // function runs.
    kxtesthooks::setLateInit(false);
    return r;
}

void setVersion(const std::string& text) { kxtesthooks::setVersion(text); }
void setServerName(const std::string& name) { kxtesthooks::setServerName(name); }
bool logToFile(const std::string& path) { return kxtesthooks::logToFile(path); }
void setLogVerbose(bool on) { kxtesthooks::setLogVerbose(on); }
void setIoTimeout(int seconds) { kxtesthooks::setIoTimeout(seconds); }

std::string Response::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    // A missing header and one with an empty value both give ""; hasHeader tells them apart.
    return "";
}

bool Response::hasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

bool parseResponse(const std::string& raw, Response& out) {
    // Drops the result of an earlier parse. After a false return, out may still hold the parts
    // read up to that point.
    out = Response();
    size_t eol = raw.find("\r\n");
    if (raw.compare(0, 5, "HTTP/") != 0 || eol == std::string::npos) return false;
    std::string line = raw.substr(0, eol);
    size_t sp = line.find(' ');
    if (sp == std::string::npos) return false;
    out.status = std::atoi(line.c_str() + sp + 1);
    // The reason is all that follows the second space: "HTTP/1.1 404 Not Found" has its spaces at
    // 8 and 12, which gives "Not Found". Without a second space the reason is empty.
    size_t sp2 = line.find(' ', sp + 1);
    out.reason = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
    size_t pos = eol + 2;
    for (;;) {
        size_t e = raw.find("\r\n", pos);
        // The header never reached its empty line, so the response counts as incomplete.
        if (e == std::string::npos) return false;
        // A line end right at pos is the empty line. In "HTTP/1.1 200 OK\r\n\r\nhi", eol is 15,
        // pos and e are 17, and the body starts at 19. The body is kept as sent, with any chunk
        // framing still in it.
        if (e == pos) {
            out.body = raw.substr(e + 2);
            return true;
        }
        std::string h = raw.substr(pos, e - pos);
        // Only the first colon separates, so a value may contain colons. A line without one
        // becomes a name with an empty value.
        size_t colon = h.find(':');
        std::string v = colon == std::string::npos ? "" : h.substr(colon + 1);
        while (!v.empty() && v[0] == ' ') v.erase(0, 1);
        out.headers.emplace_back(h.substr(0, colon), v);
        pos = e + 2;
    }
}

}  // namespace kxtestkit
