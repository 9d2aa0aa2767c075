// tlsglue.h - the runtime's use of the TLS module: NSS start-up, listener
// models, and the server side of a client connection.
#ifndef KX_RUNTIME_TLSGLUE_H
#define KX_RUNTIME_TLSGLUE_H

#include <prio.h>

#include <string>

#include "kxapi.h"

namespace kxcore {

// NSS from the instance's database (or none). False with err.
bool tlsStart(const std::string& configDir, const std::string& dbOverride, std::string& err);
void tlsStop();
// A model socket for a TLS listener; nullptr with err.
PRFileDesc* tlsListenerModel(const std::string& nickname, int clientAuth, std::string& err);
// Imports accepted into TLS with model's settings; nullptr on failure.
PRFileDesc* tlsServerSocket(PRFileDesc* model, PRFileDesc* accepted);
// Runs the handshake within timeout.
bool tlsHandshake(PRFileDesc* ssl, PRIntervalTime timeout);
// Session facts into client, "auth-cert" into vars.
void tlsFacts(PRFileDesc* ssl, pblock* client, pblock* vars);
// Decrypted bytes waiting inside the TLS layer.
int tlsPending(PRFileDesc* ssl);

}  // namespace kxcore

#endif
