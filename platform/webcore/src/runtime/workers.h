// workers.h - the pool of worker threads that serve ready connections.
#ifndef KX_RUNTIME_WORKERS_H
#define KX_RUNTIME_WORKERS_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/connection.h"

namespace kxcore {

class WorkerPool {
public:
    using Handler = std::function<void(Connection*)>;
    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts n threads that run handler on each queued connection.
    void start(int n, Handler handler);
    // Queues c for the next free worker.
    void push(Connection* c);
    // Waits until the queue is empty and no worker is busy.
    void waitIdle();
    // Ends the threads once the queue is empty.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable work_, idle_;
    std::deque<Connection*> queue_;
    int busy_ = 0;
    bool stopping_ = false;
    Handler handler_;
    std::vector<std::thread> threads_;
};

}  // namespace kxcore

#endif
