// Proxy - one request's exchange with the backends of a pool; KxapiProxy runs
// it for a request of the web-server core.
#ifndef FERROW_PROXY_H
#define FERROW_PROXY_H

#include <prtypes.h>

#include "DaemonChannel.h"
#include "ProxyConfig.h"
#include "ProxyRequest.h"
#include "kxapi.h"

class DaemonPool;

class Proxy {
public:
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // Runs one exchange on one backend connection. PR_SUCCESS when the
    // exchange is over for the client (a response began), PR_FAILURE when no
    // response reached the client (another backend may be tried).
    virtual PRStatus process(DaemonChannel& channel) = 0;

protected:
    // config is the pool's configuration; both outlive the proxy.
    Proxy(DaemonPool* pool, const ProxyConfig& config, ProxyRequest& request)
        : pool_(pool), config_(config), request_(request) {}
    ~Proxy() = default;

    DaemonPool* pool_;
    const ProxyConfig& config_;
    ProxyRequest& request_;
};

class KxapiProxy final : public Proxy {
public:
    KxapiProxy(DaemonPool* pool, const ProxyConfig& config, ProxyRequest& request, Session* sn, Request* rq)
        : Proxy(pool, config, request), sn_(sn), rq_(rq) {}

    // The pump: sends the forwarded request, moves the request body from the
    // client to the backend and the response back under one poll timeout,
    // hands status and headers to the core once the backend's header is
    // complete, and leaves on the channel the flags that decide its reuse.
    PRStatus process(DaemonChannel& channel) override;

private:
    Session* sn_;
    Request* rq_;
};

#endif
