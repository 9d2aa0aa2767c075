// TLS for the core's listeners: NSS start-up, server model sockets, the
// per-connection handshake and the TLS facts handed to plug-ins.
#include "kxtls.h"

#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <plbase64.h>
#include <prerror.h>
#include <prmem.h>
#include <secitem.h>
#include <ssl.h>
#include <sslproto.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

namespace {

// Wraps NSS for a TLS server: library start-up and shutdown, a configured model socket, and
// per-connection work that copies the model's settings, runs the handshake and records the outcome
// in pblocks. The deleters here tie each NSS or NSPR object to a smart pointer, so the many early
// error returns release what was acquired. Start-up and shutdown share one flag under a lock; the
// connection functions take no lock and rely on NSS being up. Failures during set-up come back as
// text in err, built from the thread's current NSPR error.
struct CertDeleter {
    void operator()(CERTCertificate* c) const { CERT_DestroyCertificate(c); }
};
using CertPtr = std::unique_ptr<CERTCertificate, CertDeleter>;

struct KeyDeleter {
    void operator()(SECKEYPrivateKey* k) const { SECKEY_DestroyPrivateKey(k); }
};
using KeyPtr = std::unique_ptr<SECKEYPrivateKey, KeyDeleter>;

struct ItemDeleter {
    void operator()(SECItem* i) const { SECITEM_FreeItem(i, PR_TRUE); }
};
using ItemPtr = std::unique_ptr<SECItem, ItemDeleter>;

struct PrTextDeleter {  // texts from PL_Base64Encode (PR_Malloc)
    void operator()(char* p) const { PR_Free(p); }
};
using PrText = std::unique_ptr<char, PrTextDeleter>;

struct FdCloser {
    void operator()(PRFileDesc* fd) const { PR_Close(fd); }
};
using FdPtr = std::unique_ptr<PRFileDesc, FdCloser>;

std::mutex g_initLock;
// Read and written only under g_initLock, and set only after every start-up step has succeeded.
bool g_initialized = false;

// "NAME (code): text" of the current NSPR/NSS error.
std::string lastError() {
    // The code is fetched before anything else, since a later NSPR or NSS call could replace it.
    PRErrorCode code = PR_GetError();
    const char* name = PR_ErrorToName(code);
    const char* text = PR_ErrorToString(code, PR_LANGUAGE_I_DEFAULT);
    std::string out = name ? name : "error";
    out += " (" + std::to_string(code) + ")";
    if (text && *text) out += std::string(": ") + text;
    return out;
}

// Names the option in err on failure, which lets kxtls_model chain its calls with || and stop at
// the first that fails.
bool setOption(PRFileDesc* fd, PRInt32 option, PRIntn value, const char* what, std::string& err) {
    if (SSL_OptionSet(fd, option, value) == SECSuccess) return true;
    err = std::string("cannot set ") + what + ": " + lastError();
    return false;
}

// Base64 of len bytes, in lines of at most lineLength characters joined by
// CR LF (no break after the last line); lineLength 0 gives one line.
std::string base64(const unsigned char* data, unsigned len, size_t lineLength) {
    // PL_Base64Encode takes a length of 0 to mean a NUL-terminated string and would measure the
    // data itself, so empty input must not reach it.
    if (len == 0) return std::string();
    PrText flat(PL_Base64Encode(reinterpret_cast<const char*>(data), len, nullptr));
    if (!flat) return std::string();
    std::string text(flat.get());
    if (lineLength == 0 || text.size() <= lineLength) return text;
    std::string out;
    // Room for the text plus two characters per break. For 100 input bytes the text has 136
    // characters, cut at 64 into 64, 64 and 8: two breaks, 140 characters in all.
    out.reserve(text.size() + 2 * (text.size() / lineLength));
    for (size_t at = 0; at < text.size(); at += lineLength) {
        if (at) out += "\r\n";
        // append stops at the end of text, so the last piece may be shorter than lineLength.
        out.append(text, at, lineLength);
    }
    return out;
}

// Replaces every entry named name in pb by one holding value.
void setFact(pblock* pb, const char* name, const std::string& value) {
    // A null block is accepted and skipped, so kxtls_fill_facts can pass vars on unchecked.
    if (!pb) return;
    while (pb_param* old = INTpblock_fr(name, pb, 1)) INTparam_free(old);
    INTpblock_nvinsert(name, value.c_str(), pb);
}

// Removes all entries of that name, duplicates included, so a value from an earlier call does not
// survive.
void dropFact(pblock* pb, const char* name) {
    if (!pb) return;
    while (pb_param* old = INTpblock_fr(name, pb, 1)) INTparam_free(old);
}

}  // namespace

PRStatus kxtls_init(const char* configDir, const char* dbOverride, std::string& err) {
    std::lock_guard<std::mutex> hold(g_initLock);
    // Arguments of a later call are ignored, even when they name another database.
    if (g_initialized) return PR_SUCCESS;

    std::string dbDir;
    // An override is used without probing, so a wrong path fails at NSS_Initialize. The
    // configuration directory is used only if cert9.db exists there; otherwise the server starts
    // without a database.
    if (dbOverride && *dbOverride) {
        dbDir = dbOverride;
    } else if (configDir && *configDir) {
        std::string probe = std::string(configDir) + "/cert9.db";
        if (access(probe.c_str(), F_OK) == 0) dbDir = configDir;
    }
    SECStatus rv;
    if (!dbDir.empty()) {
        std::string dbName = "sql:" + dbDir;
        rv = NSS_Initialize(dbName.c_str(), "", "", SECMOD_DB, NSS_INIT_READONLY);
        if (rv != SECSuccess) {
            err = "cannot open the NSS database " + dbName + ": " + lastError();
            return PR_FAILURE;
        }
    } else {
        rv = NSS_NoDB_Init(nullptr);
        if (rv != SECSuccess) {
            err = "cannot initialise NSS: " + lastError();
            return PR_FAILURE;
        }
    }
    // From here on NSS is running, so each failure shuts it down again and leaves the flag false,
    // which lets a later call start afresh.
    if (NSS_SetDomesticPolicy() != SECSuccess) {
        err = "cannot set the cipher policy: " + lastError();
        NSS_Shutdown();
        return PR_FAILURE;
    }
    // Zeros and a null directory select NSS's own defaults for cache size, timeouts and location.
    if (SSL_ConfigServerSessionIDCache(0, 0, 0, nullptr) != SECSuccess) {
        err = "cannot configure the TLS session cache: " + lastError();
        NSS_Shutdown();
        return PR_FAILURE;
    }
    g_initialized = true;
    return PR_SUCCESS;
}

void kxtls_shutdown() {
    std::lock_guard<std::mutex> hold(g_initLock);
    if (!g_initialized) return;
    // Both session caches are emptied before NSS_Shutdown, because cached sessions can hold
    // references to certificates and keys that keep NSS from shutting down fully.
    SSL_ShutdownServerSessionIDCache();
    SSL_ClearSessionCache();
    NSS_Shutdown();
    g_initialized = false;
}

// Looks up certificate and key first, then builds a socket that is never connected and serves only
// as a template for kxtls_import. Any failure returns nullptr, and the smart pointers free what
// was obtained so far.
PRFileDesc* kxtls_model(const char* certNickname, int clientAuth, std::string& err) {
    if (!certNickname || !*certNickname) {
        err = "no server certificate nickname";
        return nullptr;
    }
    if (clientAuth < KXTLS_CLIENTAUTH_OFF || clientAuth > KXTLS_CLIENTAUTH_REQUIRE) {
        err = "invalid client-auth mode " + std::to_string(clientAuth);
        return nullptr;
    }
    CertPtr cert(PK11_FindCertFromNickname(certNickname, nullptr));
    if (!cert) {
        err = std::string("server certificate \"") + certNickname + "\" not found: " + lastError();
        return nullptr;
    }
    // Finding the certificate is not enough: a database may hold it without the private key a
    // server needs.
    KeyPtr key(PK11_FindKeyByAnyCert(cert.get(), nullptr));
    if (!key) {
        err = std::string("no private key for server certificate \"") + certNickname + "\": " + lastError();
        return nullptr;
    }

    FdPtr tcp(PR_NewTCPSocket());
    if (!tcp) {
        err = "cannot create the model socket: " + lastError();
        return nullptr;
    }
    // Until the import succeeds tcp still owns the socket and closes it on failure. Afterwards
    // ownership moves to owned, and tcp lets go so that the stack is not closed twice.
    PRFileDesc* model = SSL_ImportFD(nullptr, tcp.get());
    if (!model) {
        err = "cannot create the TLS model socket: " + lastError();
        return nullptr;
    }
    FdPtr owned(model);  // the same stack as tcp, now with the TLS layer on top
    (void)tcp.release();

    // The mode maps to two options. Off neither requests nor requires a certificate, request asks
    // but accepts a client without one, and require asks and makes the handshake fail without one.
    if (!setOption(model, SSL_SECURITY, PR_TRUE, "SSL_SECURITY", err) ||
        !setOption(model, SSL_HANDSHAKE_AS_CLIENT, PR_FALSE, "SSL_HANDSHAKE_AS_CLIENT", err) ||
        !setOption(model, SSL_HANDSHAKE_AS_SERVER, PR_TRUE, "SSL_HANDSHAKE_AS_SERVER", err) ||
        !setOption(model, SSL_REQUEST_CERTIFICATE, clientAuth != KXTLS_CLIENTAUTH_OFF ? PR_TRUE : PR_FALSE,
                   "SSL_REQUEST_CERTIFICATE", err) ||
        !setOption(model, SSL_REQUIRE_CERTIFICATE,
                   clientAuth == KXTLS_CLIENTAUTH_REQUIRE ? SSL_REQUIRE_ALWAYS : SSL_REQUIRE_NEVER,
                   "SSL_REQUIRE_CERTIFICATE", err))
        return nullptr;
    // NSS keeps its own copies of certificate and key, so the local references may be dropped on
    // return.
    if (SSL_ConfigServerCert(model, cert.get(), key.get(), nullptr, 0) != SECSuccess) {
        err = std::string("cannot use server certificate \"") + certNickname + "\": " + lastError();
        return nullptr;
    }
    // Hands the descriptor to the caller; without release it would be closed here.
    return owned.release();
}

// The model supplies certificate and options, so the per-connection cost is only the new layer.
// The model itself is not changed and can be used again.
PRFileDesc* kxtls_import(PRFileDesc* model, PRFileDesc* accepted) {
    if (!model || !accepted) return nullptr;
    PRFileDesc* ssl = SSL_ImportFD(model, accepted);
    if (!ssl) return nullptr;
    // The TLS layer sits on accepted's own stack, so closing accepted closes it.
    if (SSL_ResetHandshake(ssl, PR_TRUE) != SECSuccess) return nullptr;
    return ssl;
}

// A null descriptor sets an NSPR error too, so callers can read PR_GetError after every failure.
PRStatus kxtls_handshake(PRFileDesc* ssl, PRIntervalTime timeout) {
    if (!ssl) {
        PR_SetError(PR_INVALID_ARGUMENT_ERROR, 0);
        return PR_FAILURE;
    }
    return SSL_ForceHandshakeWithTimeout(ssl, timeout) == SECSuccess ? PR_SUCCESS : PR_FAILURE;
}

// Writes each group of facts on its own, so a missing session ID does not hold back the
// certificate data. Call it after the handshake, when NSS knows the negotiated suite and the peer.
void kxtls_fill_facts(PRFileDesc* ssl, pblock* client, pblock* vars) {
    if (!ssl) return;
    SSLChannelInfo channel;
    SSLCipherSuiteInfo suite;
    // The length check makes sure that NSS filled the whole structure this code was built with. If
    // a query fails, the three cipher entries are left as they were.
    if (SSL_GetChannelInfo(ssl, &channel, sizeof channel) == SECSuccess && channel.length == sizeof channel &&
        SSL_GetCipherSuiteInfo(channel.cipherSuite, &suite, sizeof suite) == SECSuccess) {
        setFact(client, "cipher", suite.cipherSuiteName);
        setFact(client, "keysize", std::to_string(suite.symKeyBits));
        setFact(client, "secret-keysize", std::to_string(suite.effectiveKeyBits));
    }

    // NSS returns an allocated item that ItemPtr frees. An absent or empty ID removes the entry,
    // so ssl-id exists only with a value.
    ItemPtr sid(SSL_GetSessionID(ssl));
    if (sid && sid->len > 0)
        setFact(client, "ssl-id", base64(sid->data, sid->len, 0));
    else
        dropFact(client, "ssl-id");

    // SSL_PeerCertificate returns a new reference, or null when the client sent no certificate. In
    // that case the identity entries are removed, so names from an earlier certificate cannot be
    // mistaken for this peer's.
    CertPtr peer(SSL_PeerCertificate(ssl));
    if (peer) {
        setFact(client, "issuer_dn", peer->issuerName ? peer->issuerName : "");
        setFact(client, "user_dn", peer->subjectName ? peer->subjectName : "");
        setFact(vars, "auth-cert", base64(peer->derCert.data, peer->derCert.len, 64));
    } else {
        dropFact(client, "issuer_dn");
        dropFact(client, "user_dn");
        dropFact(vars, "auth-cert");
    }
}
