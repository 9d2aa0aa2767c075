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

Daemon::Daemon(DaemonId i, const DaemonConfig& c) : id(i), config(c) {}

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

namespace {

// Each thread's place among every backend's per-thread lists, given on the
// thread's first use: -2 not yet given, -1 no list of its own. Every scheduler
// thread is an OS thread of its own, so a thread-local index is all it takes.
thread_local int threadSlot = -2;
std::atomic<int> nextThreadSlot{0};

// Passes over the lists before a new connection is opened while the counts
// still show an idle one (another thread returned it during the pass).
constexpr int kTakePasses = 3;

}  // namespace

Daemon::IdleList::IdleList() : lock(PR_NewLock()) {}

void Daemon::useSharedListOnly() { threadSlot = -1; }

Daemon::IdleList* Daemon::ownList() {
    if (threadSlot == -2) {
        const int slot = nextThreadSlot.fetch_add(1, std::memory_order_relaxed);
        threadSlot = slot < maxThreadLists ? slot : -1;
    }
    if (threadSlot < 0) return nullptr;
    IdleList* list = threadLists_[threadSlot].load(std::memory_order_acquire);
    if (list) return list;
    list = new IdleList;
    threadLists_[threadSlot].store(list, std::memory_order_release);
    int used = listsUsed_.load(std::memory_order_relaxed);
    while (used < threadSlot + 1 &&
           !listsUsed_.compare_exchange_weak(used, threadSlot + 1, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
    return list;
}

int Daemon::sumLists(std::atomic<int> IdleList::*count) const {
    int n = (shared_.*count).load(std::memory_order_relaxed);
    const int used = listsUsed_.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i)
        if (const IdleList* list = threadLists_[i].load(std::memory_order_acquire))
            n += (list->*count).load(std::memory_order_relaxed);
    return n;
}

int Daemon::activeCount() const {
    // A connection taken on one thread and returned on another is counted
    // on both; a sum read in between may be short by it.
    const int n = sumLists(&IdleList::active);
    return n > 0 ? n : 0;
}

int Daemon::idleCount() const { return sumLists(&IdleList::count); }

DaemonChannel* Daemon::popHead(IdleList& list) {
    DaemonChannel* c = list.head;
    if (c) unlinkIdle(list, c);
    return c;
}

// Each thread looks from the list after its own, so that threads short of
// connections do not all queue on the same list's lock.
DaemonChannel* Daemon::takeFromOther(const IdleList* own) {
    const int used = listsUsed_.load(std::memory_order_acquire);
    const int start = threadSlot >= 0 ? threadSlot + 1 : 0;
    for (int i = 0; i < used; ++i) {
        IdleList* list = threadLists_[(start + i) % used].load(std::memory_order_acquire);
        if (!list || list == own || list->count.load(std::memory_order_relaxed) == 0) continue;
        LockHold hold(list->lock);
        if (DaemonChannel* c = popHead(*list)) return c;
    }
    return nullptr;
}

DaemonChannel* Daemon::takeIdle(IdleList* own) {
    for (int pass = 0; pass < kTakePasses; ++pass) {
        if (own && own->count.load(std::memory_order_relaxed) > 0) {
            LockHold hold(own->lock);
            if (DaemonChannel* c = popHead(*own)) return c;
        }
        if (shared_.count.load(std::memory_order_relaxed) > 0) {
            LockHold hold(shared_.lock);
            if (DaemonChannel* c = popHead(shared_)) return c;
        }
        if (DaemonChannel* c = takeFromOther(own)) return c;
        if (idleCount() == 0) break;
    }
    return nullptr;
}

void Daemon::pushIdle(IdleList& list, DaemonChannel* c) {
    c->prev = nullptr;
    c->next = list.head;
    if (list.head)
        list.head->prev = c;
    else
        list.tail = c;
    list.head = c;
    if (list.tail == c) list.tailUsed.store(c->lastUsed, std::memory_order_relaxed);
    list.count.fetch_add(1, std::memory_order_relaxed);
}

void Daemon::unlinkIdle(IdleList& list, DaemonChannel* c) {
    if (c->prev)
        c->prev->next = c->next;
    else
        list.head = c->next;
    if (c->next) {
        c->next->prev = c->prev;
    } else {
        list.tail = c->prev;
        if (list.tail) list.tailUsed.store(list.tail->lastUsed, std::memory_order_relaxed);
    }
    c->next = c->prev = nullptr;
    list.count.fetch_sub(1, std::memory_order_relaxed);
}

bool Daemon::mayHaveExpired(const IdleList& list, PRIntervalTime now) const {
    return config.keepAliveTimeout && list.count.load(std::memory_order_relaxed) > 0 &&
           static_cast<PRIntervalTime>(now - list.tailUsed.load(std::memory_order_relaxed)) >=
               config.keepAliveTimeout;
}

int Daemon::takeExpired(IdleList& list, PRIntervalTime now, DaemonChannel** out, int limit) {
    int n = 0;
    // The tail's time is read from the list, not from the tail itself,
    // whose memory has most likely gone cold while it sat idle.
    while (n < limit && mayHaveExpired(list, now)) {
        DaemonChannel* c = list.tail;
        unlinkIdle(list, c);
        out[n++] = c;
    }
    return n;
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

void Daemon::sweepList(IdleList& list, PRIntervalTime now, std::vector<DaemonChannel*>& closing) {
    LockHold hold(list.lock);
    for (DaemonChannel* c = list.head; c;) {
        DaemonChannel* next = c->next;
        const bool expired =
            config.keepAliveTimeout && static_cast<PRIntervalTime>(now - c->lastUsed) >= config.keepAliveTimeout;
        if (expired || closedByBackend(c)) {
            unlinkIdle(list, c);
            closing.push_back(c);
        }
        c = next;
    }
}

void Daemon::sweepIdle(PRIntervalTime now) {
    std::vector<DaemonChannel*> closing;
    const int used = listsUsed_.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i)
        if (IdleList* list = threadLists_[i].load(std::memory_order_acquire)) sweepList(*list, now, closing);
    sweepList(shared_, now, closing);
    for (DaemonChannel* c : closing) delete c;
}

std::vector<Daemon*> getAllDaemons() {
    std::vector<Daemon*> all;
    ObjectIterator<Daemon> it = Daemon::beginEnumeration();
    while (Daemon* d = it()) all.push_back(d);
    Daemon::endEnumeration();
    return all;
}

// Connections that sat idle past the keep-alive timeout have most likely been
// closed by the backend; the lists are LIFO, so they gather at their tails,
// which each taking and each return checks (this thread's list and the
// shared one).
DaemonChannel* Daemon::getChannel(PRIntervalTime connectTimeout, int allowIdle) {
    const PRIntervalTime timeout = config.keepAliveTimeout;
    const PRIntervalTime now = timeout ? PR_IntervalNow() : 0;
    IdleList* own = ownList();
    IdleList& counted = own ? *own : shared_;
    counted.active.fetch_add(1, std::memory_order_relaxed);
    DaemonChannel* expired[sweepLimit];
    int expiredCount = 0;
    DaemonChannel* channel = nullptr;
    if (own && own->count.load(std::memory_order_relaxed) > 0) {
        LockHold hold(own->lock);
        channel = popHead(*own);
        expiredCount = takeExpired(*own, now, expired, sweepLimit);
    }
    if (!channel) channel = takeIdle(own);
    if (mayHaveExpired(shared_, now)) {
        LockHold hold(shared_.lock);
        expiredCount += takeExpired(shared_, now, expired + expiredCount, sweepLimit - expiredCount);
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
    counted.active.fetch_sub(1, std::memory_order_relaxed);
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
    const PRIntervalTime now = config.keepAliveTimeout ? PR_IntervalNow() : 0;
    IdleList* own = ownList();
    DaemonChannel* expired[sweepLimit];
    int expiredCount = 0;
    if (keep) ++channel->served;
    if (own) {
        LockHold hold(own->lock);
        if (keep && own->count.load(std::memory_order_relaxed) < threadListSize) {
            pushIdle(*own, channel);
            keep = false;  // placed
            channel = nullptr;
        }
        expiredCount = takeExpired(*own, now, expired, sweepLimit);
    }
    if (keep || mayHaveExpired(shared_, now)) {
        LockHold hold(shared_.lock);
        if (keep) {
            pushIdle(shared_, channel);
            channel = nullptr;
        }
        expiredCount += takeExpired(shared_, now, expired + expiredCount, sweepLimit - expiredCount);
    }
    (own ? *own : shared_).active.fetch_sub(1, std::memory_order_relaxed);
    delete channel;  // not kept
    for (int i = 0; i < expiredCount; ++i) delete expired[i];
}
