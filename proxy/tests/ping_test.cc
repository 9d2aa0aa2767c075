// Health pings: the probe's wire form, what counts as alive, the bound on a
// silent backend, and the thread's spacing and recovery of backends.
#include <gtest/gtest.h>

#include <prthread.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Daemon.h"
#include "DaemonPing.h"
#include "ferrowkit.h"
#include "kxtest.h"
#include "pumpkit.h"

namespace {

using Clock = std::chrono::steady_clock;
using ferrowkit::loopbackDaemon;

// A backend that answers each probe with the given bytes, in segments with a
// pause between them, and remembers when each probe arrived.
class Answering {
public:
    // The handler keeps its own copy of the segments, since the argument is gone when a probe
    // arrives. mutex_ and arrivals_ are declared before backend_, so they exist before a handler
    // can run and are destroyed after the backend.
    explicit Answering(std::vector<std::string> segments, int connections = 1)
        : backend_(
              [this, segments](PRFileDesc* conn, int) {
                  const std::string header = pumpkit::readHeader(conn);
                  backend_.addReceived(header);
                  {
                      // Probes are recorded while the test may be reading arrivals(), so both
                      // sides take the lock. It is released before the sleeps below, which would
                      // otherwise hold up the reader.
                      std::lock_guard<std::mutex> g(mutex_);
                      arrivals_.push_back(Clock::now());
                  }
                  for (size_t i = 0; i < segments.size(); ++i) {
                      // The pause makes the segments reach the probe in separate reads; sent back
                      // to back they could arrive as one.
                      if (i) PR_Sleep(PR_MillisecondsToInterval(200));
                      pumpkit::sendAll(conn, segments[i]);
                  }
                  PR_Sleep(PR_MillisecondsToInterval(100));
              },
              connections) {}
    int port() const { return backend_.port(); }
    std::string received() const { return backend_.received(); }
    std::vector<Clock::time_point> arrivals() const {
        std::lock_guard<std::mutex> g(mutex_);
        return arrivals_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> arrivals_;
    pumpkit::ScriptedBackend backend_;
};

int ping(Daemon* d) {
    // Waits at most three seconds for a channel. Without one the result is -1, which matches
    // neither expected value, so a connect failure is not mistaken for a dead backend.
    DaemonChannel* c = d->getChannel(PR_SecondsToInterval(3), 0);
    if (!c) return -1;
    const int alive = pingDaemon(d, c);
    // The outcome is stored before the channel is given back; after addChannel it must no longer
    // be touched here.
    c->failed = alive ? 0 : 1;
    d->addChannel(c);
    return alive;
}

TEST(PingDaemon, AnswersTable) {
    struct Row {
        std::vector<std::string> segments;
        int alive;
    };
    // A 404 still proves that the server answers and counts as alive, while 503 and an answer
    // without a status line do not. The split status line must be put together before it is
    // judged.
    const Row rows[] = {
        {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, 1},
        {{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, 1},
        {{"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"}, 0},
        {{"HTTP/1.1 2", "00 OK\r\nContent-Length: 0\r\n\r\n"}, 1},  // two segments
        {{"garbage without a status line\r\n\r\n"}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.segments.front());
        Answering backend(row.segments);
        Daemon* d = loopbackDaemon(backend.port());
        // The daemon starts offline, so a live answer has to change the state and a dead one has
        // to leave it.
        d->setOffline(true);
        const auto start = Clock::now();
        EXPECT_EQ(ping(d), row.alive);
        EXPECT_EQ(d->isOffline(), row.alive == 0);
        if (row.segments.front().find(" 503 ") != std::string::npos) {
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));  // no further polls
        }
        // The whole request is compared, so an extra or missing header fails too. The Host field
        // carries the backend's address and port.
        const std::string expected = "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(backend.port()) +
                                     "\r\nProxy-ping: true\r\n\r\n";
        EXPECT_EQ(backend.received(), expected);
        // Rows that expect a dead backend leave the daemon offline; it is put back online before
        // its backend goes away.
        d->setOffline(false);
    }
}

// A poll that times out ends the probe: one poll's bound, within the three.
TEST(PingDaemon, SilentBackendCostsOnePollAndStaysDown) {
    pumpkit::SilentListener silent;
    Daemon* d = loopbackDaemon(silent.port());
    d->setOffline(true);
    const auto start = Clock::now();
    EXPECT_EQ(ping(d), 0);
    const auto took = Clock::now() - start;
    // The lower bound shows that the probe really waited for an answer; the upper one leaves room
    // for a slow machine but not for endless polling.
    EXPECT_GE(took, std::chrono::milliseconds(2500));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(d->isOffline());
}

TEST(PingThread, SpreadsProbesAndBringsBackLiveBackends) {
    Answering down({"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"}, 20);
    Answering back({"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, 20);
    Daemon* stays = loopbackDaemon(down.port());
    Daemon* returns = loopbackDaemon(back.port());
    stays->setOffline(true);
    returns->setOffline(true);
    // Static storage makes the path outlive any use the ping thread makes of it.
    static const char uri[] = "/health";
    startDaemonPingThread(uri, PR_MillisecondsToInterval(800));
    // Polls for the recovery every 20 ms, so the test goes on as soon as it happens and gives up
    // after five seconds.
    const auto start = Clock::now();
    while (returns->isOffline() && Clock::now() - start < std::chrono::seconds(5)) PR_Sleep(PR_MillisecondsToInterval(20));
    EXPECT_FALSE(returns->isOffline());
    // With one backend left offline it is probed about once per interval.
    PR_Sleep(PR_MillisecondsToInterval(2600));
    // The thread is stopped before the arrivals are read, so the counts below no longer change.
    stopDaemonPingThread();
    EXPECT_TRUE(stays->isOffline());
    EXPECT_NE(back.received().find("HEAD /health HTTP/1.1\r\n"), std::string::npos);
    const std::vector<Clock::time_point> probes = down.arrivals();
    // The 2600 ms wait holds about three intervals of 800 ms, and the time before the recovery can
    // add a few probes more.
    ASSERT_GE(probes.size(), 3u);
    ASSERT_LE(probes.size(), 6u);
    // 350 ms is less than half of the interval, so ordinary delays pass and only probes bunched
    // together fail.
    for (size_t i = 1; i < probes.size(); ++i)
        EXPECT_GE(probes[i] - probes[i - 1], std::chrono::milliseconds(350)) << i;
    // Each channel taken for a probe must have been given back, for the backend that recovered and
    // for the one still down.
    EXPECT_EQ(returns->activeCount(), 0);
    EXPECT_EQ(stays->activeCount(), 0);
}

// There is nothing to compare: the test passes when stop returns instead of waiting for a thread
// that was never started.
TEST(PingThread, IntervalZeroStartsNoThreadAndStopReturns) {
    startDaemonPingThread("/", 0);
    stopDaemonPingThread();
}

}  // namespace
