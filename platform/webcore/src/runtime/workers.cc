// Worker threads: the poller hands out readable connections one at a time.
#include "runtime/workers.h"

namespace kxcore {

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::start(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
}

void WorkerPool::run() {
    while (Connection* c = poller_.next()) {
        if (serveConnection(c)) poller_.park(c);
        else poller_.close(c);
    }
}

void WorkerPool::join() {
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

}  // namespace kxcore
