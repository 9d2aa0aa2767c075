// resolve_endpoint.cc - natives of EndPoint: numeric texts and host names through NSPR's parser
// and resolver. Buffers are per call; the natives share no state but the field IDs.
#include <prerror.h>
#include <prinit.h>
#include <prnetdb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "jni_support.h"
#include "lumetra_kiv_orvel_connection_EndPoint.h"

using namespace orvel;

namespace {
struct EndPointFieldIds {
    jfieldID hostName = nullptr;
    jfieldID hostIP = nullptr;
    jfieldID ipv6Flag = nullptr;
    jfieldID address = nullptr;
    jfieldID family = nullptr;
};
EndPointFieldIds g_ids;

constexpr PRIntn kHostEntryBuffer = 1024;
constexpr PRUint32 kAddressText = 50;

// The IPv4 address of addr in host order: the address itself, the embedded one of an
// IPv4-mapped IPv6 address, else 0.
jint HostOrderIPv4(const PRNetAddr& addr) {
    if (addr.raw.family == PR_AF_INET) return static_cast<jint>(PR_ntohl(addr.inet.ip));
    if (addr.raw.family == PR_AF_INET6 && PR_IsNetAddrType(&addr, PR_IpAddrV4Mapped)) {
        PRUint32 embedded;
        std::memcpy(&embedded, &addr.ipv6.ip.pr_s6_addr[12], sizeof embedded);
        return static_cast<jint>(PR_ntohl(embedded));
    }
    return 0;
}

bool SetString(JNIEnv* env, jobject self, jfieldID field, const char* text) {
    LocalRef<jstring> s(env, env->NewStringUTF(text));
    if (!s) return false;  // OutOfMemoryError pending
    env->SetObjectField(self, field, s.get());
    return true;
}

// address, family and hostName from a lookup's address and host entry.
void StoreLookup(JNIEnv* env, jobject self, const PRNetAddr& addr, const PRHostEnt& entry) {
    env->SetIntField(self, g_ids.address, HostOrderIPv4(addr));
    env->SetIntField(self, g_ids.family, addr.raw.family);
    SetString(env, self, g_ids.hostName, entry.h_name);
}

// The first address of a host entry; false when it has none.
bool FirstAddress(const PRHostEnt& entry, PRNetAddr* addr) {
    return PR_EnumerateHostEnt(0, &entry, 0, addr) > 0;
}

// hostName, hostIP and ipv6Flag, in this order.
void StoreValid(JNIEnv* env, jobject self, const char* name, const char* ip, bool ipv6) {
    if (!SetString(env, self, g_ids.hostName, name) || !SetString(env, self, g_ids.hostIP, ip)) return;
    env->SetBooleanField(self, g_ids.ipv6Flag, ipv6 ? JNI_TRUE : JNI_FALSE);
}

bool IsWildcard(const char* text) {
    return std::strcmp(text, "::") == 0 || std::strcmp(text, "::ffff:0.0.0.0") == 0 ||
           std::strcmp(text, "0.0.0.0") == 0;
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
}  // namespace

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_connection_EndPoint_initNative(JNIEnv* env, jclass cls) {
    EndPointFieldIds found;
    found.hostName = CacheFieldId(env, cls, "hostName", "Ljava/lang/String;");
    found.hostIP = CacheFieldId(env, cls, "hostIP", "Ljava/lang/String;");
    found.ipv6Flag = CacheFieldId(env, cls, "ipv6Flag", "Z");
    found.address = CacheFieldId(env, cls, "address", "I");
    found.family = CacheFieldId(env, cls, "family", "I");
    if (env->ExceptionCheck()) return;
    g_ids = found;
    if (!PR_Initialized()) PR_Init(PR_USER_THREAD, PR_PRIORITY_NORMAL, 8);
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_connection_EndPoint_getHostByAddressNative(JNIEnv* env, jobject self,
                                                                                        jstring ipText) {
    UtfChars text(env, ipText);
    if (text.c_str() == nullptr) {
        ThrowTCPException(env, kCodeBadArgument, Msg::EpByAddrParse);  // null text, or no characters
        return;
    }
    PRNetAddr addr{};  // the parser leaves the IPv6 flow and scope members as they are
    if (PR_StringToNetAddr(text.c_str(), &addr) != PR_SUCCESS) {
        ThrowTCPException(env, PR_GetError(), Msg::EpByAddrParse);
        return;
    }
    if (std::strcmp(text.c_str(), "0.0.0.0") == 0) return;  // nothing looked up, nothing written
    char buffer[kHostEntryBuffer];
    PRHostEnt entry;
    if (PR_GetHostByAddr(&addr, buffer, sizeof buffer, &entry) != PR_SUCCESS) {
        ThrowTCPException(env, PR_GetError(), Msg::EpByAddrLookup);
        return;
    }
    StoreLookup(env, self, addr, entry);
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_connection_EndPoint_getHostByNameNative(JNIEnv* env, jobject self,
                                                                                     jstring hostName) {
    UtfChars name(env, hostName);
    if (name.c_str() == nullptr) {
        ThrowTCPException(env, kCodeBadArgument, Msg::EpByNameLookup);
        return;
    }
    char buffer[kHostEntryBuffer];
    PRHostEnt entry;
    if (PR_GetHostByName(name.c_str(), buffer, sizeof buffer, &entry) != PR_SUCCESS) {
        ThrowTCPException(env, PR_GetError(), Msg::EpByNameLookup);
        return;
    }
    PRNetAddr addr;
    if (!FirstAddress(entry, &addr)) {
        ThrowTCPException(env, PR_GetError(), Msg::EpByNameEnum);
        return;
    }
    StoreLookup(env, self, addr, entry);  // hostIP and ipv6Flag stay as they were
}

JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_connection_EndPoint_getValidAddressNative(JNIEnv* env, jobject self,
                                                                                       jstring host) {
    std::unique_ptr<char, FreeDeleter> copy;
    {
        UtfChars chars(env, host);
        if (chars.c_str() != nullptr) copy.reset(strdup(chars.c_str()));
    }
    if (!copy) {
        ThrowTCPException(env, kCodeBadArgument, Msg::EpValidCopy);
        return;
    }
    const char* text = copy.get();
    char ip[kAddressText];
    PRNetAddr addr{};  // the parser leaves the IPv6 flow and scope members as they are
    if (PR_StringToNetAddr(text, &addr) == PR_SUCCESS) {
        const bool ipv6 = addr.raw.family == PR_AF_INET6;
        if (IsWildcard(text)) {
            StoreValid(env, self, text, text, ipv6);
            return;
        }
        if (PR_NetAddrToString(&addr, ip, sizeof ip) != PR_SUCCESS) {
            ThrowTCPException(env, PR_GetError(), Msg::EpValidText);
            return;
        }
        char buffer[kHostEntryBuffer];
        PRHostEnt entry;
        // Without a reverse entry the numeric text serves as the name.
        const bool found = PR_GetHostByAddr(&addr, buffer, sizeof buffer, &entry) == PR_SUCCESS;
        StoreValid(env, self, found ? entry.h_name : ip, ip, ipv6);
        return;
    }
    if (PR_GetError() != PR_INVALID_ARGUMENT_ERROR) {
        ThrowTCPException(env, PR_GetError(), Msg::EpValidParse);
        return;
    }
    // Not a numeric text: a name, looked up with IPv4 answers mapped into IPv6.
    char buffer[kHostEntryBuffer];
    PRHostEnt entry;
    if (PR_GetIPNodeByName(text, PR_AF_INET6, PR_AI_V4MAPPED | PR_AI_ADDRCONFIG, buffer, sizeof buffer, &entry) !=
        PR_SUCCESS) {
        ThrowTCPException(env, PR_GetError(), Msg::EpValidLookup);
        return;
    }
    if (!FirstAddress(entry, &addr)) {
        ThrowTCPException(env, PR_GetError(), Msg::EpValidEnum);
        return;
    }
    if (PR_NetAddrToString(&addr, ip, sizeof ip) != PR_SUCCESS) {
        ThrowTCPException(env, PR_GetError(), Msg::EpValidText);
        return;
    }
    StoreValid(env, self, entry.h_name, ip, addr.raw.family == PR_AF_INET6);
}
