// ssl_client.cc - natives of SSLBlockingChannel: the SSL client connect with its handshake, the
// session query and the release of the channel's record. Sends, receives and the connection's
// close are the blocking channel natives, on the SSL descriptor in the handle of fd.
#include <cert.h>
#include <pk11func.h>
#include <prnetdb.h>
#include <secport.h>

#include <cstdio>
#include <string>

#include "lumetra_kiv_orvel_channel_ssl_SSLBlockingChannel.h"
#include "netio.h"
#include "ssl_callbacks.h"
#include "ssl_channel.h"
#include "ssl_core.h"

namespace orvel {

namespace {
// Builds SSL client connections for a Java channel and reports on their sessions. initNative must
// run first, because the other natives read and write the channel through the field IDs it caches
// here. connectNative configures an SSL descriptor, ties it to a record whose id goes into
// sockData, connects, hands the descriptor to the handle in fd and then runs the handshake.
// getSSLSessionNative finds its way back from sockData through the record to the descriptor, and
// closeNative gives up the record.
SslChannelIds g_ids;

// The name the server certificate must carry: peerHostName when it holds a text, else the
// peer's numeric address (the dotted IPv4 form of an IPv4-mapped IPv6 address). Nothing is
// looked up. False after raising.
bool ServerName(JNIEnv* env, jobject self, const PRNetAddr& peer, std::string* name) {
    // A null peerHostName is no error; the name then comes from the address.
    LocalRef<jstring> host(env, static_cast<jstring>(env->GetObjectField(self, g_ids.peerHostName)));
    if (env->ExceptionCheck()) return false;
    if (host) {
        UtfChars chars(env, host.get());
        if (chars.c_str() == nullptr) {
            ThrowSsl(env, kCodeSslMissing, Msg::ScStrdup);
            return false;
        }
        *name = chars.c_str();
        return true;
    }
    char text[256];
    if (PR_IsNetAddrType(&peer, PR_IpAddrV4Mapped)) {
        // The IPv4 part sits in bytes 12 to 15 in network order, so the bytes print from left to
        // right without a swap.
        const PRUint8* b = peer.ipv6.ip.pr_s6_addr;
        snprintf(text, sizeof text, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    } else if (PR_NetAddrToString(&peer, text, sizeof text) != PR_SUCCESS) {
        ThrowSsl(env, kCodeSslMissing, Msg::ScStrdup);
        return false;
    }
    *name = text;
    return true;
}
}  // namespace

const SslChannelIds& SslChannelFieldIds() { return g_ids; }

}  // namespace orvel

using namespace orvel;

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_ssl_SSLBlockingChannel_initNative(JNIEnv* env, jclass cls) {
    if (!CacheChannelFieldIds(env, cls, &g_ids.channel)) return;
    g_ids.sockData = CacheFieldId(env, cls, "sockData", "I");
    // A failed lookup leaves a Java exception pending, and further lookups must not run on top of
    // it.
    if (g_ids.sockData == nullptr) return;
    g_ids.peerHostName = CacheFieldId(env, cls, "peerHostName", "Ljava/lang/String;");
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_ssl_SSLBlockingChannel_connectNative(
    JNIEnv* env, jobject self, jstring localIP, jint localPort, jint, jstring peerIP, jint peerPort, jint,
    jstring certNickname, jint protocols, jintArray ssl2CipherIndices, jintArray ssl3CipherIndices) {
    if (!NssReady(env, Msg::ScNotInit)) return;
    PRNetAddr peer;
    // Resolved before the socket is made, because the address family decides which kind of socket
    // is needed.
    if (!GetNetAddr(env, peerIP, peerPort, &peer)) {
        ThrowSsl(env, Msg::ScPeerAddr);
        return;
    }
    // From here an early return closes the socket through the destructor of conn, until adopt
    // passes it to the registry.
    PendingConnection conn(NewTCPSocket(peer.raw.family, false));
    if (conn.get() == nullptr) {
        ThrowSsl(env, Msg::ScSocket);
        return;
    }
    if (!conn.importSsl()) {
        ThrowSsl(env, Msg::ScImport);
        return;
    }
    // Read after importSsl, which puts the SSL descriptor in place of the plain one; the options
    // and hooks below need the SSL one.
    PRFileDesc* fd = conn.get();
    // A mask of 6, for example, turns on SSL 3 and TLS (2 + 4) and leaves SSL 2 off.
    if (!SetProtocols(env, fd, protocols, kConnectMsgs)) return;
    if (!EnableCiphers(env, fd, ssl2CipherIndices, ssl3CipherIndices, kConnectMsgs)) return;

    const int32_t recordId = NewSslRecord(env, self, fd, 0);
    if (recordId == 0) {
        ThrowSsl(env, Msg::ScRecord);
        return;
    }
    // Stored as soon as the record exists, so closeNative can still find and release it when a
    // later step fails.
    env->SetIntField(self, g_ids.sockData, recordId);
    conn.attach(recordId);
    SslChannelRecord* record = conn.record();

    // -1 leaves the local end unbound. 0 binds with the port left to the system, which is reported
    // in updatedPort after the connect; another value, such as 5000, is bound as given.
    if (localPort != -1) {
        PRNetAddr local;
        if (!GetNetAddr(env, localIP, localPort, &local)) {
            ThrowSsl(env, Msg::ScLocalAddr);
            return;
        }
        if (PR_Bind(fd, &local) != PR_SUCCESS) {
            ThrowSsl(env, Msg::ScLocalBind);
            return;
        }
    }
    if (!GetNetAddr(env, peerIP, peerPort, &peer)) {
        ThrowSsl(env, Msg::ScPeerAddr);
        return;
    }
    if (SSL_OptionSet(fd, SSL_SECURITY, PR_TRUE) != SECSuccess) {
        ThrowSsl(env, Msg::ScSecurity);
        return;
    }
    if (SSL_OptionSet(fd, SSL_HANDSHAKE_AS_CLIENT, PR_TRUE) != SECSuccess) {
        ThrowSsl(env, Msg::ScClientRole);
        return;
    }
    if (!InstallHooks(env, fd, recordId, kConnectMsgs)) return;
    if (SSL_GetClientAuthDataHook(fd, ORVELGetClientAuthDataCallback, RecordArg(recordId)) != SECSuccess) {
        ThrowSsl(env, Msg::ScClientAuthHook);
        return;
    }
    // Certificate and key are looked up before the connect, so a wrong nickname fails without
    // touching the network. Without a nickname the client authentication hook finds none in the
    // record and offers no certificate.
    if (certNickname != nullptr) {
        record->ownNickname = CopyJavaString(env, certNickname);
        if (record->ownNickname == nullptr) {
            ThrowSsl(env, kCodeSslJvm, Msg::ScNickname);
            return;
        }
        record->ownCertificate = PK11_FindCertFromNickname(record->ownNickname, nullptr);
        if (record->ownCertificate == nullptr) {
            ThrowSsl(env, Msg::ScFindCert);
            return;
        }
        record->ownKey = PK11_FindKeyByAnyCert(record->ownCertificate, nullptr);
        if (record->ownKey == nullptr) {
            ThrowSsl(env, Msg::ScFindKey);
            return;
        }
    }
    std::string name;
    if (!ServerName(env, self, peer, &name)) return;
    // The certificate check compares the server's certificate with this name, so it has to be set
    // before the handshake starts.
    if (SSL_SetURL(fd, name.c_str()) != SECSuccess) {
        ThrowSsl(env, Msg::ScSetUrl);
        return;
    }
    if (PR_Connect(fd, &peer, PR_INTERVAL_NO_TIMEOUT) != PR_SUCCESS) {
        // Copied at once: NSPR keeps one error per thread, and the calls that follow could replace
        // it before it is raised.
        const PRErrorCode err = PR_GetError();
        CancelIO(fd, err);
        ThrowSsl(env, err, Msg::ScConnect);
        return;
    }
    if (localPort == 0) {
        PRNetAddr chosen;
        if (PR_GetSockName(fd, &chosen) != PR_SUCCESS) {
            ThrowSsl(env, Msg::ScSockName);
            return;
        }
        env->SetIntField(self, g_ids.channel.updatedPort, NetAddrPort(chosen));
    }
    // PR_FALSE selects the client side; the handshake itself runs in SSL_ForceHandshake below.
    if (SSL_ResetHandshake(fd, PR_FALSE) != SECSuccess) {
        ThrowSsl(env, Msg::ScReset);
        return;
    }
    bool stored = false;
    const int rc = SetChannelFields(env, self, fd, g_ids.channel, &stored);
    // Comes before the check of rc: once a handle is stored the registry owns the descriptor even
    // if a later field failed, and conn would otherwise close it a second time.
    if (stored) conn.adopt(env->GetIntField(self, g_ids.channel.fd));
    if (rc != 0) {
        ThrowSsl(env, Msg::ScFields);
        return;
    }
    // conn no longer owns the descriptor, so this hold is what keeps it open while the handshake
    // runs and another thread closes the channel.
    Hold handle = HoldConnected(record->handleId);
    if (!handle) {  // closed from another thread meanwhile
        ThrowSsl(env, kCodeSslMissing, Msg::ScHandshake);
        return;
    }
    // A failure does not undo the connection: the handle in fd and the record in sockData stay
    // until they are closed. The handshake notice may itself raise an exception, so one can be
    // pending even after SECSuccess.
    if (SSL_ForceHandshake(handle.fd()) != SECSuccess) {
        const PRErrorCode err = PR_GetError();
        Diagnostic("SSLBlockingChannel.connectNative: handshake failed");
        ThrowSsl(env, err, Msg::ScHandshake);
    }
}

JNIEXPORT jobject JNICALL Java_lumetra_kiv_orvel_channel_ssl_SSLBlockingChannel_getSSLSessionNative(JNIEnv* env,
                                                                                                   jobject self) {
    if (!NssReady(env, Msg::SsNotInit)) return nullptr;
    Hold recordHold = HoldSslRecord(env->GetIntField(self, g_ids.sockData));
    if (!recordHold) {
        ThrowSsl(env, kCodeSslMissing, Msg::SsNoRecord);
        return nullptr;
    }
    Hold handle;
    // handle stays in scope to the end of the method, so a hold placed in it covers the later uses
    // of fd.
    PRFileDesc* fd = RecordDescriptor(*RecordOf(recordHold), &handle);
    if (fd == nullptr) {
        ThrowSsl(env, kCodeSslMissing, Msg::SsNoFd);
        return nullptr;
    }
    int on = 0, keySize = 0, secretKeySize = 0;
    char *cipher = nullptr, *issuer = nullptr, *subject = nullptr;
    if (SSL_SecurityStatus(fd, &on, &cipher, &keySize, &secretKeySize, &issuer, &subject) != SECSuccess) {
        ThrowSsl(env, Msg::SsStatus);
        return nullptr;
    }
    // Java strings of NSS's texts (null where absent); NSS's copies are released at once.
    auto javaText = [env](char* text) -> jstring {
        if (text == nullptr) return nullptr;
        // After a failed conversion the remaining texts are not converted, since NewStringUTF must
        // not run with an exception pending, but they are still freed.
        jstring s = env->ExceptionCheck() ? nullptr : env->NewStringUTF(text);
        PORT_Free(text);
        return s;
    };
    LocalRef<jstring> jcipher(env, javaText(cipher));
    LocalRef<jstring> jissuer(env, javaText(issuer));
    LocalRef<jstring> jsubject(env, javaText(subject));
    // Checked once after the three conversions; a return between them would leak the texts not yet
    // passed to javaText.
    if (env->ExceptionCheck()) return nullptr;

    jbyteArray derBytes = nullptr;
    if (CERTCertificate* peerCert = SSL_PeerCertificate(fd)) {
        const jsize len = static_cast<jsize>(peerCert->derCert.len);
        // A peer without a certificate leaves derBytes null, which is no error and selects the
        // shorter constructor below.
        derBytes = env->NewByteArray(len);
        if (derBytes != nullptr) {
            env->SetByteArrayRegion(derBytes, 0, len, reinterpret_cast<const jbyte*>(peerCert->derCert.data));
        }
        // SSL_PeerCertificate returned a reference of our own; it is given back only after the
        // bytes are in the Java array.
        CERT_DestroyCertificate(peerCert);
    }
    LocalRef<jbyteArray> der(env, derBytes);
    if (env->ExceptionCheck()) return nullptr;

    static const char kSessionClass[] = "lumetra/kiv/orvel/channel/ssl/ORVELSSLSession";
    LocalRef<jclass> cls(env, env->FindClass(kSessionClass));
    if (!cls) {
        // The pending error is cleared first, because raising the SSL exception takes JNI calls of
        // its own.
        env->ExceptionClear();
        const std::string text = std::string(MsgText(Msg::SsFindClass));
        // Puts the class name where the row has its first %s: a row "no %s here" splits at offset
        // 3 into "no " and " here". The row has to contain a %s.
        std::string message = text.substr(0, text.find("%s")) + kSessionClass + text.substr(text.find("%s") + 2);
        ThrowSSLException(env, kCodeSslJvm, message.c_str());
        return nullptr;
    }
    const char* signature = der ? "(ILjava/lang/String;IILjava/lang/String;Ljava/lang/String;[B)V"
                                : "(ILjava/lang/String;IILjava/lang/String;Ljava/lang/String;)V";
    const jmethodID constructor = env->GetMethodID(cls.get(), "<init>", signature);
    if (constructor == nullptr) {
        env->ExceptionClear();
        ThrowSsl(env, kCodeSslJvm, Msg::SsConstructor);
        return nullptr;
    }
    // NewObject is variadic, so the order and types here must follow the signature chosen above;
    // the compiler does not check them.
    jobject session = der ? env->NewObject(cls.get(), constructor, on, jcipher.get(), keySize, secretKeySize,
                                           jissuer.get(), jsubject.get(), der.get())
                          : env->NewObject(cls.get(), constructor, on, jcipher.get(), keySize, secretKeySize,
                                           jissuer.get(), jsubject.get());
    // An exception thrown by the constructor itself also ends up here and is replaced by the SSL
    // one.
    if (session == nullptr) {
        env->ExceptionClear();
        ThrowSsl(env, kCodeSslJvm, Msg::SsNewObject);
    }
    return session;
}

// Gives up the record but not the connection, which is closed through fd. A native still holding
// the record keeps it alive until its own hold ends.
JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_ssl_SSLBlockingChannel_closeNative(JNIEnv* env, jobject self) {
    // 0 or a stale id (the record already released) returns quietly.
    ReleaseObjectId(env->GetIntField(self, g_ids.sockData), EntryKind::SslRecord);
}
