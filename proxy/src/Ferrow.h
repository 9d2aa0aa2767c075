// The plug-in's entry points, called by the web-server core with C linkage.
#ifndef FERROW_FERROW_H
#define FERROW_FERROW_H

#include <prio.h>

#include "kxapi.h"

extern "C" {

// The per-virtual-server data slot of the pool managers; -1 until the late Init.
KX_EXPORT extern int slotDaemonManager;

// Init ("init-ferrow"): asks for late initialisation, then checks the host,
// reads "ping-interval" (seconds, at most 3600, 0 or less: no pings) and
// "ping-uri", registers the virtual-server callbacks and starts the pings.
KX_EXPORT int init_ferrow(pblock* pb, Session* sn, Request* rq);
// Creates the virtual server's DaemonManager in the slot. Returns 0.
KX_EXPORT int vsinit_ferrow(VirtualServer* vs);
// Destroys the virtual server's DaemonManager and its pools.
KX_EXPORT void vsdestroy_ferrow(VirtualServer* vs);
// Builds the pool of one service-ferrow directive ahead of its first request.
KX_EXPORT int directiveinit_ferrow(const directive* dir, VirtualServer* vs);
// AuthTrans on a backend ("auth-ferrow"): restores the client facts sent by
// a trusted front ("trusted-fronts"), drops them from anyone else, and
// answers health pings with "200 Pong" and no access-log line.
KX_EXPORT int auth_ferrow(pblock* pb, Session* sn, Request* rq);
// ObjectType ("check-ferrow"): gives requests without a local regular file
// the proxy content type ("type", default "brontal-internal/ferrow").
KX_EXPORT int check_ferrow(pblock* pb, Session* sn, Request* rq);
// Service ("service-ferrow"): proxies the request; 502 when no backend served it.
KX_EXPORT int service_ferrow(pblock* pb, Session* sn, Request* rq);
// Service ("stats-ferrow"): a plain-text line per backend of the process.
KX_EXPORT int stats_ferrow(pblock* pb, Session* sn, Request* rq);
}

// Null when the core's version text names an accepted host (Tarnwell or
// Lumetra, major version 6 or later after the first '/'), else the refusal text.
const char* hostRefusal(const char* version);
// The ping interval in seconds from "ping-interval" (null: 30; above 3600:
// 3600; 0, negative or not a number: 0, no pings).
int pingIntervalSeconds(const char* text);
// Whether two numeric address texts name the same address; an IPv4-mapped
// IPv6 address equals its IPv4 form. False when either is not numeric.
bool sameNumericAddress(const char* a, const char* b);
// Whether ip is one of the numeric addresses of list (blanks or commas
// between them). False for a null list.
bool isTrustedFront(const char* ip, const char* list);
// One status-page line for the backend (as written to the client).
int formatStatusLine(const class Daemon& daemon, char* buffer, int size);

#endif
