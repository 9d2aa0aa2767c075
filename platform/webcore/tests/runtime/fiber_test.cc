// Requests on fibers: a request waiting inside the plug-in interface leaves
// its scheduler thread to the other connections, the request cap holds ready
// connections back, and a process whose plug-ins would reach NSPR's own waits
// does not start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "clients.h"
#include "kxtest.h"

using namespace std::chrono_literals;

namespace {

// Objects /wait-<kind> run block-wait with that kind; everything else is a file.
std::string waitObjConf(int silentPort, int seconds, int block = 2) {
    std::string conf = "<Object name=\"default\">\n";
    for (const char* k : {"read", "poll", "write", "sleep", "part", "stall", "hold"})
        conf += std::string("NameTrans fn=assign-name from=\"/wait-") + k + "\" name=\"" + k + "\"\n";
    conf += "NameTrans fn=document-root root=\"$docroot\"\nService fn=send-file\n</Object>\n";
    for (const char* k : {"read", "poll", "write", "sleep", "part", "stall", "hold"})
        conf += std::string("<Object name=\"") + k + "\">\nService fn=block-wait wait=\"" + k + "\" port=\"" +
                std::to_string(silentPort) + "\" seconds=\"" + std::to_string(seconds) + "\" block=\"" +
                std::to_string(block) + "\"\n</Object>\n";
    return conf;
}

// Sends the request for /wait-<kind> and returns once its header arrived,
// that is once the function has entered its wait.
bool startWaiting(kxtest::TcpClient& client, const std::string& kind, std::string& out) {
    std::string req = "GET /wait-" + kind + " HTTP/1.1\r\nHost: localhost\r\n";
    if (kind == "read" || kind == "stall") req += "Content-Length: 5\r\n";  // the body never comes
    if (!client.ok() || !client.send(req + "\r\n")) return false;
    return client.recvUntil(out, "\r\n\r\n", 10s);
}

}  // namespace

TEST(Fibers, AWaitInTheInterfaceLeavesTheThreadToOtherConnections) {
    kxtest::SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    kxtest::TesvaddInstance inst("fiberwait");
    inst.settings = {{"KxWorkerThreads", "1"}, {"KxMaxRequests", "16"}, {"KxIOTimeout", "20"}};
    inst.initLines = {rt::loadLine("kxfacts", "block-wait")};
    inst.objConf = waitObjConf(silent.port(), 20);
    inst.addDoc("index.html", "served meanwhile\n");
    ASSERT_TRUE(inst.start()) << inst.stderrText();
    for (const std::string kind : {"read", "poll", "write", "sleep"}) {
        SCOPED_TRACE(kind);
        kxtest::TcpClient waiting(inst.port());
        std::string out;
        ASSERT_TRUE(startWaiting(waiting, kind, out)) << out;
        // The one scheduler thread serves another connection meanwhile.
        auto r = rt::curl({"--max-time", "15", rt::url(inst, "/index.html")});
        EXPECT_EQ(r.out, "served meanwhile\n") << r.err;
        waiting.recvSome(out, 100ms);
        EXPECT_EQ(out.find("waited"), std::string::npos) << "the wait ended before the other answer";
    }
    // The drain lets the waits that are still running end.
    EXPECT_EQ(inst.stop(40s), 0) << inst.stderrText();
}

// A time-out runs from the call that waits, even when the function held its
// thread for a while before (the thread's own reading of the clock is older
// then) and other connections keep the thread busy during the wait.
TEST(Fibers, ATimeOutRunsFromItsWaitAfterTheThreadWasHeld) {
    kxtest::TesvaddInstance inst("fiberstall");
    inst.settings = {{"KxWorkerThreads", "1"}, {"KxIOTimeout", "20"}};
    inst.initLines = {rt::loadLine("kxfacts", "block-wait")};
    inst.objConf = waitObjConf(1, 3);  // held 2 s, then a read of up to 3 s
    inst.addDoc("index.html", "served meanwhile\n");
    ASSERT_TRUE(inst.start()) << inst.stderrText();
    {
        kxtest::TcpClient waiting(inst.port());
        std::string out;
        ASSERT_TRUE(startWaiting(waiting, "stall", out)) << out;  // the read has begun
        const auto readBegan = std::chrono::steady_clock::now();
        // Other requests wake the thread while the read waits.
        for (int i = 0; i < 5; ++i) {
            auto r = rt::curl({"--max-time", "15", rt::url(inst, "/index.html")});
            EXPECT_EQ(r.out, "served meanwhile\n") << r.err;
        }
        ASSERT_TRUE(waiting.recvUntil(out, "waited\n", 20s)) << out;
        EXPECT_GE(std::chrono::steady_clock::now() - readBegan, 2500ms) << "the read's 3 s ended early";
    }  // closed: the core no longer waits for the body that never came
    EXPECT_EQ(inst.stop(), 0) << inst.stderrText();
}

// The rest of a pipelined header has the whole I/O time-out from when the
// core found it incomplete, also after a request that held the thread (whose
// reading of the clock is older then).
TEST(Fibers, APartialHeaderAfterARequestThatHeldTheThreadGetsTheWholeTimeOut) {
    kxtest::TesvaddInstance inst("fiberhold");
    inst.settings = {{"KxWorkerThreads", "1"}, {"KxIOTimeout", "9"}};
    inst.initLines = {rt::loadLine("kxfacts", "block-wait")};
    inst.objConf = waitObjConf(1, 1, 4);  // held 4 s
    inst.addDoc("index.html", "served after\n");
    ASSERT_TRUE(inst.start()) << inst.stderrText();
    {
        kxtest::TcpClient client(inst.port());
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(client.send("GET /wait-hold HTTP/1.1\r\nHost: localhost\r\n\r\nGET /index.html HTTP/1.1\r\nHo"));
        std::string out;
        ASSERT_TRUE(client.recvUntil(out, "waited\n", 20s)) << out;
        // Past the time-out counted from the held request's start (5 s after
        // the answer), 3 s within the one counted from the answer (9 s).
        std::this_thread::sleep_for(6000ms);
        ASSERT_TRUE(client.send("st: localhost\r\n\r\n"));
        EXPECT_TRUE(client.recvUntil(out, "served after\n", 10s)) << out;
    }
    EXPECT_EQ(inst.stop(), 0) << inst.stderrText();
}

// Body bytes written before a wait are on their way while the function waits,
// even though more of the declared length is still to come.
TEST(Fibers, BodyWrittenBeforeAWaitReachesTheClientDuringIt) {
    kxtest::TesvaddInstance inst("fiberpart");
    inst.settings = {{"KxWorkerThreads", "1"}};
    inst.initLines = {rt::loadLine("kxfacts", "block-wait")};
    inst.objConf = waitObjConf(1, 10);
    ASSERT_TRUE(inst.start()) << inst.stderrText();
    kxtest::TcpClient client(inst.port());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.send("GET /wait-part HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    std::string out;
    ASSERT_TRUE(client.recvUntil(out, "before\n", 8s)) << out;
    EXPECT_NE(out.find("content-length: 14\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("waited"), std::string::npos) << "the part came only with the end of the wait";
    EXPECT_TRUE(client.recvUntil(out, "waited\n", 30s)) << out;
    EXPECT_EQ(inst.stop(), 0) << inst.stderrText();
}

TEST(Fibers, TheRequestCapHoldsReadyConnectionsBack) {
    kxtest::TesvaddInstance inst("fibercap");
    inst.settings = {{"KxWorkerThreads", "2"}, {"KxMaxRequests", "1"}};
    inst.initLines = {rt::loadLine("kxfacts", "block-wait")};
    inst.objConf = waitObjConf(1, 2);
    inst.addDoc("index.html", "after the wait\n");
    ASSERT_TRUE(inst.start()) << inst.stderrText();
    kxtest::TcpClient waiting(inst.port());
    std::string out;
    ASSERT_TRUE(startWaiting(waiting, "sleep", out)) << out;
    std::atomic<bool> waitDone{false};
    std::thread reader([&] {
        waiting.recvUntil(out, "waited\n", 20s);
        waitDone = true;
    });
    // The only place is taken: the file is served once the sleeping request ends.
    auto r = rt::curl({"--max-time", "20", rt::url(inst, "/index.html")});
    bool servedAfter = waitDone.load();
    reader.join();
    EXPECT_EQ(r.out, "after the wait\n") << r.err;
    EXPECT_NE(out.find("waited\n"), std::string::npos) << out;
    EXPECT_TRUE(servedAfter) << "a second request was served beside the first one";
    EXPECT_EQ(inst.stop(), 0) << inst.stderrText();
}

TEST(Fibers, StartFailsWhenThePluginsWaitsWouldReachNsprItself) {
    // With NSPR loaded first, PR_Poll and the others resolve to NSPR's own
    // functions: a plug-in's waits would block their thread.
    kxtest::TesvaddInstance inst("fibercheck");
    inst.write();
    // (AddressSanitizer builds: its runtime need not come first for this.)
    auto r = kxtest::run({"/usr/bin/env", "LD_PRELOAD=libnspr4.so", "ASAN_OPTIONS=verify_asan_link_order=0",
                          kxtest::TesvaddInstance::tesvaddPath(), "-d", inst.configDir()},
                         "", {}, 20s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot wait on fibers: PR_Poll resolves to"), std::string::npos) << r.err;
}
