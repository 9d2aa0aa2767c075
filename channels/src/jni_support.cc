// jni_support.cc - raising routines, JNI references, handle lookup and channel field filling.
#include "jni_support.h"

#include <prnetdb.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "netio.h"

namespace orvel {

namespace {
// Carries native failures and socket state across to Java. Raising routines turn an error code and
// text into a Java exception unless one is already pending. Java objects keep an integer id in
// their fd field; the shared registry maps it to a descriptor and returns a Hold that keeps the
// descriptor open during use. A new connection is registered first and its addresses are then
// copied into the object's fields, while closing marks the entry before shutting the connection
// down.
std::atomic<JavaVM*> g_vm{nullptr};

// The pending check comes first because neither FindClass nor ThrowNew may be called while an
// exception is pending.
void RaiseNamed(JNIEnv* env, const char* className, int code, const char* text) {
    if (env->ExceptionCheck()) return;  // the first exception reaches Java
    LocalRef<jclass> cls(env, env->FindClass(className));
    if (!cls) return;  // the JVM's class-lookup error is pending
    const std::string message = CreateNewErrorMessage(code, text);
    env->ThrowNew(cls.get(), message.c_str());
}

constexpr char kTcp[] = "lumetra/kiv/orvel/channel/tcp/";
constexpr char kSsl[] = "lumetra/kiv/orvel/channel/ssl/";

std::string ClassPath(const char* package, const char* name) { return std::string(package) + name; }

// Stores a Java string made from text in a String field; false when the JVM could not make it.
bool SetStringField(JNIEnv* env, jobject object, jfieldID field, const char* text) {
    LocalRef<jstring> s(env, env->NewStringUTF(text));
    if (!s) return false;
    env->SetObjectField(object, field, s.get());
    return true;
}
}  // namespace

JavaVM* SavedJavaVM() { return g_vm.load(); }
void SaveJavaVM(JavaVM* vm) { g_vm.store(vm); }

// Each expansion has its own static path, built on the first raise and then reused; C++ makes that
// initialization thread-safe. For kTcp and "BindNativeException" it is
// lumetra/kiv/orvel/channel/tcp/BindNativeException.
#define ORVEL_RAISER(fn, package, cls)                                 \
    void fn(JNIEnv* env, int code, const char* text) {                 \
        static const std::string path = ClassPath(package, cls);       \
        RaiseNamed(env, path.c_str(), code, text);                     \
    }
ORVEL_RAISER(ThrowTCPException, kTcp, "TCPNativeException")
ORVEL_RAISER(ThrowConnectNativeException, kTcp, "ConnectNativeException")
ORVEL_RAISER(ThrowBindNativeException, kTcp, "BindNativeException")
ORVEL_RAISER(ThrowAcceptTimedoutException, kTcp, "AcceptTimedoutException")
ORVEL_RAISER(ThrowChannelIOException, kTcp, "ChannelIOException")
ORVEL_RAISER(ThrowChannelIOTimedoutException, kTcp, "ChannelIOTimedoutException")
ORVEL_RAISER(ThrowChannelClosedException, kTcp, "ThrowChannelClosedException")
ORVEL_RAISER(ThrowNoPendingConnectionsException, kTcp, "NoPendingConnectionsException")
ORVEL_RAISER(ThrowSSLException, kSsl, "SSLNativeException")
#undef ORVEL_RAISER

void ThrowJava(JNIEnv* env, const char* className, const char* message) {
    if (env->ExceptionCheck()) return;
    LocalRef<jclass> cls(env, env->FindClass(className));
    if (!cls) return;
    env->ThrowNew(cls.get(), message);
}

UtfChars::UtfChars(JNIEnv* env, jstring s) : env_(env), s_(s) {
    if (s_ != nullptr) chars_ = env_->GetStringUTFChars(s_, nullptr);
}

// JNI permits this release while an exception is pending, so it can run during an early return
// after a raise.
UtfChars::~UtfChars() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(s_, chars_);
}

jfieldID CacheFieldId(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    // Lets a caller chain lookups without checking after each one: once one has failed, the later
    // ones return null without calling GetFieldID, which must not run with an exception pending.
    if (env->ExceptionCheck()) return nullptr;
    return env->GetFieldID(cls, name, signature);  // null: NoSuchFieldError pending
}

bool CacheChannelFieldIds(JNIEnv* env, jclass cls, ChannelFieldIds* ids) {
    // Collected in a local first, so a failed lookup leaves *ids as it was instead of half filled.
    ChannelFieldIds found;
    found.fd = CacheFieldId(env, cls, "fd", "I");
    found.localPort = CacheFieldId(env, cls, "localPort", "I");
    found.peerPort = CacheFieldId(env, cls, "peerPort", "I");
    found.localIP = CacheFieldId(env, cls, "localIP", "Ljava/lang/String;");
    found.peerIP = CacheFieldId(env, cls, "peerIP", "Ljava/lang/String;");
    found.updatedPort = CacheFieldId(env, cls, "updatedPort", "I");
    if (env->ExceptionCheck()) return false;
    *ids = found;
    return true;
}

Hold GetFD(JNIEnv* env, jobject object, jfieldID fdField) {
    if (object == nullptr || fdField == nullptr) return Hold();
    return HoldConnected(env->GetIntField(object, fdField));
}

Hold HoldConnected(jint id) { return Registry::global().acquire(id, EntryKind::Connected); }
Hold HoldListening(jint id) { return Registry::global().acquire(id, EntryKind::Listening); }

int SetChannelFields(JNIEnv* env, jobject object, PRFileDesc* descriptor, const ChannelFieldIds& ids,
                     bool* stored) {
    *stored = false;
    Registry& registry = Registry::global();
    const int32_t id = registry.addDescriptor(EntryKind::Connected, descriptor);
    if (id == 0) {
        PR_SetError(PR_INSUFFICIENT_RESOURCES_ERROR, 0);
        return -1;
    }
    // Held while the fields are filled, so a close from another thread cannot free it under us.
    Hold hold = registry.acquire(id, EntryKind::Connected);
    env->SetIntField(object, ids.fd, id);
    *stored = true;
    return FillChannelFields(env, object, descriptor, ids);
}

// A -1 has two sources: an NSPR failure, readable through PR_GetError, or a string the JVM could
// not make, which leaves its exception pending. Fields written before the failure keep their new
// values: if PR_GetPeerName fails, localPort and localIP are already set.
int FillChannelFields(JNIEnv* env, jobject object, PRFileDesc* descriptor, const ChannelFieldIds& ids) {
    PRNetAddr addr;
    char text[256];
    if (PR_GetSockName(descriptor, &addr) != PR_SUCCESS) return -1;
    env->SetIntField(object, ids.localPort, NetAddrPort(addr));
    if (PR_NetAddrToString(&addr, text, sizeof text) != PR_SUCCESS) return -1;
    if (!SetStringField(env, object, ids.localIP, text)) return -1;

    if (PR_GetPeerName(descriptor, &addr) != PR_SUCCESS) return -1;
    env->SetIntField(object, ids.peerPort, NetAddrPort(addr));
    if (PR_NetAddrToString(&addr, text, sizeof text) != PR_SUCCESS) return -1;
    if (!SetStringField(env, object, ids.peerIP, text)) return -1;
    return 0;
}

bool CloseConnected(Hold& hold) {
    // The hold keeps this descriptor open until hold.release() below, so the shutdown has to come
    // before the release.
    PRFileDesc* fd = hold.fd();
    if (!hold.markClosing()) return false;
    // Shut down the bottom (TCP) layer of the stack: that wakes every call blocked on the
    // connection at once. An SSL layer's own shutdown would first wait for the locks that a
    // blocked receive or send holds, so a close would hang until the peer sent or closed.
    PRFileDesc* bottom = PR_GetIdentitiesLayer(fd, PR_NSPR_IO_LAYER);
    PR_Shutdown(bottom != nullptr ? bottom : fd, PR_SHUTDOWN_BOTH);
    hold.release();                     // the last holder closes; the result is not reported
    return true;
}

bool GetNetAddr(JNIEnv* env, jstring ipText, jint port, PRNetAddr* out) {
    if (ipText == nullptr) return ParseNetAddr(nullptr, port, out);
    UtfChars text(env, ipText);
    if (text.c_str() == nullptr) {
        PR_SetError(PR_OUT_OF_MEMORY_ERROR, 0);  // the JVM's exception is pending as well
        return false;
    }
    return ParseNetAddr(text.c_str(), port, out);
}

OwnedSocket OpenConnectSocket(JNIEnv* env, jstring localIP, jint localPort, jstring peerIP, jint peerPort,
                              bool nonBlocking, const ConnectRows& rows, PRNetAddr* peer) {
    // The peer is parsed first because its address family decides which kind of socket is opened.
    if (!GetNetAddr(env, peerIP, peerPort, peer)) {
        ThrowTCPException(env, PR_GetError(), rows.peerAddr);
        return OwnedSocket();
    }
    OwnedSocket sock(NewTCPSocket(peer->raw.family, nonBlocking));
    if (!sock) {
        ThrowTCPException(env, PR_GetError(), rows.socket);
        return OwnedSocket();
    }
    // Port 0 still binds, to the given address with a port picked by the system; only -1 skips the
    // bind.
    if (localPort != -1) {
        PRNetAddr local;
        if (!GetNetAddr(env, localIP, localPort, &local)) {
            ThrowTCPException(env, PR_GetError(), rows.localAddr);
            return OwnedSocket();
        }
        if (PR_Bind(sock.get(), &local) != PR_SUCCESS) {
            Raise(ThrowBindNativeException, env, PR_GetError(), rows.localBind);
            return OwnedSocket();
        }
    }
    return sock;
}

char* DirectRange(JNIEnv* env, jobject buf, jlong off, jlong len) {
    if (buf == nullptr) return nullptr;
    char* base = static_cast<char*>(env->GetDirectBufferAddress(buf));
    if (base == nullptr) return nullptr;
    const jlong capacity = env->GetDirectBufferCapacity(buf);
    // Comparing len with capacity - off avoids overflow in off + len. With capacity 100, off 60
    // and len 50, 50 > 40 gives null; off 100 with len 0 passes and yields the address one past
    // the end.
    if (off < 0 || len < 0 || capacity < 0 || off > capacity || len > capacity - off) return nullptr;
    return base + off;
}

bool CheckArrayRange(JNIEnv* env, jbyteArray buf, jint off, jint len, Msg argsMsg) {
    // The sum is taken in 64 bits: off 2147483647 with len 1 gives 2147483648, above INT32_MAX,
    // and counts as a bad argument.
    if (buf == nullptr || off < 0 || len < 0 || static_cast<int64_t>(off) + len > INT32_MAX) {
        ThrowTCPException(env, kCodeBadArgument, argsMsg);
        return false;
    }
    const jsize length = env->GetArrayLength(buf);
    // For off 8, len 4 and an array of 10, 12 > 10 raises "Array region 8..12 out of bounds for
    // length 10"; the end shown is exclusive. With len 0, off 10 passes.
    if (static_cast<int64_t>(off) + len > length) {
        char message[96];
        std::snprintf(message, sizeof message, "Array region %d..%lld out of bounds for length %d", off,
                      static_cast<long long>(off) + len, static_cast<int>(length));
        ThrowJava(env, "java/lang/ArrayIndexOutOfBoundsException", message);
        return false;
    }
    return true;
}

void Diagnostic(const char* line) {
    std::fputs("liborvel: ", stdout);
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    // Flushed so the line appears at once even when standard output is a pipe or file and
    // therefore fully buffered.
    std::fflush(stdout);
}

}  // namespace orvel
