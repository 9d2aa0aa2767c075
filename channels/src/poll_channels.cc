// poll_channels.cc - natives of TCPPoll: one PR_Poll over many channels, the ready ones reported.
//
// Each live channel is held for the length of the poll, so a close from another thread cannot
// free its descriptor under the poll: the close shuts the socket down, which wakes the poll (the
// channel shows as ready), and the last holder closes the descriptor.
#include <prerror.h>
#include <prio.h>

#include <utility>
#include <vector>

#include "jni_support.h"
#include "lumetra_kiv_orvel_channel_tcp_TCPPoll.h"
#include "netio.h"

using namespace orvel;

namespace {
jfieldID g_fd = nullptr;
jfieldID g_inPollFlag = nullptr;
jfieldID g_outPollFlag = nullptr;

// One polled channel: its hold and its index in the caller's array.
struct Polled {
    Hold hold;
    jint index;
};

// Holds every live channel of channels[0, count), writes its inPollFlag into its handle and
// copies the handle into the poll set. Null elements and absent handles are left out. False
// when the JVM raised an exception.
bool BuildPollSet(JNIEnv* env, jobjectArray channels, jint count, std::vector<Polled>* polled,
                  std::vector<PRPollDesc>* set) {
    for (jint k = 0; k < count; ++k) {
        LocalRef<jobject> element(env, env->GetObjectArrayElement(channels, k));
        if (env->ExceptionCheck()) return false;
        if (!element) continue;
        Hold hold = GetFD(env, element.get(), g_fd);
        if (!hold) continue;
        const jint wanted = env->GetIntField(element.get(), g_inPollFlag);
        // The interest flags stay in the handle until its next poll.
        hold.poll().in_flags = static_cast<PRInt16>(wanted);
        set->push_back(hold.poll());
        polled->push_back(Polled{std::move(hold), k});
    }
    return true;
}
}  // namespace

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPPoll_initNative(JNIEnv* env, jclass) {
    LocalRef<jclass> channel(env, env->FindClass("lumetra/kiv/orvel/channel/tcp/TCPChannel"));
    if (!channel) return;  // NoClassDefFoundError pending
    const jfieldID fd = CacheFieldId(env, channel.get(), "fd", "I");
    const jfieldID in = CacheFieldId(env, channel.get(), "inPollFlag", "I");
    const jfieldID out = CacheFieldId(env, channel.get(), "outPollFlag", "I");
    if (env->ExceptionCheck()) return;
    g_fd = fd;
    g_inPollFlag = in;
    g_outPollFlag = out;
}

JNIEXPORT jintArray JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPPoll_pollNative(JNIEnv* env, jobject,
                                                                                 jobjectArray channels, jint count,
                                                                                 jint timeout) {
    if (channels == nullptr || count < 0 || count > env->GetArrayLength(channels)) {
        ThrowTCPException(env, kCodeBadArgument, Msg::PlPollFailed);
        return nullptr;
    }
    std::vector<Polled> polled;
    std::vector<PRPollDesc> set;
    polled.reserve(static_cast<size_t>(count));
    set.reserve(static_cast<size_t>(count));
    if (!BuildPollSet(env, channels, count, &polled, &set)) return nullptr;

    // A negative time-out waits without limit, 0 does not wait.
    const PRInt32 n = PR_Poll(set.data(), static_cast<PRIntn>(set.size()), WaitLimit(timeout));
    if (n < 0) {
        ThrowTCPException(env, PR_GetError(), Msg::PlPollFailed);
        return nullptr;
    }
    std::vector<jint> ready;
    ready.reserve(static_cast<size_t>(n));
    for (size_t i = 0; i < set.size() && static_cast<PRInt32>(ready.size()) < n; ++i) {
        const PRInt16 flags = set[i].out_flags;
        if (flags <= 0) continue;
        LocalRef<jobject> element(env, env->GetObjectArrayElement(channels, polled[i].index));
        if (env->ExceptionCheck()) return nullptr;
        if (element) env->SetIntField(element.get(), g_outPollFlag, flags);
        ready.push_back(polled[i].index);
    }
    jintArray result = env->NewIntArray(static_cast<jsize>(ready.size()));
    if (result == nullptr) return nullptr;  // OutOfMemoryError pending
    if (!ready.empty()) env->SetIntArrayRegion(result, 0, static_cast<jsize>(ready.size()), ready.data());
    return result;
}
