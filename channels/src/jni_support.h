// jni_support.h - what every native of liborvel shares on the JNI side: the raising routines,
// references that release themselves, handle lookup, channel field filling and argument checks.
//
// Rules the natives follow: no JNI call while an exception is pending (only release calls and
// DeleteLocalRef); a raising routine that finds an exception pending raises nothing more, so the
// first exception reaches Java; a native returns right after raising.
#ifndef ORVEL_JNI_SUPPORT_H
#define ORVEL_JNI_SUPPORT_H

#include <jni.h>
#include <prio.h>

#include "messages.h"
#include "netio.h"
#include "registry.h"

namespace orvel {

// ---- the Java VM ----

// The VM that loaded the library (kept by JNI_OnLoad); null before.
JavaVM* SavedJavaVM();
void SaveJavaVM(JavaVM* vm);

// ---- the nine raising routines: "code:text" messages raised with ThrowNew ----

void ThrowTCPException(JNIEnv* env, int code, const char* text);
void ThrowConnectNativeException(JNIEnv* env, int code, const char* text);
void ThrowBindNativeException(JNIEnv* env, int code, const char* text);
void ThrowAcceptTimedoutException(JNIEnv* env, int code, const char* text);
void ThrowChannelIOException(JNIEnv* env, int code, const char* text);
void ThrowChannelIOTimedoutException(JNIEnv* env, int code, const char* text);
void ThrowChannelClosedException(JNIEnv* env, int code, const char* text);
void ThrowNoPendingConnectionsException(JNIEnv* env, int code, const char* text);
void ThrowSSLException(JNIEnv* env, int code, const char* text);

// The same, taking a row of the message table.
using RaiseFn = void (*)(JNIEnv*, int, const char*);
inline void Raise(RaiseFn fn, JNIEnv* env, int code, Msg msg) { fn(env, code, MsgText(msg)); }
inline void ThrowTCPException(JNIEnv* env, int code, Msg msg) { Raise(ThrowTCPException, env, code, msg); }

// A Java exception of a standard class with a plain message (no code), unless one is pending.
void ThrowJava(JNIEnv* env, const char* className, const char* message);

// ---- references that release themselves ----

// The modified-UTF-8 characters of a Java string; c_str() is null for a null string or when the
// JVM could not supply them (its exception is then pending).
class UtfChars {
public:
    UtfChars(JNIEnv* env, jstring s);
    ~UtfChars();
    UtfChars(const UtfChars&) = delete;
    UtfChars& operator=(const UtfChars&) = delete;
    const char* c_str() const { return chars_; }

private:
    JNIEnv* env_;
    jstring s_;
    const char* chars_ = nullptr;
};

// A local reference deleted when it goes out of scope (so loops do not fill the frame).
template <typename T>
class LocalRef {
public:
    LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
    ~LocalRef() {
        if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }

private:
    JNIEnv* env_;
    T ref_;
};

// ---- fields of connected channels ----

// Field IDs of a connected-channel class, in the order they are cached.
struct ChannelFieldIds {
    jfieldID fd = nullptr;
    jfieldID localPort = nullptr;
    jfieldID peerPort = nullptr;
    jfieldID localIP = nullptr;
    jfieldID peerIP = nullptr;
    jfieldID updatedPort = nullptr;
};

// Looks up fd, localPort, peerPort, localIP, peerIP, updatedPort on cls; false (with the JVM's
// exception pending) when one is missing.
bool CacheChannelFieldIds(JNIEnv* env, jclass cls, ChannelFieldIds* ids);

// Looks up one field on cls; null with the JVM's exception pending when it is missing.
jfieldID CacheFieldId(JNIEnv* env, jclass cls, const char* name, const char* signature);

// Holds the connected handle whose id is in the object's fd field; empty for 0, a closed, stale
// or foreign id, or a null object.
Hold GetFD(JNIEnv* env, jobject object, jfieldID fdField);
// Holds the entry of an id passed as an argument.
Hold HoldConnected(jint id);
Hold HoldListening(jint id);

// Stores a new connected handle for descriptor in the object's fd field, then fills the local
// port and address, then the peer port and address. Returns 0 on success, -1 on failure.
// *stored tells whether the handle was stored: once it is, the registry owns the descriptor
// (the channel's closeNative closes it) and the field keeps the id whatever follows. When the
// registry has no free slot nothing is stored and the descriptor stays the caller's.
int SetChannelFields(JNIEnv* env, jobject object, PRFileDesc* descriptor, const ChannelFieldIds& ids,
                     bool* stored);

// The field-filling steps of SetChannelFields alone, for a handle stored earlier (a connect that
// completes later): local port and address, then peer port and address. 0 or -1.
int FillChannelFields(JNIEnv* env, jobject object, PRFileDesc* descriptor, const ChannelFieldIds& ids);

// Closes a held connected handle: marks it closing (later lookups find nothing), shuts the
// connection's TCP layer down at once (waking calls blocked on it, also inside an SSL layer) and
// ends the hold; the descriptor stack is closed when the last call holding it leaves.
// Returns false when another close of the same handle came first (nothing done).
bool CloseConnected(Hold& hold);

// ---- argument checks ----

// Parses a numeric address text and port from Java (see ParseNetAddr); false on failure with
// NSPR's error set (or the JVM's exception pending).
bool GetNetAddr(JNIEnv* env, jstring ipText, jint port, PRNetAddr* out);

// The message rows a connect native raises for its opening steps.
struct ConnectRows {
    Msg peerAddr, socket, localAddr, localBind;
};

// The opening steps of a connect: parses the peer into *peer, opens a TCP socket (non-blocking
// when asked) and, unless localPort is -1, binds it to the local address. On failure raises
// the step's row (a bind failure as BindNativeException) and returns an empty socket.
OwnedSocket OpenConnectSocket(JNIEnv* env, jstring localIP, jint localPort, jstring peerIP, jint peerPort,
                              bool nonBlocking, const ConnectRows& rows, PRNetAddr* peer);

// The address of bytes [off, off+len) of a direct buffer; null when buf is null, not direct,
// off or len negative, or the range reaches past the capacity.
char* DirectRange(JNIEnv* env, jobject buf, jlong off, jlong len);

// Checks a byte-array range before any I/O. A null array or a negative offset, length or sum
// raises TCPNativeException -5994 with argsMsg; a range past the array's end raises
// ArrayIndexOutOfBoundsException. True when the range is valid.
bool CheckArrayRange(JNIEnv* env, jbyteArray buf, jint off, jint len, Msg argsMsg);

// A short diagnostic line on standard output (no argument data).
void Diagnostic(const char* line);

}  // namespace orvel

#endif
