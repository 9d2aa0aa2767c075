// Daemon - one backend application-server instance, shared by every pool of
// the process that names it, with its pool of idle keep-alive connections,
// its counters and its offline flag; and the process-wide registry of them.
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

    // A ready connection: the most recently returned idle one when allowIdle
    // is set and it is not older than the keep-alive timeout, else a new one
    // connected within connectTimeout (ticks). Null when the new connection
    // fails; the backend is then marked offline. The active count covers the
    // channel until addChannel().
    DaemonChannel* getChannel(PRIntervalTime connectTimeout, int allowIdle);
    // Takes a channel back after an exchange: keeps it idle when it did not
    // fail and may be reused, else closes it. Marks the backend online after
    // a good exchange, offline after a failed first exchange on a connection.
    void addChannel(DaemonChannel* channel);

    int activeCount() const { return active_.load(std::memory_order_relaxed); }
    int idleCount() const { return idle_.load(std::memory_order_relaxed); }
    bool isOffline() const { return offline_.load(std::memory_order_relaxed) != 0; }
    void setOffline(bool offline) { offline_.store(offline ? 1 : 0, std::memory_order_relaxed); }

    // Closes every idle connection that has expired (its age reached the
    // keep-alive timeout) or that the backend has closed or written to
    // unasked; the list is checked whole under the backend's lock, the
    // closing happens after it. Run by the health-ping thread on each wake-up.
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

    // Expired idle connections closed from the tail per getChannel/addChannel call.
    static const int sweepLimit = 4;

    Daemon* next = nullptr;
    Daemon* prev = nullptr;
    const DaemonId id;
    const DaemonConfig config;

    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

private:
    Daemon(DaemonId id, const DaemonConfig& config);
    ~Daemon() = delete;  // backends live as long as the process

    // Unlinks up to sweepLimit idle connections at the tail whose age reached
    // the keep-alive timeout into out; returns their number. Backend lock held.
    int takeExpired(PRIntervalTime now, DaemonChannel** out);
    void unlinkIdle(DaemonChannel* channel);
    void closeExpired(PRIntervalTime now);

    PRLock* lock_;
    std::atomic<int> idle_{0};
    DaemonChannel* idleHead_ = nullptr;  // most recently returned
    DaemonChannel* idleTail_ = nullptr;
    std::atomic<int> active_{0};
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
