// ssl_channel.h - what the SSL client and server natives share: the SSLBlockingChannel field
// IDs, the protocol mask, the cipher indices, the hooks and the SSL layer's descriptor guard.
#ifndef ORVEL_SSL_CHANNEL_H
#define ORVEL_SSL_CHANNEL_H

#include <jni.h>
#include <ssl.h>

#include "jni_support.h"
#include "ssl_record.h"
#include "ssl_server_model.h"

#include <vector>

namespace orvel {

// Field IDs cached by SSLBlockingChannel.initNative; the SSL accept fills new channels with them.
struct SslChannelIds {
    ChannelFieldIds channel;
    jfieldID sockData = nullptr;
    jfieldID peerHostName = nullptr;
};
const SslChannelIds& SslChannelFieldIds();

// True when NSS is initialised; otherwise raises SEC_ERROR_NOT_INITIALIZED with the native's
// row, so no NSS call reaches an uninitialised certificate database or PKCS#11 layer.
bool NssReady(JNIEnv* env, Msg notInitialized);

// Raises the failure of a setup step; false when it failed.
bool RaiseIfFailed(JNIEnv* env, const SetupResult& result);

// Sets SSL_ENABLE_SSL2, SSL_ENABLE_SSL3 and SSL_ENABLE_TLS from mask bits 1, 2 and 4; raises the
// row of the first option NSS refuses. False after raising.
bool SetProtocols(JNIEnv* env, PRFileDesc* fd, jint mask, const SslSetupMsgs& msgs);

// Copies the indices of a Java int array (null: none); raises copyMsg when no room is left, or
// leaves the JVM's exception pending. False after either.
bool ReadIndices(JNIEnv* env, jintArray indices, std::vector<int32_t>* out, Msg copyMsg);

// Enables the SSL 2 and SSL 3 suites whose indices the arrays hold (either may be null); the
// first suite NSS refuses, or an index outside its table, raises the cipher row. False after.
bool EnableCiphers(JNIEnv* env, PRFileDesc* fd, jintArray ssl2, jintArray ssl3, const SslSetupMsgs& msgs);

// Installs the certificate check and the handshake notice with the record id, then clears the
// PKCS#11 pin argument. False after raising.
bool InstallHooks(JNIEnv* env, PRFileDesc* fd, int32_t recordId, const SslSetupMsgs& msgs);

// Raises an SSLNativeException with the thread's NSPR error and a table row.
inline void ThrowSsl(JNIEnv* env, Msg msg) { ThrowSSLException(env, PR_GetError(), MsgText(msg)); }
inline void ThrowSsl(JNIEnv* env, int code, Msg msg) { ThrowSSLException(env, code, MsgText(msg)); }

// The connection being built: the plain socket, then the SSL descriptor over it. Unless it is
// handed to a handle (adopt), it is closed on destruction and the record's descriptor cleared,
// so nothing reaches the closed descriptor through the record.
class PendingConnection {
public:
    explicit PendingConnection(PRFileDesc* socket) : fd_(socket) {}
    ~PendingConnection() { close(); }
    PendingConnection(const PendingConnection&) = delete;
    PendingConnection& operator=(const PendingConnection&) = delete;
    PRFileDesc* get() const { return fd_; }
    // Lays SSL over the socket, configured like model when one is given; false (the socket
    // still owned) when NSS refuses.
    bool importSsl(PRFileDesc* model = nullptr);
    // The record that names this descriptor until the handle takes it; held while this lives.
    void attach(int32_t recordId);
    SslChannelRecord* record() const { return record_; }
    // Stores the handle of SetChannelFields in the record; from then on the registry owns it.
    void adopt(int32_t handleId);
    void close();

private:
    PRFileDesc* fd_;
    Hold recordHold_;  // keeps the record alive while the connection is built (ends after close())
    SslChannelRecord* record_ = nullptr;
};

// Copies the characters of a Java string with PORT_Strdup; null for a null string or when the
// JVM could not supply them.
char* CopyJavaString(JNIEnv* env, jstring s);

}  // namespace orvel

#endif
