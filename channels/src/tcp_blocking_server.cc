// tcp_blocking_server.cc - natives of TCPBlockingServerChannel: listen, accept, close.
#include <prerror.h>
#include <prio.h>

#include "jni_support.h"
#include "lumetra_kiv_orvel_channel_tcp_TCPBlockingServerChannel.h"
#include "listener.h"
#include "netio.h"
#include "tcp_blocking.h"

using namespace orvel;

namespace {
// Serves a listening socket: creation and close go to the shared listener code, while accept waits
// for one client and stores it as a handle in a channel object supplied by Java. initNative must
// cache g_listenFd before create or close uses it, whereas accept gets the listener's id as an
// argument. Accepted channels are filled through the blocking channel's field ids, so that class's
// initNative must have run too.
jfieldID g_listenFd = nullptr;
}  // namespace

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingServerChannel_initNative(JNIEnv* env,
                                                                                             jclass cls) {
    g_listenFd = CacheFieldId(env, cls, "fd", "I");
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingServerChannel_createTCPChannelNative(
    JNIEnv* env, jobject self, jstring ip, jint port, jint, jint backlog) {
    static const ListenerMessages msgs{Msg::BsCreateAddr, Msg::BsCreateSocket, Msg::BsCreateBind,
                                       Msg::BsCreateSockName, Msg::BsCreateListen};
    CreateListener(env, self, ip, port, backlog, g_listenFd, msgs, false);
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingServerChannel_acceptNative(
    JNIEnv* env, jobject, jint listenFd, jobject newChannel, jlong timeout) {
    // The hold lasts through the wait, so a close from another thread cannot release the
    // listener's entry under PR_Accept.
    Hold hold = HoldListening(listenFd);
    if (!hold) {
        ThrowTCPException(env, kCodeBadArgument, Msg::BsAcceptNoFd);
        return;
    }
    // Checked before waiting, so no client is accepted without an object to receive it.
    if (newChannel == nullptr) {
        ThrowJava(env, "java/lang/NullPointerException", "newChannel");
        return;
    }
    const PRIntervalTime limit = AcceptLimit(timeout);
    PRNetAddr peer;
    PRFileDesc* accepted;
    while ((accepted = PR_Accept(hold.fd(), &peer, limit)) == nullptr) {
        const PRErrorCode err = PR_GetError();
        // Only these two errors restart the wait; an expired limit ends it with an exception.
        if (err == PR_PENDING_INTERRUPT_ERROR || err == PR_IO_PENDING_ERROR) continue;
        CancelIO(hold.fd(), err);
        ThrowTCPException(env, err, Msg::BsAcceptAccept);
        return;
    }
    // Owns the client until a handle does, so a failure before that point closes the connection.
    OwnedSocket sock(accepted);
    bool stored = false;
    const int rc = SetChannelFields(env, newChannel, accepted, BlockingChannelFieldIds(), &stored);
    if (stored) sock.release();  // the new channel's handle owns it
    if (rc != 0) ThrowTCPException(env, PR_GetError(), Msg::BsAcceptFields);
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingServerChannel_closeNative(JNIEnv* env,
                                                                                              jobject self) {
    CloseListener(env, self, g_listenFd, Msg::BsCloseNoFd, Msg::BsCloseClose);
}
