// kxtestkit.h - in-process Session and Request records for unit tests of
// plug-in functions: real sockets, the core's own records and response code.
#ifndef KXTESTKIT_H
#define KXTESTKIT_H

#include <string>
#include <utility>
#include <vector>

#include "kxapi.h"

namespace kxtestkit {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A Session whose csd is the server end of a loopback TCP pair, topped by the
// core's read-ahead layer; the test holds the other end (the "client").
class TestSession {
public:
    // client "ip" as given; secure marks the session as accepted on a TLS
    // listener (for the URL scheme) without running TLS.
    explicit TestSession(const std::string& clientIp = "127.0.0.1", bool secure = false, int localPort = 80);
    ~TestSession();
    TestSession(const TestSession&) = delete;
    TestSession& operator=(const TestSession&) = delete;

    Session* sn() const { return sn_; }
    PRFileDesc* clientEnd() const { return peer_; }
    // Writes bytes at the client end: what a plug-in then reads from sn->csd.
    bool sendFromClient(const std::string& bytes);
    // What reached the client end: waits up to timeoutMs for the first byte,
    // then reads while more arrives within 50 ms (or until the end of stream).
    std::string readAtClient(int timeoutMs = 1000);
    // Half-closes the client end: the plug-in then reads the end of stream.
    void shutdownClient();
    // Puts bytes into the core's read-ahead buffer, as if the core had read
    // them past a request header.
    void preload(const std::string& bytes);

private:
    Session* sn_ = nullptr;
    PRFileDesc* peer_ = nullptr;
};

// A Request on a TestSession, as the core builds it for a parsed request.
class TestRequest {
public:
    // uri may carry "?query"; header names are lower-cased; protocol
    // "HTTP/1.1", "HTTP/1.0" or "HTTP/0.9"; vs may be null.
    TestRequest(TestSession& session, const std::string& method, const std::string& uri,
                const HeaderList& headers = {}, const std::string& protocol = "HTTP/1.1",
                VirtualServer* vs = nullptr);
    ~TestRequest();
    TestRequest(const TestRequest&) = delete;
    TestRequest& operator=(const TestRequest&) = delete;

    Request* rq() const { return rq_; }
    // Status set with INThttp_status (200 when none), its reason, and whether
    // INThttp_start_response ran.
    int status() const;
    std::string reason() const;
    bool started() const;
    // The core's keep-alive decision for the response as sent so far.
    bool keepAlive() const;
    // Runs the core's error page for this request (what the core sends after
    // a function returned -1 before a response went out).
    int sendErrorPage();

private:
    TestSession& session_;
    Request* rq_ = nullptr;
};

// A virtual server with no objects, for the per-virtual-server callbacks.
class TestVirtualServer {
public:
    explicit TestVirtualServer(const std::string& id = "test-vs", const std::vector<std::string>& urlhosts = {});
    // Runs the destroy callbacks when init() ran.
    ~TestVirtualServer();
    TestVirtualServer(const TestVirtualServer&) = delete;
    TestVirtualServer& operator=(const TestVirtualServer&) = delete;

    VirtualServer* vs() const { return vs_; }
    // Runs every registered virtual-server init callback, then the directive
    // callbacks of the directives added so far; -1 when one failed.
    int init();
    // Adds a Service directive of function fn whose persistent block is pb
    // (the caller keeps it alive and frees it). After init(), runs the
    // directive callbacks registered for fn at once; -1 when one failed.
    int addDirective(FuncPtr fn, pblock* pb);
    // Runs the directive and virtual-server destroy callbacks (once).
    void destroy();

private:
    VirtualServer* vs_ = nullptr;
    bool initialised_ = false;
};

// Calls an Init function as the core does: the early pass, or the late pass
// (conf_is_late_init non-zero while it runs). Returns its result.
int callInit(FuncPtr fn, pblock* pb, bool late);
// INTsystem_version's text.
void setVersion(const std::string& text);
// INTconf_getglobals' host name.
void setServerName(const std::string& name);
// INTlog_error lines go to path (appended); false when it cannot be opened.
bool logToFile(const std::string& path);
// Writes degree-6 lines too.
void setLogVerbose(bool on);
// The I/O time-out of INTnet_write/INTnet_writev, in seconds.
void setIoTimeout(int seconds);

// A raw HTTP response split into its parts.
struct Response {
    int status = 0;
    std::string reason;
    HeaderList headers;  // names as sent
    std::string body;
    // Value of the first header named name (case ignored), or "".
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};
// Splits raw at the first empty line; false when no status line is there.
bool parseResponse(const std::string& raw, Response& out);

}  // namespace kxtestkit

#endif
