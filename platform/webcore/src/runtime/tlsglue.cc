// The TLS module behind the runtime's listeners.
#include "runtime/tlsglue.h"

#include <ssl.h>

#include "tls/kxtls.h"

namespace kxcore {

// Passes the runtime's TLS calls on to the kxtls module, turning strings into C strings and
// PR_SUCCESS into true; an empty database override goes down as a null pointer.
bool tlsStart(const std::string& configDir, const std::string& dbOverride, std::string& err) {
    return kxtls_init(configDir.c_str(), dbOverride.empty() ? nullptr : dbOverride.c_str(), err) == PR_SUCCESS;
}

void tlsStop() { kxtls_shutdown(); }

PRFileDesc* tlsListenerModel(const std::string& nickname, int clientAuth, std::string& err) {
    return kxtls_model(nickname.c_str(), clientAuth, err);
}

PRFileDesc* tlsServerSocket(PRFileDesc* model, PRFileDesc* accepted) { return kxtls_import(model, accepted); }

bool tlsHandshake(PRFileDesc* ssl, PRIntervalTime timeout) { return kxtls_handshake(ssl, timeout) == PR_SUCCESS; }

void tlsFacts(PRFileDesc* ssl, pblock* client, pblock* vars) { kxtls_fill_facts(ssl, client, vars); }

// These bytes have already left the socket, so polling the descriptor beneath would not report
// them.
int tlsPending(PRFileDesc* ssl) { return SSL_DataPending(ssl); }

}  // namespace kxcore
