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

#include "DaemonChannel.h"
#include "ProxyRequest.h"

namespace pumpkit {

// 127.0.0.1:port as an NSPR address (cleared first, as the registry does).
PRNetAddr loopback(int port);

// A socket listening on 127.0.0.1 (port 0) that never accepts: connects
// succeed through the kernel's backlog and nothing is ever answered.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    PRFileDesc* fd_ = nullptr;
    int port_ = 0;
};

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

}  // namespace pumpkit

#endif
