// ssl_server.cc - natives of SSLBlockingServerChannel: accept a TCP connection on the listening
// descriptor and make it an SSL server connection in a new SSLBlockingChannel, handshake done.
// The server configuration (options, ciphers, certificate, key, SSL_ConfigSecureServer) lives in
// a model socket of the listening channel, made once per distinct configuration; each accepted
// connection is imported with it.
#include <cert.h>
#include <pk11func.h>
#include <secport.h>

#include <memory>
#include <new>

#include "lumetra_kiv_orvel_channel_ssl_SSLBlockingServerChannel.h"
#include "netio.h"
#include "ssl_channel.h"
#include "ssl_core.h"

namespace orvel {
namespace {
// Turns one accepted TCP connection into an SSL server channel with its handshake done.
// acceptNativeAll holds the listener while it waits, then SetUpServer configures the new socket
// and fills the record, and finally the handle is stored in newChannel and the handshake runs
// through it. The field IDs of the new channel come from SSLBlockingChannel.initNative, which must
// have run first. Before the handle is stored a failure closes the socket; after that the handle
// stays in newChannel.
jfieldID g_listenFd = nullptr;

// The server handshake's time limit: the accept's time-out when above 0, else 30 s, so a client
// that connects and sends nothing cannot hold the accepting thread for ever.
PRIntervalTime HandshakeLimit(jint timeoutMs) {
    // 5000 gives 5,000 ms, while 0 and -1 both give 30,000 ms. The sign is tested before the cast
    // because -1 as an unsigned number would mean more than 49 days.
    return PR_MillisecondsToInterval(timeoutMs > 0 ? static_cast<PRUint32>(timeoutMs) : 30000u);
}

// The accept's configuration as Java passed it; false after raising (or with the JVM's
// exception pending). A null or unreadable nickname is kept as such: the model's build raises
// its row at the step where the nickname is needed.
bool ReadModelKey(JNIEnv* env, jstring nickname, jboolean requestClientAuth, jint protocols, jintArray ssl2,
                  jintArray ssl3, jboolean rollback, ServerModelKey* key) {
    if (nickname != nullptr) {
        UtfChars chars(env, nickname);
        if (chars.c_str() != nullptr) {
            key->hasNickname = true;
            key->nickname = chars.c_str();
        } else {
            env->ExceptionClear();  // the nickname row (-9999) takes the JVM's place
        }
    }
    key->protocols = protocols;
    key->rollbackDetection = rollback != JNI_FALSE;
    key->requestClientAuth = requestClientAuth != JNI_FALSE;
    return ReadIndices(env, ssl2, &key->ssl2, Msg::SaSsl2Copy) && ReadIndices(env, ssl3, &key->ssl3, Msg::SaSsl3Copy);
}

void* NewModelCache() { return new (std::nothrow) ServerModelCache; }
void DeleteModelCache(void* cache) { delete static_cast<ServerModelCache*>(cache); }

// The model of the listening channel for key: configured on the first accept that needs it,
// then shared by every accept of the listener until the listener is closed. Null after raising.
std::shared_ptr<const ServerModel> ListenerModel(JNIEnv* env, Hold& listener, const ServerModelKey& key) {
    auto* cache = static_cast<ServerModelCache*>(listener.attachObject(NewModelCache, DeleteModelCache));
    if (cache == nullptr) {
        ThrowSsl(env, PR_OUT_OF_MEMORY_ERROR, Msg::SaImport);
        return nullptr;
    }
    SetupResult failure;
    std::shared_ptr<const ServerModel> model = cache->get(key, &failure);
    if (!model) RaiseIfFailed(env, failure);
    return model;
}

// What each connection needs of its own, on the connection imported with the model: the record
// (with its references to the model's certificate and key), the hooks with its id, and the
// reset. False after raising.
bool SetUpConnection(JNIEnv* env, PendingConnection& conn, jobject newChannel, const ServerModel& model) {
    if (!conn.importSsl(model.socket())) {
        ThrowSsl(env, Msg::SaImport);
        return false;
    }
    PRFileDesc* fd = conn.get();
    const int32_t recordId = NewSslRecord(env, newChannel, fd, 1);
    if (recordId == 0) {
        ThrowSsl(env, Msg::SaRecord);
        return false;
    }
    env->SetIntField(newChannel, SslChannelFieldIds().sockData, recordId);
    conn.attach(recordId);
    SslChannelRecord* record = conn.record();
    record->clientAuthRequested = model.requestClientAuth() ? 1 : 0;
    record->ownNickname = PORT_Strdup(model.nickname().c_str());
    record->ownCertificate = CERT_DupCertificate(model.certificate());
    record->ownKey = SECKEY_CopyPrivateKey(model.key());
    record->keaType = model.keaType();
    if (record->ownNickname == nullptr || record->ownKey == nullptr) {
        PR_SetError(PR_OUT_OF_MEMORY_ERROR, 0);
        ThrowSsl(env, Msg::SaRecord);
        return false;
    }
    if (!InstallHooks(env, fd, recordId, kAcceptMsgs)) return false;
    if (SSL_ResetHandshake(fd, PR_TRUE) != SECSuccess) {
        ThrowSsl(env, Msg::SaReset);
        return false;
    }
    return true;
}
}  // namespace
}  // namespace orvel

using namespace orvel;

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_ssl_SSLBlockingServerChannel_initNative(JNIEnv* env,
                                                                                              jclass cls) {
    // This is the fd field of the listening channel's class, separate from the one cached for
    // connected channels.
    g_listenFd = CacheFieldId(env, cls, "fd", "I");
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_ssl_SSLBlockingServerChannel_acceptNativeAll(
    JNIEnv* env, jobject self, jobject newChannel, jstring serverCertNickname, jboolean requestClientAuth,
    jint timeout, jint protocols, jintArray ssl2CipherIndices, jintArray ssl3CipherIndices,
    jboolean rollbackDetection) {
    if (!NssReady(env, Msg::SaNotInit)) return;
    Hold listener = HoldListening(env->GetIntField(self, g_listenFd));
    if (!listener) {
        ThrowSsl(env, kCodeSslMissing, Msg::SaListenFd);
        return;
    }
    PRNetAddr from;
    PRFileDesc* accepted = PR_Accept(listener.fd(), &from, AcceptLimit(timeout));
    if (accepted == nullptr) {
        const PRErrorCode err = PR_GetError();
        CancelIO(listener.fd(), err);
        ThrowSsl(env, err, Msg::SaAccept);
        return;
    }
    PendingConnection conn(accepted);
    ServerModelKey key;
    if (!ReadModelKey(env, serverCertNickname, requestClientAuth, protocols, ssl2CipherIndices, ssl3CipherIndices,
                      rollbackDetection, &key)) {
        return;
    }
    std::shared_ptr<const ServerModel> model = ListenerModel(env, listener, key);
    listener.release();  // the listening channel is free for other accepts and its close
    if (!model || !SetUpConnection(env, conn, newChannel, *model)) return;

    const SslChannelIds& ids = SslChannelFieldIds();
    bool stored = false;
    const int rc = SetChannelFields(env, newChannel, conn.get(), ids.channel, &stored);
    if (stored) conn.adopt(env->GetIntField(newChannel, ids.channel.fd));
    if (rc != 0) {
        ThrowSsl(env, Msg::SaFields);
        return;
    }
    Hold handle = HoldConnected(conn.record()->handleId);
    if (!handle) {
        ThrowSsl(env, kCodeSslMissing, Msg::SaHandshake);
        return;
    }
    if (SSL_ForceHandshakeWithTimeout(handle.fd(), HandshakeLimit(timeout)) != SECSuccess) {
        const PRErrorCode err = PR_GetError();
        Diagnostic("SSLBlockingServerChannel.acceptNativeAll: handshake failed");
        ThrowSsl(env, err, Msg::SaHandshake);
    }
}
