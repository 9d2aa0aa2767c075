// ssl_server_model.h - the SSL steps that need NSS but no JVM: protocol mask and cipher indices
// on a descriptor, and the model sockets of the SSL server accept.
//
// A server configuration (certificate nickname, protocol mask, cipher indices, rollback
// detection, client-authentication request) is applied once to a model socket: options, cipher
// preferences, certificate, key and SSL_ConfigSecureServer. Each accepted connection is then
// imported with SSL_ImportFD(model, ...), which copies all of that, so an accept pays only its
// handshake. A listening channel keeps its models in a ServerModelCache, released with it.
#ifndef ORVEL_SSL_SERVER_MODEL_H
#define ORVEL_SSL_SERVER_MODEL_H

#include <cert.h>
#include <keyhi.h>
#include <prerror.h>
#include <ssl.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "messages.h"

namespace orvel {

// The messages of one native for the steps client and server share.
struct SslSetupMsgs {
    Msg ssl2On, ssl2Off, ssl3On, ssl3Off, tlsOn, tlsOff;
    Msg ssl2Copy, ssl3Copy, cipher;
    Msg authHook, handshakeHook, pinArg;
};
extern const SslSetupMsgs kConnectMsgs;
extern const SslSetupMsgs kAcceptMsgs;

// The outcome of a setup step: ok, or the code and row the native raises.
struct SetupResult {
    bool ok = true;
    int code = 0;
    Msg msg{};
    static SetupResult Ok() { return SetupResult(); }
    // A failure carrying the thread's NSPR error.
    static SetupResult Fail(Msg msg) { return Fail(PR_GetError(), msg); }
    static SetupResult Fail(int code, Msg msg) {
        SetupResult r;
        r.ok = false;
        r.code = code;
        r.msg = msg;
        return r;
    }
};

// Sets SSL_ENABLE_SSL2, SSL_ENABLE_SSL3 and SSL_ENABLE_TLS from mask bits 1, 2 and 4; fails with
// the row of the first option NSS refuses.
SetupResult ApplyProtocols(PRFileDesc* fd, int32_t mask, const SslSetupMsgs& msgs);

// Enables the SSL 2 suites, then the SSL 3 suites, at the given table indices; an index outside
// its table or a suite NSS refuses fails with the cipher row.
SetupResult ApplyCipherIndices(PRFileDesc* fd, const std::vector<int32_t>& ssl2, const std::vector<int32_t>& ssl3,
                               const SslSetupMsgs& msgs);

// One server configuration of the accept. A null index array and an empty one mean the same.
struct ServerModelKey {
    bool hasNickname = false;  // false: the Java nickname was null or unreadable
    std::string nickname;
    int32_t protocols = 0;
    std::vector<int32_t> ssl2, ssl3;
    bool rollbackDetection = false;
    bool requestClientAuth = false;

    bool operator==(const ServerModelKey& o) const {
        return hasNickname == o.hasNickname && nickname == o.nickname && protocols == o.protocols &&
               ssl2 == o.ssl2 && ssl3 == o.ssl3 && rollbackDetection == o.rollbackDetection &&
               requestClientAuth == o.requestClientAuth;
    }
};

// A model socket configured for one key; immutable once built, so threads import from it at once.
class ServerModel {
public:
    // Applies the accept's setup steps, in their order, to a new model socket: SSL_SECURITY,
    // protocols, rollback detection, cipher indices, SSL_SECURITY again, server role, client
    // certificates requested and required (when asked), certificate and key by nickname, key
    // exchange type, SSL_ConfigSecureServer. Null with *failure set at the first refused step.
    static std::shared_ptr<const ServerModel> Build(const ServerModelKey& key, SetupResult* failure);
    ~ServerModel();
    ServerModel(const ServerModel&) = delete;
    ServerModel& operator=(const ServerModel&) = delete;

    PRFileDesc* socket() const { return socket_; }
    const std::string& nickname() const { return nickname_; }
    CERTCertificate* certificate() const { return certificate_; }
    SECKEYPrivateKey* key() const { return key_; }
    SSLKEAType keaType() const { return keaType_; }
    bool requestClientAuth() const { return requestClientAuth_; }

    // Lays SSL over an accepted socket with this model's configuration; null when NSS refuses
    // (the socket stays the caller's).
    PRFileDesc* import(PRFileDesc* accepted) const { return SSL_ImportFD(socket_, accepted); }

private:
    ServerModel() = default;
    PRFileDesc* socket_ = nullptr;
    std::string nickname_;
    CERTCertificate* certificate_ = nullptr;
    SECKEYPrivateKey* key_ = nullptr;
    SSLKEAType keaType_ = ssl_kea_null;
    bool requestClientAuth_ = false;
};

// The models of one listening channel, one per distinct key, at most kMaxModels (the oldest goes
// first; accepts still using it keep it alive). Failed builds are not kept, so each accept with
// a refused configuration raises the refused step again.
class ServerModelCache {
public:
    static constexpr size_t kMaxModels = 16;

    // The model of key, built on first use (one build at a time); null with *failure set.
    std::shared_ptr<const ServerModel> get(const ServerModelKey& key, SetupResult* failure);
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::pair<ServerModelKey, std::shared_ptr<const ServerModel>>> models_;
};

}  // namespace orvel

#endif
