// epoll over idle connections, one-shot per parking, with idle time-outs.
#include "runtime/poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kxcore {

Poller::~Poller() { stop(); }

bool Poller::start(Dispatch dispatch, std::string& err) {
    head_.prev = head_.next = &head_;
    dispatch_ = std::move(dispatch);
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ep_ < 0 || wake_ < 0) {
        err = std::string("poller: ") + std::strerror(errno);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev);
    thread_ = std::thread([this] { loop(); });
    return true;
}

void Poller::unlink(Connection* c) {
    c->prev->next = c->next;
    c->next->prev = c->prev;
    c->prev = c->next = nullptr;
    --count_;
}

void Poller::park(Connection* c, int timeoutSec) {
    std::unique_lock<std::mutex> g(mutex_);
    if (stopping_) {
        g.unlock();
        closeConnection(c);
        return;
    }
    c->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    c->prev = head_.prev;
    c->next = &head_;
    head_.prev->next = c;
    head_.prev = c;
    ++count_;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.ptr = c;
    int op = c->armed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(ep_, op, c->nativeFd, &ev) != 0) {
        unlink(c);
        g.unlock();
        closeConnection(c);
        return;
    }
    c->armed = true;
}

size_t Poller::watched() {
    std::lock_guard<std::mutex> g(mutex_);
    return count_;
}

void Poller::closeExpired(bool all) {
    std::vector<Connection*> expired;
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto now = std::chrono::steady_clock::now();
        for (Connection* c = head_.next; c != &head_;) {
            Connection* next = c->next;
            if (all || c->deadline <= now) {
                unlink(c);
                epoll_ctl(ep_, EPOLL_CTL_DEL, c->nativeFd, nullptr);
                expired.push_back(c);
            }
            c = next;
        }
    }
    for (Connection* c : expired) closeConnection(c);
}

void Poller::loop() {
    std::vector<epoll_event> events(512);
    auto lastSweep = std::chrono::steady_clock::now();
    for (;;) {
        int n = epoll_wait(ep_, events.data(), static_cast<int>(events.size()), 250);
        bool stop = false;
        for (int i = 0; i < n; ++i) {
            auto* c = static_cast<Connection*>(events[i].data.ptr);
            if (!c) {
                uint64_t v;
                ssize_t r = ::read(wake_, &v, sizeof v);
                (void)r;
                stop = true;
                continue;
            }
            {
                std::lock_guard<std::mutex> g(mutex_);
                if (!c->prev) continue;  // not parked (cannot happen with one-shot events)
                unlink(c);
            }
            dispatch_(c);
        }
        {
            std::lock_guard<std::mutex> g(mutex_);
            stop = stop || stopping_;
        }
        if (stop) break;
        auto now = std::chrono::steady_clock::now();
        if (now - lastSweep >= std::chrono::milliseconds(250)) {
            closeExpired(false);
            lastSweep = now;
        }
    }
    closeExpired(true);
}

void Poller::stop() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
    }
    if (wake_ >= 0) {
        uint64_t one = 1;
        ssize_t r = ::write(wake_, &one, sizeof one);
        (void)r;
    }
    if (thread_.joinable()) thread_.join();
    if (ep_ >= 0) ::close(ep_);
    if (wake_ >= 0) ::close(wake_);
    ep_ = wake_ = -1;
}

}  // namespace kxcore
