/*
 * Supplies backends, parameter blocks and a canned request to the tests. Backends come from the
 * Daemon registry, so callers do not free them, while Params owns its block.
 */
#include "ferrowkit.h"

#include "kxapi.h"
#include "pumpkit.h"

namespace ferrowkit {

Daemon* loopbackDaemon(int port, PRIntervalTime keepAlive, int secure) {
    const std::string name = "127.0.0.1:" + std::to_string(port);
    return Daemon::getDaemon(DaemonConfig(name.c_str(), pumpkit::loopback(port), keepAlive, secure));
}

Params::Params(const std::map<std::string, std::string>& entries) : pb_(INTpblock_create(11)) {
    for (const auto& e : entries) INTpblock_nvinsert(e.first.c_str(), e.second.c_str(), pb_);
}

Params::~Params() { INTpblock_free(pb_); }

FakeRequest::FakeRequest(bool body, DaemonId id, bool formatFails) : formatFails_(formatFails) {
    hasBody_ = body;
    // Without a body the length is -1, not 0.
    bodyLength_ = body ? 5 : -1;
    hasContentLength_ = body;
    requestedId_ = id;
    buffer_ = INTsystem_strdup("GET / HTTP/1.1\r\nHost: x");
    length_ = 24;
}

PRStatus FakeRequest::format(DaemonId) {
    // Counted before the outcome is chosen, so failing calls count too.
    ++formats;
    return formatFails_ ? PR_FAILURE : PR_SUCCESS;
}

}  // namespace ferrowkit
