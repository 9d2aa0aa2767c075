// The pump on several threads at once, each exchange on its own connection
// and session (run under ThreadSanitizer with the label tsan).
#include <gtest/gtest.h>

#include <nss.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kxnginx.h"
#include "kxtest.h"
#include "pumpkit.h"

namespace {

// Runs up to six pumps at a time against one nginx to show that they do not disturb one another.
// Even threads GET a 1 MiB file and odd ones POST a body that comes back as an echo, three rounds
// each, with a new exchange per round. The threads share the server, the unchanging file text and
// the ok vector, which the main thread reads only after joining them.
TEST(PumpThreads, ConcurrentExchangesOnSeparateConnections) {
    ASSERT_EQ(NSS_NoDB_Init(nullptr), SECSuccess);
    // The core's settings exist before any worker runs, as in the server.
    kxtestkit::setServerName("front.test");
    kxtestkit::setIoTimeout(10);
    kxtest::Nginx nginx("location /echo { client_max_body_size 8m; client_body_buffer_size 8m;"
                        " echo_read_request_body; echo_request_body; }");
    const std::string file = pumpkit::randomBytes(1u << 20, 11);
    kxtest::writeFile(nginx.docs() + "/f.bin", file);
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();

    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    // Ints rather than vector<bool>: threads may write separate ints at once, while packed bits
    // would race.
    std::vector<int> ok(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            for (int round = 0; round < 3; ++round) {
                if (t % 2 == 0) {
                    pumpkit::Exchange ex(nginx.port(), "GET", "/f.bin", {{"host", "front.test"}}, 5000);
                    if (!ex.start()) return;
                    kxtestkit::Response r = ex.readResponse();
                    if (ex.join() != PR_SUCCESS || r.body != file) return;
                } else {
                    // The seed differs per thread and round (thread 1, round 2 gives 12), so
                    // another exchange's echo would not match.
                    const std::string body = pumpkit::randomBytes(300000, static_cast<unsigned>(t * 10 + round));
                    pumpkit::Exchange ex(nginx.port(), "POST", "/echo",
                                         {{"host", "front.test"}, {"content-length", std::to_string(body.size())}},
                                         5000);
                    if (!ex.start()) return;
                    // Declared after ex, so it is stopped before ex and its client socket are
                    // destroyed.
                    pumpkit::ClientSender sender(ex.client(), body);
                    kxtestkit::Response r = ex.readResponse();
                    if (ex.join() != PR_SUCCESS || r.body != body) return;
                }
            }
            ok[static_cast<size_t>(t)] = 1;
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ok[static_cast<size_t>(t)], 1) << "thread " << t;
}

}  // namespace
