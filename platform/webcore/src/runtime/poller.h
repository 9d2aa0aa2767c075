// poller.h - the epoll set of idle connections (new ones and kept-alive ones
// between requests). Idle connections hold no thread: the workers wait on the
// set and each takes one connection as it turns readable.
#ifndef KX_RUNTIME_POLLER_H
#define KX_RUNTIME_POLLER_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/connection.h"

namespace kxcore {

class Poller {
public:
    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Creates the set and starts the thread that ends idle connections.
    bool start(int idleTimeoutSec, std::string& err);
    // Watches c (owned by the poller from now) until it is readable or idle
    // too long. While draining, c is closed at once.
    void park(Connection* c);
    // Waits for a readable connection and hands it to the caller, who serves
    // it and then parks or closes it. nullptr once the poller has stopped.
    Connection* next();
    // Closes a connection the caller took from next() (or never parked).
    void close(Connection* c);
    // Draining: ends every idle connection, waits until every connection is
    // closed, then releases the threads waiting in next().
    void drain();
    void stop();

private:
    void sweep();
    void unlink(Connection* c);

    int ep_ = -1;
    int wake_ = -1;
    int idleTimeoutSec_ = 30;
    std::mutex mutex_;
    std::condition_variable closed_;
    Connection head_;      // idle list sentinel, in parking order
    size_t open_ = 0;      // connections known to the poller
    bool draining_ = false;
    bool stopped_ = false;
    std::thread sweeper_;
};

}  // namespace kxcore

#endif
