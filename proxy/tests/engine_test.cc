// The exchange engine: attempts and pacing on one backend, the connect-time
// bound, fail-over order, body requests on new connections, no fail-over once
// body bytes were taken. Exchanges are scripted; connections are real.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DaemonPool.h"
#include "Proxy.h"
#include "ferrowkit.h"
#include "kxtest.h"
#include "pumpkit.h"

namespace {

using ferrowkit::FakeRequest;
using ferrowkit::Params;
using Entries = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// Notes taken when an exchange starts. The served count is copied because the channel may change
// or go away before the test looks.
struct Call {
    Daemon* daemon;
    int served;  // 0: a new connection
};

// Runs a script instead of the pump and records which backend it ran on.
class ScriptedProxy final : public Proxy {
public:
    ScriptedProxy(DaemonPool* pool, ProxyRequest& request) : Proxy(pool, request) {}
    using Proxy::process;
    // Overriding this overload would hide the inherited ones, hence the using declaration above;
    // the tests start from those, and they end up here once a connection exists.
    PRStatus process(DaemonChannel& channel) override {
        Daemon* d = nullptr;
        // The channel knows its backend only by id, so the test has to fill backends first;
        // otherwise the recorded daemon is null.
        for (Daemon* candidate : backends)
            if (candidate->id == channel.id) d = candidate;
        calls.push_back({d, channel.served});
        // Without a script the exchange simply succeeds, and the channel's flags are left as they
        // were.
        return exchange ? exchange(channel, d) : PR_SUCCESS;
    }
    std::vector<Daemon*> backends;
    std::function<PRStatus(DaemonChannel&, Daemon*)> exchange;
    std::vector<Call> calls;
};

// A pool over the given ports (127.0.0.1), and its backends in list order.
class Engine : public ::testing::Test {
protected:
    void makePool(const std::vector<int>& ports, Entries settings) {
        std::string servers;
        for (int port : ports) servers += "127.0.0.1:" + std::to_string(port) + ",";
        settings["servers"] = servers;
        // A keep-alive timeout of its own keeps these backends apart from
        // other tests' on the same ports.
        settings.emplace("keep-alive-timeout", std::to_string(1000 + ports.front() % 1000));
        params_ = std::make_unique<Params>(settings);
        config_ = std::make_unique<ProxyConfig>(params_->pb());
        pool_ = manager_.getPool(*config_);
        // One pick per port goes round the list exactly once. The tests rely on this twice:
        // backends_ is in list order, and the next pick starts at the first backend again.
        for (size_t i = 0; i < ports.size(); ++i) backends_.push_back(pool_->getDaemon());
        // A backend can be shared between managers, so an offline mark left from earlier use has
        // to be cleared.
        for (Daemon* d : backends_) d->setOffline(false);
    }
    // Declared first and so destroyed last, after the configuration and the parameters made for
    // its pool.
    DaemonManager manager_;
    std::unique_ptr<Params> params_;
    std::unique_ptr<ProxyConfig> config_;
    DaemonPool* pool_ = nullptr;
    std::vector<Daemon*> backends_;
};

long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST_F(Engine, StickyGetToARefusedPortIsPacedThenFailsOver) {
    // Nothing listens on these ports, so connecting is refused at once and the time measured comes
    // from the pauses.
    makePool({kxtest::freePort(), kxtest::freePort()},
             {{"retries", "3"}, {"connect-interval", "200"}, {"connect-timeout", "5000"}});
    FakeRequest request(false, backends_[0]->id);
    ScriptedProxy p(pool_, request);
    p.backends = backends_;
    const auto start = Clock::now();
    EXPECT_EQ(p.process(), nullptr);
    // Three pauses of 200 ms make 600 ms; the lower limit of 550 leaves room for timer inaccuracy.
    const long took = msSince(start);
    // 4 attempts on the sticky backend with 3 pauses of the interval, then
    // 3 fail-overs of one attempt each: the request is formatted per backend tried.
    EXPECT_GE(took, 550);
    EXPECT_LT(took, 3000);
    EXPECT_EQ(request.formats, 4);
    // The script runs only on an established connection, so refused attempts leave no call behind.
    EXPECT_TRUE(p.calls.empty());
    EXPECT_TRUE(backends_[0]->isOffline());
    EXPECT_TRUE(backends_[1]->isOffline());
    // Failed attempts must not stay counted as active on their backend.
    for (Daemon* d : backends_) EXPECT_EQ(d->activeCount(), 0);
}

TEST_F(Engine, ConnectTimeoutBoundsTheAttemptsOnOneBackend) {
    // Twenty pauses of 200 ms would take 4000 ms; the connect timeout of 500 ms has to end the
    // attempts long before that.
    makePool({kxtest::freePort()}, {{"retries", "20"}, {"connect-interval", "200"}, {"connect-timeout", "500"}});
    FakeRequest request(false, backends_[0]->id);
    ScriptedProxy p(pool_, request);
    p.backends = backends_;
    const auto start = Clock::now();
    // Calls the overload for a single backend directly, so fail-over adds nothing to the time
    // measured.
    EXPECT_EQ(p.process(backends_[0], true, true), PR_FAILURE);
    const long took = msSince(start);
    EXPECT_GE(took, 450);
    EXPECT_LT(took, 1500);  // not 20 intervals
}

// Supplies ports that do accept connections, so in these tests the script or the request decides
// the outcome, not a refused connect.
class Listening : public Engine {
protected:
    pumpkit::SilentListener a_, b_, c_;
};

TEST_F(Listening, FailOverGoesThroughTheOthersInOrder) {
    // Two retries are just enough: the first backend plus two fail-overs reach the third.
    makePool({a_.port(), b_.port(), c_.port()}, {{"retries", "2"}});
    FakeRequest request;
    ScriptedProxy p(pool_, request);
    p.backends = backends_;
    Daemon* c = backends_[2];
    p.exchange = [c](DaemonChannel& ch, Daemon* d) {
        if (d == c) return PR_SUCCESS;
        // The channel is marked as failed besides the failure status; the checks below expect one
        // call per backend and the backend offline afterwards.
        ch.failed = 1;
        return PR_FAILURE;
    };
    EXPECT_EQ(p.process(), c);
    ASSERT_EQ(p.calls.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(p.calls[i].daemon, backends_[i]);
    EXPECT_TRUE(backends_[0]->isOffline());
    EXPECT_TRUE(backends_[1]->isOffline());
    EXPECT_FALSE(c->isOffline());
    // Offline backends are skipped next time.
    p.calls.clear();
    // The offline marks belong to the backends, not to this run, so the second run reaches c with
    // a single call.
    EXPECT_EQ(p.process(), c);
    EXPECT_EQ(p.calls.size(), 1u);
}

TEST_F(Listening, RetriesZeroTakesANewConnectionAndEndsAtTheFirstFailure) {
    makePool({a_.port(), b_.port()}, {{"retries", "0"}});
    FakeRequest request;
    ScriptedProxy p(pool_, request);
    p.backends = backends_;
    p.exchange = [](DaemonChannel& ch, Daemon*) {
        // Asks for the connection to be kept after the exchange instead of closed.
        ch.persistent = 1;
        return PR_SUCCESS;
    };
    ASSERT_NE(p.process(), nullptr);  // leaves one idle connection
    p.exchange = [](DaemonChannel&, Daemon*) { return PR_FAILURE; };
    p.calls.clear();
    EXPECT_EQ(p.process(), nullptr);
    // With no retries, the failure neither repeats on the same backend nor moves on to the other
    // one.
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0].served, 0);
}

// Which connection the first attempt gets: (body, always-persistent) ->
// reused idle connection or a new one.
TEST_F(Listening, BodyRequestsUseNewConnectionsUnlessAlwaysPersistent) {
    struct Row {
        bool body;
        const char* always;
        bool reused;
    };
    // Without a body the idle connection is reused. With a body a new one is opened, unless
    // always-persistent is on.
    const Row rows[] = {{false, "0", true}, {true, "0", false}, {true, "1", true}};
    makePool({a_.port()}, {{"retries", "1"}});
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.body << row.always);
        // The address and the keep-alive timeout repeat those of makePool, so the new manager
        // finds the same backend; the assertion on getDaemon checks this before anything else
        // relies on it.
        Params params(Entries{{"servers", "127.0.0.1:" + std::to_string(a_.port())},
                              {"retries", "1"},
                              {"always-persistent", row.always},
                              {"keep-alive-timeout", std::to_string(1000 + a_.port() % 1000)}});
        ProxyConfig config(params.pb());
        DaemonManager manager;
        DaemonPool* pool = manager.getPool(config);
        ASSERT_EQ(pool->getDaemon(), backends_[0]);
        // One idle connection that served once.
        DaemonChannel* idle = backends_[0]->getChannel(PR_SecondsToInterval(2), 0);
        ASSERT_NE(idle, nullptr);
        // Has to be set before the channel is handed back, as it marks the connection as one to
        // keep for reuse.
        idle->persistent = 1;
        backends_[0]->addChannel(idle);
        FakeRequest request(row.body);
        ScriptedProxy p(pool, request);
        p.backends = backends_;
        EXPECT_EQ(p.process(), backends_[0]);
        ASSERT_EQ(p.calls.size(), 1u);
        // A served count above 0 means the connection had carried an exchange before this one.
        EXPECT_EQ(p.calls[0].served > 0, row.reused);
    }
}

TEST_F(Listening, NoFailOverOnceBodyBytesWereTaken) {
    makePool({a_.port(), b_.port()}, {{"retries", "3"}});
    FakeRequest request(true);
    ScriptedProxy p(pool_, request);
    p.backends = backends_;
    // Marks the body as begun before failing. Bytes already taken from the client cannot be sent
    // again to another backend, so the three retries must go unused.
    p.exchange = [&request](DaemonChannel&, Daemon*) {
        request.markBodyBegun();
        return PR_FAILURE;
    };
    EXPECT_EQ(p.process(), nullptr);
    EXPECT_EQ(p.calls.size(), 1u);
}

TEST_F(Listening, UnknownRouteIdFailsOverOnlyWithRetries) {
    makePool({a_.port(), b_.port()}, {{"retries", "1"}});
    // Well formed, since it fits in 24 bits, but meant to belong to neither backend.
    FakeRequest request(false, DaemonId(0x00FEDCBA));
    ScriptedProxy p(pool_, request);
    p.backends = backends_;
    // The single retry is spent on moving from the unknown route to a backend of the pool, where
    // the first exchange succeeds.
    EXPECT_NE(p.process(), nullptr);
    EXPECT_EQ(p.calls.size(), 1u);

    Params params(Entries{{"servers", "127.0.0.1:" + std::to_string(a_.port())}, {"retries", "0"}});
    ProxyConfig config(params.pb());
    DaemonManager manager;
    // The same request, still with the unknown id: with no retries there is no move to another
    // backend, so nothing is exchanged.
    ScriptedProxy strict(manager.getPool(config), request);
    EXPECT_EQ(strict.process(), nullptr);
    EXPECT_TRUE(strict.calls.empty());
}

TEST_F(Listening, UnformattableRequestOpensNoConnection) {
    makePool({a_.port(), b_.port()}, {{"retries", "2"}});
    // The third argument makes formatting fail.
    FakeRequest request(false, DaemonId::Invalid, true);
    ScriptedProxy p(pool_, request);
    p.backends = backends_;
    EXPECT_EQ(p.process(), nullptr);
    EXPECT_TRUE(p.calls.empty());
    // One try plus two fail-overs, with the request formatted anew for each: 1 + 2 = 3.
    EXPECT_EQ(request.formats, 3);
    for (Daemon* d : backends_) {
        EXPECT_EQ(d->activeCount(), 0);
        // The fault lies in the request, so neither backend may be marked offline for it.
        EXPECT_FALSE(d->isOffline());
    }
}

TEST(EngineNoPool, NoPoolGivesNone) {
    FakeRequest request;
    ScriptedProxy p(nullptr, request);
    EXPECT_EQ(p.process(), nullptr);
    // A null pool must end the run before the request is even formatted.
    EXPECT_EQ(request.formats, 0);
}

}  // namespace
