// kxtesthooks.h - the core's private interface for the plug-in test kit (libkxtestkit).
// For tests only: libwebcore exports these under their own version node, KXCORE_TESTONLY,
// so that the test kit builds the core's own records without a second copy of its objects.
// No product code calls them; they change with the test kit.
#ifndef KXTESTHOOKS_H
#define KXTESTHOOKS_H

#include <string>
#include <utility>
#include <vector>

#include "kxapi.h"

namespace kxtesthooks {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A Session whose csd is `csd` topped by the core's read-ahead layer, with client "ip"
// clientIp; secure marks it as accepted on a TLS listener, localPort as its local port.
KX_EXPORT Session* newSession(PRFileDesc* csd, const std::string& clientIp, bool secure, int localPort);
// Closes the session's csd and frees the session.
KX_EXPORT void freeSession(Session* sn);
// Puts bytes into the session's read-ahead buffer (as many as fit).
KX_EXPORT void preload(Session* sn, const std::string& bytes);

// A Request as the core builds it for a parsed request line and headers (names lower-cased);
// uri may carry "?query"; vs may be null.
KX_EXPORT Request* newRequest(Session* sn, const std::string& method, const std::string& uri,
                              const HeaderList& headers, const std::string& protocol, VirtualServer* vs);
KX_EXPORT void freeRequest(Request* rq);
// The status set with INThttp_status (200 when none), its reason, whether the response started.
KX_EXPORT int status(const Request* rq);
KX_EXPORT std::string reason(const Request* rq);
KX_EXPORT bool started(const Request* rq);
// The core's keep-alive decision for the response as sent so far.
KX_EXPORT bool keepAlive(Session* sn, Request* rq);
// The core's error page for rq.
KX_EXPORT int sendErrorPage(Session* sn, Request* rq);

// The request arenas: whether p lies in arena memory, the chunks carved from
// the reserved range so far, and a cap on carving (0: none) to exercise
// exhaustion.
KX_EXPORT bool inRequestArena(const void* p);
KX_EXPORT size_t arenaChunksCarved();
KX_EXPORT void setArenaCarveLimit(size_t chunks);

// A virtual server with one empty default object.
KX_EXPORT VirtualServer* newVirtualServer(const std::string& id, const std::vector<std::string>& urlhosts);
// The registered virtual-server init callbacks, then the directive callbacks; false when one failed.
KX_EXPORT bool initVirtualServer(VirtualServer* vs);
// Adds a Service directive of fn with block pb (owned by the caller); with runCallbacks, runs the
// directive callbacks registered for fn at once. False when one failed.
KX_EXPORT bool addServiceDirective(VirtualServer* vs, FuncPtr fn, pblock* pb, bool runCallbacks);
// The directive and virtual-server destroy callbacks.
KX_EXPORT void destroyVirtualServer(VirtualServer* vs);
// Frees vs; the directive blocks stay the callers'.
KX_EXPORT void freeVirtualServer(VirtualServer* vs);

// Settings and globals the kit sets.
KX_EXPORT void setLateInit(bool late);
KX_EXPORT void setVersion(const std::string& text);
KX_EXPORT void setServerName(const std::string& name);
KX_EXPORT bool logToFile(const std::string& path);
KX_EXPORT void setLogVerbose(bool on);
KX_EXPORT void setIoTimeout(int seconds);

}  // namespace kxtesthooks

#endif
