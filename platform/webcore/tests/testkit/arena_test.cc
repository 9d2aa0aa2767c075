// A request's records and blocks live in its arena: what plug-ins do with
// request entries (remove and free them, replace values, link heap params in,
// move entries into blocks that outlive the request, reallocate values) stays
// sound, and the chunks are reused from request to request.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kxapi.h"
#include "kxtesthooks.h"
#include "kxtestkit.h"

namespace {

using kxtestkit::TestRequest;
using kxtestkit::TestSession;
using kxtesthooks::inRequestArena;

struct ArenaTest : ::testing::Test {
    TestSession session{"10.1.2.3"};
    std::unique_ptr<TestRequest> request(const kxtestkit::HeaderList& headers = {{"Host", "h"}}) {
        return std::make_unique<TestRequest>(session, "GET", "/a%20b?q", headers);
    }
};

TEST_F(ArenaTest, RequestBlocksAndTheirEntriesAreArenaMemoryAndDupIsHeap) {
    auto t = request({{"Host", "h"}, {"X-Long", std::string(300, 'v')}});
    Request* rq = t->rq();
    EXPECT_TRUE(inRequestArena(rq));
    for (pblock* pb : {rq->vars, rq->reqpb, rq->headers, rq->srvhdrs}) EXPECT_TRUE(inRequestArena(pb));
    EXPECT_STREQ(INTpblock_findval("uri", rq->reqpb), "/a%20b");
    EXPECT_STREQ(INTpblock_findval("x-long", rq->headers), std::string(300, 'v').c_str());
    pb_param* added = INTpblock_nvinsert("x-added", "1", rq->srvhdrs);
    EXPECT_TRUE(inRequestArena(added) && inRequestArena(added->name) && inRequestArena(added->value));
    // What a plug-in may keep is heap memory.
    pblock* copy = INTpblock_dup(rq->headers);
    EXPECT_FALSE(inRequestArena(copy));
    EXPECT_FALSE(inRequestArena(INTpblock_find("x-long", copy)));
    EXPECT_FALSE(inRequestArena(INTpblock_findval("x-long", copy)));
    t.reset();
    EXPECT_STREQ(INTpblock_findval("x-long", copy), std::string(300, 'v').c_str());
    INTpblock_free(copy);
}

// Each case is what a plug-in does to a request entry; the sanitizer build
// catches a bad free, a leak or a use of released memory.
TEST_F(ArenaTest, PluginEditsOfRequestEntries) {
    auto t = request({{"Host", "h"}, {"Cookie", "a=1"}, {"Connection", "close"}, {"Accept", "*/*"}});
    Request* rq = t->rq();
    // Removed and freed.
    pb_param* conn = INTpblock_remove("connection", rq->headers);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(INTparam_free(conn), 1);
    EXPECT_EQ(INTpblock_findval("connection", rq->headers), nullptr);
    // Value replaced by the plug-in's own heap copy (freed with the request).
    pb_param* cookie = INTpblock_find("cookie", rq->headers);
    INTsystem_free(cookie->value);
    cookie->value = INTsystem_strdup("b=2; c=3");
    EXPECT_STREQ(INTpblock_findval("cookie", rq->headers), "b=2; c=3");
    // Removed, value replaced, put back.
    pb_param* accept = INTpblock_remove("accept", rq->headers);
    INTsystem_free(accept->value);
    accept->value = INTsystem_strdup("text/html");
    INTpblock_pinsert(accept, rq->headers);
    EXPECT_STREQ(INTpblock_findval("accept", rq->headers), "text/html");
    // Heap params linked into request blocks (freed with the request).
    INTpblock_pinsert(INTparam_create("x-heap", "1"), rq->srvhdrs);
    INTpblock_pinsert(INTparam_create("plugin-var", "v"), rq->vars);
    EXPECT_STREQ(INTpblock_findval("x-heap", rq->srvhdrs), "1");
    // A value reallocated: the text moves to the heap.
    pb_param* host = INTpblock_find("host", rq->headers);
    char* grown = static_cast<char*>(INTsystem_realloc(host->value, 64));
    ASSERT_NE(grown, nullptr);
    EXPECT_FALSE(inRequestArena(grown));
    EXPECT_STREQ(grown, "h");
    std::strcat(grown, ":8080");
    host->value = grown;
    EXPECT_STREQ(INTpblock_findval("host", rq->headers), "h:8080");
    // A block freed by a plug-in is freed once: the request's end finds it empty.
    INTpblock_free(rq->srvhdrs);
    EXPECT_EQ(INTpblock_findval("x-heap", rq->srvhdrs), nullptr);
}

TEST_F(ArenaTest, EntriesMovedIntoLongerLivedBlocksSurviveTheRequest) {
    pblock* own = INTpblock_create(5);
    // Other requests run on another connection: each request starts with its
    // connection's own client facts.
    TestSession elsewhere;
    {
        auto t = request({{"Host", "h"}, {"Proxy-ip", "192.0.2.7"}, {"X-Keep", "kept value"}});
        Request* rq = t->rq();
        // Renamed in place and moved into the session's client block (as a
        // backend takes a front's client facts for its session).
        pb_param* ip = INTpblock_remove("proxy-ip", rq->headers);
        ASSERT_NE(ip, nullptr);
        while (pb_param* old = INTpblock_remove("ip", session.sn()->client)) INTparam_free(old);
        std::strcpy(ip->name, "ip");
        INTpblock_pinsert(ip, session.sn()->client);
        // Moved into the plug-in's own block, its value replaced first.
        pb_param* keep = INTpblock_remove("x-keep", rq->headers);
        INTsystem_free(keep->value);
        keep->value = INTsystem_strdup("replaced");
        INTpblock_pinsert(keep, own);
        // Moved into another request's block: a copy there too.
        TestRequest other(elsewhere, "GET", "/");
        INTpblock_pinsert(INTpblock_remove("host", rq->headers), other.rq()->vars);
        t.reset();
        EXPECT_STREQ(INTpblock_findval("host", other.rq()->vars), "h");
    }
    // Later requests reuse (and overwrite) the chunks.
    for (int i = 0; i < 20; ++i)
        TestRequest(elsewhere, "GET", "/", {{"Host", std::string(200, static_cast<char>('a' + i % 26))}});
    const char* ip = INTpblock_findval("ip", session.sn()->client);
    ASSERT_NE(ip, nullptr);
    EXPECT_STREQ(ip, "192.0.2.7");
    EXPECT_FALSE(inRequestArena(ip));
    EXPECT_STREQ(INTpblock_findval("x-keep", own), "replaced");
    EXPECT_FALSE(inRequestArena(INTpblock_find("x-keep", own)));
    INTpblock_free(own);
}

TEST_F(ArenaTest, ManyRequestsReuseTheSameChunks) {
    const kxtestkit::HeaderList headers = {{"Host", "h"}, {"User-Agent", std::string(3000, 'u')},
                                           {"Cookie", std::string(9000, 'c')}};
    request(headers);  // the thread's pool holds its chunks from here on
    size_t carved = kxtesthooks::arenaChunksCarved();
    for (int i = 0; i < 2000; ++i) {
        auto t = request(headers);
        INTpblock_nvinsert("content-type", "text/plain", t->rq()->srvhdrs);
        INThttp_status(session.sn(), t->rq(), 404, "Not Here Either");
    }
    EXPECT_EQ(kxtesthooks::arenaChunksCarved(), carved);
}

TEST_F(ArenaTest, ExhaustedArenasFallBackToTheHeap) {
    // No further chunks: once the pools are used up, requests (and their
    // growth) take plain heap memory and behave the same.
    kxtesthooks::setArenaCarveLimit(kxtesthooks::arenaChunksCarved());
    const kxtestkit::HeaderList headers = {{"Host", "h"}, {"X-Big", std::string(6000, 'x')}};
    std::vector<std::unique_ptr<TestRequest>> held;
    bool fellBack = false;
    for (int i = 0; i < 400 && !fellBack; ++i) {
        held.push_back(request(headers));
        Request* rq = held.back()->rq();
        pb_param* pp = INTpblock_nvinsert("x-more", std::string(5000, 'm').c_str(), rq->srvhdrs);
        fellBack = !inRequestArena(rq) || !inRequestArena(pp);
        EXPECT_STREQ(INTpblock_findval("x-big", rq->headers), std::string(6000, 'x').c_str());
        EXPECT_STREQ(INTpblock_findval("x-more", rq->srvhdrs), std::string(5000, 'm').c_str());
        EXPECT_STREQ(INTpblock_findval("uri", rq->reqpb), "/a%20b");
        INThttp_status(session.sn(), rq, 503, "Busy Right Now");
        EXPECT_EQ(held.back()->reason(), "Busy Right Now");
        pb_param* big = INTpblock_remove("x-big", rq->headers);
        INTsystem_free(big->value);
        big->value = INTsystem_strdup("y");
        INTpblock_pinsert(big, rq->headers);
    }
    kxtesthooks::setArenaCarveLimit(0);
    EXPECT_TRUE(fellBack);
    held.clear();
}

TEST_F(ArenaTest, UseOfRequestMemoryAfterTheRequestIsCaught) {
#if defined(__SANITIZE_ADDRESS__)
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            auto t = request({{"Host", "h"}, {"X-Kept-Too-Long", "value"}});
            const char* v = INTpblock_findval("x-kept-too-long", t->rq()->headers);
            t.reset();
            volatile char c = v[0];
            (void)c;
        },
        "use-after-poison");
#else
    GTEST_SKIP() << "released request memory is poisoned in AddressSanitizer builds only";
#endif
}

}  // namespace
