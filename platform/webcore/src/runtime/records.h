// records.h - construction and release of Session and Request records.
#ifndef KX_RUNTIME_RECORDS_H
#define KX_RUNTIME_RECORDS_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/core.h"

namespace kxcore {

// A session on csd (not owned) for a client at ip; ra is csd's read-ahead layer or null.
Session* newSession(PRFileDesc* csd, const std::string& ip, ReadAhead* ra);
// Frees the record and its blocks; csd stays open.
void freeSession(Session* sn);

struct HeaderView {
    std::string_view name, value;  // name lower case
};

// A request line and its headers as texts that stay valid until newRequest
// has copied them.
struct RequestLine {
    std::string_view method, path, query, protocol, clf;
    bool hasQuery = false;
    bool decodePath = false;  // path is still %-encoded
    int protv = 101;
    int methodNum = 1;
    const HeaderView* headers = nullptr;
    size_t headerCount = 0;
};

// A request on sn served by vs: reqpb, headers, vars (with the session's
// TLS variables), empty srvhdrs, an object set holding vs's "default" object.
// The record, its blocks and its object set live in the request's arena.
// The session's client data is the connection's own again (what it held at
// the connection's first request), whatever earlier requests changed.
Request* newRequest(Session* sn, const RequestLine& line, VirtualServer* vs);
// Frees the request's blocks, its temporary objects and its object set.
void freeRequest(Request* rq);

}  // namespace kxcore

#endif
