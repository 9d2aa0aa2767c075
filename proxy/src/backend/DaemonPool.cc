// Backend pools, pool managers and servers-list parsing.
#include "DaemonPool.h"

#include <prnetdb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LockHold.h"

namespace {

constexpr char kSource[] = "init-ferrow";

// Drops a scheme prefix (any case) and reports whether it asked for TLS.
const char* stripScheme(const char* entry, int& secure) {
    secure = 0;
    if (strncasecmp(entry, "http://", 7) == 0) return entry + 7;
    if (strncasecmp(entry, "https://", 8) == 0) {
        secure = 1;
        return entry + 8;
    }
    return entry;
}

}  // namespace

// ---- DaemonPool ----

DaemonPool::DaemonPool(const ProxyConfig& c) { config.init(c); }

DaemonPool::Entry* DaemonPool::rotate(const Entry* passed) {
    for (;;) {
        Entry* head = nullptr;
        PRUint64 lowest = 0;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].get() == passed) continue;
            const PRUint64 s = entries_[i]->stamp.load(std::memory_order_acquire);
            if (!head || s < lowest) {
                lowest = s;
                head = entries_[i].get();
            }
        }
        // Stamps only grow: an entry still holding the lowest stamp seen is
        // still the head, and the thread whose exchange succeeds takes it.
        const PRUint64 next = clock_.fetch_add(1, std::memory_order_relaxed);
        if (head->stamp.compare_exchange_strong(lowest, next, std::memory_order_acq_rel)) return head;
    }
}

void DaemonPool::moveToTail(Entry& entry) {
    const PRUint64 next = clock_.fetch_add(1, std::memory_order_relaxed);
    PRUint64 seen = entry.stamp.load(std::memory_order_relaxed);
    while (seen < next && !entry.stamp.compare_exchange_weak(seen, next, std::memory_order_acq_rel)) {
    }
}

DaemonPool::Entry* DaemonPool::findOnlineDaemon(Entry* candidate) {
    const int n = (count() + 1) / 2;
    for (int i = 0; i < n; ++i) {
        Entry* entry = rotate();
        if (!entry->daemon->isOffline()) return entry;
    }
    return candidate;
}

// A pool of one backend rotates onto itself: it is returned without touching
// the queue.
Daemon* DaemonPool::getDaemon() {
    if (entries_.empty()) return nullptr;
    if (entries_.size() == 1) return entries_[0]->daemon;
    Entry* choice = rotate();
    if (choice->daemon->isOffline()) choice = findOnlineDaemon(choice);
    return choice->daemon;
}

Daemon* DaemonPool::getDaemon(DaemonId id) {
    if (id == DaemonId::Invalid) return getDaemon();
    // From the tail towards the head: the most recently chosen entry first.
    Entry* found = nullptr;
    PRUint64 latest = 0;
    for (const std::unique_ptr<Entry>& entry : entries_) {
        if (entry->daemon->id != id) continue;
        const PRUint64 s = entry->stamp.load(std::memory_order_acquire);
        if (!found || s > latest) {
            found = entry.get();
            latest = s;
        }
    }
    if (!found) return nullptr;
    if (entries_.size() > 1) moveToTail(*found);
    return found->daemon;
}

Daemon* DaemonPool::getDifferentDaemon(Daemon* failed) {
    if (entries_.empty()) return nullptr;
    if (entries_.size() == 1) return entries_[0]->daemon == failed ? nullptr : entries_[0]->daemon;
    Entry* choice = rotate();
    if (choice->daemon->isOffline()) choice = findOnlineDaemon(choice);
    if (choice->daemon == failed) choice = rotate(choice);
    return choice->daemon == failed ? nullptr : choice->daemon;
}

void DaemonPool::addDaemon(Daemon* daemon) {
    entries_.push_back(std::make_unique<Entry>(daemon, clock_.fetch_add(1, std::memory_order_relaxed)));
}

// ---- getNetAddr ----

PRStatus getNetAddr(const char* text, PRNetAddr* address) {
    std::memset(address, 0, sizeof *address);
    char* copy = INTsystem_strdup(text);
    PRUint16 port = 0;
    if (char* colon = std::strchr(copy, ':')) {
        *colon = '\0';
        port = static_cast<PRUint16>(std::atoi(colon + 1));
    }
    PRStatus status;
    if (PR_StringToNetAddr(copy, address) == PR_SUCCESS) {
        status = PR_InitializeNetAddr(PR_IpAddrNull, port, address);
    } else {
        char buffer[1024];
        PRHostEnt host;
        status = PR_GetHostByName(copy, buffer, sizeof buffer, &host);
        if (status == PR_SUCCESS && PR_EnumerateHostEnt(0, &host, port, address) <= 0) status = PR_FAILURE;
    }
    INTsystem_free(copy);
    return status;
}

// ---- DaemonManager ----

DaemonManager::DaemonManager() : lock_(PR_NewLock()) {}

DaemonManager::~DaemonManager() {
    pools_.clear();
    PR_DestroyLock(lock_);
}

int DaemonManager::count() {
    LockHold hold(lock_);
    return pools_.count;
}

DaemonPool* DaemonManager::getPool(const ProxyConfig& config) {
    LockHold hold(lock_);
    for (DaemonPool* pool = pools_.head; pool; pool = pool->next)
        if (ProxyConfig::strmatch(pool->config.servers(), config.servers())) return pool;
    DaemonPool* pool = createPool(config);
    pools_.append(pool);
    return pool;
}

// Name lookups run here, under the manager lock: a slow resolver delays this
// virtual server's first requests until the pool is built.
DaemonPool* DaemonManager::createPool(const ProxyConfig& config) {
    DaemonPool* pool = new DaemonPool(config);
    if (config.servers()) {
        std::string servers(config.servers());
        char* last = nullptr;
        for (char* entry = INTutil_strtok(&servers[0], ", \t", &last); entry;
             entry = INTutil_strtok(nullptr, ", \t", &last)) {
            int secure = 0;
            char* name = const_cast<char*>(stripScheme(entry, secure));
            const size_t length = std::strlen(name);
            if (length && std::strrchr(name, '/') == name + length - 1) name[length - 1] = '\0';
            PRNetAddr address;
            if (getNetAddr(name, &address) != PR_SUCCESS) {
                INTlog_error(LOG_FAILURE, kSource, nullptr, nullptr, "unable to parse address %s", name);
                continue;
            }
            if (PR_NetAddrInetPort(&address) == 0) PR_NetAddrInetPort(&address) = PR_htons(secure ? 443 : 80);
            pool->addDaemon(Daemon::getDaemon(DaemonConfig(name, address, config.keepAliveTimeout(), secure)));
        }
    }
    if (pool->count() == 0) INTlog_error(LOG_FAILURE, kSource, nullptr, nullptr, "no servers defined");
    return pool;
}

DaemonPool* DaemonManager::cachedPool(const char* value) {
    if (!value) return nullptr;
    void* p = nullptr;
    if (std::sscanf(value, "%p", &p) != 1) return nullptr;
    LockHold hold(lock_);
    for (DaemonPool* pool = pools_.head; pool; pool = pool->next)
        if (pool == p) return pool;
    return nullptr;
}

DaemonPool* DaemonManager::knownPool(const pblock* pb) const {
    if (const DirectiveTable* table = directives_.load(std::memory_order_acquire))
        for (const auto& row : *table)
            if (row.first == pb) return row.second;
    return nullptr;
}

void DaemonManager::rememberPool(const pblock* pb, DaemonPool* pool) {
    const DirectiveTable* current = directives_.load(std::memory_order_relaxed);
    auto table = std::make_unique<DirectiveTable>();
    if (current)
        for (const auto& row : *current)
            if (row.first != pb) table->push_back(row);
    table->emplace_back(pb, pool);
    directives_.store(table.get(), std::memory_order_release);
    tables_.push_back(std::move(table));
}

void DaemonManager::initPool(pblock* pb) {
    DaemonPool* pool = cachedPool(INTpblock_findval("DaemonPool", pb));
    if (!pool) {
        {
            ProxyConfig config(pb);
            pool = getPool(config);
        }
        char text[19];
        std::snprintf(text, sizeof text, "%p", static_cast<void*>(pool));
        if (pb_param* stale = INTpblock_remove("DaemonPool", pb)) INTparam_free(stale);
        INTpblock_nvinsert("DaemonPool", text, pb);
    }
    LockHold hold(lock_);
    if (knownPool(pb) != pool) rememberPool(pb, pool);
}

// The request path finds the pool by the parameter block initPool saw, with
// no lock and no parsing of the "DaemonPool" text.
DaemonPool* DaemonManager::getPool(pblock* pb) {
    if (DaemonPool* pool = knownPool(pb)) return pool;
    if (DaemonPool* pool = cachedPool(INTpblock_findval("DaemonPool", pb))) return pool;
    ProxyConfig config(pb);
    return getPool(config);
}
