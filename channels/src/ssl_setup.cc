// ssl_setup.cc - the steps the SSL client connect and server accept share.
#include <secport.h>
#include <sslerr.h>

#include <memory>
#include <new>

#include "ssl_callbacks.h"
#include "ssl_channel.h"
#include "ssl_core.h"

namespace orvel {

// Prepares an NSPR socket for SSL on behalf of both ends of a connection: it layers SSL over the
// descriptor, sets protocol versions and cipher suites, and installs the certificate and handshake
// callbacks. The steps that take a message table raise a Java exception before they return false,
// so a caller stops at the first false. The two tables let one implementation report under connect
// or accept texts. PendingConnection keeps the descriptor and the SSL record together until a
// handle takes over through adopt or the attempt ends in close.
const SslSetupMsgs kConnectMsgs = {
    Msg::ScSsl2On,  Msg::ScSsl2Off, Msg::ScSsl3On,   Msg::ScSsl3Off,       Msg::ScTlsOn,  Msg::ScTlsOff,
    Msg::ScSsl2Copy, Msg::ScSsl3Copy, Msg::ScCipher, Msg::ScAuthHook, Msg::ScHandshakeHook, Msg::ScPinArg,
};
const SslSetupMsgs kAcceptMsgs = {
    Msg::SaSsl2On,  Msg::SaSsl2Off, Msg::SaSsl3On,   Msg::SaSsl3Off,       Msg::SaTlsOn,  Msg::SaTlsOff,
    Msg::SaSsl2Copy, Msg::SaSsl3Copy, Msg::SaCipher, Msg::SaAuthHook, Msg::SaHandshakeHook, Msg::SaPinArg,
};

// A clear bit switches its version off explicitly, so library defaults do not survive. With mask
// 6, SSL2 is set off, and SSL3 and TLS on.
bool SetProtocols(JNIEnv* env, PRFileDesc* fd, jint mask, const SslSetupMsgs& msgs) {
    const struct {
        PRInt32 option;
        jint bit;
        Msg on, off;
    } options[] = {
        {SSL_ENABLE_SSL2, 1, msgs.ssl2On, msgs.ssl2Off},
        {SSL_ENABLE_SSL3, 2, msgs.ssl3On, msgs.ssl3Off},
        {SSL_ENABLE_TLS, 4, msgs.tlsOn, msgs.tlsOff},
    };
    for (const auto& o : options) {
        const bool on = (mask & o.bit) != 0;
        if (SSL_OptionSet(fd, o.option, on ? PR_TRUE : PR_FALSE) != SECSuccess) {
            ThrowSsl(env, on ? o.on : o.off);
            return false;
        }
    }
    return true;
}

namespace {
// Copies the array's indices and enables the suite of each; false after raising.
bool EnableFrom(JNIEnv* env, PRFileDesc* fd, jintArray indices, const int32_t* table, int count, Msg copyMsg,
                Msg cipherMsg) {
    // A null array asks for nothing and leaves the suites as they are.
    if (indices == nullptr) return true;
    const jsize n = env->GetArrayLength(indices);
    // nothrow turns exhausted memory into a null pointer, because a C++ exception must not unwind
    // through the JVM's frames.
    std::unique_ptr<jint[]> copy(new (std::nothrow) jint[n > 0 ? n : 1]);
    if (!copy) {
        PR_SetError(PR_OUT_OF_MEMORY_ERROR, 0);
        ThrowSsl(env, copyMsg);
        return false;
    }
    env->GetIntArrayRegion(indices, 0, n, copy.get());
    if (env->ExceptionCheck()) return false;
    for (jsize i = 0; i < n; ++i) {
        int32_t suite;
        // The array carries positions in the table, not suite numbers, so each one is looked up
        // before NSS sees it.
        if (!CipherAt(table, count, copy[i], &suite)) {
            PR_SetError(SSL_ERROR_UNKNOWN_CIPHER_SUITE, 0);
            ThrowSsl(env, cipherMsg);
            return false;
        }
        if (SSL_CipherPrefSet(fd, suite, PR_TRUE) != SECSuccess) {
            ThrowSsl(env, cipherMsg);
            return false;
        }
    }
    return true;
}
}  // namespace

bool EnableCiphers(JNIEnv* env, PRFileDesc* fd, jintArray ssl2, jintArray ssl3, const SslSetupMsgs& msgs) {
    return EnableFrom(env, fd, ssl2, ssl2Ciphers, kSsl2CipherCount, msgs.ssl2Copy, msgs.cipher) &&
           EnableFrom(env, fd, ssl3, ssl3Ciphers, kSsl3CipherCount, msgs.ssl3Copy, msgs.cipher);
}

bool InstallHooks(JNIEnv* env, PRFileDesc* fd, int32_t recordId, const SslSetupMsgs& msgs) {
    if (SSL_AuthCertificateHook(fd, ORVELAuthCertificateCallback, RecordArg(recordId)) != SECSuccess) {
        ThrowSsl(env, msgs.authHook);
        return false;
    }
    if (SSL_HandshakeCallback(fd, ORVELHandshakeCallback, RecordArg(recordId)) != SECSuccess) {
        ThrowSsl(env, msgs.handshakeHook);
        return false;
    }
    if (SSL_SetPKCS11PinArg(fd, nullptr) != SECSuccess) {
        ThrowSsl(env, msgs.pinArg);
        return false;
    }
    return true;
}

bool PendingConnection::importSsl() {
    PRFileDesc* ssl = SSL_ImportFD(nullptr, fd_);
    if (ssl == nullptr) return false;
    // On failure above, fd_ still names the plain socket, which close() can then close.
    fd_ = ssl;  // the SSL layer now sits on top of the socket; closing it closes both
    return true;
}

void PendingConnection::attach(int32_t recordId) {
    recordHold_ = HoldSslRecord(recordId);
    record_ = RecordOf(recordHold_);
}

// Call this once the handle owns the descriptor: clearing fd_ keeps a later close() from closing
// it under the handle.
void PendingConnection::adopt(int32_t handleId) {
    if (record_ != nullptr) {
        record_->handleId = handleId;
        record_->descriptor = nullptr;
    }
    fd_ = nullptr;
}

// The record drops its pointer before PR_Close, so it never names a closed descriptor. A second
// call finds fd_ null and closes nothing.
void PendingConnection::close() {
    if (record_ != nullptr) record_->descriptor = nullptr;
    if (fd_ != nullptr) PR_Close(fd_);
    fd_ = nullptr;
}

// The result is a separate copy that outlives the UtfChars, and the caller frees it with
// PORT_Free. It is null for a null string or when memory runs out.
char* CopyJavaString(JNIEnv* env, jstring s) {
    if (s == nullptr) return nullptr;
    UtfChars chars(env, s);
    return chars.c_str() != nullptr ? PORT_Strdup(chars.c_str()) : nullptr;
}

}  // namespace orvel
