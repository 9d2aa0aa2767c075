// The access log of a real tesvadd instance: lines are held per scheduler
// thread, so these check that every answered request ends with exactly one
// whole line after a stop (also a SIGTERM under load), and that a lone
// request's line reaches the file without further traffic.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "clients.h"

using namespace std::chrono_literals;

namespace {

// Long enough that a few hundred lines pass the per-thread buffer's limit.
const std::string kPad(900, 'x');

std::string requestFor(int conn, int n) {
    return "GET /a.txt?c" + std::to_string(conn) + "r" + std::to_string(n) + kPad +
           " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// Reads logs/access: every line must be one whole common-format line of a
// request above; returns the "c<i>r<j>" keys in file order.
std::vector<std::string> parseLog(const std::string& log) {
    static const std::regex line("127\\.0\\.0\\.1 - - \\[[^\\]]+\\] \"GET /a\\.txt\\?(c\\d+r\\d+)" +
                                 std::string(900, 'x') + " HTTP/1\\.1\" 200 4");
    std::vector<std::string> keys;
    EXPECT_TRUE(log.empty() || log.back() == '\n') << "the log ends inside a line";
    std::istringstream in(log);
    std::string l;
    std::smatch m;
    while (std::getline(in, l)) {
        if (std::regex_match(l, m, line)) keys.push_back(m[1]);
        else ADD_FAILURE() << "not a whole access line: " << l.substr(0, 200);
    }
    return keys;
}

class AccessLog : public ::testing::Test {
protected:
    void SetUp() override {
        inst.settings = {{"KxWorkerThreads", "4"}, {"KxMaxRequests", "16"}};
        inst.addDoc("a.txt", "AAAA");
        ASSERT_TRUE(inst.start()) << inst.stderrText();
    }
    // Runs conns keep-alive connections at once, each sending requests one
    // after the other while more(conn, n) holds; records the answered keys.
    void load(int conns, const std::function<bool(int, int)>& more) {
        std::vector<std::thread> ts;
        for (int c = 0; c < conns; ++c)
            ts.emplace_back([this, c, &more] {
                kxtest::TcpClient client(inst.port());
                if (!client.ok()) return;
                for (int n = 0; more(c, n); ++n) {
                    if (!client.send(requestFor(c, n))) return;
                    sent.fetch_add(1);
                    std::string got;
                    if (!client.recvUntil(got, "AAAA", 10s)) return;
                    std::lock_guard<std::mutex> g(mu);
                    answered.insert("c" + std::to_string(c) + "r" + std::to_string(n));
                }
            });
        for (auto& t : ts) t.join();
    }
    kxtest::TesvaddInstance inst{"accesslog"};
    std::mutex mu;
    std::set<std::string> answered;
    std::atomic<int> sent{0};
};

TEST_F(AccessLog, EveryRequestOfManyConnectionsHasOneWholeLineAfterAStop) {
    const int kConns = 8, kEach = 150;
    load(kConns, [](int, int n) { return n < kEach; });
    ASSERT_EQ(answered.size(), static_cast<size_t>(kConns * kEach));
    ASSERT_EQ(inst.stop(), 0) << inst.stderrText();
    std::vector<std::string> keys = parseLog(inst.accessLog());
    EXPECT_EQ(keys.size(), answered.size());
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), answered);
}

TEST_F(AccessLog, SigtermUnderLoadLosesNoLineOfAnAnsweredRequest) {
    std::atomic<bool> go{true};
    std::thread clients([&] { load(8, [&](int, int) { return go.load(); }); });
    ASSERT_TRUE(rt::eventually([&] { return sent.load() > 400; }, 20s));
    int status = inst.stop();
    go = false;
    clients.join();
    ASSERT_EQ(status, 0) << inst.stderrText();
    std::vector<std::string> keys = parseLog(inst.accessLog());
    std::set<std::string> logged(keys.begin(), keys.end());
    EXPECT_EQ(logged.size(), keys.size()) << "a request logged twice";
    EXPECT_LE(keys.size(), static_cast<size_t>(sent.load()));
    for (const auto& k : answered) EXPECT_EQ(logged.count(k), 1u) << "answered but not logged: " << k;
}

TEST_F(AccessLog, ALoneRequestIsLoggedWithoutFurtherTraffic) {
    kxtest::TcpClient client(inst.port());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.send(requestFor(0, 0)));
    std::string got;
    ASSERT_TRUE(client.recvUntil(got, "AAAA", 10s)) << got;
    // The connection stays open and idle: the line must not wait for it.
    EXPECT_TRUE(rt::eventually([&] { return parseLog(inst.accessLog()).size() == 1; }, 10s))
        << inst.accessLog();
    EXPECT_TRUE(inst.process()->running());
}

TEST_F(AccessLog, AClosedConnectionsLineIsThereWhenTheClientSeesTheClose) {
    for (int n = 0; n < 20; ++n) {
        kxtest::TcpClient client(inst.port());
        ASSERT_TRUE(client.ok());
        std::string req = requestFor(0, n);
        req.insert(req.size() - 2, "Connection: close\r\n");
        ASSERT_TRUE(client.send(req));
        std::string got;
        ASSERT_TRUE(client.recvToEof(got, 10s)) << got;
        // No waiting here: the close comes after the line is written.
        ASSERT_EQ(parseLog(inst.accessLog()).size(), static_cast<size_t>(n + 1)) << "request " << n;
    }
}

}  // namespace
