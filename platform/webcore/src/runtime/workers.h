// workers.h - the pool of worker threads: each takes a readable connection
// from the poller, serves its requests, and parks or closes it.
#ifndef KX_RUNTIME_WORKERS_H
#define KX_RUNTIME_WORKERS_H

#include <thread>
#include <vector>

#include "runtime/poller.h"

namespace kxcore {

class WorkerPool {
public:
    explicit WorkerPool(Poller& poller) : poller_(poller) {}
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts n threads.
    void start(int n);
    // Waits for the threads, which end once the poller has stopped.
    void join();

private:
    void run();

    Poller& poller_;
    std::vector<std::thread> threads_;
};

}  // namespace kxcore

#endif
