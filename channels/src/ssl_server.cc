// ssl_server.cc - natives of SSLBlockingServerChannel: accept a TCP connection on the listening
// descriptor and make it an SSL server connection in a new SSLBlockingChannel, handshake done.
#include <cert.h>
#include <pk11func.h>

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

// Steps 3-11 of the accept on the connection being built; false after raising.
bool SetUpServer(JNIEnv* env, PendingConnection& conn, jobject newChannel, jstring serverCertNickname,
                 jboolean requestClientAuth, jint protocols, jintArray ssl2, jintArray ssl3, jboolean rollback) {
    const SslChannelIds& ids = SslChannelFieldIds();
    if (!conn.importSsl()) {
        ThrowSsl(env, Msg::SaImport);
        return false;
    }
    PRFileDesc* fd = conn.get();
    if (SSL_OptionSet(fd, SSL_SECURITY, PR_TRUE) != SECSuccess) {
        ThrowSsl(env, Msg::SaSecurityFirst);
        return false;
    }
    if (!SetProtocols(env, fd, protocols, kAcceptMsgs)) return false;
    if (SSL_OptionSet(fd, SSL_ROLLBACK_DETECTION, rollback ? PR_TRUE : PR_FALSE) != SECSuccess) {
        ThrowSsl(env, Msg::SaRollback);
        return false;
    }
    if (!EnableCiphers(env, fd, ssl2, ssl3, kAcceptMsgs)) return false;

    // The 1 marks the server side. The record is made before InstallHooks, which passes its id to
    // NSS.
    const int32_t recordId = NewSslRecord(env, newChannel, fd, 1);
    if (recordId == 0) {
        ThrowSsl(env, Msg::SaRecord);
        return false;
    }
    // From here on closeNative of newChannel can release the record, even if the accept fails
    // later.
    env->SetIntField(newChannel, ids.sockData, recordId);
    conn.attach(recordId);
    SslChannelRecord* record = conn.record();

    if (SSL_OptionSet(fd, SSL_SECURITY, PR_TRUE) != SECSuccess) {
        ThrowSsl(env, Msg::SaSecurity);
        return false;
    }
    if (SSL_OptionSet(fd, SSL_HANDSHAKE_AS_SERVER, PR_TRUE) != SECSuccess) {
        ThrowSsl(env, Msg::SaServerRole);
        return false;
    }
    // Requesting alone would let a client go on without a certificate; requiring one makes that
    // handshake fail. The flag in the record tells the handshake notice that a certificate was
    // asked for.
    if (requestClientAuth) {
        record->clientAuthRequested = 1;
        if (SSL_OptionSet(fd, SSL_REQUEST_CERTIFICATE, PR_TRUE) != SECSuccess) {
            ThrowSsl(env, Msg::SaRequestCert);
            return false;
        }
        if (SSL_OptionSet(fd, SSL_REQUIRE_CERTIFICATE, PR_TRUE) != SECSuccess) {
            ThrowSsl(env, Msg::SaRequireCert);
            return false;
        }
    }
    if (!InstallHooks(env, fd, recordId, kAcceptMsgs)) return false;

    record->ownNickname = CopyJavaString(env, serverCertNickname);
    // Unlike on the client, a null nickname is an error here, because these suites need a server
    // certificate and its key.
    if (record->ownNickname == nullptr) {
        ThrowSsl(env, kCodeSslJvm, Msg::SaNickname);
        return false;
    }
    record->ownCertificate = PK11_FindCertFromNickname(record->ownNickname, nullptr);
    if (record->ownCertificate == nullptr) {
        ThrowSsl(env, Msg::SaFindCert);
        return false;
    }
    record->ownKey = PK11_FindKeyByAnyCert(record->ownCertificate, nullptr);
    if (record->ownKey == nullptr) {
        ThrowSsl(env, Msg::SaFindKey);
        return false;
    }
    // The key exchange type follows from the certificate, and ssl_kea_null means that NSS found
    // none it can use.
    record->keaType = NSS_FindCertKEAType(record->ownCertificate);
    if (record->keaType == ssl_kea_null) {
        ThrowSsl(env, Msg::SaKeaType);
        return false;
    }
    // The record remains the owner of its certificate and key and frees them when it is released.
    if (SSL_ConfigSecureServer(fd, record->ownCertificate, record->ownKey, record->keaType) != SECSuccess) {
        ThrowSsl(env, Msg::SaSecureServer);
        return false;
    }
    // PR_TRUE selects the server role. It comes last, so that the handshake starts with everything
    // configured above.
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
    // The hold keeps the listening descriptor open while PR_Accept waits, even if another thread
    // closes the channel.
    Hold listener = HoldListening(env->GetIntField(self, g_listenFd));
    if (!listener) {
        ThrowSsl(env, kCodeSslMissing, Msg::SaListenFd);
        return;
    }
    PRNetAddr from;
    PRFileDesc* accepted = PR_Accept(listener.fd(), &from, AcceptLimit(timeout));
    if (accepted == nullptr) {
        // Saved before CancelIO, which may change the thread's NSPR error.
        const PRErrorCode err = PR_GetError();
        CancelIO(listener.fd(), err);
        ThrowSsl(env, err, Msg::SaAccept);
        return;
    }
    listener.release();  // the listening channel is free for other accepts and its close

    PendingConnection conn(accepted);
    if (!SetUpServer(env, conn, newChannel, serverCertNickname, requestClientAuth, protocols, ssl2CipherIndices,
                     ssl3CipherIndices, rollbackDetection)) {
        // The exception is already pending, and conn closes the accepted socket on the way out.
        return;
    }
    const SslChannelIds& ids = SslChannelFieldIds();
    bool stored = false;
    const int rc = SetChannelFields(env, newChannel, conn.get(), ids.channel, &stored);
    // Done even when rc reports a failure: once the handle is stored it owns the descriptor, and
    // conn must not close it too.
    if (stored) conn.adopt(env->GetIntField(newChannel, ids.channel.fd));
    if (rc != 0) {
        ThrowSsl(env, Msg::SaFields);
        return;
    }
    // newChannel can be closed by another thread as soon as its handle is stored, so the handshake
    // runs under a hold of its own.
    Hold handle = HoldConnected(conn.record()->handleId);
    if (!handle) {
        ThrowSsl(env, kCodeSslMissing, Msg::SaHandshake);
        return;
    }
    if (SSL_ForceHandshakeWithTimeout(handle.fd(), HandshakeLimit(timeout)) != SECSuccess) {
        // Read before Diagnostic, so the exception carries the handshake's own error. Nothing is
        // closed here: newChannel keeps its handle and record until it is closed.
        const PRErrorCode err = PR_GetError();
        Diagnostic("SSLBlockingServerChannel.acceptNativeAll: handshake failed");
        ThrowSsl(env, err, Msg::SaHandshake);
    }
}
