/*
 * cladmin.h - the core's cluster and HTTP helpers: a line-reading HTTP
 * client for the cluster transfer of a remote administration server, and
 * the cluster directory's records. C linkage.
 *
 * Error codes are get_msg numbers: 2070 cannot connect, 2071 TLS handshake
 * or certificate refused, 2072 time-out, 2073 credentials not available.
 *
 * The transfer reply: an HTTP header, a line "--Config_File_Boundary--",
 * then sections, each a line "--File: <name>", its lines, and a line
 * beginning "--Config_File_Boundary--"; the body ends with the stream.
 * Reply lines are handed out with a trailing CR removed.
 */
#ifndef CLADMIN_H
#define CLADMIN_H

#include <prnetdb.h>
#include <prtypes.h>

#include "kxexport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A line buffer; data is grown as lines need. */
typedef struct CLBuffer {
    char* data;
    int size;
} CLBuffer;

/* An open request (connection and read buffer). */
typedef struct CLRequest CLRequest;

/* A cluster member: its name and its administration server's URL. */
typedef struct CLMember {
    const char* name;
    char* protocol;
    char* host;
    int port;
} CLMember;

#define CL_ERR_CONNECT 2070
#define CL_ERR_TLS 2071
#define CL_ERR_TIMEOUT 2072
#define CL_ERR_NO_AUTH 2073

/* 0 and *auth = BASIC_AUTH_INFO (the whole header value, "Basic " included);
 * below 0 with *code = 2073 when it is unset or empty. */
KX_EXPORT int CL_getUserAuth(char** auth, int* code);

/* A zeroed buffer of size bytes (at least 1). */
KX_EXPORT CLBuffer* new_buffer(int size);

/* Connects (10 s time-out) and sends request byte for byte; "https" first
 * runs an NSS client handshake that checks the certificate chain against
 * sql:R/admin-server/config and the host name. The handle, or NULL with
 * *code set. Every later read waits at most 10 s. */
KX_EXPORT CLRequest* make_http_request(const char* protocol, const char* host, int port, const char* request,
                                       int* code);

/* 1 when "GET /" on the server answers 200 with a Server or Product header
 * beginning "Tarnwell-Corva-Application-Server"; otherwise 0. */
KX_EXPORT int verify_is_admin(const char* protocol, const char* host, int port);

/* Reads the reply header up to its empty line. 0 when the status is 200 and
 * a Server or Product header begins with identifier, else below 0. */
KX_EXPORT int parse_http_header(CLRequest* req, CLBuffer* buf, const char* identifier);

/* 0 when the next line is the opening boundary, else below 0. */
KX_EXPORT int parse_xfile_boundary(CLRequest* req, CLBuffer* buf);

/* 0 when the next line is "--File: <name>". With name "*" any section is
 * taken and its name copied into name (16 bytes); a name of 16 bytes or more
 * is read up to its boundary, dropped, and gives -2. -1 at the end of the
 * stream or on any other line. */
KX_EXPORT int parse_xfilename(CLRequest* req, CLBuffer* buf, char* name);

/* The next line with its line end (CR removed) in buf->data, or NULL at the
 * end of the stream or on a time-out. A line holding a NUL byte, which no C
 * string carries whole, ends the stream: NULL, and nothing after it. */
KX_EXPORT char* get_line_from_fd(CLRequest* req, CLBuffer* buf);

/* Closes the connection and frees the handle (NULL accepted). */
KX_EXPORT void end_http_request(CLRequest* req);

/* 0 and NULL-terminated parallel arrays of "abbr:description" lines, each
 * description keeping its line end (a LF added when missing); lines without
 * ':' are skipped. -1 and empty arrays when the file cannot be read. The arrays and their
 * entries are malloc'ed; the caller frees them. */
KX_EXPORT int read_AbbrDescType_file(const char* path, char*** abbrs, char*** descs);

/* 0 when R/admin-server/config/cluster/<product>/<m->name>/adminURL reads
 * "proto://host:port"; m's protocol, host and port are then set (new
 * strings). Below 0 otherwise, with *code set when code is not NULL. */
KX_EXPORT int CL_getAdminURL(const char* product, CLMember* m, int* code);

/* PR_GetHostByName(name, buf, size, he): 0 when found, below 0 otherwise;
 * timeout and address family are ignored. */
KX_EXPORT int PR_AR_GetHostByName(const char* name, char* buf, PRIntn size, PRHostEnt* he, PRIntervalTime timeout,
                                  PRUint16 af);

#ifdef __cplusplus
}
#endif

#endif /* CLADMIN_H */
