// epoll over idle connections: one-shot per parking, taken by the worker
// that the kernel wakes. A sweeper thread ends connections idle too long by
// shutting their sockets down; the worker that then takes them closes them,
// so only the thread holding a connection ever frees it.
#include "runtime/poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kxcore {

// Passes each connection between the idle list and the worker threads: park() links it in and arms
// it in epoll, next() unlinks it for a worker, which parks it again or closes it. mutex_ guards
// the list, open_ and both flags. sweep() and drain() shut sockets down but leave them linked, so
// the hangup brings them out through next(). The list is circular, and head_ pointing at itself
// means empty.
Poller::Poller() { head_.prev = head_.next = &head_; }

Poller::~Poller() {
    stop();
    if (ep_ >= 0) ::close(ep_);
    if (wake_ >= 0) ::close(wake_);
}

bool Poller::start(int idleTimeoutSec, std::string& err) {
    idleTimeoutSec_ = idleTimeoutSec;
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ep_ < 0 || wake_ < 0) {
        err = std::string("poller: ") + std::strerror(errno);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;  // level-triggered: once set, every waiter sees it
    // The null pointer marks the wake descriptor; next() takes it as the stop signal.
    ev.data.ptr = nullptr;
    epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev);
    sweeper_ = std::thread([this] { sweep(); });
    return true;
}

void Poller::unlink(Connection* c) {
    c->prev->next = c->next;
    c->next->prev = c->prev;
    c->prev = c->next = nullptr;
}

void Poller::park(Connection* c) {
    std::unique_lock<std::mutex> g(mutex_);
    // Counts a connection once, on its first parking, so that open_ stays right however often it
    // comes back.
    if (!c->armed && !c->counted) {
        c->counted = true;
        ++open_;
    }
    if (draining_) {
        // close() locks mutex_ itself, so the lock must be dropped first.
        g.unlock();
        close(c);
        return;
    }
    // A partly read request keeps its fixed deadline, so parking it again gains it no time.
    c->deadline = c->partial ? c->partialDeadline
                             : std::chrono::steady_clock::now() + std::chrono::seconds(idleTimeoutSec_);
    c->expired = false;
    c->prev = head_.prev;
    c->next = &head_;
    head_.prev->next = c;
    head_.prev = c;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.ptr = c;
    // A fired one-shot entry stays registered but disabled, so it needs MOD; ADD would fail. The
    // lock is held until armed is set, because next() may get the event at once.
    int op = c->armed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(ep_, op, c->nativeFd, &ev) != 0) {
        unlink(c);
        g.unlock();
        close(c);
        return;
    }
    c->armed = true;
}

Connection* Poller::next() {
    for (;;) {
        epoll_event ev;
        int n = epoll_wait(ep_, &ev, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return nullptr;
        auto* c = static_cast<Connection*>(ev.data.ptr);
        if (!c) return nullptr;  // stopped
        std::lock_guard<std::mutex> g(mutex_);
        if (c->prev) unlink(c);
        return c;
    }
}

void Poller::close(Connection* c) {
    // Read beforehand, since c is not touched after closeConnection().
    bool counted = c->counted;
    closeConnection(c);
    if (!counted) return;
    std::lock_guard<std::mutex> g(mutex_);
    if (--open_ == 0) closed_.notify_all();
}

void Poller::sweep() {
    std::unique_lock<std::mutex> g(mutex_);
    while (!stopped_) {
        closed_.wait_for(g, std::chrono::milliseconds(250));
        auto now = std::chrono::steady_clock::now();
        // Partial deadlines break the time order, so the whole list is scanned.
        for (Connection* c = head_.next; c != &head_; c = c->next) {
            if (c->expired || (!draining_ && c->deadline > now)) continue;
            // The worker that takes the readable end closes the connection.
            c->expired = true;
            ::shutdown(c->nativeFd, SHUT_RDWR);
        }
    }
}

// Call before stop(): workers must still be in next() to close what is shut down here.
void Poller::drain() {
    std::unique_lock<std::mutex> g(mutex_);
    draining_ = true;
    for (Connection* c = head_.next; c != &head_; c = c->next)
        if (!c->expired) {
            c->expired = true;
            ::shutdown(c->nativeFd, SHUT_RDWR);
        }
    closed_.wait(g, [this] { return open_ == 0; });
}

void Poller::stop() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    closed_.notify_all();
    // Joined without the lock, which sweep() needs to see stopped_.
    if (sweeper_.joinable()) sweeper_.join();
    if (wake_ >= 0) {
        uint64_t one = 1;
        ssize_t r = ::write(wake_, &one, sizeof one);
        (void)r;
    }
}

}  // namespace kxcore
