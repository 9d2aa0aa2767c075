// Daemon - one backend application-server instance, shared by every pool of
// the process that names it, with its pools of idle keep-alive connections,
// its counters and its offline flag; and the process-wide registry of them.
//
// Idle connections sit in one list per thread (at most threadListSize each)
// and one shared list: a connection goes back to the list of the thread that
// returns it, to the shared list when that one is full; a thread takes from
// its own list, then from the shared one, and only when both are empty from
// another thread's list, before it connects anew. So a scheduler thread keeps
// reusing the connections it already waits on, and no new connection is
// opened while any idle one is left.
//
// Each list has a lock of its own, which its thread takes on every request
// and the health-ping thread's sweep and a thread taking another's idle
// connection take now and then; no lock of the backend is taken by every
// thread. The counts are kept per list and summed when read.
#ifndef FERROW_DAEMON_H
#define FERROW_DAEMON_H

#include <prinrval.h>
#include <prio.h>
#include <prlock.h>

#include <atomic>
#include <vector>

#include "DaemonChannel.h"
#include "DaemonId.h"
#include "ObjectList.h"

// What identifies a backend: name, whole address record, keep-alive timeout
// and scheme. Two configurations are equal when all four are.
struct DaemonConfig {
    static const int nameSize = 256;

    // Copies name (cut to 255 characters) and the address record.
    DaemonConfig(const char* name, const PRNetAddr& address, PRIntervalTime keepAliveTimeout, int secure);

    bool operator==(const DaemonConfig& other) const;
    bool operator!=(const DaemonConfig& other) const { return !(*this == other); }

    char name[nameSize];
    PRNetAddr address;
    PRIntervalTime keepAliveTimeout;  // interval ticks; 0: idle connections never expire
    int secure;                       // non-zero for https
};

class Daemon {
public:
    // The registered backend with this configuration, created (with a route
    // id no other backend holds) and appended to the registry when none is.
    // Never null; backends are never freed.
    static Daemon* getDaemon(const DaemonConfig& config);

    // Takes the registry lock and returns a cursor at the registry's head.
    // Must be paired with endEnumeration() on the same thread; no backend may
    // be created in between.
    static ObjectIterator<Daemon> beginEnumeration();
    // Releases the registry lock taken by beginEnumeration().
    static void endEnumeration();

    // A ready connection: the most recently returned idle one (of this
    // thread's list, else the shared list, else another thread's) when allowIdle
    // is set and it is not older than the keep-alive timeout, else a new one
    // connected within connectTimeout (ticks). Null when the new connection
    // fails; the backend is then marked offline. The active count covers the
    // channel until addChannel().
    DaemonChannel* getChannel(PRIntervalTime connectTimeout, int allowIdle);
    // Takes a channel back after an exchange: keeps it idle when it did not
    // fail and may be reused, else closes it. Marks the backend online after
    // a good exchange, offline after a failed first exchange on a connection.
    void addChannel(DaemonChannel* channel);

    // Connections handed out and not yet returned, and connections idle in
    // all the lists together (sums of the lists' counts; a sum read while
    // other threads work is a moment's view).
    int activeCount() const;
    int idleCount() const;
    bool isOffline() const { return offline_.load(std::memory_order_relaxed) != 0; }
    void setOffline(bool offline) { offline_.store(offline ? 1 : 0, std::memory_order_relaxed); }

    // Closes every idle connection that has expired (its age reached the
    // keep-alive timeout) or that the backend has closed or written to
    // unasked; every list is checked whole under its own lock, the closing
    // happens after it. Run by the health-ping thread on each wake-up.
    void sweepIdle(PRIntervalTime now);

    // The registry: every backend in creation order, and its one lock. Both
    // are created at load and never destroyed.
    struct Registry {
        int count;
        Daemon* head;
        Daemon* tail;
    };
    static Registry daemons;
    static PRLock* const lockDaemons;

    // Expired idle connections closed from the tails per getChannel/addChannel call.
    static const int sweepLimit = 4;
    // Idle connections one thread's own list keeps; more go to the shared list.
    static const int threadListSize = 32;
    // Threads that get a list of their own; later ones use the shared list.
    static const int maxThreadLists = 256;

    // The calling thread keeps no list of its own: what it returns goes to
    // the shared list (the health-ping thread, which never reuses).
    static void useSharedListOnly();

    Daemon* next = nullptr;
    Daemon* prev = nullptr;
    const DaemonId id;
    const DaemonConfig config;

    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

private:
    // One list of idle connections, linked through the channels; the head is
    // the most recently returned. The links are changed under the list's
    // lock; the counts may be read without it.
    struct alignas(64) IdleList {
        IdleList();
        PRLock* const lock;
        DaemonChannel* head = nullptr;
        DaemonChannel* tail = nullptr;
        std::atomic<int> count{0};
        // When the tail was last handed out (valid while count > 0): tells
        // without the lock whether the list may hold an expired connection.
        std::atomic<PRIntervalTime> tailUsed{0};
        // Connections handed out by the threads counting here minus those
        // they returned; the backend's active count is the sum.
        std::atomic<int> active{0};
    };

    Daemon(DaemonId id, const DaemonConfig& config);
    ~Daemon() = delete;  // backends live as long as the process

    // One count summed over every list.
    int sumLists(std::atomic<int> IdleList::*count) const;
    // The calling thread's own list, created on its first use; null for a
    // thread that keeps none. Only the owner creates its list.
    IdleList* ownList();
    // An idle connection, from own, else the shared list, else another
    // thread's list; null when every list is empty.
    DaemonChannel* takeIdle(IdleList* own);
    // The head of the first non-empty list of another thread, or null.
    DaemonChannel* takeFromOther(const IdleList* own);
    // Whether list's tail has expired: exact under the list's lock, a
    // hint without it.
    bool mayHaveExpired(const IdleList& list, PRIntervalTime now) const;
    // Unlinks idle connections at list's tail whose age reached the keep-alive
    // timeout into out, while fewer than limit; returns their number.
    // List's lock held.
    int takeExpired(IdleList& list, PRIntervalTime now, DaemonChannel** out, int limit);
    // The next three: list's lock held.
    DaemonChannel* popHead(IdleList& list);
    void pushIdle(IdleList& list, DaemonChannel* channel);
    void unlinkIdle(IdleList& list, DaemonChannel* channel);
    void sweepList(IdleList& list, PRIntervalTime now, std::vector<DaemonChannel*>& closing);

    std::atomic<IdleList*> threadLists_[maxThreadLists] = {};
    std::atomic<int> listsUsed_{0};  // slots below this may hold a list
    IdleList shared_;
    std::atomic<int> offline_{0};
};

// A pool's or a snapshot's hold on a backend; never owns the backend.
struct DaemonReference {
    explicit DaemonReference(Daemon* d) : daemon(d) {}
    DaemonReference* next = nullptr;
    DaemonReference* prev = nullptr;
    Daemon* daemon;
};

// One node per backend marked offline, in registry order (the caller owns the
// list; the backends stay registered).
void getOfflineDaemons(ObjectList<DaemonReference>& out);

// Every registered backend, in registry order (taken under the registry lock,
// which is released before the caller touches any backend).
std::vector<Daemon*> getAllDaemons();

#endif
