// ssl_setup.cc - the steps the SSL client connect and server accept share.
#include <nss.h>
#include <secerr.h>
#include <secport.h>
#include <sslerr.h>

#include <new>
#include <vector>

#include "ssl_callbacks.h"
#include "ssl_channel.h"
#include "ssl_core.h"

namespace orvel {

bool NssReady(JNIEnv* env, Msg notInitialized) {
    if (NSS_IsInitialized()) return true;
    ThrowSsl(env, SEC_ERROR_NOT_INITIALIZED, notInitialized);
    return false;
}

bool RaiseIfFailed(JNIEnv* env, const SetupResult& result) {
    if (!result.ok) ThrowSsl(env, result.code, result.msg);
    return result.ok;
}

bool SetProtocols(JNIEnv* env, PRFileDesc* fd, jint mask, const SslSetupMsgs& msgs) {
    return RaiseIfFailed(env, ApplyProtocols(fd, mask, msgs));
}

bool ReadIndices(JNIEnv* env, jintArray indices, std::vector<int32_t>* out, Msg copyMsg) {
    out->clear();
    if (indices == nullptr) return true;
    const jsize n = env->GetArrayLength(indices);
    try {
        out->resize(static_cast<size_t>(n > 0 ? n : 0));
    } catch (const std::bad_alloc&) {
        PR_SetError(PR_OUT_OF_MEMORY_ERROR, 0);
        ThrowSsl(env, copyMsg);
        return false;
    }
    static_assert(sizeof(jint) == sizeof(int32_t), "jint is 32 bits");
    if (n > 0) env->GetIntArrayRegion(indices, 0, n, reinterpret_cast<jint*>(out->data()));
    return !env->ExceptionCheck();
}

bool EnableCiphers(JNIEnv* env, PRFileDesc* fd, jintArray ssl2, jintArray ssl3, const SslSetupMsgs& msgs) {
    std::vector<int32_t> ssl2Indices, ssl3Indices;
    return ReadIndices(env, ssl2, &ssl2Indices, msgs.ssl2Copy) && ReadIndices(env, ssl3, &ssl3Indices, msgs.ssl3Copy) &&
           RaiseIfFailed(env, ApplyCipherIndices(fd, ssl2Indices, ssl3Indices, msgs));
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

bool PendingConnection::importSsl(PRFileDesc* model) {
    PRFileDesc* ssl = SSL_ImportFD(model, fd_);
    if (ssl == nullptr) return false;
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
