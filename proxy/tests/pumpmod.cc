// libferrowpumpmod.so: a test module for tesvadd whose Service function
// "pump-service" forwards each request to one plain backend through a fresh
// connection and the pump, so that the pump can be driven by real clients
// through the core. Parameters: those of the proxy configuration, and
// "backend-port" (the backend listens on 127.0.0.1).
#include <cstdlib>
#include <string>

#include "DaemonChannel.h"
#include "Proxy.h"
#include "ProxyConfig.h"
#include "ProxyRequest.h"
#include "pumpkit.h"

extern "C" KX_EXPORT int pump_service(pblock* pb, Session* sn, Request* rq) {
    const char* port = INTpblock_findval("backend-port", pb);
    ProxyConfig config(pb);
    KxapiProxyRequest request(config, sn, rq);
    const std::string name = std::string("127.0.0.1:") + (port ? port : "0");
    DaemonChannel channel(DaemonId(0x123456), pumpkit::loopback(port ? std::atoi(port) : 0), 0, name.c_str());
    if (request.format(channel.id) == PR_SUCCESS && channel.connect(config.connectTimeout()) == PR_SUCCESS) {
        KxapiProxy proxy(nullptr, config, request, sn, rq);
        if (proxy.process(channel) == PR_SUCCESS) return REQ_PROCEED;
    }
    INThttp_status(sn, rq, 502, nullptr);
    return REQ_ABORTED;
}
