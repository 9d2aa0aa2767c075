// Clients that go away in the middle of a proxied exchange: each frees its
// worker at once (long before the poll time-out), leaves the backend online,
// and many of them at once do not keep a well-behaved client from being
// served.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <prthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "e2ekit.h"
#include "kxnginx.h"
#include "pumpkit.h"

namespace {

using e2e::curl;
using e2e::hostPort;
using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 4;

// A raw loopback client that can leave the hard way (a reset) or the soft way.
class RawClient {
public:
    explicit RawClient(int port) : client_(port) {}
    bool send(const std::string& bytes) {
        return ::send(client_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until at least n bytes came or ms passed.
    std::string read(size_t n, int ms) {
        std::string out;
        timeval tv{0, 100000};
        setsockopt(client_.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        char buf[65536];
        while (out.size() < n && Clock::now() < until) {
            const ssize_t got = ::recv(client_.fd(), buf, sizeof buf, 0);
            if (got == 0) break;
            if (got > 0) out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }
    // The coming close sends a reset instead of a FIN.
    void resetOnClose() {
        const linger off = {1, 0};
        setsockopt(client_.fd(), SOL_SOCKET, SO_LINGER, &off, sizeof off);
    }
    bool connected() const { return client_.fd() >= 0; }

private:
    kxtest::TcpClient client_;
};

class ClientAborts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = new kxtest::Nginx(
            "keepalive_timeout 60s;\n"
            "location /slow { echo_sleep 20; echo done; }\n"
            "location /small { echo small; }\n"
            "location /name { return 200 \"backend\\n\"; }\n"
            "location /upload { client_max_body_size 64m; echo_read_request_body; echo done; }\n");
        ASSERT_TRUE(nginx->start()) << nginx->errorLog();
        kxtest::writeFile(nginx->docs() + "/big.bin", pumpkit::randomBytes(20u << 20, 3));
        front = e2e::makeFront(hostPort(nginx->port()), 1, "retries=1 poll-timeout=30000").release();
        front->settings["KxWorkerThreads"] = std::to_string(kWorkers);
        ASSERT_TRUE(front->start()) << front->stderrText() << front->errorsLog();
        ASSERT_EQ(curl(url("/name")).status, 200);
    }
    static void TearDownTestSuite() {
        delete front;
        delete nginx;
    }
    void TearDown() override { ASSERT_TRUE(front->process()->running()) << "the front died"; }

    static std::string url(const std::string& path) { return "http://" + hostPort(front->port()) + path; }
    // The front's status line for the backend.
    static std::string backendLine() {
        const auto lines = e2e::linesStarting(curl(url("/ferrow-status")).body, "http://" + hostPort(nginx->port()) + ",");
        return lines.empty() ? "" : lines[0];
    }
    // Whether the front's own pages answer within 5 s and no exchange with
    // the backend is left running within 5 s.
    static void expectFreeAndOnline() {
        const auto start = Clock::now();
        EXPECT_EQ(curl(url("/local.txt"), {"--max-time", "5"}).status, 200);
        EXPECT_EQ(curl(url("/ferrow-status"), {"--max-time", "5"}).status, 200);
        std::string line;
        while (Clock::now() - start < std::chrono::seconds(5)) {
            line = backendLine();
            if (line.find(", 0 active,") != std::string::npos) break;
            PR_Sleep(PR_MillisecondsToInterval(100));
        }
        EXPECT_NE(line.find(", 0 active,"), std::string::npos) << "an exchange still holds a worker: " << line;
        EXPECT_EQ(line.find(", down"), std::string::npos) << "the backend was blamed: " << line;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
    }

    static kxtest::Nginx* nginx;
    static kxtest::TesvaddInstance* front;
};

kxtest::Nginx* ClientAborts::nginx = nullptr;
kxtest::TesvaddInstance* ClientAborts::front = nullptr;

const std::string kGetSlow = "GET /slow HTTP/1.1\r\nHost: f\r\n\r\n";

// The ways a client leaves; each runs on its own connection to the front.
struct Abort {
    const char* what;
    std::function<void(int port)> run;
};
const std::vector<Abort>& aborts() {
    static const std::vector<Abort> table = {
        {"reset right after the request",
         [](int port) {
             RawClient c(port);
             c.send(kGetSlow);
             PR_Sleep(PR_MillisecondsToInterval(300));  // the exchange is waiting for the answer
             c.resetOnClose();
         }},
        {"close during a small answer already buffered from a kept-alive backend",
         [](int port) {
             RawClient c(port);
             c.send("GET /small HTTP/1.1\r\nHost: f\r\n\r\n");
             c.resetOnClose();
         }},
        {"close during a long streamed answer",
         [](int port) {
             RawClient c(port);
             c.send("GET /big.bin HTTP/1.1\r\nHost: f\r\n\r\n");
             c.read(256 * 1024, 5000);
             c.resetOnClose();
         }},
        {"upload cut after part of its body",
         [](int port) {
             RawClient c(port);
             c.send("POST /upload HTTP/1.1\r\nHost: f\r\nContent-Length: 10000000\r\n\r\n" + std::string(100000, 'u'));
             PR_Sleep(PR_MillisecondsToInterval(300));
         }},
    };
    return table;
}

TEST_F(ClientAborts, EachAbortFreesItsWorkerAndLeavesTheBackendOnline) {
    for (const Abort& a : aborts()) {
        SCOPED_TRACE(a.what);
        a.run(front->port());
        expectFreeAndOnline();
    }
    EXPECT_EQ(front->errorsLog().find("timed out"), std::string::npos) << front->errorsLog();
}

// More aborting clients than workers, again and again, while a well-behaved
// client's requests keep being answered.
TEST_F(ClientAborts, ManyAtOnceDoNotStarveAWellBehavedClient) {
    std::atomic<bool> running{true};
    std::vector<std::thread> aborting;
    for (int i = 0; i < 2 * kWorkers; ++i)
        aborting.emplace_back([&running, i]() {
            const Abort& a = aborts()[static_cast<size_t>(i) % aborts().size()];
            while (running) {
                a.run(front->port());
                PR_Sleep(PR_MillisecondsToInterval(50));
            }
        });
    // Held workers would make these wait for the poll time-out (30 s); the
    // bound leaves room for a loaded machine.
    int served = 0;
    const auto until = Clock::now() + std::chrono::seconds(6);
    while (Clock::now() < until) {
        e2e::Fetch local = curl(url("/local.txt"), {"--max-time", "10"});
        e2e::Fetch proxied = curl(url("/name"), {"--max-time", "10"});
        EXPECT_EQ(local.status, 200);
        EXPECT_EQ(proxied.status, 200);
        EXPECT_EQ(proxied.body, "backend\n");
        ++served;
    }
    running = false;
    for (std::thread& t : aborting) t.join();
    EXPECT_GT(served, 0);
    expectFreeAndOnline();
}

}  // namespace
