// Pools and managers: servers-list parsing, rotation, sticky and second
// choices, offline skipping, address parsing and the directive cache.
#include <gtest/gtest.h>

#include <prnetdb.h>

#include <string>
#include <vector>

#include "DaemonPool.h"
#include "ferrowkit.h"
#include "kxtest.h"
#include "pumpkit.h"

namespace {

using ferrowkit::Params;
using Entries = std::map<std::string, std::string>;

// The backends of a pool in queue order, read by rotating once around.
std::vector<Daemon*> choices(DaemonPool& pool, int n) {
    std::vector<Daemon*> out;
    // Each choice goes to the end of the queue. Asking as many times as there are backends
    // therefore leaves the order as it was, and one call more shifts it by one.
    for (int i = 0; i < n; ++i) out.push_back(pool.getDaemon());
    return out;
}

// The port is stored in network byte order and must be converted before it is compared.
int portOf(const Daemon* d) { return PR_ntohs(PR_NetAddrInetPort(&d->config.address)); }

TEST(GetNetAddr, Table) {
    struct Row {
        const char* text;
        PRStatus status;
        int port;
        const char* address;
    };
    // A missing port or one that is not a number gives 0 and still succeeds. A port above 65535
    // keeps its low 16 bits, so 70000 becomes 4464. Names under .invalid are reserved never to
    // resolve, which makes the failure row independent of the network.
    const Row rows[] = {
        {"127.0.0.1:8080", PR_SUCCESS, 8080, "127.0.0.1"},
        {"127.0.0.2", PR_SUCCESS, 0, "127.0.0.2"},
        {"127.0.0.1:abc", PR_SUCCESS, 0, "127.0.0.1"},
        {"127.0.0.1:70000", PR_SUCCESS, 70000 & 0xFFFF, "127.0.0.1"},
        {"localhost:81", PR_SUCCESS, 81, "127.0.0.1"},
        {"no-such-host.invalid:80", PR_FAILURE, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        PRNetAddr a;
        ASSERT_EQ(getNetAddr(row.text, &a), row.status);
        // After a failure the address must not be read; nothing promises that it was filled in.
        if (row.status != PR_SUCCESS) continue;
        EXPECT_EQ(PR_ntohs(PR_NetAddrInetPort(&a)), row.port);
        char text[64];
        ASSERT_EQ(PR_NetAddrToString(&a, text, sizeof text), PR_SUCCESS);
        EXPECT_STREQ(text, row.address);
    }
}

TEST(CreatePool, EntriesSchemesPortsAndSlashes) {
    DaemonManager manager;
    // Commas, blanks and tabs all separate entries. The scheme is matched in any case and removed,
    // as is a trailing slash, and only https makes an entry secure. Port 443 without a scheme does
    // not.
    Params p(Entries{{"servers", "127.0.0.1:18080, HTTPS://127.0.0.2:18443/,127.0.0.3 127.0.0.4:443\thttp://127.0.0.5:xy"
                          " Https://127.0.0.6:zz, bad.host.invalid"}});
    ProxyConfig config(p.pb());
    DaemonPool* pool = manager.getPool(config);
    // Seven entries are given and the one that does not resolve is dropped. The count is asserted
    // because the loop below uses each returned backend without a null check.
    ASSERT_EQ(pool->count(), 6);
    struct Expect {
        const char* name;
        int port;
        int secure;
    };
    const Expect expected[] = {{"127.0.0.1:18080", 18080, 0}, {"127.0.0.2:18443", 18443, 1},
                               {"127.0.0.3", 80, 0},          {"127.0.0.4:443", 443, 0},
                               {"127.0.0.5:xy", 80, 0},       {"127.0.0.6:zz", 443, 1}};
    for (const Expect& e : expected) {
        Daemon* d = pool->getDaemon();
        EXPECT_STREQ(d->config.name, e.name);
        EXPECT_EQ(portOf(d), e.port) << e.name;
        EXPECT_EQ(d->config.secure, e.secure) << e.name;
    }
}

TEST(CreatePool, NoUsableEntryGivesAnEmptyPool) {
    DaemonManager manager;
    Params p(Entries{{"servers", "nothing.invalid"}});
    ProxyConfig config(p.pb());
    DaemonPool* pool = manager.getPool(config);
    EXPECT_EQ(pool->count(), 0);
    // With no backends each way of choosing must return null, which callers have to check.
    EXPECT_EQ(pool->getDaemon(), nullptr);
    EXPECT_EQ(pool->getDaemon(DaemonId(5)), nullptr);
    EXPECT_EQ(pool->getDifferentDaemon(nullptr), nullptr);
}

class Rotation : public ::testing::Test {
protected:
    // One full round of choices names the three backends in list order and leaves A at the head
    // again, the state from which the tests trace the queue.
    void SetUp() override {
        const std::string servers = "127.0.1.1:" + port_ + ",127.0.1.2:" + port_ + ",127.0.1.3:" + port_;
        params_ = std::make_unique<Params>(std::map<std::string, std::string>{{"servers", servers}});
        config_ = std::make_unique<ProxyConfig>(params_->pb());
        pool_ = manager_.getPool(*config_);
        ASSERT_EQ(pool_->count(), 3);
        std::vector<Daemon*> all = choices(*pool_, 3);
        a_ = all[0], b_ = all[1], c_ = all[2];
        // Offline state belongs to the daemon and not to the pool, so it is reset in case a daemon
        // is already known.
        for (Daemon* d : all) d->setOffline(false);
    }
    void TearDown() override {
        for (Daemon* d : {a_, b_, c_})
            if (d) d->setOffline(false);
    }
    std::string port_ = std::to_string(kxtest::freePort());
    DaemonManager manager_;
    std::unique_ptr<Params> params_;
    std::unique_ptr<ProxyConfig> config_;
    // Obtained from manager_ and not freed here; it must not be used after the manager is gone.
    DaemonPool* pool_ = nullptr;
    Daemon *a_ = nullptr, *b_ = nullptr, *c_ = nullptr;
};

TEST_F(Rotation, LeastRecentlyUsedAndStickyHit) {
    EXPECT_STREQ(a_->config.name, ("127.0.1.1:" + port_).c_str());
    EXPECT_EQ(choices(*pool_, 4), (std::vector<Daemon*>{a_, b_, c_, a_}));
    // Queue now B, C, A; a sticky hit on B moves it last: C, A, B.
    EXPECT_EQ(pool_->getDaemon(b_->id), b_);
    EXPECT_EQ(choices(*pool_, 3), (std::vector<Daemon*>{c_, a_, b_}));
    EXPECT_EQ(pool_->getDaemon(DaemonId(0xABCDEF)), nullptr);
    // An invalid id means no sticky choice and falls back to rotation. C is at the head because
    // the unknown id before it moved nothing.
    EXPECT_EQ(pool_->getDaemon(DaemonId::Invalid), c_);
    // A sticky choice returns an offline backend all the same.
    b_->setOffline(true);
    // Otherwise a session would move to another backend as soon as its own was marked offline.
    EXPECT_EQ(pool_->getDaemon(b_->id), b_);
}

TEST_F(Rotation, OfflineSkipAndDifferentChoice) {
    a_->setOffline(true);
    EXPECT_EQ(pool_->getDaemon(), b_);  // queue A, B, C: A skipped
    EXPECT_EQ(pool_->getDaemon(), c_);
    // All offline: the least recently used one.
    b_->setOffline(true);
    c_->setOffline(true);
    EXPECT_EQ(pool_->getDaemon(), a_);
    // Puts all of them online again, so the choices below depend only on queue order and the
    // failed backend.
    for (Daemon* d : {a_, b_, c_}) d->setOffline(false);
    // Queue A, B, C: the head is the failed one, so the next is taken.
    EXPECT_EQ(pool_->getDifferentDaemon(a_), b_);
    // Queue C, A, B.
    EXPECT_EQ(pool_->getDifferentDaemon(c_), a_);
    // B comes next only if C, passed over as the failed one in the call before, also went to the
    // end. Had it stayed at the head, this call would return C.
    EXPECT_EQ(pool_->getDifferentDaemon(a_), b_);
}

TEST(DifferentDaemon, PoolOfOneGivesNullAndPoolOfTwoTheOther) {
    DaemonManager manager;
    const std::string port = std::to_string(kxtest::freePort());
    Params one(Entries{{"servers", "127.0.2.1:" + port}});
    Params two(Entries{{"servers", "127.0.2.1:" + port + " 127.0.2.2:" + port}});
    ProxyConfig c1(one.pb()), c2(two.pb());
    DaemonPool* p1 = manager.getPool(c1);
    DaemonPool* p2 = manager.getPool(c2);
    Daemon* a = p1->getDaemon();
    // The only backend is the one that failed, so the answer is null and not the same backend
    // again.
    EXPECT_EQ(p1->getDifferentDaemon(a), nullptr);
    // Same backend, shared across pools.
    EXPECT_EQ(p2->getDaemon(a->id), a);
    Daemon* b = p2->getDaemon();  // queue was B, A after the sticky hit: B
    EXPECT_NE(b, a);
    // The last choice left the queue as A, B. The head is the failed backend and is passed over.
    EXPECT_EQ(p2->getDifferentDaemon(a), b);
}

TEST(Manager, SameServersTextSharesOnePoolWithTheFirstSettings) {
    DaemonManager manager;
    const std::string servers = "127.0.3.1:" + std::to_string(kxtest::freePort());
    Params first(Entries{{"servers", servers}, {"retries", "1"}});
    Params second(Entries{{"servers", servers}, {"retries", "4"}});
    ProxyConfig c1(first.pb()), c2(second.pb());
    DaemonPool* pool = manager.getPool(c1);
    EXPECT_EQ(manager.getPool(c2), pool);
    // The pool is found by its servers text alone, so the 4 retries of the second directive have
    // no effect on it.
    EXPECT_EQ(pool->config.retries(), 1);
    EXPECT_EQ(manager.count(), 1);
}

TEST(DirectiveCache, RecordsThePoolAndIgnoresForgedValues) {
    DaemonManager manager, other;
    const std::string servers = "127.0.4.1:" + std::to_string(kxtest::freePort());
    Params p(Entries{{"servers", servers}});
    // Builds the pool and stores its address as text in the directive's parameters, where later
    // requests find it.
    manager.initPool(p.pb());
    const char* cached = INTpblock_findval("DaemonPool", p.pb());
    ASSERT_NE(cached, nullptr);
    DaemonPool* pool = manager.getPool(p.pb());
    // Room for "0x", 16 hexadecimal digits and the NUL, the longest form of a 64-bit pointer.
    char expected[19];
    std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(pool));
    EXPECT_STREQ(cached, expected);
    EXPECT_EQ(manager.count(), 1);

    // Values that name no pool of the manager are never followed.
    for (const char* forged : {"0x1234", "garbage", "0"}) {
        Params f(Entries{{"servers", servers}, {"DaemonPool", forged}});
        // An entry that matches no pool is ignored and the servers text decides, which leads back
        // to the existing pool.
        EXPECT_EQ(manager.getPool(f.pb()), pool) << forged;
        manager.initPool(f.pb());
        // initPool replaces an entry that was already there instead of leaving it or adding a
        // second one.
        EXPECT_STREQ(INTpblock_findval("DaemonPool", f.pb()), expected);
    }
    // Another manager's pool (a directive shared by two virtual servers).
    DaemonPool* theirs = other.getPool(p.pb());
    EXPECT_NE(theirs, pool);
    EXPECT_EQ(other.count(), 1);
}

// A directive block that two virtual servers share: each manager finds its
// own pool for it, although the parameter names only the one set up last.
TEST(DirectiveCache, EachManagerFindsItsOwnPoolForASharedDirective) {
    DaemonManager first, second;
    const std::string servers = "127.0.4.2:" + std::to_string(kxtest::freePort());
    Params p(Entries{{"servers", servers}});
    first.initPool(p.pb());
    second.initPool(p.pb());
    DaemonPool* mine = first.getPool(p.pb());
    DaemonPool* theirs = second.getPool(p.pb());
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(first.count(), 1);
    EXPECT_EQ(second.count(), 1);
    char named[19];
    std::snprintf(named, sizeof named, "%p", static_cast<void*>(theirs));
    EXPECT_STREQ(INTpblock_findval("DaemonPool", p.pb()), named);
    // Set up again (a restart of the virtual server's directives): same pool.
    first.initPool(p.pb());
    EXPECT_EQ(first.getPool(p.pb()), mine);
    EXPECT_EQ(first.count(), 1);
}

}  // namespace
