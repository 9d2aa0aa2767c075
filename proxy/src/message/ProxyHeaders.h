// Header conventions between a front server and its backends: client facts
// as proxy-* headers, hop-by-hop header cleaning, and route ids in the
// sticky URL parameter, the route cookie and the Proxy-jroute header.
#ifndef FERROW_PROXYHEADERS_H
#define FERROW_PROXYHEADERS_H

#include <string>

#include "DaemonId.h"
#include "ProxyConfig.h"
#include "kxapi.h"

// One client fact: where it lives, the header that carries it, and whether the
// target entry is replaced only when the header came.
struct ProxyHeaderMapping {
    const char* key;
    const char* header;
    int replaceOnlyWhenPresent;
};

// Client-data keys of the session and their headers.
extern const ProxyHeaderMapping mapSessionHeaders[7];
// Request variables and their headers ("auth-cert", %-escaped on the wire).
extern const ProxyHeaderMapping mapVarsHeaders[1];

// Front side: inserts the session's client facts and the request's "auth-cert"
// into headers. Values holding CR or LF are not forwarded.
void encodeProxyHeaders(Session* sn, Request* rq, pblock* headers);

// Backend side: moves the proxy-* headers back into the session's client data
// and the request variables, replacing (never merging with) what they held.
void decodeProxyHeaders(pblock* headers, Session* sn, Request* rq);

// Removes the Connection header and the headers it names, Transfer-Encoding,
// Expect, Proxy-ping and every client-fact header.
void cleanRequestHeaders(pblock* headers);

// Removes every Connection header and the headers its tokens name.
void removeConnectionHeader(pblock* headers);

// Whether cleanRequestHeaders removes every header of this (lower-case) name
// whatever the Connection header says: Connection, Transfer-Encoding, Expect,
// Proxy-ping and the client-fact headers.
bool isCleanedHeader(const char* name);
// The header names that Connection values list, in lower case. Kept inside
// the object (so on the caller's stack) up to kInline bytes, on the heap
// beyond.
class HopNames {
public:
    HopNames() = default;
    HopNames(const HopNames&) = delete;
    HopNames& operator=(const HopNames&) = delete;

    // Adds the names a Connection value lists (null adds none).
    void add(const char* connectionValue);
    bool empty() const { return size() == 0; }
    // Whether name (lower case) is one of them.
    bool has(const char* name) const;
    // Removes every entry of headers named by one of them.
    void removeFrom(pblock* headers);
    // The names, each followed by one blank.
    std::string text() const { return std::string(data(), size()); }

private:
    static constexpr size_t kInline = 192;
    void append(char c);
    char* data() { return heap_.empty() ? inline_ : &heap_[0]; }
    const char* data() const { return heap_.empty() ? inline_ : heap_.data(); }
    size_t size() const { return heap_.empty() ? used_ : heap_.size(); }

    char inline_[kInline];
    size_t used_ = 0;
    std::string heap_;  // all of them, once the inline room is full
};

// The route-cookie part of extractDaemonId for one Cookie value: the id of
// its first route cookie (Invalid when none), and in kept the value that goes
// on, with this proxy's component of the route cookie consumed and the
// cookies joined by "; " (empty: the header goes out no more).
DaemonId consumeRouteCookie(const ProxyConfig& config, const char* value, std::string& kept);

// One client fact to forward: its header and its value; escaped: the value
// goes out with '%', CR and LF written as %XX (escapeFact).
struct ProxyFact {
    const char* header;
    const char* value;
    bool escaped;
};
// One per row of the two tables, at most.
constexpr int kMaxProxyFacts = static_cast<int>(sizeof mapSessionHeaders / sizeof mapSessionHeaders[0] +
                                                 sizeof mapVarsHeaders / sizeof mapVarsHeaders[0]);
// The client facts encodeProxyHeaders would insert, in the same order, into
// out (room for kMaxProxyFacts); returns their number. The values stay sn's
// and rq's.
int collectProxyFacts(Session* sn, Request* rq, ProxyFact* out);
// Copy of s with '%', CR and LF written as '%' and two lower-case hex digits.
std::string escapeFact(const char* s);

// The route id the client asked for: from the sticky URL parameter (skipping
// the components that outer proxies used, per jroute), else from the route
// cookie. Rewrites headers' "cookie": this proxy's part of the route cookie is
// consumed. Invalid when the client asked for none or the text is malformed.
DaemonId extractDaemonId(const ProxyConfig& config, const char* uri, const char* jroute, pblock* headers);

// Response side: prefixes route cookies of further proxies with this id, and
// adds one route cookie per distinct attribute set of the sticky cookies set.
void rewriteCookies(const ProxyConfig& config, DaemonId id, pblock* responseHeaders);

#endif
