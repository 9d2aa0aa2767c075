// options_channel.cc - natives of TCPChannelOptions: read and set five TCP options of a channel.
#include <prerror.h>
#include <prio.h>

#include "jni_support.h"
#include "lumetra_kiv_orvel_channel_tcp_TCPChannelOptions.h"

using namespace orvel;

namespace {
// Moves five TCP options between a channel's socket and the int fields of a Java object.
// initNative fills g_ids, which the other two natives read, so it has to run first. Both of those
// turn the fd field into a hold and keep it through their NSPR calls. loadNative copies socket to
// fields through Query; setOptionNative goes the other way for one option through BuildOption and
// leaves the Java fields as they are.
struct OptionFieldIds {
    jfieldID fd = nullptr;
    jfieldID noDelay = nullptr;
    jfieldID linger = nullptr;
    jfieldID keepAlive = nullptr;
    jfieldID sendBufSize = nullptr;
    jfieldID recvBufSize = nullptr;
};
OptionFieldIds g_ids;

// The option's value as the Java field keeps it; false when the query failed.
bool Query(PRFileDesc* fd, PRSockOption option, jint* value) {
    PRSocketOptionData data;
    // NSPR reads the option to choose which member of the value union it fills, so it is set
    // before the call; the switch must then read that same member.
    data.option = option;
    if (PR_GetSocketOption(fd, &data) != PR_SUCCESS) return false;
    switch (option) {
        case PR_SockOpt_NoDelay:
            *value = data.value.no_delay ? 1 : 0;
            break;
        case PR_SockOpt_Keepalive:
            *value = data.value.keep_alive ? 1 : 0;
            break;
        // -1 stands for linger off, which keeps it apart from 0, linger on with no waiting time.
        // An interval of 5 seconds gives 5 when polarity is set and -1 when it is not.
        case PR_SockOpt_Linger:
            *value = data.value.linger.polarity
                         ? static_cast<jint>(PR_IntervalToSeconds(data.value.linger.linger))
                         : -1;
            break;
        case PR_SockOpt_SendBufferSize:
            *value = static_cast<jint>(data.value.send_buffer_size);
            break;
        case PR_SockOpt_RecvBufferSize:
            *value = static_cast<jint>(data.value.recv_buffer_size);
            break;
        default:
            return false;
    }
    return true;
}

// Builds the option of key 1-5 with value; false for any other key.
bool BuildOption(jint key, jint value, PRSocketOptionData* data) {
    switch (key) {
        case 1:
            data->option = PR_SockOpt_NoDelay;
            data->value.no_delay = value ? PR_TRUE : PR_FALSE;
            return true;
        case 2:
            data->option = PR_SockOpt_Linger;
            // Every negative value means off (a negative time read as unsigned would linger for days).
            data->value.linger.polarity = value < 0 ? PR_FALSE : PR_TRUE;
            data->value.linger.linger = PR_SecondsToInterval(value < 0 ? 0 : static_cast<PRUint32>(value));
            return true;
        case 3:
            data->option = PR_SockOpt_Keepalive;
            data->value.keep_alive = value ? PR_TRUE : PR_FALSE;
            return true;
        case 4:
            data->option = PR_SockOpt_SendBufferSize;
            data->value.send_buffer_size = static_cast<PRSize>(value);
            return true;
        case 5:
            data->option = PR_SockOpt_RecvBufferSize;
            data->value.recv_buffer_size = static_cast<PRSize>(value);
            return true;
        default:
            return false;
    }
}
}  // namespace

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPChannelOptions_initNative(JNIEnv* env, jclass cls) {
    OptionFieldIds found;
    found.fd = CacheFieldId(env, cls, "fd", "I");
    found.noDelay = CacheFieldId(env, cls, "noDelay", "I");
    found.linger = CacheFieldId(env, cls, "linger", "I");
    found.keepAlive = CacheFieldId(env, cls, "keepAlive", "I");
    found.sendBufSize = CacheFieldId(env, cls, "sendBufSize", "I");
    found.recvBufSize = CacheFieldId(env, cls, "recvBufSize", "I");
    // The IDs are published together: if a lookup leaves an exception pending, g_ids keeps its
    // former values instead of a partly filled set.
    if (!env->ExceptionCheck()) g_ids = found;
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPChannelOptions_loadNative(JNIEnv* env, jobject self) {
    // fd is the channel's id, copied by the Java side; a pending connect's handle is accepted.
    Hold hold = GetFD(env, self, g_ids.fd);
    if (!hold) {
        ThrowTCPException(env, kCodeBadArgument, Msg::OpLoadNoFd);
        return;
    }
    // Pairs each option with its field. The table is built on each call because the field IDs are
    // known only after initNative.
    const struct {
        PRSockOption option;
        jfieldID field;
    } order[] = {
        {PR_SockOpt_NoDelay, g_ids.noDelay},
        {PR_SockOpt_Keepalive, g_ids.keepAlive},
        {PR_SockOpt_Linger, g_ids.linger},
        {PR_SockOpt_SendBufferSize, g_ids.sendBufSize},
        {PR_SockOpt_RecvBufferSize, g_ids.recvBufSize},
    };
    for (const auto& o : order) {
        // Query writes value only when it returns true, so it is read only in that case.
        jint value;
        if (Query(hold.fd(), o.option, &value)) env->SetIntField(self, o.field, value);  // a failed query: unchanged
    }
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_tcp_TCPChannelOptions_setOptionNative(JNIEnv* env,
                                                                                           jobject self, jint key,
                                                                                           jint value) {
    // The hold lasts until the native returns, so a close from another thread cannot close the
    // descriptor during PR_SetSocketOption.
    Hold hold = GetFD(env, self, g_ids.fd);
    if (!hold) {
        ThrowTCPException(env, kCodeBadArgument, Msg::OpSetNoFd);
        return;
    }
    PRSocketOptionData data;
    if (!BuildOption(key, value, &data)) return;  // keys outside 1-5 are ignored
    if (PR_SetSocketOption(hold.fd(), &data) != PR_SUCCESS) {
        // NSPR keeps one error code per thread and a later call may replace it, so it is read
        // before anything else runs.
        ThrowTCPException(env, PR_GetError(), Msg::OpSetFailed);
    }
}
