// ssl_callbacks.cc - certificate check, handshake notice and client-certificate answer; they
// run inside SSL_ForceHandshake on the Java thread of the native that drives the handshake.
#include "ssl_callbacks.h"

#include <pk11func.h>
#include <secport.h>

#include "jni_support.h"
#include "ssl_core.h"
#include "ssl_record.h"

namespace orvel {

namespace {
// The texts SSL_SecurityStatus hands out, released with PORT_Free.
struct SecurityStatus {
    // The pointers start as null so that the destructor frees only texts that were really
    // delivered, even if query fails or is not called.
    int on = 0;
    char* cipher = nullptr;
    int keySize = 0;
    int secretKeySize = 0;
    char* issuer = nullptr;
    char* subject = nullptr;
    ~SecurityStatus() {
        for (char* text : {cipher, issuer, subject}) {
            if (text != nullptr) PORT_Free(text);
        }
    }
    bool query(PRFileDesc* fd) {
        return SSL_SecurityStatus(fd, &on, &cipher, &keySize, &secretKeySize, &issuer, &subject) == SECSuccess;
    }
};

// The environment of this thread; attaches it only when it is not attached yet.
JNIEnv* ThreadEnv() {
    JavaVM* vm = SavedJavaVM();
    if (vm == nullptr) return nullptr;
    JNIEnv* env = nullptr;
    const jint rc = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8);
    if (rc == JNI_OK) return env;
    // Only a detached thread is attached; another failure of GetEnv, such as an unsupported
    // version, gives null.
    if (rc == JNI_EDETACHED && vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK) {
        return env;
    }
    return nullptr;
}
}  // namespace

// Called by NSS to accept or refuse the peer's certificate; SECFailure makes the handshake fail.
// It verifies the certificate for the peer's role and, on the client side, also checks the host
// name.
SECStatus ORVELAuthCertificateCallback(void* arg, PRFileDesc* fd, PRBool checkSig, PRBool isServer) {
    // A missing record is only reported. The temporary hold ends with this statement, and the
    // checks below need nothing but fd.
    if (!HoldSslRecord(RecordIdOf(arg))) Diagnostic("ORVELAuthCertificateCallback: no channel record");
    // This is a reference of our own, given back by CERT_DestroyCertificate after the checks.
    CERTCertificate* certificate = SSL_PeerCertificate(fd);
    if (certificate == nullptr) {
        Diagnostic("ORVELAuthCertificateCallback: no peer certificate");
        return SECFailure;
    }
    // isServer describes this end of the connection, so a server checks the peer as a client and a
    // client checks it as a server.
    const SECCertUsage usage = isServer ? certUsageSSLClient : certUsageSSLServer;
    SECStatus rv = CERT_VerifyCertNow(CERT_GetDefaultCertDB(), certificate, checkSig, usage, nullptr);
    if (rv == SECSuccess && !isServer) {
        // The host name set on the socket comes back as a copy, which has to be freed here.
        char* url = SSL_RevealURL(fd);
        rv = CERT_VerifyCertName(certificate, url);
        if (url != nullptr) PORT_Free(url);
    }
    CERT_DestroyCertificate(certificate);
    if (rv != SECSuccess) Diagnostic("ORVELAuthCertificateCallback: peer certificate refused");
    return rv;
}

void ORVELHandshakeCallback(PRFileDesc* fd, void* arg) {
    JNIEnv* env = ThreadEnv();
    // Keeps the record in place until the callback returns, even if another thread closes the
    // channel meanwhile.
    Hold hold = HoldSslRecord(RecordIdOf(arg));
    if (env == nullptr || !hold) {
        Diagnostic("ORVELHandshakeCallback: no Java environment or channel record");
        return;
    }
    // JNI forbids most calls while an exception is pending, so the fields cannot be updated then.
    if (env->ExceptionCheck()) {
        Diagnostic("ORVELHandshakeCallback: an exception is pending, channel not updated");
        return;
    }
    SslChannelRecord* record = RecordOf(hold);
    LocalRef<jclass> cls(env, env->GetObjectClass(record->channel));
    if (!cls) return;
    const jfieldID certnameField = env->GetFieldID(cls.get(), "peerCertname", "Ljava/lang/String;");
    if (certnameField == nullptr) return;  // the JVM's NoSuchFieldError is pending
    // Both field IDs are obtained before the record or the Java object changes, so a missing field
    // leaves both as they were.
    const jfieldID completedField = env->GetFieldID(cls.get(), "handshakeCompleted", "Z");
    if (completedField == nullptr) return;

    // Has to precede the assignments below, which overwrite peerCertificate and peerNickname
    // without freeing what they held.
    record->clearPeer();
    bool aliasFailed = false;
    // A server that did not request a client certificate expects none, so peerCertname is not
    // written.
    if (record->serverSide && !record->clientAuthRequested) {
        env->SetBooleanField(record->channel, completedField, JNI_TRUE);
    } else {
        record->peerCertificate = SSL_PeerCertificate(fd);
        const char* nickname = record->peerCertificate != nullptr ? record->peerCertificate->nickname : nullptr;
        jstring alias = nullptr;
        if (nickname != nullptr) {
            record->peerNickname = PORT_Strdup(nickname);
            alias = env->NewStringUTF(nickname);
            if (alias == nullptr) {
                // The JVM's error gives way to the notice's own exception, raised below once the
                // fields are written (no JNI call may run while it is pending).
                env->ExceptionClear();
                aliasFailed = true;
            }
        }
        // Without a nickname, or when the string could not be made, alias is null and replaces any
        // earlier name.
        env->SetObjectField(record->channel, certnameField, alias);
        // The callback runs inside a native that has not returned, so the reference would
        // otherwise last until that native ends.
        if (alias != nullptr) env->DeleteLocalRef(alias);
        env->SetBooleanField(record->channel, completedField, JNI_TRUE);
    }
    if (aliasFailed) {
        ThrowSSLException(env, kCodeSslJvm, MsgText(Msg::HnPeerAlias));
        return;
    }
    SecurityStatus status;
    // The handshake is already marked completed here, so a failed query adds an exception without
    // undoing the fields. Only the query's success matters; its values are not used.
    if (!status.query(fd)) ThrowSSLException(env, kCodeSslStatus, MsgText(Msg::HnStatus));
}

SECStatus ORVELGetClientAuthDataCallback(void* arg, PRFileDesc*, CERTDistNames*, CERTCertificate** certificate,
                                         SECKEYPrivateKey** key) {
    Hold hold = HoldSslRecord(RecordIdOf(arg));
    // SECFailure tells NSS that there is no client certificate to offer.
    if (!hold || RecordOf(hold)->ownNickname == nullptr) return SECFailure;
    CERTCertificate* cert = PK11_FindCertFromNickname(RecordOf(hold)->ownNickname, nullptr);
    if (cert == nullptr) return SECFailure;
    SECKEYPrivateKey* privateKey = PK11_FindKeyByAnyCert(cert, nullptr);
    if (privateKey == nullptr) {
        // Ownership passes to NSS only on success, so without a key the certificate reference is
        // given back here and the output parameters stay untouched.
        CERT_DestroyCertificate(cert);
        return SECFailure;
    }
    *certificate = cert;  // NSS owns both from here
    *key = privateKey;
    return SECSuccess;
}

// Returns a Java object that refers to the certificate by registry id, or null on failure. An
// exception already pending also gives null, before anything is allocated.
jobject BuildX509Certificate(JNIEnv* env, CERTCertificate* certificate) {
    if (certificate == nullptr || env->ExceptionCheck()) return nullptr;
    // The registry entry gets its own reference, so the caller keeps and still has to release the
    // one passed in.
    CERTCertificate* copy = CERT_DupCertificate(certificate);
    const int32_t id = Registry::global().addObject(EntryKind::Certificate, copy, [](void* object) {
        CERT_DestroyCertificate(static_cast<CERTCertificate*>(object));
    });
    // A full registry has not taken over the copy, so it is released here; this path raises no
    // Java exception.
    if (id == 0) {
        CERT_DestroyCertificate(copy);
        return nullptr;
    }
    LocalRef<jclass> cls(env, env->FindClass("lumetra/kiv/orvel/channel/ssl/ORVELX509Certificate"));
    // A failed step leaves null for the next one, so no further JNI lookup runs with an exception
    // pending and all failures meet at the check below.
    jmethodID constructor = cls ? env->GetMethodID(cls.get(), "<init>", "(I)V") : nullptr;
    jobject object = constructor != nullptr ? env->NewObject(cls.get(), constructor, id) : nullptr;
    // No Java object took over the id, so the entry is released here, or its certificate reference
    // would remain in the registry.
    if (object == nullptr) ReleaseObjectId(id, EntryKind::Certificate);
    return object;
}

}  // namespace orvel
