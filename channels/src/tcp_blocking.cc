// tcp_blocking.cc - natives of TCPBlockingChannel: connect, close, sends and receives that wait.
//
// Only PR_* calls touch a handle's descriptor, so the same natives carry SSL channels over NSS's
// SSL-layer descriptor.
#include <prerror.h>
#include <prio.h>

#include "jni_support.h"
#include "lumetra_kiv_orvel_channel_tcp_TCPBlockingChannel.h"
#include "netio.h"
#include "tcp_blocking.h"

namespace orvel {

namespace {
// Runs the blocking TCP natives: a transfer finds its handle, checks the buffer and then moves
// bytes with NSPR calls that wait, while a Hold keeps the handle in use. Byte-array natives take
// the handle id as an argument and pass the bytes through a StagingBuffer; direct-buffer natives
// read the id from the object's fd field and let NSPR work in the buffer's own memory. These field
// ids must be cached by initNative before a native reads or fills a channel object. Failures
// become pending Java exceptions, and Java then ignores the returned value.
ChannelFieldIds g_ids;

// A time-out is not among these errors, so it ends a wait instead of restarting it.
bool Retryable(PRErrorCode err) { return err == PR_PENDING_INTERRUPT_ERROR || err == PR_IO_PENDING_ERROR; }

// PR_Send of the whole length, repeated while NSPR reports an interrupted or pending call.
PRInt32 SendAll(PRFileDesc* fd, const char* data, jint len) {
    PRInt32 rv;
    do {
        rv = PR_Send(fd, data, len, 0, PR_INTERVAL_NO_TIMEOUT);
    } while (rv < 0 && Retryable(PR_GetError()));
    return rv;
}

// The handle named by the object's fd and the direct-buffer bytes [off, off+len) a native works
// on. Raises noFd or badSize (code -5994) and gives false when either is missing.
bool OpenDirect(JNIEnv* env, jobject self, jobject buf, jlong off, jlong len, Msg noFd, Msg badSize, Hold* hold,
                char** at) {
    *hold = GetFD(env, self, g_ids.fd);
    // The handle is checked before the buffer, so noFd is raised when both are bad. The hold sits
    // in the caller's variable and therefore lasts for the whole transfer, not just for this
    // check.
    if (!*hold) {
        ThrowTCPException(env, kCodeBadArgument, noFd);
        return false;
    }
    *at = DirectRange(env, buf, off, len);
    if (*at == nullptr) {
        ThrowTCPException(env, kCodeBadArgument, badSize);
        return false;
    }
    return true;
}

// The handle named by an id argument; raises noFd (code -5994) and gives false when it is absent.
bool OpenById(JNIEnv* env, jint id, Msg noFd, Hold* hold) {
    *hold = HoldConnected(id);
    if (!*hold) ThrowTCPException(env, kCodeBadArgument, noFd);
    return static_cast<bool>(*hold);
}

// Keeps a close by the peer apart from a failure, because callers answer a close with a short
// count, -1 or an exception of its own.
enum class RecvEnd { Complete, PeerClosed, Failed };

// Receives without time limit until len bytes are at `at`, the peer closes or a receive fails
// (a failure that repeatable() accepts is tried again). *got counts the bytes; *error holds the
// failure, after CancelIO.
RecvEnd ReceiveAll(PRFileDesc* fd, char* at, jint len, jint* got, PRErrorCode* error,
                   bool (*repeatable)(PRErrorCode) = nullptr) {
    *got = 0;
    // With len 0 the loop is skipped and the result is Complete with *got at 0, without a receive.
    while (*got < len) {
        // Each pass asks for the missing part and places it behind what has arrived: with len 10
        // and a first receive of 4, the next asks for 6 bytes at `at` + 4.
        const PRInt32 rv = PR_Recv(fd, at + *got, len - *got, 0, PR_INTERVAL_NO_TIMEOUT);
        if (rv > 0) {
            *got += rv;
            continue;
        }
        // Zero means end of stream here because the loop never asks for zero bytes. *error stays
        // as the caller set it.
        if (rv == 0) return RecvEnd::PeerClosed;
        *error = PR_GetError();
        // This test comes before CancelIO, so a receive that will be repeated is not cancelled.
        // Without a predicate, the first failure is final.
        if (repeatable != nullptr && repeatable(*error)) continue;
        CancelIO(fd, *error);
        return RecvEnd::Failed;
    }
    return RecvEnd::Complete;
}
}  // namespace

const ChannelFieldIds& BlockingChannelFieldIds() { return g_ids; }

}  // namespace orvel

using namespace orvel;

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingChannel_initNative(JNIEnv* env, jclass cls) {
    CacheChannelFieldIds(env, cls, &g_ids);
}

// The socket belongs to `sock` until a handle takes it, so the early returns after a failed
// connect or port query do not leak the descriptor.
JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingChannel_connectNative(
    JNIEnv* env, jobject self, jstring localIP, jint localPort, jint, jstring peerIP, jint peerPort, jint,
    jint timeout) {
    PRNetAddr peer;
    OwnedSocket sock = OpenConnectSocket(env, localIP, localPort, peerIP, peerPort, false,
                                         {Msg::BcConnectPeerAddr, Msg::BcConnectSocket,
                                          Msg::BcConnectLocalAddr, Msg::BcConnectLocalBind},
                                         &peer);
    if (!sock) return;
    if (PR_Connect(sock.get(), &peer, WaitLimit(timeout)) != PR_SUCCESS) {
        // The code is saved first because CancelIO may make NSPR calls that replace the thread's
        // error.
        const PRErrorCode err = PR_GetError();
        CancelIO(sock.get(), err);
        ThrowTCPException(env, err, Msg::BcConnectConnect);
        return;
    }
    // Port 0 lets the system choose, so the real port is read back and stored in updatedPort. A
    // port given by the caller needs no query.
    if (localPort == 0) {
        PRNetAddr chosen;
        if (PR_GetSockName(sock.get(), &chosen) != PR_SUCCESS) {
            ThrowTCPException(env, PR_GetError(), Msg::BcConnectSockName);
            return;
        }
        env->SetIntField(self, g_ids.updatedPort, NetAddrPort(chosen));
    }
    bool stored = false;
    // rc and stored are judged separately: a handle may own the descriptor even though a later
    // step failed. Releasing on stored alone prevents a second close in that case and leaves
    // `sock` to close the descriptor otherwise.
    const int rc = SetChannelFields(env, self, sock.get(), g_ids, &stored);
    if (stored) sock.release();  // the handle owns the descriptor now
    if (rc != 0) ThrowTCPException(env, PR_GetError(), Msg::BcConnectFields);
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingChannel_closeNative(JNIEnv* env, jobject self) {
    Hold hold = GetFD(env, self, g_ids.fd);
    // A missing handle and a close that CloseConnected refuses raise the same exception, so
    // closing a channel twice is reported, not ignored.
    if (!hold || !CloseConnected(hold)) ThrowTCPException(env, kCodeBadArgument, Msg::BcCloseNoFd);
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingChannel_sendBANative(
    JNIEnv* env, jobject, jint handle, jbyteArray buf, jint off, jint len) {
    Hold hold;
    if (!OpenById(env, handle, Msg::BcSendBANoFd, &hold)) return -1;
    if (!CheckArrayRange(env, buf, off, len, Msg::BcSendBAArgs)) return -1;
    // The bytes are staged in native memory because the collector may move a Java array, and a
    // critical section on the array must not span a call that blocks.
    StagingBuffer stage(len);
    if (stage.data() == nullptr) {
        ThrowTCPException(env, PR_GetError(), Msg::BcSendBAMalloc);
        return -1;
    }
    env->GetByteArrayRegion(buf, off, len, reinterpret_cast<jbyte*>(stage.data()));
    // A failed copy leaves its own exception pending, and nothing is sent.
    if (env->ExceptionCheck()) return -1;
    const PRInt32 rv = SendAll(hold.fd(), stage.data(), len);
    if (rv < 0) ThrowTCPException(env, PR_GetError(), Msg::BcSendBASend);
    return rv;
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingChannel_recvBANative(
    JNIEnv* env, jobject, jint handle, jbyteArray buf, jint off, jint len, jint timeout) {
    Hold hold;
    if (!OpenById(env, handle, Msg::BcRecvBANoFd, &hold)) return -1;
    if (!CheckArrayRange(env, buf, off, len, Msg::BcRecvBAArgs)) return -1;
    StagingBuffer stage(len);
    if (stage.data() == nullptr) {
        ThrowTCPException(env, PR_GetError(), Msg::BcRecvBAMalloc);
        return -1;
    }
    PRInt32 rv;
    // A repeated receive starts with the whole timeout again. A time-out is not retryable, so it
    // leaves the loop and is raised below.
    while ((rv = PR_Recv(hold.fd(), stage.data(), len, 0, WaitLimit(timeout))) < 0 && Retryable(PR_GetError())) {
        Diagnostic("recvBANative: receive interrupted, repeating");
    }
    if (rv > 0) {
        // Just the rv received bytes are copied, so the array keeps its old content from off + rv
        // on.
        env->SetByteArrayRegion(buf, off, rv, reinterpret_cast<const jbyte*>(stage.data()));
        return env->ExceptionCheck() ? -1 : rv;
    }
    if (rv == 0) return -1;  // the peer closed
    const PRErrorCode err = PR_GetError();
    CancelIO(hold.fd(), err);
    ThrowTCPException(env, err, Msg::BcRecvBARecv);
    return -1;
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingChannel_recvBAFullyNative(
    JNIEnv* env, jobject, jint handle, jbyteArray buf, jint off, jint len) {
    Hold hold;
    if (!OpenById(env, handle, Msg::BcRecvBAFullyNoFd, &hold)) return -1;
    if (!CheckArrayRange(env, buf, off, len, Msg::BcRecvBAFullyArgs)) return -1;
    StagingBuffer stage(len, StagingBuffer::kInline - 1);
    if (stage.data() == nullptr) {
        ThrowTCPException(env, PR_GetError(), Msg::BcRecvBAFullyMalloc);
        return -1;
    }
    jint got;
    PRErrorCode err = 0;
    // The predicate differs from Retryable(): a time-out is repeated here, while
    // PR_IO_PENDING_ERROR ends the receive.
    const bool failed = ReceiveAll(hold.fd(), stage.data(), len, &got, &err, [](PRErrorCode e) {
                            return e == PR_PENDING_INTERRUPT_ERROR || e == PR_IO_TIMEOUT_ERROR;
                        }) == RecvEnd::Failed;
    // The bytes that arrived reach the array before any exception is raised.
    if (got > 0) {
        env->SetByteArrayRegion(buf, off, got, reinterpret_cast<const jbyte*>(stage.data()));
        if (env->ExceptionCheck()) return -1;
    }
    if (failed) ThrowTCPException(env, err, Msg::BcRecvBAFullyRecv);
    // If the peer closes after 30 of 100 bytes, the result is 30; -1 stands for no bytes at all.
    return got > 0 ? got : -1;
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingChannel_recvFullyNative(
    JNIEnv* env, jobject self, jobject buf, jint off, jint len) {
    Hold hold;
    char* at;
    if (!OpenDirect(env, self, buf, off, len, Msg::BcRecvFullyNoFd, Msg::BcRecvFullySize, &hold, &at)) return -1;
    if (len == 0) return 0;
    jint got;
    PRErrorCode err = 0;
    // No predicate is passed, so even an interruption ends in an exception, unlike in
    // recvBAFullyNative. Bytes that came before it already lie in the direct buffer and need no
    // copy.
    switch (ReceiveAll(hold.fd(), at, len, &got, &err)) {
        case RecvEnd::PeerClosed:
            // A close partway gives the shorter count, and a later call that receives nothing
            // gives -1.
            return got > 0 ? got : -1;
        case RecvEnd::Failed:
            Raise(ThrowChannelIOException, env, err, Msg::BcRecvFullyRecv);
            return got;
        case RecvEnd::Complete:
            break;
    }
    return got;
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingChannel_recvNative(
    JNIEnv* env, jobject self, jobject buf, jint off, jint len, jint timeout) {
    Hold hold;
    char* at;
    if (!OpenDirect(env, self, buf, off, len, Msg::BcRecvNoFd, Msg::BcRecvSize, &hold, &at)) return -1;
    // This is a single receive: it may return fewer than len bytes, and an interruption is raised
    // rather than repeated.
    const PRInt32 rv = PR_Recv(hold.fd(), at, len, 0, WaitLimit(timeout));
    if (rv > 0) return rv;
    if (rv == 0) return -1;  // the peer closed
    const PRErrorCode err = PR_GetError();
    CancelIO(hold.fd(), err);
    // An expired limit gets its own exception class and fixed code, so Java callers can tell it
    // from a failed connection.
    if (err == PR_IO_TIMEOUT_ERROR) {
        Raise(ThrowChannelIOTimedoutException, env, kCodeTimedOut, Msg::BcRecvTimeout);
    } else {
        Raise(ThrowChannelIOException, env, err, Msg::BcRecvRecv);
    }
    return -1;
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingChannel_recvByteBufferNative(
    JNIEnv* env, jobject self, jobject buf, jint len) {
    Hold hold;
    char* at;
    if (!OpenDirect(env, self, buf, 0, len, Msg::BcRecvBBNoFd, Msg::BcRecvBBSize, &hold, &at)) return -1;
    if (len == 0) return 0;
    jint got;
    PRErrorCode err = 0;
    // Here len is all or nothing: a peer that closes after 4 of 10 bytes causes an exception,
    // where recvFullyNative would return 4.
    switch (ReceiveAll(hold.fd(), at, len, &got, &err)) {
        case RecvEnd::PeerClosed:
            Raise(ThrowChannelClosedException, env, PR_GetError(), Msg::BcRecvBBClosed);
            return -1;
        case RecvEnd::Failed:
            Raise(ThrowChannelIOException, env, err, Msg::BcRecvBBRecv);
            return got;
        case RecvEnd::Complete:
            break;
    }
    return got;
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingChannel_sendNative(
    JNIEnv* env, jobject self, jobject buf, jint off, jint len) {
    Hold hold;
    char* at;
    if (!OpenDirect(env, self, buf, off, len, Msg::BcSendNoFd, Msg::BcSendSize, &hold, &at)) return -1;
    // On a blocking socket PR_Send returns once the whole length is sent or the call fails, so the
    // test below treats a short count like a negative one.
    const PRInt32 rv = PR_Send(hold.fd(), at, len, 0, PR_INTERVAL_NO_TIMEOUT);
    if (rv < len) Raise(ThrowChannelIOException, env, kCodeBadArgument, Msg::BcSendSend);
    return rv;
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPBlockingChannel_sendByteBufferNative(
    JNIEnv* env, jobject self, jobject buf, jint len) {
    Hold hold;
    char* at;
    if (!OpenDirect(env, self, buf, 0, len, Msg::BcSendBBNoFd, Msg::BcSendBBSize, &hold, &at)) return -1;
    const PRInt32 rv = PR_Send(hold.fd(), at, len, 0, PR_INTERVAL_NO_TIMEOUT);
    if (rv < len) {
        Raise(ThrowChannelIOException, env, PR_GetError(), Msg::BcSendBBSend);
        return -1;
    }
    return rv;
}
