// Backends and the registry: sharing, idle reuse and expiry, counters and the
// offline flag, against listening and refused loopback ports.
#include <gtest/gtest.h>

#include <prthread.h>

#include <cstring>
#include <thread>
#include <vector>

#include "Daemon.h"
#include "ferrowkit.h"
#include "kxtest.h"
#include "pumpkit.h"

namespace {

using ferrowkit::loopbackDaemon;

const PRIntervalTime kConnect = PR_SecondsToInterval(2);

TEST(DaemonConfig, EqualityCoversNameAddressTimeoutAndScheme) {
    const PRNetAddr a = pumpkit::loopback(8080);
    const PRNetAddr b = pumpkit::loopback(8081);
    const DaemonConfig base("host:8080", a, 10, 0);
    EXPECT_EQ(base, DaemonConfig("host:8080", a, 10, 0));
    EXPECT_NE(base, DaemonConfig("other:8080", a, 10, 0));
    EXPECT_NE(base, DaemonConfig("host:8080", b, 10, 0));
    EXPECT_NE(base, DaemonConfig("host:8080", a, 11, 0));
    EXPECT_NE(base, DaemonConfig("host:8080", a, 10, 1));
    const std::string longName(400, 'n');
    EXPECT_EQ(std::strlen(DaemonConfig(longName.c_str(), a, 0, 0).name), 255u);
}

TEST(Registry, OneDaemonPerAddressPortSchemeAndTimeout) {
    const int port = kxtest::freePort();
    Daemon* a = loopbackDaemon(port, 100);
    EXPECT_EQ(a, loopbackDaemon(port, 100));
    Daemon* otherTimeout = loopbackDaemon(port, 200);
    Daemon* secure = loopbackDaemon(port, 100, 1);
    EXPECT_NE(a, otherTimeout);
    EXPECT_NE(a, secure);
    EXPECT_NE(a->id, otherTimeout->id);
    EXPECT_NE(a->id, secure->id);
    EXPECT_NE(otherTimeout->id, secure->id);
    // Same address and scheme: the later one gets a derived id, not the base.
    EXPECT_EQ(a->id, computeBaseId(a->config.address, 0));
    EXPECT_NE(otherTimeout->id, computeBaseId(a->config.address, 0));
}

TEST(Registry, EnumerationWalksInCreationOrderAndSnapshotHoldsOfflineOnly) {
    Daemon* first = loopbackDaemon(kxtest::freePort(), 7);
    Daemon* second = loopbackDaemon(kxtest::freePort(), 7);
    first->setOffline(false);
    second->setOffline(true);
    int seenFirst = -1, seenSecond = -1, index = 0;
    ObjectIterator<Daemon> it = Daemon::beginEnumeration();
    while (Daemon* d = it()) {
        if (d == first) seenFirst = index;
        if (d == second) seenSecond = index;
        ++index;
    }
    Daemon::endEnumeration();
    EXPECT_GE(seenFirst, 0);
    EXPECT_GT(seenSecond, seenFirst);

    ObjectList<DaemonReference> offline;
    getOfflineDaemons(offline);
    bool hasFirst = false, hasSecond = false;
    for (DaemonReference* r = offline.head; r; r = r->next) {
        hasFirst |= r->daemon == first;
        hasSecond |= r->daemon == second;
    }
    EXPECT_FALSE(hasFirst);
    EXPECT_TRUE(hasSecond);
    second->setOffline(false);
}

class Channels : public ::testing::Test {
protected:
    // Hands a channel back as kept after a good exchange.
    static void giveBackGood(Daemon* d, DaemonChannel* c) {
        c->persistent = 1;
        d->addChannel(c);
    }
    pumpkit::SilentListener listener_;
};

TEST_F(Channels, IdleConnectionIsReusedLastInFirstOut) {
    Daemon* d = loopbackDaemon(listener_.port(), 0);
    DaemonChannel* a = d->getChannel(kConnect, 1);
    DaemonChannel* b = d->getChannel(kConnect, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(d->activeCount(), 2);
    giveBackGood(d, a);
    giveBackGood(d, b);
    EXPECT_EQ(d->activeCount(), 0);
    EXPECT_EQ(d->idleCount(), 2);
    EXPECT_EQ(b->served, 1);
    // Keep-alive timeout 0: idle connections never expire.
    PR_Sleep(PR_MillisecondsToInterval(50));
    DaemonChannel* again = d->getChannel(kConnect, 1);
    EXPECT_EQ(again, b);
    EXPECT_EQ(d->idleCount(), 1);
    EXPECT_EQ(d->activeCount(), 1);
    d->addChannel(again);  // not persistent: closed
    EXPECT_EQ(d->idleCount(), 1);
    EXPECT_EQ(d->activeCount(), 0);
}

TEST_F(Channels, ReuseNotAllowedClosesTheIdleOneAndConnects) {
    // A keep-alive long enough that the idle connection cannot expire before it is refused.
    Daemon* d = loopbackDaemon(listener_.port(), PR_SecondsToInterval(60));
    giveBackGood(d, d->getChannel(kConnect, 1));
    ASSERT_EQ(d->idleCount(), 1);
    DaemonChannel* fresh = d->getChannel(kConnect, 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->served, 0);
    EXPECT_EQ(d->idleCount(), 0);
    EXPECT_EQ(d->activeCount(), 1);
    d->addChannel(fresh);
}

TEST_F(Channels, ExpiredIdleConnectionsAreSweptFromTheTail) {
    const PRIntervalTime timeout = PR_MillisecondsToInterval(100);
    Daemon* d = loopbackDaemon(listener_.port(), timeout);
    DaemonChannel* held[3];
    for (auto& c : held) c = d->getChannel(kConnect, 1);
    for (auto* c : held) giveBackGood(d, c);
    ASSERT_EQ(d->idleCount(), 3);
    PR_Sleep(PR_MillisecondsToInterval(250));
    // The head is too old too: a new connection, and every old one is closed.
    DaemonChannel* c = d->getChannel(kConnect, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->served, 0);
    EXPECT_EQ(d->idleCount(), 0);
    giveBackGood(d, c);
    EXPECT_EQ(d->idleCount(), 1);
    // A young connection stays.
    DaemonChannel* young = d->getChannel(kConnect, 1);
    EXPECT_EQ(young, c);
    d->addChannel(young);
}

// The ping thread's sweep: every idle connection that expired or that its
// backend closed goes, wherever it sits in the list; live young ones stay.
TEST_F(Channels, SweepClosesExpiredAndBackendClosedConnections) {
    pumpkit::ScriptedBackend closing([](PRFileDesc*, int) {}, 2);  // accepts and closes at once
    Daemon* gone = loopbackDaemon(closing.port(), 0);
    Daemon* live = loopbackDaemon(listener_.port(), 0);
    DaemonChannel* kept = live->getChannel(kConnect, 1);
    DaemonChannel* a = gone->getChannel(kConnect, 1);
    DaemonChannel* b = gone->getChannel(kConnect, 1);
    ASSERT_TRUE(kept && a && b);
    giveBackGood(live, kept);
    giveBackGood(gone, a);
    giveBackGood(gone, b);
    closing.join();
    PR_Sleep(PR_MillisecondsToInterval(100));
    gone->sweepIdle(PR_IntervalNow());
    live->sweepIdle(PR_IntervalNow());
    EXPECT_EQ(gone->idleCount(), 0);
    EXPECT_EQ(live->idleCount(), 1);

    Daemon* aging = loopbackDaemon(listener_.port(), PR_MillisecondsToInterval(100));
    giveBackGood(aging, aging->getChannel(kConnect, 1));
    aging->sweepIdle(PR_IntervalNow());
    EXPECT_EQ(aging->idleCount(), 1);
    PR_Sleep(PR_MillisecondsToInterval(250));
    aging->sweepIdle(PR_IntervalNow());
    EXPECT_EQ(aging->idleCount(), 0);
    EXPECT_EQ(aging->activeCount(), 0);
}

// Each thread returns to its own list, up to its size; beyond it to the
// shared list, which a thread with an empty list takes from first; a thread
// finding both empty takes another thread's idle connection rather than
// connecting. The idle count covers every list.
TEST_F(Channels, PerThreadListsThenSharedThenOtherThreads) {
    Daemon* d = loopbackDaemon(listener_.port(), 0);
    const int total = Daemon::threadListSize + 1;
    std::vector<DaemonChannel*> mine;
    for (int i = 0; i < total; ++i) mine.push_back(d->getChannel(kConnect, 1));
    for (DaemonChannel* c : mine) ASSERT_NE(c, nullptr);
    for (DaemonChannel* c : mine) giveBackGood(d, c);
    EXPECT_EQ(d->idleCount(), total);
    DaemonChannel* const overflow = mine.back();  // found the own list full

    std::thread([&]() {
        DaemonChannel* c = d->getChannel(kConnect, 1);
        EXPECT_EQ(c, overflow);
        giveBackGood(d, c);  // now in this thread's own list
        EXPECT_EQ(d->getChannel(kConnect, 1), overflow);
        giveBackGood(d, overflow);
    }).join();
    // The main thread's own list is still LIFO: the last one it kept first.
    DaemonChannel* again = d->getChannel(kConnect, 1);
    EXPECT_EQ(again, mine[Daemon::threadListSize - 1]);
    giveBackGood(d, again);

    std::thread([&]() {
        // Own and shared lists empty: an idle connection of another thread.
        DaemonChannel* c = d->getChannel(kConnect, 1);
        ASSERT_NE(c, nullptr);
        EXPECT_GT(c->served, 0);
        EXPECT_EQ(d->idleCount(), total - 1);
        EXPECT_EQ(d->activeCount(), 1);
        giveBackGood(d, c);
    }).join();
    EXPECT_EQ(d->idleCount(), total);
    EXPECT_EQ(d->activeCount(), 0);
}

// The sweep reaches every thread's list and the shared one.
TEST_F(Channels, SweepCoversEveryList) {
    Daemon* d = loopbackDaemon(listener_.port(), PR_MillisecondsToInterval(100));
    const int total = Daemon::threadListSize + 4;
    std::vector<DaemonChannel*> held;
    for (int i = 0; i < total; ++i) held.push_back(d->getChannel(kConnect, 1));
    for (DaemonChannel* c : held) ASSERT_NE(c, nullptr);
    // Two into another thread's list, then the own list full and two shared.
    std::thread([&]() {
        for (int i = 0; i < 2; ++i) giveBackGood(d, held[i]);
    }).join();
    for (int i = 2; i < total; ++i) giveBackGood(d, held[i]);
    EXPECT_EQ(d->idleCount(), total);
    PR_Sleep(PR_MillisecondsToInterval(250));
    d->sweepIdle(PR_IntervalNow());
    EXPECT_EQ(d->idleCount(), 0);
    EXPECT_EQ(d->activeCount(), 0);
}

TEST(Offline, FailedConnectMarksOfflineAndLeavesCountersAlone) {
    Daemon* d = loopbackDaemon(kxtest::freePort(), 3);
    d->setOffline(false);
    EXPECT_EQ(d->getChannel(kConnect, 1), nullptr);
    EXPECT_TRUE(d->isOffline());
    EXPECT_EQ(d->activeCount(), 0);
    EXPECT_EQ(d->idleCount(), 0);
}

// A fresh connection that fails marks the backend offline; one that served
// before does not; a good exchange brings it back.
TEST_F(Channels, OfflineAndOnlineTransitions) {
    struct Row {
        bool startOffline;
        bool reused;
        bool failed;
        bool offlineAfter;
    };
    const Row rows[] = {
        {false, false, true, true},   // first exchange fails
        {false, true, true, false},   // served before: flag left
        {true, true, true, true},     // served before, already offline: left
        {true, false, false, false},  // good exchange: online
        {true, true, false, false},
    };
    Daemon* d = loopbackDaemon(listener_.port(), 2);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.startOffline << row.reused << row.failed);
        DaemonChannel* c = d->getChannel(kConnect, 0);
        ASSERT_NE(c, nullptr);
        c->served = row.reused ? 1 : 0;
        d->setOffline(row.startOffline);
        c->failed = row.failed ? 1 : 0;
        d->addChannel(c);
        EXPECT_EQ(d->isOffline(), row.offlineAfter);
        EXPECT_EQ(d->activeCount(), 0);
        EXPECT_EQ(d->idleCount(), 0);
    }
}

}  // namespace
