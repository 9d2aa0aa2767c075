// listener.h - listen sockets and the thread that accepts on them.
#ifndef KX_RUNTIME_LISTENER_H
#define KX_RUNTIME_LISTENER_H

#include <prio.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/connection.h"

namespace kxcore {

// Opens, binds and listens on ls.conf's address. False with err (a port in use).
bool openListener(Listener& ls, std::string& err);
void closeListener(Listener& ls);

class Acceptor {
public:
    using OnConnection = std::function<void(Connection*)>;
    using OnFatal = std::function<void(const std::string&)>;
    Acceptor() = default;
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // Accepts on every listener until stop(); each new connection goes to
    // onConnection, a fatal accept error to onFatal (and accepting ends).
    bool start(std::vector<Listener*> listeners, OnConnection onConnection, OnFatal onFatal, std::string& err);
    void stop();

private:
    void loop();

    std::vector<Listener*> listeners_;
    OnConnection onConnection_;
    OnFatal onFatal_;
    PRFileDesc* wake_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace kxcore

#endif
