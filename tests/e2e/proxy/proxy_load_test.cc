// The front under wrk load: no errors, bounded backend connections, no
// growth of descriptors or memory between two identical runs; and backends
// killed and restarted while the load runs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <prthread.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <regex>
#include <thread>

#include "e2ekit.h"
#include "kxnginx.h"

namespace {

using e2e::hostPort;

struct WrkResult {
    long requests = 0;
    long non2xx = 0;
    long socketErrors = 0;
    std::string text;
};

WrkResult wrk(const std::string& url, int seconds) {
    kxtest::RunResult r = kxtest::run({"/usr/bin/wrk", "-t4", "-c64", "-d" + std::to_string(seconds) + "s", url}, "", {},
                                      std::chrono::seconds(seconds + 30));
    WrkResult w;
    w.text = r.out + r.err;
    std::smatch m;
    if (std::regex_search(w.text, m, std::regex("([0-9]+) requests in"))) w.requests = std::stol(m[1]);
    if (std::regex_search(w.text, m, std::regex("Non-2xx or 3xx responses: ([0-9]+)"))) w.non2xx = std::stol(m[1]);
    if (std::regex_search(w.text, m,
                          std::regex("Socket errors: connect ([0-9]+), read ([0-9]+), write ([0-9]+), timeout ([0-9]+)")))
        w.socketErrors = std::stol(m[1]) + std::stol(m[2]) + std::stol(m[3]) + std::stol(m[4]);
    return w;
}

int openDescriptors(pid_t pid) {
    int n = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

long residentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
    return 0;
}

// Established connections to port (as seen by ss).
int connectionsTo(int port) {
    kxtest::RunResult r = kxtest::run({"/usr/bin/ss", "-Htn", "state", "established", "dport", "= :" + std::to_string(port)});
    int n = 0;
    for (char c : r.out) n += c == '\n';
    return n;
}

// The process's TCP sockets counted by state and side (from a client of the
// front's port, or to a peer); LISTEN sockets are left out.
std::map<std::string, int> socketsOf(pid_t pid, int frontPort) {
    kxtest::RunResult r = kxtest::run({"/usr/bin/ss", "-Htanp"});
    std::map<std::string, int> counts;
    std::istringstream in(r.out);
    std::string line;
    const std::string tag = "pid=" + std::to_string(pid) + ",";
    while (std::getline(in, line)) {
        if (line.find(tag) == std::string::npos) continue;
        std::istringstream f(line);
        std::string state, rq, sq, local, peer;
        f >> state >> rq >> sq >> local >> peer;
        if (state == "LISTEN") continue;
        const bool client = local.substr(local.rfind(':') + 1) == std::to_string(frontPort);
        counts[state + (client ? " from a client" : " to " + peer)]++;
    }
    return counts;
}

int clientSockets(const std::map<std::string, int>& sockets) {
    int n = 0;
    for (const auto& [k, count] : sockets)
        if (k.find(" from a client") != std::string::npos) n += count;
    return n;
}

std::string describe(const std::map<std::string, int>& sockets) {
    std::string out;
    for (const auto& [k, n] : sockets) out += "  " + k + ": " + std::to_string(n) + "\n";
    return out;
}

TEST(FrontUnderLoad, NoErrorsBoundedConnectionsNoGrowth) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine (256 MB by default),
    // which shows as resident growth between the runs; with a small one the
    // bound below measures the front's own memory.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan && *asan ? std::string(asan) + ":" : "") + "quarantine_size_mb=1";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
    kxtest::Nginx nginx("location /small { return 200 \"small answer\\n\"; }");
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    auto front = e2e::makeFront(hostPort(nginx.port()), 1, "retries=1");
    front->settings["KxWorkerThreads"] = "16";
    ASSERT_TRUE(front->start()) << front->stderrText();
    const std::string url = "http://" + hostPort(front->port()) + "/small";
    ASSERT_EQ(e2e::curl(url).status, 200);

    std::atomic<bool> running{true};
    std::atomic<int> most{0};
    std::thread watcher([&]() {
        while (running) {
            most = std::max(most.load(), connectionsTo(nginx.port()));
            PR_Sleep(PR_MillisecondsToInterval(500));
        }
    });
    // The client's connections close when wrk ends; the core notices that in
    // its own time (later on a loaded machine), so the counts are read once
    // the front holds no client connection and its descriptor count has
    // stopped changing, for at most 30 seconds. A client connection that the
    // front never closes fails the comparison below with the socket list.
    const pid_t pid = front->process()->pid();
    const int frontPort = front->port();
    auto settle = [pid, frontPort]() {
        int last = openDescriptors(pid);
        for (int i = 0, steady = 0; i < 60 && steady < 3; ++i) {
            PR_Sleep(PR_MillisecondsToInterval(500));
            int now = openDescriptors(pid);
            bool clientsGone = clientSockets(socketsOf(pid, frontPort)) == 0;
            steady = now == last && clientsGone ? steady + 1 : 0;
            last = now;
        }
        return last;
    };
    WrkResult first = wrk(url, 20);
    const int fds = settle();
    const auto socketsBefore = socketsOf(pid, frontPort);
    const long rss = residentKb(pid);
    WrkResult second = wrk(url, 20);
    const int fdsAfter = settle();
    const auto socketsAfter = socketsOf(pid, frontPort);
    running = false;
    watcher.join();
    for (const WrkResult* w : {&first, &second}) {
        EXPECT_GT(w->requests, 1000) << w->text;
        EXPECT_EQ(w->non2xx, 0) << w->text;
        EXPECT_EQ(w->socketErrors, 0) << w->text;
    }
    // At most 16 requests are served at once (KxMaxRequests' default), each
    // holding one backend connection, and no new one is opened while any
    // thread's list holds an idle one, so no more are ever open.
    EXPECT_LE(most.load(), 16 + 2);
    EXPECT_LE(std::abs(fdsAfter - fds), 10) << "sockets after the first run:\n"
                                             << describe(socketsBefore) << "after the second run:\n"
                                             << describe(socketsAfter);
    EXPECT_EQ(clientSockets(socketsBefore), 0) << "still open after the first run:\n" << describe(socketsBefore);
    EXPECT_EQ(clientSockets(socketsAfter), 0) << "still open after the second run:\n" << describe(socketsAfter);
    EXPECT_LE(residentKb(pid) - rss, 10 * 1024);
}

TEST(FrontUnderLoad, BackendKilledAndRestartedDuringLoad) {
    auto one = e2e::makeBackend("one");
    auto two = e2e::makeBackend("two");
    ASSERT_TRUE(one->start());
    ASSERT_TRUE(two->start());
    auto front = e2e::makeFront(hostPort(one->port()) + "," + hostPort(two->port()), 1,
                                "retries=2 connect-timeout=1000 poll-timeout=10000");
    ASSERT_TRUE(front->start()) << front->stderrText();
    const std::string url = "http://" + hostPort(front->port()) + "/name.txt";

    std::atomic<int> cycles{0};
    std::thread killer([&]() {
        PR_Sleep(PR_MillisecondsToInterval(500));
        for (int i = 0; i < 50; ++i) {
            one->process()->signal(SIGKILL);
            one->process()->wait(std::chrono::seconds(5));
            PR_Sleep(PR_MillisecondsToInterval(50));
            if (!one->start(std::chrono::seconds(10))) break;
            PR_Sleep(PR_MillisecondsToInterval(150));
            ++cycles;
        }
    });
    WrkResult w = wrk(url, 25);
    killer.join();
    EXPECT_GE(cycles.load(), 10) << "the backend did not restart";
    EXPECT_GT(w.requests, 1000) << w.text;
    // Only requests whose answer was under way on the killed backend may
    // fail: at most a connection's worth per kill.
    EXPECT_LE(w.non2xx + w.socketErrors, 64L * cycles.load()) << w.text;
    EXPECT_LE(w.non2xx, 2L * cycles.load()) << w.text;
    EXPECT_TRUE(front->process()->running());
}

}  // namespace
