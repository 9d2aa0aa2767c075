// pump_bench: one exchange moving a large response body from a backend to a
// client through the pump, and the same bytes moved by socat between the same
// two ends in the same run. Prints both rates and their ratio.
//
//   pump_bench [MiB] [rounds]     (defaults: 1024 MiB, 3 rounds; best round counts)
#include <nss.h>
#include <prio.h>
#include <prthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "kxtest.h"
#include "kxtestkit.h"
#include "pumpkit.h"

namespace {

using Clock = std::chrono::steady_clock;

// The backend: answers each connection with a header and size bytes.
pumpkit::ScriptedBackend::Script sender(unsigned long long size) {
    return [size](PRFileDesc* conn, int) {
        pumpkit::readHeader(conn);
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
        if (!pumpkit::sendAll(conn, head)) return;
        const std::string block(1 << 20, 'x');
        for (unsigned long long left = size; left > 0;) {
            size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
            if (PR_Send(conn, block.data(), static_cast<PRInt32>(n), 0, PR_SecondsToInterval(30)) !=
                static_cast<PRInt32>(n))
                return;
            left -= n;
        }
        pumpkit::readN(conn, 1, 2000);
    };
}

// Reads and counts until total bytes arrived (or the stream ends).
unsigned long long drain(PRFileDesc* fd, unsigned long long total) {
    std::string buf(1 << 20, '\0');
    unsigned long long got = 0;
    while (got < total) {
        PRInt32 n = PR_Recv(fd, &buf[0], static_cast<PRInt32>(buf.size()), 0, PR_SecondsToInterval(30));
        if (n <= 0) break;
        got += static_cast<unsigned long long>(n);
    }
    return got;
}

double throughPump(unsigned long long size) {
    pumpkit::ScriptedBackend backend(sender(size));
    pumpkit::Exchange ex(backend.port(), "GET", "/big", {{"host", "front.test"}}, 30000);
    auto start = Clock::now();
    if (!ex.start()) return 0;
    pumpkit::readHeader(ex.client());
    unsigned long long got = drain(ex.client(), size);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    ex.join();
    return got == size ? size / secs : 0;
}

double throughSocat(unsigned long long size) {
    pumpkit::ScriptedBackend backend(sender(size));
    int port = kxtest::freePort();
    // socat relays one connection: the client's first successful connect is it.
    kxtest::Process socat({"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                           "TCP:127.0.0.1:" + std::to_string(backend.port())});
    PRFileDesc* client = nullptr;
    PRNetAddr addr = pumpkit::loopback(port);
    for (int i = 0; i < 250 && !client; ++i) {
        client = PR_NewTCPSocket();
        if (PR_Connect(client, &addr, PR_SecondsToInterval(2)) != PR_SUCCESS) {
            PR_Close(client);
            client = nullptr;
            PR_Sleep(PR_MillisecondsToInterval(20));
        }
    }
    if (!client) return 0;
    auto start = Clock::now();
    pumpkit::sendAll(client, "GET /big HTTP/1.1\r\nHost: front.test\r\n\r\n");
    pumpkit::readHeader(client);
    unsigned long long got = drain(client, size);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    PR_Close(client);
    return got == size ? size / secs : 0;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    unsigned long long size = mib << 20;
    if (NSS_NoDB_Init(nullptr) != SECSuccess) return 1;
    kxtestkit::setServerName("front.test");
    kxtestkit::setIoTimeout(30);
    double pump = 0, socat = 0;
    for (int r = 0; r < rounds; ++r) {
        double p = throughPump(size), s = throughSocat(size);
        std::printf("round %d: pump %.1f MB/s, socat %.1f MB/s\n", r + 1, p / 1e6, s / 1e6);
        if (p > pump) pump = p;
        if (s > socat) socat = s;
    }
    if (pump <= 0 || socat <= 0) {
        std::printf("a transfer failed\n");
        return 1;
    }
    std::printf("%llu MiB, best of %d: pump %.1f MB/s, socat %.1f MB/s, ratio %.2f\n", mib, rounds, pump / 1e6,
                socat / 1e6, pump / socat);
    return 0;
}
