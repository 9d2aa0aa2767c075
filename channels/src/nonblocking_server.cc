// nonblocking_server.cc - natives of TCPNonBlockingServerChannel: listen, accept without
// waiting inside NSPR, close.
#include <prerror.h>
#include <prio.h>

#include "jni_support.h"
#include "listener.h"
#include "lumetra_kiv_orvel_channel_tcp_TCPNonBlockingServerChannel.h"
#include "netio.h"
#include "nonblocking_channel.h"
#include "nonblocking_io.h"

using namespace orvel;

namespace {
// Listens, accepts and closes for the non-blocking server channel, with the listener's registry id
// kept in the Java object's field. The class initializer must run first, since the other natives
// reach that field through the ID cached here. An accept tries once, polls only if the time-out
// allows it, then tries once more; the accepted socket is made non-blocking and handed to the new
// channel object through the field IDs cached by the non-blocking channel's own initializer.
jfieldID g_listenFd = nullptr;

// Accepts one pending connection without waiting; null with NSPR's error when there is none.
PRFileDesc* AcceptNow(PRFileDesc* listener) {
    PRNetAddr peer;  // not used: the channel fields come from the accepted socket itself
    return PR_Accept(listener, &peer, PR_INTERVAL_NO_WAIT);
}
}  // namespace

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingServerChannel_initNative(JNIEnv* env,
                                                                                                jclass cls) {
    g_listenFd = CacheFieldId(env, cls, "fd", "I");
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingServerChannel_createTCPChannelNative(
    JNIEnv* env, jobject self, jstring ip, jint port, jint, jint backlog) {
    // The rows are matched by position, so their order must follow the members of
    // ListenerMessages.
    static const ListenerMessages msgs{Msg::NsCreateAddr, Msg::NsCreateSocket, Msg::NsCreateBind,
                                       Msg::NsCreateSockName, Msg::NsCreateListen};
    CreateListener(env, self, ip, port, backlog, g_listenFd, msgs, true);
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingServerChannel_acceptNative(
    JNIEnv* env, jobject self, jobject newChannel, jlong timeout) {
    // The hold lasts until return; a close meanwhile shuts the listener down, which ends the wait,
    // but does not close a descriptor still held.
    Hold hold = HoldListening(env->GetIntField(self, g_listenFd));
    if (!hold) {
        ThrowTCPException(env, kCodeBadArgument, Msg::NsAcceptNoFd);
        return;
    }
    if (newChannel == nullptr) {
        ThrowJava(env, "java/lang/NullPointerException", "newChannel");
        return;
    }
    PRFileDesc* accepted = AcceptNow(hold.fd());
    if (accepted == nullptr) {
        const PRErrorCode err = PR_GetError();
        CancelIO(hold.fd(), err);
        // With time-out -1 any failure of the first accept, not just an empty queue, raises
        // NoPendingConnectionsException with NSPR's code.
        if (timeout == kNoWaitAtAll) {
            Raise(ThrowNoPendingConnectionsException, env, err, Msg::NsAcceptNone);
            return;
        }
        if (err != PR_WOULD_BLOCK_ERROR) {
            ThrowTCPException(env, err, Msg::NsAcceptAccept);
            return;
        }
        PRPollDesc pd;
        // Time-out 0 polls once without waiting, 250 waits up to 250 ms and -2 waits without
        // limit.
        const PRInt32 rc = WaitReady(hold.fd(), PR_POLL_READ, NonBlockingAcceptLimit(timeout), &pd);
        if (rc == 0) {
            Raise(ThrowNoPendingConnectionsException, env, PR_GetError(), Msg::NsAcceptNone);  // no code set
            return;
        }
        // A poll can return 1 with only error flags set, so the read flag is tested before
        // accepting again.
        if (rc < 0 || (pd.out_flags & PR_POLL_READ) == 0) {
            ThrowTCPException(env, PR_GetError(), Msg::NsAcceptPoll);
            return;
        }
        // Another thread may have taken the connection since the poll; this second failure is
        // raised at once, with no return to waiting.
        accepted = AcceptNow(hold.fd());
        if (accepted == nullptr) {
            const PRErrorCode again = PR_GetError();
            CancelIO(hold.fd(), again);
            ThrowTCPException(env, again, Msg::NsAcceptAccept);
            return;
        }
    }
    // From here an early return closes the accepted socket.
    OwnedSocket sock(accepted);
    // NSPR hands out accepted sockets with its non-blocking option off, whatever the listener had.
    if (!SetNonBlocking(accepted)) {
        ThrowTCPException(env, kCodeBadArgument, Msg::NsAcceptFields);
        return;
    }
    bool stored = false;
    const int rc = SetChannelFields(env, newChannel, accepted, NonBlockingChannelFieldIds(), &stored);
    // Ownership follows stored, not rc: once a handle has the descriptor it must be released even
    // if filling the fields failed, or it would be closed twice.
    if (stored) sock.release();  // the new channel's handle owns it
    if (rc != 0) ThrowTCPException(env, kCodeBadArgument, Msg::NsAcceptFields);
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingServerChannel_closeNative(JNIEnv* env,
                                                                                                 jobject self) {
    CloseListener(env, self, g_listenFd, Msg::NsCloseNoFd, Msg::NsCloseClose);
}
