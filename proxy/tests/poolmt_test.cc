// Many worker threads choosing backends and taking and returning connections
// on pools that share backends, with the ping thread and status walks running
// at the same time; every connection is accounted for at the end.
#include <gtest/gtest.h>

#include <prthread.h>

#include <atomic>
#include <chrono>
#include <random>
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

}  // namespace
