// Backends and the backend registry.
#include "Daemon.h"

#include <prerror.h>

#include <cstring>

#include "LockHold.h"

namespace {

// The ids of the registered backends; asked with the registry lock held.
class RegisteredIds final : public DaemonIdSet {
public:
    bool holds(DaemonId id) const override {
        for (Daemon* d = Daemon::daemons.head; d; d = d->next)
            if (d->id == id) return true;
        return false;
    }
};

}  // namespace

Daemon::Registry Daemon::daemons = {0, nullptr, nullptr};
PRLock* const Daemon::lockDaemons = PR_NewLock();

DaemonConfig::DaemonConfig(const char* n, const PRNetAddr& a, PRIntervalTime timeout, int s)
    : keepAliveTimeout(timeout), secure(s) {
    std::memset(name, 0, sizeof name);
    if (n) std::strncpy(name, n, nameSize - 1);
    std::memcpy(&address, &a, sizeof address);
}

bool DaemonConfig::operator==(const DaemonConfig& o) const {
    return std::strcmp(name, o.name) == 0 && std::memcmp(&address, &o.address, sizeof address) == 0 &&
           keepAliveTimeout == o.keepAliveTimeout && secure == o.secure;
}

Daemon::Daemon(DaemonId i, const DaemonConfig& c) : id(i), config(c), lock_(PR_NewLock()) {}

Daemon* Daemon::getDaemon(const DaemonConfig& config) {
    LockHold hold(lockDaemons);
    for (Daemon* d = daemons.head; d; d = d->next)
        if (d->config == config) return d;
    RegisteredIds used;
    Daemon* d = new Daemon(resolveIdCollision(computeBaseId(config.address, config.secure), used), config);
    d->prev = daemons.tail;
    if (daemons.tail)
        daemons.tail->next = d;
    else
        daemons.head = d;
    daemons.tail = d;
    ++daemons.count;
    return d;
}

ObjectIterator<Daemon> Daemon::beginEnumeration() {
    PR_Lock(lockDaemons);
    return ObjectIterator<Daemon>(daemons.head);
}

void Daemon::endEnumeration() { PR_Unlock(lockDaemons); }

void getOfflineDaemons(ObjectList<DaemonReference>& out) {
    ObjectIterator<Daemon> it = Daemon::beginEnumeration();
    while (Daemon* d = it())
        if (d->isOffline()) out.append(new DaemonReference(d));
    Daemon::endEnumeration();
}

void Daemon::unlinkIdle(DaemonChannel* c) {
    if (c->prev)
        c->prev->next = c->next;
    else
        idleHead_ = c->next;
    if (c->next)
        c->next->prev = c->prev;
    else
        idleTail_ = c->prev;
    c->next = c->prev = nullptr;
    idle_.fetch_sub(1, std::memory_order_relaxed);
}

int Daemon::takeExpired(PRIntervalTime now, DaemonChannel** out) {
    int n = 0;
    if (config.keepAliveTimeout == 0) return 0;
    while (n < sweepLimit && idleTail_ &&
           static_cast<PRIntervalTime>(now - idleTail_->lastUsed) >= config.keepAliveTimeout) {
        DaemonChannel* c = idleTail_;
        unlinkIdle(c);
        out[n++] = c;
    }
    return n;
}

// Connections that sat idle past the keep-alive timeout have most likely been
// closed by the backend; the list is LIFO, so they gather at its tail.
void Daemon::closeExpired(PRIntervalTime now) {
    DaemonChannel* expired[sweepLimit];
    int n;
    {
        LockHold hold(lock_);
        n = takeExpired(now, expired);
    }
    for (int i = 0; i < n; ++i) delete expired[i];
}

namespace {

// An idle connection the backend has closed, reset or written to unasked
// (bytes nobody asked for would be read as the next exchange's answer).
// Peeks without waiting: nothing to read means it is still good.
bool closedByBackend(DaemonChannel* channel) {
    char byte;
    if (!channel->fd) return true;
    if (PR_Recv(channel->fd, &byte, 1, PR_MSG_PEEK, PR_INTERVAL_NO_WAIT) >= 0) return true;
    const PRErrorCode err = PR_GetError();
    return err != PR_WOULD_BLOCK_ERROR && err != PR_IO_TIMEOUT_ERROR;
}

}  // namespace

void Daemon::sweepIdle(PRIntervalTime now) {
    std::vector<DaemonChannel*> closing;
    {
        LockHold hold(lock_);
        for (DaemonChannel* c = idleHead_; c;) {
            DaemonChannel* next = c->next;
            const bool expired =
                config.keepAliveTimeout && static_cast<PRIntervalTime>(now - c->lastUsed) >= config.keepAliveTimeout;
            if (expired || closedByBackend(c)) {
                unlinkIdle(c);
                closing.push_back(c);
            }
            c = next;
        }
    }
    for (DaemonChannel* c : closing) delete c;
}

std::vector<Daemon*> getAllDaemons() {
    std::vector<Daemon*> all;
    ObjectIterator<Daemon> it = Daemon::beginEnumeration();
    while (Daemon* d = it()) all.push_back(d);
    Daemon::endEnumeration();
    return all;
}

DaemonChannel* Daemon::getChannel(PRIntervalTime connectTimeout, int allowIdle) {
    const PRIntervalTime timeout = config.keepAliveTimeout;
    const PRIntervalTime now = timeout ? PR_IntervalNow() : 0;
    DaemonChannel* channel = nullptr;
    DaemonChannel* expired[sweepLimit];
    int expiredCount = 0;
    {
        LockHold hold(lock_);
        if (idleHead_) {
            channel = idleHead_;
            unlinkIdle(channel);
        }
        active_.fetch_add(1, std::memory_order_relaxed);
        expiredCount = takeExpired(now, expired);
    }
    for (int i = 0; i < expiredCount; ++i) delete expired[i];
    if (channel) {
        if (allowIdle && (timeout == 0 || static_cast<PRIntervalTime>(now - channel->lastUsed) < timeout)) {
            channel->reset();
            if (timeout) channel->lastUsed = now;
            return channel;
        }
        delete channel;
    }
    channel = new DaemonChannel(id, config.address, config.secure, config.name);
    if (channel->connect(connectTimeout) == PR_SUCCESS) {
        if (timeout) channel->lastUsed = now;
        return channel;
    }
    delete channel;
    setOffline(true);
    active_.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
}

void Daemon::addChannel(DaemonChannel* channel) {
    bool keep = false;
    if (!channel->failed) {
        setOffline(false);
        keep = channel->reusable();
    } else if (channel->served == 0) {
        setOffline(true);
    }
    {
        LockHold hold(lock_);
        if (keep) {
            ++channel->served;
            channel->prev = nullptr;
            channel->next = idleHead_;
            if (idleHead_)
                idleHead_->prev = channel;
            else
                idleTail_ = channel;
            idleHead_ = channel;
            idle_.fetch_add(1, std::memory_order_relaxed);
        }
        active_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (!keep) delete channel;
    if (config.keepAliveTimeout) closeExpired(PR_IntervalNow());
}
