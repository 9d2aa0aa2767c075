// poller.h - the thread that watches idle connections (new ones and kept-alive
// ones between requests) and hands each to the workers when it turns readable.
#ifndef KX_RUNTIME_POLLER_H
#define KX_RUNTIME_POLLER_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/connection.h"

namespace kxcore {

class Poller {
public:
    using Dispatch = std::function<void(Connection*)>;
    Poller() = default;
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Starts the thread; ready connections go to dispatch. False with err.
    bool start(Dispatch dispatch, std::string& err);
    // Watches c until it is readable (dispatched) or idle for timeoutSec
    // (closed). Once stopped, c is closed at once.
    void park(Connection* c, int timeoutSec);
    // Closes every watched connection and ends the thread.
    void stop();
    // Connections being watched.
    size_t watched();

private:
    void loop();
    void unlink(Connection* c);
    void closeExpired(bool all);

    int ep_ = -1;
    int wake_ = -1;
    std::mutex mutex_;
    Connection head_;  // list sentinel, in parking order
    size_t count_ = 0;
    bool stopping_ = false;
    Dispatch dispatch_;
    std::thread thread_;
};

}  // namespace kxcore

#endif
