// connection.h - one client connection: its socket stack, its session and the
// request loop that runs while requests are ready on it.
#ifndef KX_RUNTIME_CONNECTION_H
#define KX_RUNTIME_CONNECTION_H

#include <prio.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core.h"
#include "runtime/readahead.h"
#include "runtime/serverxml.h"

namespace kxcore {

struct Listener {
    ListenerConf conf;
    PRFileDesc* fd = nullptr;        // listen socket
    PRFileDesc* tlsModel = nullptr;  // TLS listeners only
    VirtualServer* defaultVs = nullptr;
    std::vector<VirtualServer*> servers;  // virtual servers reachable through this listener
};

struct Connection {
    PRFileDesc* fd = nullptr;  // top of the socket stack (sn->csd once set up)
    ReadAhead* ra = nullptr;
    Session* sn = nullptr;
    Listener* ls = nullptr;
    std::string ip;
    bool ready = false;  // layers pushed (and TLS handshake done)
    bool partial = false;  // part of a request header is buffered
    Request* rq = nullptr;  // the request being served
    // A body write went out with MSG_MORE (more of the declared length was
    // to come): the socket holds a part-filled segment until pushed.
    bool corked = false;
    int64_t partialDeadline = 0;  // the rest must arrive by then (monotonic ns)
    // scheduler bookkeeping (only the owning thread touches these)
    int nativeFd = -1;
    int phase = 0;  // idle in the epoll set, pending (ready, over the request cap), or being served
    int64_t deadline = 0;  // idle connections end then (monotonic ns)
    int64_t queuedAt = 0;  // when it became ready while every place was taken (monotonic ns)
    Connection* prev = nullptr;  // idle list
    Connection* next = nullptr;
};

// A connection for an accepted socket (owned from now on).
Connection* newConnection(PRFileDesc* accepted, Listener* ls);
// Closes the socket stack and frees the session.
void closeConnection(Connection* c);

// Serves requests while they are ready. True when the connection stays open
// and waits for its next request (or the rest of one); false when it must be
// closed.
bool serveConnection(Connection* c);

// The virtual server of ls that answers host (the Host header), else the default.
VirtualServer* selectVirtualServer(Listener* ls, std::string_view host);

}  // namespace kxcore

#endif
