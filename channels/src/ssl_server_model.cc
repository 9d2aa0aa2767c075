// ssl_server_model.cc - protocol mask, cipher indices and the accept's model sockets.
#include "ssl_server_model.h"

#include <pk11func.h>
#include <sslerr.h>

#include <new>

#include "ssl_core.h"

namespace orvel {

const SslSetupMsgs kConnectMsgs = {
    Msg::ScSsl2On,  Msg::ScSsl2Off, Msg::ScSsl3On,   Msg::ScSsl3Off,       Msg::ScTlsOn,  Msg::ScTlsOff,
    Msg::ScSsl2Copy, Msg::ScSsl3Copy, Msg::ScCipher, Msg::ScAuthHook, Msg::ScHandshakeHook, Msg::ScPinArg,
};
const SslSetupMsgs kAcceptMsgs = {
    Msg::SaSsl2On,  Msg::SaSsl2Off, Msg::SaSsl3On,   Msg::SaSsl3Off,       Msg::SaTlsOn,  Msg::SaTlsOff,
    Msg::SaSsl2Copy, Msg::SaSsl3Copy, Msg::SaCipher, Msg::SaAuthHook, Msg::SaHandshakeHook, Msg::SaPinArg,
};

SetupResult ApplyProtocols(PRFileDesc* fd, int32_t mask, const SslSetupMsgs& msgs) {
    const struct {
        PRInt32 option;
        int32_t bit;
        Msg on, off;
    } options[] = {
        {SSL_ENABLE_SSL2, 1, msgs.ssl2On, msgs.ssl2Off},
        {SSL_ENABLE_SSL3, 2, msgs.ssl3On, msgs.ssl3Off},
        {SSL_ENABLE_TLS, 4, msgs.tlsOn, msgs.tlsOff},
    };
    for (const auto& o : options) {
        const bool on = (mask & o.bit) != 0;
        if (SSL_OptionSet(fd, o.option, on ? PR_TRUE : PR_FALSE) != SECSuccess) {
            return SetupResult::Fail(on ? o.on : o.off);
        }
    }
    return SetupResult::Ok();
}

namespace {
SetupResult EnableFrom(PRFileDesc* fd, const std::vector<int32_t>& indices, const int32_t* table, int count,
                       Msg cipherMsg) {
    for (const int32_t index : indices) {
        int32_t suite;
        if (!CipherAt(table, count, index, &suite)) return SetupResult::Fail(SSL_ERROR_UNKNOWN_CIPHER_SUITE, cipherMsg);
        if (SSL_CipherPrefSet(fd, suite, PR_TRUE) != SECSuccess) return SetupResult::Fail(cipherMsg);
    }
    return SetupResult::Ok();
}

// The steps of a model after its SSL layer exists; the first refused one is the result.
SetupResult Configure(PRFileDesc* fd, const ServerModelKey& key, CERTCertificate** certificate,
                      SECKEYPrivateKey** privateKey, SSLKEAType* kea) {
    if (SSL_OptionSet(fd, SSL_SECURITY, PR_TRUE) != SECSuccess) return SetupResult::Fail(Msg::SaSecurityFirst);
    SetupResult r = ApplyProtocols(fd, key.protocols, kAcceptMsgs);
    if (!r.ok) return r;
    if (SSL_OptionSet(fd, SSL_ROLLBACK_DETECTION, key.rollbackDetection ? PR_TRUE : PR_FALSE) != SECSuccess) {
        return SetupResult::Fail(Msg::SaRollback);
    }
    r = ApplyCipherIndices(fd, key.ssl2, key.ssl3, kAcceptMsgs);
    if (!r.ok) return r;
    if (SSL_OptionSet(fd, SSL_SECURITY, PR_TRUE) != SECSuccess) return SetupResult::Fail(Msg::SaSecurity);
    if (SSL_OptionSet(fd, SSL_HANDSHAKE_AS_SERVER, PR_TRUE) != SECSuccess) {
        return SetupResult::Fail(Msg::SaServerRole);
    }
    if (key.requestClientAuth) {
        if (SSL_OptionSet(fd, SSL_REQUEST_CERTIFICATE, PR_TRUE) != SECSuccess) {
            return SetupResult::Fail(Msg::SaRequestCert);
        }
        if (SSL_OptionSet(fd, SSL_REQUIRE_CERTIFICATE, PR_TRUE) != SECSuccess) {
            return SetupResult::Fail(Msg::SaRequireCert);
        }
    }
    if (!key.hasNickname) return SetupResult::Fail(kCodeSslJvm, Msg::SaNickname);
    *certificate = PK11_FindCertFromNickname(key.nickname.c_str(), nullptr);
    if (*certificate == nullptr) return SetupResult::Fail(Msg::SaFindCert);
    *privateKey = PK11_FindKeyByAnyCert(*certificate, nullptr);
    if (*privateKey == nullptr) return SetupResult::Fail(Msg::SaFindKey);
    *kea = NSS_FindCertKEAType(*certificate);
    if (*kea == ssl_kea_null) return SetupResult::Fail(Msg::SaKeaType);
    if (SSL_ConfigSecureServer(fd, *certificate, *privateKey, *kea) != SECSuccess) {
        return SetupResult::Fail(Msg::SaSecureServer);
    }
    return SetupResult::Ok();
}
}  // namespace

SetupResult ApplyCipherIndices(PRFileDesc* fd, const std::vector<int32_t>& ssl2, const std::vector<int32_t>& ssl3,
                               const SslSetupMsgs& msgs) {
    SetupResult r = EnableFrom(fd, ssl2, ssl2Ciphers, kSsl2CipherCount, msgs.cipher);
    return r.ok ? EnableFrom(fd, ssl3, ssl3Ciphers, kSsl3CipherCount, msgs.cipher) : r;
}

std::shared_ptr<const ServerModel> ServerModel::Build(const ServerModelKey& key, SetupResult* failure) {
    std::shared_ptr<ServerModel> model(new (std::nothrow) ServerModel);
    if (!model) {
        *failure = SetupResult::Fail(PR_OUT_OF_MEMORY_ERROR, Msg::SaImport);
        return nullptr;
    }
    PRFileDesc* tcp = PR_NewTCPSocket();
    if (tcp == nullptr) {
        *failure = SetupResult::Fail(Msg::SaImport);
        return nullptr;
    }
    model->socket_ = SSL_ImportFD(nullptr, tcp);
    if (model->socket_ == nullptr) {
        *failure = SetupResult::Fail(Msg::SaImport);
        PR_Close(tcp);
        return nullptr;
    }
    *failure = Configure(model->socket_, key, &model->certificate_, &model->key_, &model->keaType_);
    if (!failure->ok) return nullptr;  // the destructor releases what was found
    model->nickname_ = key.nickname;
    model->requestClientAuth_ = key.requestClientAuth;
    return model;
}

ServerModel::~ServerModel() {
    if (socket_ != nullptr) PR_Close(socket_);
    if (certificate_ != nullptr) CERT_DestroyCertificate(certificate_);
    if (key_ != nullptr) SECKEY_DestroyPrivateKey(key_);
}

std::shared_ptr<const ServerModel> ServerModelCache::get(const ServerModelKey& key, SetupResult* failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : models_) {
        if (entry.first == key) return entry.second;
    }
    // Built under the lock: accepts that arrive meanwhile with the same key wait for this one
    // instead of configuring a model of their own.
    std::shared_ptr<const ServerModel> model = ServerModel::Build(key, failure);
    if (!model) return nullptr;
    if (models_.size() >= kMaxModels) models_.pop_front();
    models_.emplace_back(key, model);
    return model;
}

size_t ServerModelCache::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return models_.size();
}

}  // namespace orvel
