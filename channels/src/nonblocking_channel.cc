// nonblocking_channel.cc - natives of TCPNonBlockingChannel: calls that never wait inside NSPR.
//
// Every NSPR call on the socket is made with PR_INTERVAL_NO_WAIT. Single sends and receives take
// what is possible now; the whole-length forms wait for readiness with a one-entry PR_Poll in
// between. A connect with time-out -1 that is still in progress stays pending in its handle
// (kStateConnectPending) and is completed by a later connectNative on the same channel.
#include "nonblocking_channel.h"

#include <prerror.h>
#include <prio.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#include "jni_support.h"
#include "lumetra_kiv_orvel_channel_tcp_TCPNonBlockingChannel.h"
#include "netio.h"
#include "nonblocking_io.h"

namespace orvel {

namespace {
ChannelFieldIds g_ids;

constexpr PRInt16 kConnectFlags = PR_POLL_WRITE | PR_POLL_EXCEPT;

// The handle named by the object's fd; raises noFd (code -5994) when there is none.
Hold OpenChannel(JNIEnv* env, jobject self, Msg noFd) {
    Hold hold = GetFD(env, self, g_ids.fd);
    if (!hold) ThrowTCPException(env, kCodeBadArgument, noFd);
    return hold;
}

// Bytes [off, off+len) of a direct buffer; raises badSize (code -5994) and gives null for a null
// or heap buffer, a negative value or a range past the capacity.
char* OpenDirect(JNIEnv* env, jobject buf, jlong off, jlong len, Msg badSize) {
    char* at = DirectRange(env, buf, off, len);
    if (at == nullptr) ThrowTCPException(env, kCodeBadArgument, badSize);
    return at;
}

// A byte-array range is checked before any I/O: a null array raises NullPointerException, a
// negative offset or length or a range past the end ArrayIndexOutOfBoundsException.
bool CheckRange(JNIEnv* env, jbyteArray buf, jint off, jint len) {
    if (buf == nullptr) {
        ThrowJava(env, "java/lang/NullPointerException", "buf");
        return false;
    }
    const jsize length = env->GetArrayLength(buf);
    if (off < 0 || len < 0 || static_cast<int64_t>(off) + len > length) {
        char message[96];
        std::snprintf(message, sizeof message, "Range [%d, %d + %d) out of bounds for length %d", off, off, len,
                      static_cast<int>(length));
        ThrowJava(env, "java/lang/ArrayIndexOutOfBoundsException", message);
        return false;
    }
    return true;
}

// Copies the checked range of the array into the staging buffer; raises mallocFailed when the
// buffer could not be allocated. False on failure.
bool StageFrom(JNIEnv* env, jbyteArray buf, jint off, jint len, StagingBuffer* stage, Msg mallocFailed) {
    if (stage->data() == nullptr) {
        ThrowTCPException(env, PR_GetError(), mallocFailed);
        return false;
    }
    env->GetByteArrayRegion(buf, off, len, reinterpret_cast<jbyte*>(stage->data()));
    return !env->ExceptionCheck();
}

enum class End { Complete, PeerClosed, Failed };

// How a whole-length transfer ended.
struct Moved {
    jint count = 0;
    End end = End::Complete;
    PRErrorCode error = 0;
    bool pollFailed = false;  // the readiness wait failed, not the transfer
};

// Waits without limit until fd is ready for flags; false (error in *moved) when the poll failed.
bool AwaitReady(PRFileDesc* fd, PRInt16 flags, Moved* moved) {
    PRPollDesc pd;
    if (WaitReady(fd, flags, PR_INTERVAL_NO_TIMEOUT, &pd) >= 0) return true;
    moved->error = PR_GetError();
    moved->pollFailed = true;
    moved->end = End::Failed;
    return false;
}

// Receives until len bytes are at `at`, the peer closes or a receive fails; waits for readiness
// when NSPR would block (and, when timeoutWaits, when it reports a time-out).
Moved ReceiveWhole(PRFileDesc* fd, char* at, jint len, bool timeoutWaits) {
    Moved moved;
    while (moved.count < len) {
        const PRInt32 rv = PR_Recv(fd, at + moved.count, len - moved.count, 0, PR_INTERVAL_NO_WAIT);
        if (rv > 0) {
            moved.count += rv;
            continue;
        }
        if (rv == 0) {
            moved.end = End::PeerClosed;
            return moved;
        }
        const PRErrorCode err = PR_GetError();
        if (err == PR_WOULD_BLOCK_ERROR || (timeoutWaits && err == PR_IO_TIMEOUT_ERROR)) {
            if (!AwaitReady(fd, PR_POLL_READ, &moved)) return moved;
            continue;
        }
        CancelIO(fd, err);
        moved.error = err;
        moved.end = End::Failed;
        return moved;
    }
    return moved;
}

// Sends len bytes from `at`, waiting for writability whenever the socket takes nothing.
Moved SendWhole(PRFileDesc* fd, const char* at, jint len) {
    Moved moved;
    while (moved.count < len) {
        const PRInt32 rv = PR_Send(fd, at + moved.count, len - moved.count, 0, PR_INTERVAL_NO_WAIT);
        if (rv > 0) {
            moved.count += rv;
            continue;
        }
        if (rv < 0 && PR_GetError() != PR_WOULD_BLOCK_ERROR) {
            moved.error = PR_GetError();
            moved.end = End::Failed;
            return moved;
        }
        if (!AwaitReady(fd, PR_POLL_WRITE, &moved)) return moved;
    }
    return moved;
}

// Writes the local port the system chose to updatedPort; raises and gives false on failure.
bool StoreUpdatedPort(JNIEnv* env, jobject self, PRFileDesc* fd) {
    PRNetAddr chosen;
    if (PR_GetSockName(fd, &chosen) != PR_SUCCESS) {
        ThrowTCPException(env, PR_GetError(), Msg::NcConnectSockName);
        return false;
    }
    env->SetIntField(self, g_ids.updatedPort, NetAddrPort(chosen));
    return true;
}

// Gives up a pending connect: its socket is closed, its handle released and fd set to 0.
void AbandonPending(JNIEnv* env, jobject self, Hold& hold) {
    CloseConnected(hold);
    env->SetIntField(self, g_ids.fd, 0);
}

// Keeps an in-progress connect in a new handle marked pending and raises
// NoPendingConnectionsException; the address fields stay unset.
void KeepPending(JNIEnv* env, jobject self, OwnedSocket sock, bool portZero) {
    Registry& registry = Registry::global();
    const int32_t id = registry.addDescriptor(EntryKind::Connected, sock.get());
    if (id == 0) {
        ThrowTCPException(env, kCodeBadArgument, Msg::NcConnectFields);
        return;  // the socket is closed
    }
    sock.release();  // the handle owns it now
    Hold hold = registry.acquire(id, EntryKind::Connected);
    hold.state().store(kStateConnectPending | (portZero ? kStatePendingPortZero : 0u));
    env->SetIntField(self, g_ids.fd, id);
    Raise(ThrowNoPendingConnectionsException, env, PR_IN_PROGRESS_ERROR, Msg::NcConnectFailed);
}

// Completes a connect left pending by an earlier call: polls its socket (no wait for time-out
// -1, else the call's limit) and fills the channel fields once it is connected.
void CompletePending(JNIEnv* env, jobject self, Hold& hold, jint timeout) {
    const bool noWait = timeout == kNoWaitAtAll;
    PRPollDesc pd;
    const PRInt32 rc = WaitReady(hold.fd(), kConnectFlags, noWait ? PR_INTERVAL_NO_WAIT : WaitLimit(timeout), &pd);
    if (rc == 0 && noWait) {
        Raise(ThrowNoPendingConnectionsException, env, PR_IN_PROGRESS_ERROR, Msg::NcConnectFailed);
        return;  // still pending
    }
    if (rc != 1) {
        const PRErrorCode err = PR_GetError();
        AbandonPending(env, self, hold);
        ThrowTCPException(env, err, Msg::NcConnectPoll);
        return;
    }
    if (PR_GetConnectStatus(&pd) != PR_SUCCESS) {
        const PRErrorCode err = PR_GetError();
        CancelIO(hold.fd(), err);
        AbandonPending(env, self, hold);
        Raise(ThrowConnectNativeException, env, err, Msg::NcConnectFailed);
        return;
    }
    const uint32_t state = hold.state().fetch_and(~(kStateConnectPending | kStatePendingPortZero));
    if ((state & kStatePendingPortZero) != 0 && !StoreUpdatedPort(env, self, hold.fd())) {
        AbandonPending(env, self, hold);
        return;
    }
    if (FillChannelFields(env, self, hold.fd(), g_ids) != 0) {
        ThrowTCPException(env, kCodeBadArgument, Msg::NcConnectFields);
    }
}
}  // namespace

const ChannelFieldIds& NonBlockingChannelFieldIds() { return g_ids; }

}  // namespace orvel

using namespace orvel;

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingChannel_initNative(JNIEnv* env, jclass cls) {
    CacheChannelFieldIds(env, cls, &g_ids);
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingChannel_connectNative(
    JNIEnv* env, jobject self, jstring localIP, jint localPort, jint, jstring peerIP, jint peerPort, jint,
    jint timeout) {
    {
        // A connect left pending by an earlier call is completed; the addresses are not read.
        Hold pending = GetFD(env, self, g_ids.fd);
        if (pending && (pending.state().load() & kStateConnectPending) != 0) {
            CompletePending(env, self, pending, timeout);
            return;
        }
    }
    PRNetAddr peer;
    OwnedSocket sock = OpenConnectSocket(env, localIP, localPort, peerIP, peerPort, true,
                                         {Msg::NcConnectPeerAddr, Msg::NcConnectSocket,
                                          Msg::NcConnectLocalAddr, Msg::NcConnectLocalBind},
                                         &peer);
    if (!sock) return;
    if (PR_Connect(sock.get(), &peer, PR_INTERVAL_NO_WAIT) != PR_SUCCESS) {
        const PRErrorCode err = PR_GetError();
        CancelIO(sock.get(), err);
        if (timeout == kNoWaitAtAll) {
            if (err == PR_IN_PROGRESS_ERROR) {
                KeepPending(env, self, std::move(sock), localPort == 0);
            } else {
                Raise(ThrowNoPendingConnectionsException, env, err, Msg::NcConnectFailed);
            }
            return;
        }
        if (err != PR_IN_PROGRESS_ERROR) {
            Raise(ThrowConnectNativeException, env, err, Msg::NcConnectFailed);
            return;
        }
        PRPollDesc pd;
        if (WaitReady(sock.get(), kConnectFlags, WaitLimit(timeout), &pd) != 1) {
            ThrowTCPException(env, PR_GetError(), Msg::NcConnectPoll);  // a time-out sets no code
            return;
        }
        if (PR_GetConnectStatus(&pd) != PR_SUCCESS) {
            const PRErrorCode status = PR_GetError();
            CancelIO(sock.get(), status);
            Raise(ThrowConnectNativeException, env, status, Msg::NcConnectFailed);
            return;
        }
    }
    if (localPort == 0 && !StoreUpdatedPort(env, self, sock.get())) return;
    bool stored = false;
    const int rc = SetChannelFields(env, self, sock.get(), g_ids, &stored);
    if (stored) sock.release();  // the handle owns the descriptor now
    if (rc != 0) ThrowTCPException(env, kCodeBadArgument, Msg::NcConnectFields);
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingChannel_closeNative(JNIEnv* env,
                                                                                           jobject self) {
    Hold hold = GetFD(env, self, g_ids.fd);
    if (!hold || !CloseConnected(hold)) ThrowTCPException(env, kCodeBadArgument, Msg::NcCloseNoFd);
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingChannel_recvNative(
    JNIEnv* env, jobject self, jobject buf, jint off, jint len) {
    Hold hold = OpenChannel(env, self, Msg::NcRecvNoFd);
    if (!hold) return -1;
    char* at = OpenDirect(env, buf, off, len, Msg::NcRecvSize);
    if (at == nullptr) return -1;
    const PRInt32 rv = PR_Recv(hold.fd(), at, len, 0, PR_INTERVAL_NO_WAIT);
    if (rv > 0) return rv;
    if (rv == 0) return -1;  // the peer closed
    const PRErrorCode err = PR_GetError();
    if (err == PR_WOULD_BLOCK_ERROR || err == PR_IO_TIMEOUT_ERROR) return 0;  // nothing ready
    CancelIO(hold.fd(), err);
    Raise(ThrowChannelIOException, env, err, Msg::NcRecvRecv);
    return -1;
}

// recvFullyNative and recvByteBufferNative: the whole range, waiting for readiness. A peer that
// closes first ends recvFullyNative with the count (-1 for none) and recvByteBufferNative with
// ThrowChannelClosedException and -1.
static jint RecvDirectWhole(JNIEnv* env, jobject self, jobject buf, jint off, jint len, bool closeRaises) {
    Hold hold = OpenChannel(env, self, Msg::NcRecvFullyNoFd);
    if (!hold) return -1;
    char* at = OpenDirect(env, buf, off, len, Msg::NcRecvFullySize);
    if (at == nullptr) return -1;
    const Moved moved = ReceiveWhole(hold.fd(), at, len, true);
    switch (moved.end) {
        case End::PeerClosed:
            if (closeRaises) {
                Raise(ThrowChannelClosedException, env, PR_GetError(), Msg::NcRecvBBClosed);
                return -1;
            }
            return moved.count > 0 ? moved.count : -1;
        case End::Failed:
            ThrowTCPException(env, moved.error, moved.pollFailed ? Msg::NcRecvFullyPoll : Msg::NcRecvFullyRecv);
            break;
        case End::Complete:
            break;
    }
    return moved.count;
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingChannel_recvFullyNative(
    JNIEnv* env, jobject self, jobject buf, jint off, jint len) {
    return RecvDirectWhole(env, self, buf, off, len, false);
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingChannel_recvByteBufferNative(
    JNIEnv* env, jobject self, jobject buf, jint len) {
    return RecvDirectWhole(env, self, buf, 0, len, true);
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingChannel_sendNative(
    JNIEnv* env, jobject self, jobject buf, jint off, jint len) {
    Hold hold = OpenChannel(env, self, Msg::NcSendNoFd);
    if (!hold) return -1;
    const char* at = OpenDirect(env, buf, off, len, Msg::NcSendSize);
    if (at == nullptr) return -1;
    const PRInt32 rv = PR_Send(hold.fd(), at, len, 0, PR_INTERVAL_NO_WAIT);
    if (rv < 1) ThrowTCPException(env, PR_GetError(), Msg::NcSendSend);  // -5998: nothing taken now
    return rv;
}

// sendFullyNative and sendByteBufferNative: the whole range, waiting for writability.
static jint SendDirectWhole(JNIEnv* env, jobject self, jobject buf, jint off, jint len) {
    Hold hold = OpenChannel(env, self, Msg::NcSendNoFd);
    if (!hold) return -1;
    const char* at = OpenDirect(env, buf, off, len, Msg::NcSendSize);
    if (at == nullptr) return -1;
    const Moved moved = SendWhole(hold.fd(), at, len);
    if (moved.end == End::Failed) ThrowTCPException(env, moved.error, Msg::NcSendSend);
    return moved.count;
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingChannel_sendFullyNative(
    JNIEnv* env, jobject self, jobject buf, jint off, jint len) {
    return SendDirectWhole(env, self, buf, off, len);
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingChannel_sendByteBufferNative(
    JNIEnv* env, jobject self, jobject buf, jint len) {
    return SendDirectWhole(env, self, buf, 0, len);
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingChannel_sendBANative(
    JNIEnv* env, jobject self, jbyteArray buf, jint off, jint len) {
    Hold hold = OpenChannel(env, self, Msg::NcSendBANoFd);
    if (!hold || !CheckRange(env, buf, off, len)) return -1;
    StagingBuffer stage(len);
    if (!StageFrom(env, buf, off, len, &stage, Msg::NcSendBAMalloc)) return -1;
    const PRInt32 rv = PR_Send(hold.fd(), stage.data(), len, 0, PR_INTERVAL_NO_WAIT);
    if (rv >= 1) return rv;
    ThrowTCPException(env, PR_GetError(), Msg::NcSendBASend);
    return -1;
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingChannel_sendBAFullyNative(
    JNIEnv* env, jobject self, jbyteArray buf, jint off, jint len) {
    Hold hold = OpenChannel(env, self, Msg::NcSendBAFullyNoFd);
    if (!hold || !CheckRange(env, buf, off, len)) return -1;
    if (len == 0) return 0;
    StagingBuffer stage(len);
    if (!StageFrom(env, buf, off, len, &stage, Msg::NcSendBAFullyMalloc)) return -1;
    const Moved moved = SendWhole(hold.fd(), stage.data(), len);
    if (moved.end != End::Failed) return moved.count;
    ThrowTCPException(env, moved.error, Msg::NcSendBAFullySend);
    return moved.count > 0 ? moved.count : -1;
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingChannel_recvBANative(
    JNIEnv* env, jobject self, jbyteArray buf, jint off, jint len) {
    Hold hold = OpenChannel(env, self, Msg::NcRecvBANoFd);
    if (!hold || !CheckRange(env, buf, off, len)) return -1;
    StagingBuffer stage(len);
    if (stage.data() == nullptr) {
        ThrowTCPException(env, PR_GetError(), Msg::NcRecvBAMalloc);
        return -1;
    }
    const PRInt32 rv = PR_Recv(hold.fd(), stage.data(), len, 0, PR_INTERVAL_NO_WAIT);
    if (rv > 0) {
        env->SetByteArrayRegion(buf, off, rv, reinterpret_cast<const jbyte*>(stage.data()));
        return env->ExceptionCheck() ? -1 : rv;
    }
    if (rv == 0) return -1;  // the peer closed
    const PRErrorCode err = PR_GetError();
    CancelIO(hold.fd(), err);
    Raise(ThrowChannelIOException, env, err, Msg::NcRecvBARecv);  // -5998 when nothing is ready
    return -1;
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPNonBlockingChannel_recvBAFullyNative(
    JNIEnv* env, jobject self, jbyteArray buf, jint off, jint len) {
    Hold hold = OpenChannel(env, self, Msg::NcRecvBANoFd);
    if (!hold || !CheckRange(env, buf, off, len)) return -1;
    StagingBuffer stage(len, StagingBuffer::kInline - 1);
    if (stage.data() == nullptr) {
        ThrowTCPException(env, PR_GetError(), Msg::NcRecvBAMalloc);
        return -1;
    }
    const Moved moved = ReceiveWhole(hold.fd(), stage.data(), len, false);
    // Bytes that arrived are delivered, also when the connection failed after them.
    if (moved.count > 0) {
        env->SetByteArrayRegion(buf, off, moved.count, reinterpret_cast<const jbyte*>(stage.data()));
        return env->ExceptionCheck() ? -1 : moved.count;
    }
    if (moved.end == End::Complete) return 0;  // len 0
    if (moved.end == End::Failed) ThrowTCPException(env, moved.error, Msg::NcRecvBAFullyNone);
    return -1;
}
