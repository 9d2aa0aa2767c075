// DaemonPool - the backends of one Service directive's servers list in a
// rotating queue (least recently used first); DaemonManager - the pools of
// one virtual server, keyed by servers text, and the directive cache.
//
// The queue is kept without a lock: each entry carries the stamp of its last
// choice from one counter, the head is the entry with the lowest stamp and a
// choice moves an entry to the tail by giving it a new stamp (won by one
// thread when several reach for the same entry).
#ifndef FERROW_DAEMONPOOL_H
#define FERROW_DAEMONPOOL_H

#include <prio.h>
#include <prlock.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "Daemon.h"
#include "DaemonId.h"
#include "ObjectList.h"
#include "ProxyConfig.h"
#include "kxapi.h"

class DaemonPool {
public:
    // A pool with a deep copy of config and an empty queue.
    explicit DaemonPool(const ProxyConfig& config);
    DaemonPool(const DaemonPool&) = delete;
    DaemonPool& operator=(const DaemonPool&) = delete;

    // Least recently used choice, preferring an online backend; null when empty.
    Daemon* getDaemon();
    // Sticky choice: with Invalid, getDaemon(); else the backend with that id
    // (online or not, made the most recently used), or null.
    Daemon* getDaemon(DaemonId id);
    // A choice other than failed, or null (a pool of that backend alone).
    Daemon* getDifferentDaemon(Daemon* failed);
    // Appends an entry for the backend at the tail. Only while the pool is
    // being built, before any other thread can see it.
    void addDaemon(Daemon* daemon);

    int count() const { return static_cast<int>(entries_.size()); }
    const ProxyConfig& getConfig() const { return config; }

    DaemonPool* next = nullptr;
    DaemonPool* prev = nullptr;
    ProxyConfig config;

private:
    // One place in the queue: the backend and the stamp of its last choice.
    struct Entry {
        Entry(Daemon* d, PRUint64 s) : daemon(d), stamp(s) {}
        Daemon* const daemon;
        std::atomic<PRUint64> stamp;
    };

    // Rotates up to (count + 1) / 2 more entries looking for an online
    // backend; returns it, or candidate when none is online.
    Entry* findOnlineDaemon(Entry* candidate);
    // Moves the head (the lowest stamp) to the tail and returns it; not
    // empty. With passed (an entry just moved): the head among the others,
    // so that other threads' choices in between cannot bring passed back.
    Entry* rotate(const Entry* passed = nullptr);
    // Moves entry to the tail (unless a later choice already did).
    void moveToTail(Entry& entry);

    std::vector<std::unique_ptr<Entry>> entries_;  // servers-list order; fixed once built
    std::atomic<PRUint64> clock_{0};               // the next stamp
};

class DaemonManager {
public:
    DaemonManager();
    // Deletes every pool, then the lock; backends stay.
    ~DaemonManager();
    DaemonManager(const DaemonManager&) = delete;
    DaemonManager& operator=(const DaemonManager&) = delete;

    // The pool whose servers text equals config's (same pointer or equal
    // text), created from config when none does.
    DaemonPool* getPool(const ProxyConfig& config);
    // Per-directive set-up: finds or builds the directive's pool and records
    // it in the directive's "DaemonPool" parameter.
    void initPool(pblock* pb);
    // The directive's pool: the one initPool found for this very parameter
    // block (looked up without the lock), else by its "DaemonPool" parameter
    // when that names a pool of this manager, else by its parameters (the
    // cache is not written).
    DaemonPool* getPool(pblock* pb);

    int count();

private:
    // Builds a pool from config's servers text. Manager lock held.
    DaemonPool* createPool(const ProxyConfig& config);
    // The pool named by a "DaemonPool" value, when it is one of ours.
    DaemonPool* cachedPool(const char* value);
    // The pool initPool found for the parameter block pb, or null. No lock.
    DaemonPool* knownPool(const pblock* pb) const;
    // Records pb's pool for knownPool. Manager lock held.
    void rememberPool(const pblock* pb, DaemonPool* pool);

    // Parameter block to pool, as initPool found them. A change publishes a
    // new table; the earlier ones are kept (a few directives, set up once),
    // so a reader never sees one freed.
    using DirectiveTable = std::vector<std::pair<const pblock*, DaemonPool*>>;

    PRLock* lock_;
    ObjectList<DaemonPool> pools_;
    std::atomic<const DirectiveTable*> directives_{nullptr};
    std::vector<std::unique_ptr<DirectiveTable>> tables_;  // every table published
};

// Parses "host[:port]" into address (cleared first): a numeric IPv4 or IPv6
// host, or a name looked up with PR_GetHostByName (IPv4 only, blocking). The
// port is the decimal number after the first ':' as atoi reads it, cut to 16
// bits; 0 when absent. PR_FAILURE when the host cannot be resolved.
PRStatus getNetAddr(const char* text, PRNetAddr* address);

#endif
