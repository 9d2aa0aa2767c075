// listener.cc - listening sockets shared by the blocking and non-blocking server channels.
#include "listener.h"

#include <prerror.h>

#include "netio.h"

namespace orvel {

void CreateListener(JNIEnv* env, jobject self, jstring ip, jint port, jint backlog, jfieldID fdField,
                    const ListenerMessages& msgs, bool nonBlocking) {
    PRNetAddr addr;
    if (!GetNetAddr(env, ip, port, &addr)) {
        ThrowTCPException(env, PR_GetError(), msgs.address);
        return;
    }
    OwnedSocket sock(NewTCPSocket(addr.raw.family, nonBlocking));
    if (!sock) {
        ThrowTCPException(env, PR_GetError(), msgs.socket);
        return;
    }
    if (PR_Bind(sock.get(), &addr) != PR_SUCCESS) {
        Raise(ThrowBindNativeException, env, PR_GetError(), msgs.bind);
        return;
    }
    if (port == 0) {
        PRNetAddr chosen;
        if (PR_GetSockName(sock.get(), &chosen) != PR_SUCCESS) {
            Raise(ThrowBindNativeException, env, PR_GetError(), msgs.sockName);
            return;
        }
        // sPort is looked up on the object's run-time class each time.
        LocalRef<jclass> cls(env, env->GetObjectClass(self));
        const jfieldID sPort = env->GetFieldID(cls.get(), "sPort", "I");
        if (sPort == nullptr) return;  // NoSuchFieldError pending
        env->SetIntField(self, sPort, NetAddrPort(chosen));
    }
    if (PR_Listen(sock.get(), backlog) != PR_SUCCESS) {
        ThrowTCPException(env, PR_GetError(), msgs.listen);
        return;
    }
    const int32_t id = Registry::global().addDescriptor(EntryKind::Listening, sock.get());
    if (id == 0) {
        ThrowTCPException(env, PR_INSUFFICIENT_RESOURCES_ERROR, msgs.socket);
        return;
    }
    sock.release();
    env->SetIntField(self, fdField, id);
}

void CloseListener(JNIEnv* env, jobject self, jfieldID fdField, Msg noFd, Msg closeFailed) {
    Hold hold = HoldListening(env->GetIntField(self, fdField));
    PRFileDesc* fd = hold.fd();
    if (!hold || !hold.markClosing()) {
        ThrowTCPException(env, kCodeBadArgument, noFd);
        return;
    }
    PR_Shutdown(fd, PR_SHUTDOWN_BOTH);  // wakes a thread blocked in accept on it
    // The last holder closes; when that is this call, its failure is reported.
    if (hold.release() != PR_SUCCESS) ThrowTCPException(env, PR_GetError(), closeFailed);
}

}  // namespace orvel
