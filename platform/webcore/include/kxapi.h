/*
 * kxapi.h - the web-server core's plug-in interface.
 *
 * Plug-ins and the administration programs reach the core only through the
 * records and INT* functions declared here. Everything that crosses this
 * interface as text or block lives on the core's heap (INTsystem_*), except a
 * request's own records and blocks, which live in the request's arena until
 * the request ends: INTsystem_free of arena memory does nothing and
 * INTsystem_realloc copies it to the heap; INTpblock_pinsert of a request
 * entry into a block of another owner copies it there (see the README for
 * what a plug-in may keep).
 */
#ifndef KXAPI_H
#define KXAPI_H

#include <stdarg.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <prio.h>
#include <prtypes.h>

#include "kxexport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Records whose layout plug-ins walk                                   */
/* ------------------------------------------------------------------ */

/* One name/value pair; both texts on the core heap. */
typedef struct pb_param {
    char* name;
    char* value;
} pb_param;

/* One link of a bucket chain. */
typedef struct pb_entry {
    pb_param* param;
    struct pb_entry* next;
} pb_entry;

/* A parameter block: hsize buckets, each a chain in insertion order. */
typedef struct pblock {
    int hsize;
    struct pb_entry** ht;
} pblock;

typedef struct httpd_object httpd_object;
typedef struct httpd_objset httpd_objset;
typedef httpd_objset objset;
typedef struct VirtualServer VirtualServer;
typedef struct KxCoreSession KxCoreSession;
typedef struct KxCoreRequest KxCoreRequest;

/* Per-connection record. */
typedef struct Session {
    pblock* client;       /* "ip", and on TLS "cipher", "keysize", ... */
    PRFileDesc* csd;      /* client socket (with the core's read-ahead layer) */
    KxCoreSession* core;  /* core-private */
} Session;

/* Per-request record. */
typedef struct Request {
    pblock* vars;         /* "path", "auth-cert", plug-in variables */
    pblock* reqpb;        /* "method", "uri", "query", "protocol", "clf-request" */
    pblock* headers;      /* request headers, names lower case */
    pblock* srvhdrs;      /* response headers */
    httpd_objset* os;     /* objects that apply to this request */
    httpd_objset* tmpos;  /* objects created for this request only */
    short protv_num;      /* major*100+minor: 9, 100, 101 */
    short method_num;     /* 0 = HEAD, see KX_METHOD_* */
    KxCoreRequest* core;  /* core-private */
} Request;

/* Buffered reader over a socket. */
typedef struct netbuf {
    PRFileDesc* sd;
    int pos;
    int cursize;
    int maxsize;
    int rdtimeout;
    unsigned char* inbuf;
} netbuf;

/* A directive as seen by a directive callback: its persistent parameters. */
typedef struct directive {
    pblock* param;
    pblock* client;
} directive;

/* Request-function results. */
#define REQ_PROCEED 0
#define REQ_ABORTED (-1)
#define REQ_NOACTION (-2)
#define REQ_EXIT (-3) /* the connection ends at once, with a reset (no lingering, no TLS close_notify) */

/* Method numbers. */
#define KX_METHOD_HEAD 0
#define KX_METHOD_GET 1
#define KX_METHOD_POST 2
#define KX_METHOD_PUT 3
#define KX_METHOD_DELETE 4
#define KX_METHOD_OPTIONS 5
#define KX_METHOD_TRACE 6
#define KX_METHOD_OTHER 7

/* Directive classes, in stage order. */
#define NUM_DIRECTIVES 7
#define NSAPIAuthTrans 0
#define NSAPINameTrans 1
#define NSAPIPathCheck 2
#define NSAPIObjectType 3
#define NSAPIService 4
#define NSAPIError 5
#define NSAPIAddLog 6

/* INTlog_error degrees. */
#define LOG_MISCONFIG 1
#define LOG_SECURITY 2
#define LOG_FAILURE 3
#define LOG_CATASTROPHE 4
#define LOG_INFORM 5
#define LOG_VERBOSE 6

/* Network time-out meaning "do not wait". */
#define NET_NOWAIT (-1)

typedef int (*FuncPtr)(pblock* pb, Session* sn, Request* rq);
typedef int (*VSInitFunc)(VirtualServer* vs);
typedef void (*VSDestroyFunc)(VirtualServer* vs);
typedef int (*VSDirectiveInitFunc)(const directive* dir, VirtualServer* vs);
typedef void (*VSDirectiveDestroyFunc)(const directive* dir, VirtualServer* vs);

/* Global settings the core exposes. */
typedef struct conf_global_vars_s {
    char* Vserver_hostname;  /* the ServerName setting */
    int Vport;               /* first listener's port */
    char* Vnetsite_root;     /* instance directory */
} conf_global_vars_s;

/* ------------------------------------------------------------------ */
/* Heap                                                                 */
/* ------------------------------------------------------------------ */

KX_EXPORT void* INTsystem_malloc(int size);
KX_EXPORT void* INTsystem_realloc(void* ptr, int size);
KX_EXPORT char* INTsystem_strdup(const char* text);
KX_EXPORT void INTsystem_free(void* ptr);

/* stat(2) of path into *st; -1 when there is no such file. */
KX_EXPORT int INTsystem_stat(const char* path, struct stat* st);

/* ------------------------------------------------------------------ */
/* Parameter blocks                                                     */
/* ------------------------------------------------------------------ */

/* A param with copies of name and value (value may be NULL). */
KX_EXPORT pb_param* INTparam_create(const char* name, const char* value);
/* Frees a param that is in no block; 1, or 0 for NULL. */
KX_EXPORT int INTparam_free(pb_param* pp);

KX_EXPORT pblock* INTpblock_create(int n);
KX_EXPORT void INTpblock_free(pblock* pb);
/* Deep copy keeping each bucket's order. */
KX_EXPORT pblock* INTpblock_dup(const pblock* src);
/* Value of the first entry named exactly name, or NULL. */
KX_EXPORT char* INTpblock_findval(const char* name, const pblock* pb);
/* First entry named name, or NULL; unlinked from pb when remove is 1. */
KX_EXPORT pb_param* INTpblock_fr(const char* name, pblock* pb, int remove);
#define INTpblock_find(name, pb) INTpblock_fr((name), (pb), 0)
#define INTpblock_remove(name, pb) INTpblock_fr((name), (pb), 1)
/* Appends copies of name and value; returns the new param. */
KX_EXPORT pb_param* INTpblock_nvinsert(const char* name, const char* value, pblock* pb);
/* Takes ownership of pp and appends it under its current name (pp is freed
 * when it cannot be appended). */
KX_EXPORT void INTpblock_pinsert(pb_param* pp, pblock* pb);

/* ------------------------------------------------------------------ */
/* Network                                                              */
/* ------------------------------------------------------------------ */

/* Reads at most size bytes. timeout in seconds, NET_NOWAIT (-1) returns at
 * once. Count, 0 at end of stream, below 0 with the NSPR error set. */
KX_EXPORT int INTnet_read(PRFileDesc* sd, void* buf, int size, int timeout);
/* Writes everything (loops over partial sends); total or -1. */
KX_EXPORT int INTnet_write(PRFileDesc* sd, const void* buf, int size);
KX_EXPORT int INTnet_writev(PRFileDesc* sd, const struct PRIOVec* iov, int iovcnt);

/* ------------------------------------------------------------------ */
/* HTTP                                                                 */
/* ------------------------------------------------------------------ */

/* Sets the response status; reason NULL means the standard phrase. */
KX_EXPORT void INThttp_status(Session* sn, Request* rq, int code, const char* reason);
/* Sends status line and headers once: -2 when no body follows (HEAD, 1xx,
 * 204, 304), -1 on write failure, else 0. */
KX_EXPORT int INThttp_start_response(Session* sn, Request* rq);
/* Appends "name: value\r\n" per entry at *pos, NUL-terminates, grows t (of
 * tsize bytes, NULL allowed) with INTsystem_realloc; returns the possibly moved
 * buffer and the new length in *pos. */
KX_EXPORT char* INThttp_dump822(const pblock* pb, char* t, int* pos, int tsize);
/* Heap text "scheme://host[:port]" + prefix + suffix for this request. */
KX_EXPORT char* INThttp_uri2url_dynamic(const char* prefix, const char* suffix, Session* sn, Request* rq);

/* ------------------------------------------------------------------ */
/* Configuration and requests                                           */
/* ------------------------------------------------------------------ */

/* Non-zero while the late Init pass runs. */
KX_EXPORT int conf_is_late_init(pblock* pb);
KX_EXPORT conf_global_vars_s* INTconf_getglobals(void);
KX_EXPORT const char* INTsystem_version(void);
KX_EXPORT VirtualServer* INTrequest_get_vs(Request* rq);
/* stat of path cached for the request, or NULL when there is no file. */
KX_EXPORT struct stat* INTrequest_stat_path(const char* path, Request* rq);

/* ------------------------------------------------------------------ */
/* Objects                                                              */
/* ------------------------------------------------------------------ */

/* New object with nd directive classes; name block is taken over. */
KX_EXPORT httpd_object* INTobject_create(int nd, pblock* name);
/* Adds a directive of class dc with parameters pb (taken over). */
KX_EXPORT void INTobject_add_directive(int dc, pblock* p, pblock* c, httpd_object* obj);
KX_EXPORT httpd_objset* INTobjset_create(void);
KX_EXPORT void INTobjset_add_object(httpd_object* obj, httpd_objset* os);

/* ------------------------------------------------------------------ */
/* Virtual servers                                                      */
/* ------------------------------------------------------------------ */

KX_EXPORT int INTvs_alloc_slot(void);
/* Stores data in the slot, allocating the slot when *slot is -1. */
KX_EXPORT void* INTvs_set_data(VirtualServer* vs, int* slot, void* data);
KX_EXPORT void* INTvs_get_data(const VirtualServer* vs, int slot);
KX_EXPORT int INTvs_register_cb(VSInitFunc init, VSDestroyFunc destroy);
/* init(directive, vs) runs for every directive whose function is fn. */
KX_EXPORT int INTvs_directive_register_cb(FuncPtr fn, VSDirectiveInitFunc init, VSDirectiveDestroyFunc destroy);

/* ------------------------------------------------------------------ */
/* Logging and utilities                                                */
/* ------------------------------------------------------------------ */

/* One line in logs/errors; sn and rq may be NULL. */
KX_EXPORT int INTlog_error(int degree, const char* func, Session* sn, Request* rq, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

/* "yes"/"true"/"on"/"1" -> 1, "no"/"false"/"off"/"0" -> 0, else def. */
KX_EXPORT int INTutil_getboolean(const char* v, int def);
/* strtok_r semantics. */
KX_EXPORT char* INTutil_strtok(char* s1, const char* s2, char** lasts);
KX_EXPORT int INTutil_sprintf(char* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* Writes at most n bytes, NUL included; returns the count of characters stored. */
KX_EXPORT int INTutil_snprintf(char* s, int n, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
/* Heap copy of s with %XX for unsafe bytes (d must be NULL); NULL on failure. */
KX_EXPORT char* INTutil_uri_escape(char* d, const char* s);
/* Decodes %XX in place ('+' stays, a malformed '%' stays, %00 ends the text);
 * returns 1, or 0 when a malformed escape was kept. */
KX_EXPORT int INTutil_uri_unescape(char* s);
/* Wildcard match: * ? [a-z] [^...] (a|b) x~y \c. 0 match, 1 no match, -1 invalid pattern. */
KX_EXPORT int INTshexp_cmp(const char* str, const char* exp);
/* -2 invalid (unbalanced '(' or '[', empty alternative, trailing backslash),
 * -1 no wildcard, else the index of the first wildcard character. */
KX_EXPORT int INTshexp_valid(const char* exp);

/* Restart-callback registration; the launcher interposes its own. */
KX_EXPORT void INTbrontal_atrestart(void (*fn)(void*), void* arg);

#ifdef __cplusplus
}
#endif

#endif /* KXAPI_H */
