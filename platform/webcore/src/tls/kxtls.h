// kxtls.h - the core's TLS listener support on NSS (internal to libwebcore).
//
// Order of use: kxtls_init once at start-up (before any Init function), one
// kxtls_model per TLS listener, then per accepted connection kxtls_import,
// kxtls_handshake and kxtls_fill_facts; kxtls_shutdown after every TLS
// descriptor and model has been closed.
#ifndef KXTLS_H
#define KXTLS_H

#include <prio.h>
#include <prtypes.h>

#include <string>

#include "kxapi.h"

// Initialises NSS once per process: read-only from "sql:<dbOverride>" when
// dbOverride is non-empty, else from "sql:<configDir>" when that directory
// holds cert9.db, else without a database (NSS_NoDB_Init). Sets the domestic
// cipher policy and the server session-ID cache. Later calls return
// PR_SUCCESS without doing anything. PR_FAILURE with err set on failure.
PRStatus kxtls_init(const char* configDir, const char* dbOverride, std::string& err);

// Shuts the session cache and NSS down; kxtls_init may run again afterwards.
void kxtls_shutdown();

// Client-certificate modes of a listener.
enum { KXTLS_CLIENTAUTH_OFF = 0, KXTLS_CLIENTAUTH_REQUEST = 1, KXTLS_CLIENTAUTH_REQUIRE = 2 };

// A model SSL socket for a server: the certificate and private key found by
// certNickname, client certificates off (0), requested (1) or required (2).
// NULL with err set when the certificate or its key is missing or NSS fails.
// The caller closes the model with PR_Close.
PRFileDesc* kxtls_model(const char* certNickname, int clientAuth, std::string& err);

// Puts TLS (configured like model) on an accepted socket and resets it to a
// server handshake. Returns the TLS descriptor (the same stack as accepted,
// closed with PR_Close), or NULL on failure; either way the caller still
// closes accepted once.
PRFileDesc* kxtls_import(PRFileDesc* model, PRFileDesc* accepted);

// Runs the handshake now, waiting at most timeout. PR_FAILURE with the NSPR
// error set when it fails (a refused or missing client certificate included).
PRStatus kxtls_handshake(PRFileDesc* ssl, PRIntervalTime timeout);

// After the handshake: sets in client "cipher" (the suite's standard name),
// "keysize", "secret-keysize" and "ssl-id" (base64 of the session ID), and
// with a client certificate "issuer_dn" and "user_dn"; sets in vars (when not
// NULL) "auth-cert", the base64 DER of the client certificate in lines of 64
// characters joined by CR LF. Earlier entries of these names are replaced.
void kxtls_fill_facts(PRFileDesc* ssl, pblock* client, pblock* vars);

#endif
