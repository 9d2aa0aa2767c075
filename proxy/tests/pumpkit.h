// pumpkit.h - helpers for the connection, response and pump tests: backend
// addresses, a canned request text, scripted loopback backends.
#ifndef FERROW_TESTS_PUMPKIT_H
#define FERROW_TESTS_PUMPKIT_H

#include <prio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <chrono>

#include "DaemonChannel.h"
#include "ProxyConfig.h"
#include "ProxyRequest.h"
#include "kxtest.h"
#include "kxtestkit.h"

namespace pumpkit {

// 127.0.0.1:port as an NSPR address (cleared first, as the registry does).
PRNetAddr loopback(int port);

// Copies up to n bytes of text (from at) into the channel's response ring, as
// one socket read would; returns how many.
size_t feedRing(DaemonChannel& c, const std::string& text, size_t at, size_t n);
// The bytes the ring holds, in order.
std::string ringText(const CircularBuffer& ring);

// A socket listening on 127.0.0.1 (port 0) that never accepts.
using SilentListener = kxtest::SilentListener;

// A request whose header text is given whole (no formatting).
class TextRequest final : public ProxyRequest {
public:
    explicit TextRequest(const std::string& text, bool head = false);
    PRStatus format(DaemonId) override { return PR_SUCCESS; }
};

// A listening socket on 127.0.0.1 (port 0) whose connections are handled one
// after the other by script on a thread of its own. The destructor closes the
// listener and joins the thread; scripts must end within their own bounds.
class ScriptedBackend {
public:
    using Script = std::function<void(PRFileDesc* conn, int index)>;
    // Accepts up to connections connections (each bounded to 30 s of waiting).
    explicit ScriptedBackend(Script script, int connections = 1);
    ~ScriptedBackend();
    ScriptedBackend(const ScriptedBackend&) = delete;
    ScriptedBackend& operator=(const ScriptedBackend&) = delete;
    int port() const { return port_; }
    // Waits until the script has handled its connections.
    void join();
    // Everything the script's connections received (when it used readAll/recvFor).
    std::string received() const;
    void addReceived(const std::string& bytes);

private:
    PRFileDesc* listener_ = nullptr;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string received_;
    std::atomic<bool> stop_{false};
};

// Writes all of bytes; false when the peer went away.
bool sendAll(PRFileDesc* fd, const std::string& bytes);
// Reads what arrives until the header's empty line has passed (or ms pass).
std::string readHeader(PRFileDesc* fd, int ms = 5000);
// Reads exactly n bytes, or fewer when the peer closes or ms pass.
std::string readN(PRFileDesc* fd, size_t n, int ms = 10000);
// Makes the coming close of fd send a reset instead of a FIN.
void closeWithReset(PRFileDesc* fd);

// Runs cmd with bash -c; its exit status.
int sh(const std::string& cmd);

// n pseudo-random bytes from seed.
std::string randomBytes(size_t n, unsigned seed);

// One exchange: a client request on the test kit's session, forwarded to a
// backend on loopback, the pump on a thread of its own. The test acts as the
// client through client().
class Exchange {
public:
    struct Backend {
        int port = 0;
        int secure = 0;
        std::string name = "127.0.0.1";  // the backend's name (its host part is checked for TLS)
    };
    // reused: a connection that served before (reset, not connected again).
    Exchange(const Backend& backend, const std::string& method, const std::string& uri,
             const kxtestkit::HeaderList& headers = {{"host", "front.test"}}, int pollTimeoutMs = 1000,
             std::unique_ptr<DaemonChannel> reused = nullptr);
    Exchange(int port, const std::string& method, const std::string& uri,
             const kxtestkit::HeaderList& headers = {{"host", "front.test"}}, int pollTimeoutMs = 1000,
             std::unique_ptr<DaemonChannel> reused = nullptr);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Formats the request, connects (unless reused) and starts the pump;
    // false when formatting or connecting failed.
    bool start();
    // Waits for the pump; its result.
    PRStatus join();
    // After join: the client went away; the answer broke after its header.
    bool clientGone() const { return clientGone_; }
    bool answerBroken() const { return answerBroken_; }
    // The connection, for another exchange (counted as served once).
    std::unique_ptr<DaemonChannel> takeChannel();
    bool done() const { return done_; }
    // Wall time and CPU time of the pump's thread.
    std::chrono::milliseconds took() const;
    std::chrono::milliseconds cpu() const { return std::chrono::milliseconds(cpuMs_.load()); }

    kxtestkit::TestSession& session() { return session_; }
    kxtestkit::TestRequest& request() { return request_; }
    PRFileDesc* client() { return session_.clientEnd(); }
    // Reads the response at the client: the header, then the body up to its
    // declared length, or until the pump ended and nothing more came.
    kxtestkit::Response readResponse(int ms = 20000);
    // Drops the client end the hard way (a reset), as a client that aborts.
    void abortClient();

private:
    kxtestkit::TestSession session_;
    kxtestkit::TestRequest request_;
    pblock* params_;
    ProxyConfig config_;
    KxapiProxyRequest forwarded_;
    std::unique_ptr<DaemonChannel> own_;

public:
    DaemonChannel& channel;

private:
    bool connected_;
    std::thread thread_;
    std::atomic<PRStatus> result_{PR_FAILURE};
    std::atomic<bool> done_{false};
    std::atomic<bool> clientGone_{false};
    std::atomic<bool> answerBroken_{false};
    std::atomic<long> cpuMs_{0};
    std::chrono::steady_clock::time_point began_, ended_;
};

// Sends bytes at the client end on a thread of its own, in pieces, until all
// went out, a send fails, or stop() is called.
class ClientSender {
public:
    ClientSender(PRFileDesc* fd, std::string bytes);
    ~ClientSender() { stop(); }
    ClientSender(const ClientSender&) = delete;
    ClientSender& operator=(const ClientSender&) = delete;
    void stop();
    size_t sent() const { return sent_; }

private:
    std::string bytes_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> sent_{0};
};

}  // namespace pumpkit

#endif
