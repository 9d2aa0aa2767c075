// NSPR listen sockets.
#include "runtime/listener.h"

#include <prerror.h>
#include <prnetdb.h>

namespace kxcore {

// Turns a configured address and port into a bound, listening NSPR socket held in the Listener,
// and closes it again. The steps run in a fixed order: address, socket, address reuse, bind,
// listen. Each failure leaves a message with the listener's id in err, and one after the socket
// exists also closes it through closeListener.
bool openListener(Listener& ls, std::string& err) {
    PRNetAddr addr;
    bool any = ls.conf.ip == "0.0.0.0";
    if (any) {
        PR_SetNetAddr(PR_IpAddrAny, PR_AF_INET, static_cast<PRUint16>(ls.conf.port), &addr);
    } else if (PR_StringToNetAddr(ls.conf.ip.c_str(), &addr) != PR_SUCCESS) {
        err = "LS " + ls.conf.id + ": bad address " + ls.conf.ip;
        return false;
    } else if (addr.raw.family == PR_AF_INET6) {
        addr.ipv6.port = PR_htons(static_cast<PRUint16>(ls.conf.port));
    } else {
        addr.inet.port = PR_htons(static_cast<PRUint16>(ls.conf.port));
    }
    ls.fd = PR_OpenTCPSocket(addr.raw.family);
    if (!ls.fd) {
        err = "LS " + ls.conf.id + ": cannot create a socket";
        return false;
    }
    PRSocketOptionData opt;
    opt.option = PR_SockOpt_Reuseaddr;
    opt.value.reuse_addr = PR_TRUE;
    // Has to precede the bind, or a restart could be refused a port whose old connections are
    // still in TIME_WAIT.
    PR_SetSocketOption(ls.fd, &opt);
    if (PR_Bind(ls.fd, &addr) != PR_SUCCESS) {
        err = "LS " + ls.conf.id + ": cannot bind " + ls.conf.ip + ":" + std::to_string(ls.conf.port) + " (" +
              (PR_GetError() == PR_ADDRESS_IN_USE_ERROR ? "address in use" : PR_ErrorToName(PR_GetError())) + ")";
        closeListener(ls);
        return false;
    }
    if (PR_Listen(ls.fd, 1024) != PR_SUCCESS) {
        err = "LS " + ls.conf.id + ": cannot listen";
        closeListener(ls);
        return false;
    }
    return true;
}

void closeListener(Listener& ls) {
    if (ls.fd) PR_Close(ls.fd);
    // Clearing fd keeps a second call from closing the descriptor twice.
    ls.fd = nullptr;
}

}  // namespace kxcore
