// Worker threads around one queue of ready connections.
#include "runtime/workers.h"

namespace kxcore {

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::start(int n, Handler handler) {
    handler_ = std::move(handler);
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
}

void WorkerPool::push(Connection* c) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        queue_.push_back(c);
    }
    work_.notify_one();
}

void WorkerPool::run() {
    std::unique_lock<std::mutex> g(mutex_);
    for (;;) {
        work_.wait(g, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping and nothing left
        Connection* c = queue_.front();
        queue_.pop_front();
        ++busy_;
        g.unlock();
        handler_(c);
        g.lock();
        --busy_;
        if (busy_ == 0 && queue_.empty()) idle_.notify_all();
    }
}

void WorkerPool::waitIdle() {
    std::unique_lock<std::mutex> g(mutex_);
    idle_.wait(g, [this] { return busy_ == 0 && queue_.empty(); });
}

void WorkerPool::stop() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

}  // namespace kxcore
