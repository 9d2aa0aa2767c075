// The exchange engine: backend choice, repeated attempts on one backend and
// fail-over to the others of the pool.
#include "Proxy.h"

#include <prinrval.h>
#include <prthread.h>

#include "Daemon.h"
#include "DaemonPool.h"

namespace {

// The settings of a proxy without a pool (it serves nothing).
const ProxyConfig& noConfig() {
    static const ProxyConfig* config = new ProxyConfig();
    return *config;
}

}  // namespace

Proxy::Proxy(DaemonPool* pool, ProxyRequest& request)
    : pool_(pool), config_(pool ? pool->config : noConfig()), request_(request) {}

Daemon* Proxy::process() {
    if (!pool_) return nullptr;
    const bool reuse = config_.alwaysPersistent() || config_.retries() >= 1;
    const DaemonId id = request_.requestedId();
    const bool sticky = id != DaemonId::Invalid;
    Daemon* daemon = sticky ? pool_->getDaemon(id) : pool_->getDaemon();
    if (process(daemon, sticky, reuse) == PR_SUCCESS) return daemon;
    for (int i = 0; i < config_.retries(); ++i) {
        // Body bytes already taken from the client cannot be replayed: the
        // next backend would see the body with its start missing.
        if (request_.bodyBegun() || clientGone_) return nullptr;
        Daemon* next = daemon ? pool_->getDifferentDaemon(daemon) : nullptr;
        if (!next) next = pool_->getDaemon();
        if (process(next, false, false) == PR_SUCCESS) return next;
        daemon = next;
    }
    return nullptr;
}

PRStatus Proxy::process(Daemon* daemon, bool sticky, bool reuse) {
    if (!daemon) return PR_FAILURE;
    if (request_.format(daemon->id) != PR_SUCCESS) return PR_FAILURE;
    const int extra = sticky && !request_.hasBody() ? config_.retries() : 0;
    if (request_.hasBody() && !config_.alwaysPersistent()) reuse = false;
    const PRIntervalTime connectTimeout = config_.connectTimeout();
    const PRIntervalTime interval = config_.connectInterval();
    const PRIntervalTime start = PR_IntervalNow();
    PRIntervalTime last = start;
    int attempts = 0;
    for (;;) {
        if (DaemonChannel* channel = daemon->getChannel(connectTimeout, reuse ? 1 : 0)) {
            const PRStatus status = process(*channel);
            daemon->addChannel(channel);
            if (status == PR_SUCCESS) return PR_SUCCESS;
        }
        reuse = false;
        if (request_.bodyBegun() || clientGone_) return PR_FAILURE;
        const PRIntervalTime now = PR_IntervalNow();
        if (static_cast<PRIntervalTime>(now - start) > connectTimeout) return PR_FAILURE;
        if (++attempts > extra) return PR_FAILURE;
        const PRIntervalTime since = now - last;
        if (since < interval) {
            const PRIntervalTime rest = interval - since;
            PR_Sleep(rest);
            last = now + rest;
        } else {
            last = now;
        }
    }
}
