// Proxy - one request's exchange with the backends of a pool; KxapiProxy runs
// it for a request of the web-server core.
#ifndef FERROW_PROXY_H
#define FERROW_PROXY_H

#include <prtypes.h>

#include "DaemonChannel.h"
#include "ProxyConfig.h"
#include "ProxyRequest.h"
#include "kxapi.h"

class Daemon;
class DaemonPool;

class Proxy {
public:
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // Runs one exchange on one backend connection. PR_SUCCESS when the
    // exchange is over for the client (a response began), PR_FAILURE when no
    // response reached the client (another backend may be tried).
    virtual PRStatus process(DaemonChannel& channel) = 0;

    // Serves the request from the pool: the sticky backend when the request
    // names a route id, else the least recently used one, then up to
    // "retries" other backends. The backend that served it, or null (no pool,
    // no backend, every attempt failed, or body bytes were already taken).
    Daemon* process();
    // Attempts one backend: takes a connection (an idle one when reuse is
    // set) and runs the exchange; a sticky request without a body is tried
    // again, paced by the connect interval, up to "retries" extra times within
    // the connect timeout. PR_SUCCESS when the exchange reached the client.
    PRStatus process(Daemon* daemon, bool sticky, bool reuse);

    // The client went away during the exchange (reset, closed, body cut
    // short): nothing more can reach it and nothing is tried again.
    bool clientGone() const { return clientGone_; }
    // The answer's body broke after its header reached the client (the
    // backend closed, stalled or broke the chunked framing before its end):
    // the client connection must end with a reset, not a clean close.
    bool answerBroken() const { return answerBroken_; }

protected:
    // config is the pool's configuration; both outlive the proxy.
    Proxy(DaemonPool* pool, const ProxyConfig& config, ProxyRequest& request)
        : pool_(pool), config_(config), request_(request) {}
    // The pool's own configuration.
    Proxy(DaemonPool* pool, ProxyRequest& request);
    ~Proxy() = default;

    DaemonPool* pool_;
    const ProxyConfig& config_;
    ProxyRequest& request_;
    bool clientGone_ = false;
    bool answerBroken_ = false;
};

class KxapiProxy final : public Proxy {
public:
    KxapiProxy(DaemonPool* pool, const ProxyConfig& config, ProxyRequest& request, Session* sn, Request* rq)
        : Proxy(pool, config, request), sn_(sn), rq_(rq) {}
    // Runs with the pool's configuration.
    KxapiProxy(DaemonPool* pool, ProxyRequest& request, Session* sn, Request* rq)
        : Proxy(pool, request), sn_(sn), rq_(rq) {}

    // The pump: sends the forwarded request, moves the request body from the
    // client to the backend and the response back under one poll timeout,
    // hands status and headers to the core once the backend's header is
    // complete, and leaves on the channel the flags that decide its reuse.
    PRStatus process(DaemonChannel& channel) override;
    using Proxy::process;

private:
    Session* sn_;
    Request* rq_;
};

#endif
