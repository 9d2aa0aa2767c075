// Many worker threads choosing backends and taking and returning connections
// on pools that share backends, with the ping thread and status walks running
// at the same time; every connection is accounted for at the end.
#include <gtest/gtest.h>

#include <prthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "DaemonPing.h"
#include "DaemonPool.h"
#include "Ferrow.h"
#include "ferrowkit.h"
#include "kxnginx.h"

namespace {

using ferrowkit::Params;
using Entries = std::map<std::string, std::string>;

// What a worker does with a channel before handing it back.
void finishExchange(DaemonChannel* c, unsigned roll) {
    if (roll % 4 == 0)
        c->failed = 1;  // marks the backend offline when the connection is fresh
    else if (roll % 4 == 1)
        c->noReuse = 1;
    else
        c->persistent = 1;
}

TEST(PoolsUnderLoad, SixteenThreadsForTenSeconds) {
    kxtest::Nginx nginx;
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const std::string port = std::to_string(nginx.port());
    const std::string servers = "127.0.0.1:" + port + ",localhost:" + port;
    Params forever(Entries{{"servers", servers}, {"keep-alive-timeout", "0"}});
    // Another servers text, so another pool (pools are keyed by that text).
    Params brief(Entries{{"servers", "localhost:" + port + " 127.0.0.1:" + port}, {"keep-alive-timeout", "30"}});
    ProxyConfig c1(forever.pb()), c2(brief.pb());
    DaemonManager first, second;
    DaemonPool* pools[] = {first.getPool(c1), first.getPool(c2), second.getPool(c1)};
    for (DaemonPool* p : pools) ASSERT_EQ(p->count(), 2);

    startDaemonPingThread("/", PR_MillisecondsToInterval(100));
    std::atomic<bool> stopping{false};
    std::atomic<long> exchanges{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 16; ++t) {
        workers.emplace_back([&, t]() {
            std::mt19937 random(t);
            while (!stopping) {
                DaemonPool* pool = pools[random() % 3];
                Daemon* d = random() % 4 ? pool->getDaemon() : pool->getDifferentDaemon(pool->getDaemon());
                if (!d) continue;
                if (random() % 5 == 0) d = pool->getDaemon(d->id);
                DaemonChannel* c = d->getChannel(PR_SecondsToInterval(2), random() % 3 != 0);
                if (!c) continue;
                finishExchange(c, random());
                d->addChannel(c);
                ++exchanges;
            }
        });
    }
    std::thread walker([&]() {
        while (!stopping) {
            ObjectList<DaemonReference> offline;
            getOfflineDaemons(offline);
            ObjectIterator<Daemon> it = Daemon::beginEnumeration();
            char line[256];
            while (Daemon* d = it()) formatStatusLine(*d, line, sizeof line);
            Daemon::endEnumeration();
            PR_Sleep(PR_MillisecondsToInterval(5));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(10));
    stopping = true;
    for (auto& w : workers) w.join();
    walker.join();
    stopDaemonPingThread();

    EXPECT_GT(exchanges.load(), 1000);
    ObjectIterator<Daemon> it = Daemon::beginEnumeration();
    int seen = 0;
    while (Daemon* d = it()) {
        ++seen;
        EXPECT_EQ(d->activeCount(), 0) << d->config.name;
        EXPECT_GE(d->idleCount(), 0);
    }
    Daemon::endEnumeration();
    EXPECT_EQ(seen, 4);  // two names, two keep-alive timeouts
}

// The queue is kept without a lock: threads choosing at once still share the
// choices out evenly, sticky hits and second choices keep their rules, and
// once the threads are done the queue rotates in its order again.
TEST(PoolChoices, EvenAcrossThreadsWithoutALock) {
    Params p(Entries{{"servers", "127.0.0.1:1 127.0.0.1:2 127.0.0.1:3"}});
    ProxyConfig config(p.pb());
    DaemonManager manager;
    DaemonPool* pool = manager.getPool(config);
    ASSERT_EQ(pool->count(), 3);
    std::vector<Daemon*> backends;
    for (int i = 0; i < 3; ++i) backends.push_back(pool->getDaemon());
    for (Daemon* d : backends) d->setOffline(false);

    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::mutex countsLock;
    std::map<Daemon*, long> counts;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            std::map<Daemon*, long> mine;
            for (int i = 0; i < kRounds; ++i) {
                Daemon* d = pool->getDaemon();
                ++mine[d];
                if (t == 0 && i % 7 == 0 && pool->getDaemon(backends[1]->id) != backends[1]) ++wrong;
                if (t == 1 && i % 5 == 0) {
                    Daemon* other = pool->getDifferentDaemon(d);
                    if (!other || other == d) ++wrong;
                }
            }
            std::lock_guard<std::mutex> hold(countsLock);
            for (const auto& row : mine) counts[row.first] += row.second;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    long total = 0;
    for (const auto& row : counts) {
        EXPECT_NE(std::find(backends.begin(), backends.end(), row.first), backends.end());
        total += row.second;
    }
    EXPECT_EQ(total, static_cast<long>(kThreads) * kRounds);
    // Fair within a few per cent: no backend starves, none is preferred.
    for (Daemon* d : backends) {
        EXPECT_GT(counts[d], total / 3 - total / 20) << d->config.name;
        EXPECT_LT(counts[d], total / 3 + total / 20) << d->config.name;
    }
    // Alone again: strict rotation, a sticky hit moves its backend last.
    Daemon* first = pool->getDaemon();
    Daemon* second = pool->getDaemon();
    Daemon* third = pool->getDaemon();
    EXPECT_EQ(std::set<Daemon*>({first, second, third}).size(), 3u);
    EXPECT_EQ(pool->getDaemon(), first);
    EXPECT_EQ(pool->getDaemon(second->id), second);
    EXPECT_EQ(pool->getDaemon(), third);
    EXPECT_EQ(pool->getDaemon(), first);
    EXPECT_EQ(pool->getDaemon(), second);
}

// Threads taking and returning connections of one backend through their own
// lists, the shared list and each other's: every connection is reused, no
// new one is opened while another lies idle (so there are about as many as
// threads at once), and the counts add up while the sweep runs beside them.
TEST(IdleLists, ThreadsShareConnectionsWithoutOpeningMore) {
    kxtest::Nginx nginx;
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    Params p(Entries{{"servers", "127.0.0.1:" + std::to_string(nginx.port()) + "/"}, {"keep-alive-timeout", "0"}});
    ProxyConfig config(p.pb());
    DaemonManager manager;
    Daemon* d = manager.getPool(config)->getDaemon();
    ASSERT_NE(d, nullptr);

    constexpr int kThreads = 8;
    std::mutex seenLock;
    std::set<DaemonChannel*> seen;  // never freed meanwhile: every one is kept
    std::atomic<int> failed{0};
    std::atomic<bool> stopping{false};
    std::thread sweeper([&]() {
        while (!stopping) {
            d->sweepIdle(PR_IntervalNow());
            PR_Sleep(PR_MillisecondsToInterval(2));
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            std::mt19937 random(t);
            std::vector<DaemonChannel*> held;
            for (int i = 0; i < 3000; ++i) {
                // Now and then a thread holds two, so connections move between lists.
                const size_t want = random() % 8 == 0 ? 2 : 1;
                while (held.size() < want) {
                    DaemonChannel* c = d->getChannel(PR_SecondsToInterval(2), 1);
                    if (!c) {
                        ++failed;
                        break;
                    }
                    held.push_back(c);
                    std::lock_guard<std::mutex> hold(seenLock);
                    seen.insert(c);
                }
                for (DaemonChannel* c : held) {
                    c->persistent = 1;
                    d->addChannel(c);
                }
                held.clear();
            }
        });
    }
    for (auto& t : threads) t.join();
    stopping = true;
    sweeper.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(d->activeCount(), 0);
    EXPECT_EQ(d->idleCount(), static_cast<int>(seen.size()));
    EXPECT_LE(seen.size(), static_cast<size_t>(2 * kThreads + 2));
}

}  // namespace
