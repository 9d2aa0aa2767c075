// Address and end-point texts of the channels: ParseNetAddr (the numeric
// parser of every connect, bind and end-point native) accepts what inet_pton
// accepts with the same address, stores the port, and what it accepts prints
// (into the natives' 50-byte buffer) and parses again as the same address.
#include <arpa/inet.h>
#include <prinit.h>
#include <prnetdb.h>

#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "netio.h"

using orvel::NetAddrPort;
using orvel::ParseNetAddr;

namespace {

bool sameAddress(const PRNetAddr& a, const PRNetAddr& b) {
    if (a.raw.family != b.raw.family) return false;
    if (a.raw.family == PR_AF_INET) return a.inet.ip == b.inet.ip && a.inet.port == b.inet.port;
    return std::memcmp(&a.ipv6.ip, &b.ipv6.ip, sizeof a.ipv6.ip) == 0 && a.ipv6.port == b.ipv6.port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = (PR_Init(PR_USER_THREAD, PR_PRIORITY_NORMAL, 0), true);
    (void)started;
    kxfuzz::Input in(data, size);
    int port = static_cast<int>((in.byte() << 8) | in.byte());
    if (in.byte() & 1) port = -port;
    std::string text = in.rest().c_str();

    PRNetAddr addr;
    bool ok = ParseNetAddr(text.c_str(), port, &addr);
    if (port < 0 || port > 65535) {
        KX_FUZZ_CHECK(!ok && PR_GetError() == PR_INVALID_ARGUMENT_ERROR);
        return 0;
    }
    unsigned char v4[4], v6[16];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
        KX_FUZZ_CHECK(ok && addr.raw.family == PR_AF_INET && std::memcmp(&addr.inet.ip, v4, 4) == 0);
    } else if (inet_pton(AF_INET6, text.c_str(), v6) == 1) {
        KX_FUZZ_CHECK(ok && addr.raw.family == PR_AF_INET6 && std::memcmp(&addr.ipv6.ip, v6, 16) == 0);
    }
    if (!ok) return 0;
    KX_FUZZ_CHECK(addr.raw.family == PR_AF_INET || addr.raw.family == PR_AF_INET6);
    KX_FUZZ_CHECK(NetAddrPort(addr) == port);
    char printed[50];
    KX_FUZZ_CHECK(PR_NetAddrToString(&addr, printed, sizeof printed) == PR_SUCCESS);
    PRNetAddr again;
    KX_FUZZ_CHECK(ParseNetAddr(printed, port, &again));
    KX_FUZZ_CHECK(sameAddress(addr, again));
    return 0;
}
