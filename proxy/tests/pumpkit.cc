// Helpers for the connection, response and pump tests.
#include "pumpkit.h"

#include <prerror.h>
#include <prnetdb.h>

#include <chrono>
#include <cstring>

#include "kxtest.h"

namespace pumpkit {

PRNetAddr loopback(int port) {
    PRNetAddr addr;
    std::memset(&addr, 0, sizeof addr);
    PR_InitializeNetAddr(PR_IpAddrLoopback, static_cast<PRUint16>(port), &addr);
    return addr;
}

namespace {

// Binds fd to 127.0.0.1 on a free port and listens; the port, or 0.
int listenOnLoopback(PRFileDesc* fd) {
    PRNetAddr addr = loopback(0), bound;
    if (!fd || PR_Bind(fd, &addr) != PR_SUCCESS || PR_Listen(fd, 16) != PR_SUCCESS) return 0;
    PR_GetSockName(fd, &bound);
    return PR_ntohs(bound.inet.port);
}

}  // namespace

SilentListener::SilentListener() : fd_(PR_NewTCPSocket()), port_(listenOnLoopback(fd_)) {}

SilentListener::~SilentListener() {
    if (fd_) PR_Close(fd_);
}

TextRequest::TextRequest(const std::string& text, bool head) {
    buffer_ = INTsystem_strdup(text.c_str());
    bufferSize_ = static_cast<int>(text.size());
    length_ = static_cast<int>(text.size());
    headRequest_ = head;
}

ScriptedBackend::ScriptedBackend(Script script, int connections) {
    listener_ = PR_NewTCPSocket();
    port_ = listenOnLoopback(listener_);
    if (!port_) return;
    thread_ = std::thread([this, script, connections]() {
        for (int i = 0; i < connections && !stop_; ++i) {
            PRFileDesc* conn = nullptr;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!conn && !stop_ && std::chrono::steady_clock::now() < until)
                conn = PR_Accept(listener_, nullptr, PR_MillisecondsToInterval(100));
            if (!conn) return;
            script(conn, i);
            PR_Close(conn);
        }
    });
}

ScriptedBackend::~ScriptedBackend() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_) PR_Close(listener_);
}

void ScriptedBackend::join() {
    if (thread_.joinable()) thread_.join();
}

std::string ScriptedBackend::received() const {
    std::lock_guard<std::mutex> g(mutex_);
    return received_;
}

void ScriptedBackend::addReceived(const std::string& bytes) {
    std::lock_guard<std::mutex> g(mutex_);
    received_ += bytes;
}

bool sendAll(PRFileDesc* fd, const std::string& bytes) {
    return PR_Send(fd, bytes.data(), static_cast<PRInt32>(bytes.size()), 0, PR_SecondsToInterval(30)) ==
           static_cast<PRInt32>(bytes.size());
}

std::string readHeader(PRFileDesc* fd, int ms) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char c;
    while (out.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        PRInt32 n = PR_Recv(fd, &c, 1, 0, PR_MillisecondsToInterval(100));
        if (n == 0) break;
        if (n > 0) out += c;
    }
    return out;
}

std::string readN(PRFileDesc* fd, size_t n, int ms) {
    std::string out;
    std::string buf(65536, '\0');
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
        size_t want = std::min(buf.size(), n - out.size());
        PRInt32 r = PR_Recv(fd, &buf[0], static_cast<PRInt32>(want), 0, PR_MillisecondsToInterval(100));
        if (r == 0) break;
        if (r > 0) out.append(buf, 0, static_cast<size_t>(r));
        else if (PR_GetError() != PR_IO_TIMEOUT_ERROR && PR_GetError() != PR_WOULD_BLOCK_ERROR) break;
    }
    return out;
}

void closeWithReset(PRFileDesc* fd) {
    PRSocketOptionData linger;
    linger.option = PR_SockOpt_Linger;
    linger.value.linger.polarity = PR_TRUE;
    linger.value.linger.linger = 0;
    PR_SetSocketOption(fd, &linger);
}

int sh(const std::string& cmd) { return kxtest::run({"/bin/bash", "-c", cmd}).status; }

}  // namespace pumpkit
