// NSPR listen sockets; one thread polls them all and accepts.
#include "runtime/listener.h"

#include <prerror.h>
#include <prnetdb.h>

#include <chrono>

namespace kxcore {

// Opens TCP listen sockets and runs one thread that accepts from them. The sockets must be open
// before start, because loop copies each descriptor into its poll array once. Accepted sockets are
// wrapped by newConnection and handed to the callback on the accepting thread. stop sets a flag,
// signals the event that ends the poll and joins the thread; the Acceptor holds only pointers, so
// the listeners have to stay alive and open until then.
bool openListener(Listener& ls, std::string& err) {
    PRNetAddr addr;
    bool any = ls.conf.ip == "0.0.0.0";
    // PR_SetNetAddr takes the port in host order and converts it itself; the branches that fill in
    // the port by hand need PR_htons.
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
    // Has to be set before the bind, so that a restarted server can take the port again while old
    // connections linger in TIME_WAIT.
    opt.option = PR_SockOpt_Reuseaddr;
    opt.value.reuse_addr = PR_TRUE;
    PR_SetSocketOption(ls.fd, &opt);
    if (PR_Bind(ls.fd, &addr) != PR_SUCCESS) {
        // The text is built before closeListener, since closing the socket may replace the error
        // that PR_GetError returns.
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
    ls.fd = nullptr;
}

Acceptor::~Acceptor() { stop(); }

bool Acceptor::start(std::vector<Listener*> listeners, OnConnection onConnection, OnFatal onFatal,
                     std::string& err) {
    listeners_ = std::move(listeners);
    onConnection_ = std::move(onConnection);
    onFatal_ = std::move(onFatal);
    wake_ = PR_NewPollableEvent();
    if (!wake_) {
        err = "acceptor: cannot create its wake-up event";
        return false;
    }
    thread_ = std::thread([this] { loop(); });
    return true;
}

void Acceptor::loop() {
    // The extra last slot is for the wake-up event, so below it pds[i] belongs to listeners_[i].
    std::vector<PRPollDesc> pds(listeners_.size() + 1);
    for (size_t i = 0; i < listeners_.size(); ++i) pds[i] = {listeners_[i]->fd, PR_POLL_READ, 0};
    pds.back() = {wake_, PR_POLL_READ, 0};
    while (!stopping_) {
        PRInt32 n = PR_Poll(pds.data(), static_cast<PRIntn>(pds.size()), PR_INTERVAL_NO_TIMEOUT);
        if (n < 0) {
            if (PR_GetError() == PR_PENDING_INTERRUPT_ERROR) continue;
            onFatal_("accept poll failed: " + std::string(PR_ErrorToName(PR_GetError())));
            return;
        }
        if (stopping_) return;
        for (size_t i = 0; i + 1 < pds.size(); ++i) {
            if (!(pds[i].out_flags & PR_POLL_READ)) continue;
            // At most 64 accepts per listener and pass, so a busy socket cannot hold up the others
            // or the stop check.
            for (int k = 0; k < 64; ++k) {
                PRNetAddr peer;
                PRFileDesc* fd = PR_Accept(listeners_[i]->fd, &peer, PR_INTERVAL_NO_WAIT);
                if (fd) {
                    onConnection_(newConnection(fd, listeners_[i]));
                    continue;
                }
                PRErrorCode e = PR_GetError();
                // The queue is empty, or the client gave up early: this listener waits for the
                // next poll.
                if (e == PR_WOULD_BLOCK_ERROR || e == PR_IO_TIMEOUT_ERROR || e == PR_CONNECT_ABORTED_ERROR ||
                    e == PR_CONNECT_RESET_ERROR || e == PR_PENDING_INTERRUPT_ERROR)
                    break;
                if (e == PR_PROC_DESC_TABLE_FULL_ERROR || e == PR_SYS_DESC_TABLE_FULL_ERROR ||
                    e == PR_INSUFFICIENT_RESOURCES_ERROR || e == PR_OUT_OF_MEMORY_ERROR) {
                    // Out of descriptors: back off, the poller frees some.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    break;
                }
                // The callback runs on the accepting thread, so it must not call stop(), which
                // joins that thread.
                onFatal_("accept on LS " + listeners_[i]->conf.id + " failed: " + PR_ErrorToName(e));
                return;
            }
        }
    }
}

void Acceptor::stop() {
    // Set before the event is signalled, so the woken loop finds it true.
    stopping_ = true;
    if (wake_) PR_SetPollableEvent(wake_);
    // The join comes before the event is destroyed, as loop may still be polling it. The checks
    // let the destructor call stop() a second time.
    if (thread_.joinable()) thread_.join();
    if (wake_) PR_DestroyPollableEvent(wake_);
    wake_ = nullptr;
}

}  // namespace kxcore
