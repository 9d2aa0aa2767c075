// ferrowkit.h - helpers for the registry, pool, engine and ping tests:
// backends registered on loopback ports, directive blocks, a request whose
// body and route id a test sets.
#ifndef FERROW_TESTS_FERROWKIT_H
#define FERROW_TESTS_FERROWKIT_H

#include <map>
#include <string>

#include "Daemon.h"
#include "DaemonPool.h"
#include "ProxyConfig.h"
#include "ProxyRequest.h"
#include "kxapi.h"

namespace ferrowkit {

// The registered plain backend "127.0.0.1:port" with this keep-alive timeout.
Daemon* loopbackDaemon(int port, PRIntervalTime keepAlive = 0, int secure = 0);

// A parameter block holding the given entries (freed with the object).
class Params {
public:
    explicit Params(const std::map<std::string, std::string>& entries);
    ~Params();
    Params(const Params&) = delete;
    Params& operator=(const Params&) = delete;
    pblock* pb() const { return pb_; }

private:
    pblock* pb_;
};

// A forwarded request with a fixed text; the test sets body and route id.
class FakeRequest final : public ProxyRequest {
public:
    explicit FakeRequest(bool body = false, DaemonId id = DaemonId::Invalid, bool formatFails = false);
    PRStatus format(DaemonId id) override;
    int formats = 0;

private:
    bool formatFails_;
};

}  // namespace ferrowkit

#endif
