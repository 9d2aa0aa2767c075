// Start-up order with two modules, start-up failures, and the clean drain.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "clients.h"

using namespace std::chrono_literals;

namespace {

// The first Service line is limited to GET and the second takes any method, so both are open to
// the plain GET the test sends. $docroot stays as literal text for the server to fill in.
std::string orderObjConf() {
    return "<Object name=\"default\">\n"
           "NameTrans fn=document-root root=\"$docroot\"\n"
           "Service fn=order-service id=first method=GET\n"
           "Service fn=order-service id=second\n"
           "</Object>\n";
}

}  // namespace

TEST(Modules, LoadOrderLateInitAndCallbacks) {
    kxtest::TesvaddInstance inst("modules");
    std::string rec = inst.dir() + "/order.log";
    inst.objConf = orderObjConf();
    // The lines of the two modules alternate on purpose: the record then shows that early calls
    // follow the order of the lines, not the order of the modules. A load line stands before the
    // Init lines that name its functions. One order-init line asks for the late call with
    // ask-late, the other with LateInit.
    inst.initLines = {
        rt::loadLine("kxorder", "order-init,order-service"),
        "Init fn=order-init file=\"" + rec + "\" tag=first ask-late=yes",
        rt::loadLine("kxfacts", "facts-init,dump-facts"),
        "Init fn=facts-init file=\"" + rec + "\"",
        "Init fn=order-init file=\"" + rec + "\" tag=second LateInit=yes",
    };
    ASSERT_TRUE(inst.start()) << inst.stderrText();
    // The whole file is compared, so an additional or repeated call fails too. It is read right
    // after start(), which means the late calls and the virtual server callbacks must be over by
    // the time the server counts as started.
    EXPECT_EQ(kxtest::readFile(rec),
              "early first\nearly facts\nearly second\n"
              "late first same-block=yes\nlate second same-block=yes\n"
              "vs-init\ndirective-init first\ndirective-init second\n");
    auto r = rt::curl({rt::url(inst, "/")});
    EXPECT_EQ(r.out, "seen=yes\nmarked=yes\n");
    EXPECT_EQ(inst.stop(), 0);
    std::string log = kxtest::readFile(rec);
    // Read after the stop, because the destroy callback runs during shutdown. 11 is the length of
    // "vs-destroy" plus its newline, so this checks that nothing is recorded after it.
    EXPECT_EQ(log.substr(log.size() - 11), "vs-destroy\n") << log;
}

// The server is run to its end here and not through start(), since the exit status and the text on
// stderr are what is being checked.
TEST(Modules, StartupFailuresExitOneWithAMessage) {
    struct Case {
        const char* name;
        std::vector<std::string> initLines;
        std::string objConf;  // empty: the default
        // A fragment searched for anywhere in stderr, so the text around it may change. The row
        // asking for not-there expects "not_there": the dash becomes an underscore, as a C symbol
        // name requires.
        const char* message;
    } cases[] = {
        {"unknown function in obj.conf", {}, "<Object name=\"default\">\nService fn=no-such-fn\n</Object>\n",
         "unknown function no-such-fn"},
        {"unknown Init function", {"Init fn=no-such-init"}, "", "unknown function no-such-init"},
        {"Init returning -1", {rt::loadLine("kxorder", "order-init"), "Init fn=order-init tag=x fail=yes"}, "",
         "order-init was told to fail"},
        {"bad directive line", {}, "<Object name=\"default\">\nService fn=\"open\n</Object>\n", "unterminated"},
        {"missing library", {"Init fn=load-modules shlib=/nonexistent/libx.so funcs=a"}, "", "cannot load"},
        {"missing function in library", {rt::loadLine("kxorder", "order-init,not-there")}, "", "not_there"},
        {"no default object", {}, "<Object name=\"other\">\nService fn=send-file\n</Object>\n", "default"},
    };
    for (const auto& c : cases) {
        kxtest::TesvaddInstance inst("startfail");
        inst.initLines = c.initLines;
        inst.objConf = c.objConf;
        // Nothing here calls start(), so the configuration has to be put on disk before the binary
        // is pointed at its directory.
        inst.write();
        // The 20 s limit matters when a faulty configuration is accepted: the server would then
        // keep running, and the test fails instead of hanging.
        auto r = kxtest::run({kxtest::TesvaddInstance::tesvaddPath(), "-d", inst.configDir()}, "", {}, 20s);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
}

TEST(Modules, PortInUseAndUnreadableConfiguration) {
    kxtest::TesvaddInstance first("portuse");
    ASSERT_TRUE(first.start()) << first.stderrText();
    kxtest::TesvaddInstance second("portuse2");
    // Set before write(), so that the port of the running first server ends up in the second one's
    // configuration. The first server stays up until the end of the test to keep that port taken.
    second.listeners[0].port = first.port();
    second.write();
    auto r = kxtest::run({kxtest::TesvaddInstance::tesvaddPath(), "-d", second.configDir()}, "", {}, 20s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("address in use"), std::string::npos) << r.err;
    // With no configuration directory at all, init.conf is the file the message has to name.
    r = kxtest::run({kxtest::TesvaddInstance::tesvaddPath(), "-d", "/nonexistent/config"}, "", {}, 20s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("init.conf"), std::string::npos) << r.err;
    // Replaces the file that write() produced. The port is not a number here; ServerXmlFaults
    // covers a number that is out of range.
    kxtest::writeFile(second.configDir() + "/server.xml", "<server><LS id=\"a\" port=\"x\"/></server>");
    r = kxtest::run({kxtest::TesvaddInstance::tesvaddPath(), "-d", second.configDir()}, "", {}, 20s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad port"), std::string::npos) << r.err;
    EXPECT_EQ(first.stop(), 0);
}

// SIGTERM while a request runs: the request finishes, then the destroy
// callbacks run and the server exits 0.
TEST(Modules, CleanDrainOnSigterm) {
    kxtest::TesvaddInstance inst("drain");
    std::string rec = inst.dir() + "/order.log";
    // The answer takes 1500 ms and the signal goes out after about 400 ms, which leaves roughly
    // 1100 ms in which the server is draining with a request still running.
    inst.objConf = "<Object name=\"default\">\nService fn=slow-answer ms=1500\n</Object>\n";
    inst.initLines = {rt::loadLine("kxorder", "order-init,order-service"),
                      "Init fn=order-init file=\"" + rec + "\" tag=a ask-late=yes",
                      rt::loadLine("kxfacts", "slow-answer")};
    ASSERT_TRUE(inst.start()) << inst.stderrText();
    std::string answer;
    // The exchange blocks until the answer is in, so it needs its own thread while this one sends
    // the signal. The answer is read here only after join(), which makes the unlocked string fine
    // to share.
    std::thread client([&] { answer = kxtest::tcpExchange(inst.port(), "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n", 10s); });
    std::this_thread::sleep_for(400ms);
    inst.process()->signal(SIGTERM);
    client.join();
    EXPECT_NE(answer.find("slow done"), std::string::npos) << answer;
    // The request is HTTP/1.1 and did not ask for a close, so this header comes from the drain:
    // the connection is not kept for another request.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    EXPECT_EQ(inst.process()->wait(10s), 0);
    EXPECT_NE(kxtest::readFile(rec).find("vs-destroy"), std::string::npos);
    // A clean exit removes the pid file; it is checked after wait() because the process must be
    // gone first.
    EXPECT_FALSE(kxtest::fileExists(inst.logsDir() + "/pid"));
    EXPECT_NE(inst.errorsLog().find("stopped"), std::string::npos);
}

// Idle connections hold no worker: with two workers, fifty idle keep-alive
// connections do not keep a new client waiting; idle ones end after the
// keep-alive time-out, new and kept-alive alike.
TEST(Connections, IdleConnectionsHoldNoWorkerAndTimeOut) {
    kxtest::TesvaddInstance inst("idle");
    inst.settings = {{"KxWorkerThreads", "2"}, {"KxKeepAliveTimeout", "1"}};
    inst.addDoc("a.txt", "AAAA");
    ASSERT_TRUE(inst.start()) << inst.stderrText();
    std::vector<std::unique_ptr<kxtest::TcpClient>> idle;
    // Each client completes one request and reads its body, so what remains is a kept-alive
    // connection with nothing pending. Fifty of them against two workers would block the server if
    // an idle connection held a worker.
    for (int i = 0; i < 50; ++i) {
        idle.push_back(std::make_unique<kxtest::TcpClient>(inst.port()));
        ASSERT_TRUE(idle.back()->send("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::string out;
        ASSERT_TRUE(idle.back()->recvUntil(out, "AAAA", 5s)) << out;
    }
    // Connects without sending a byte, to cover a new connection that has not had a request yet.
    kxtest::TcpClient silent(inst.port());
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(kxtest::tcpExchange(inst.port(), "GET /a.txt HTTP/1.0\r\n\r\n", 5s).find("AAAA"), std::string::npos);
    // The bound is below the 1 s keep-alive time-out, so an answer that came only because the
    // silent connection had expired would be too late.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    std::string out;
    EXPECT_TRUE(silent.recvToEof(out, 5s));
    // Only the close is checked; what has gathered in out does not matter.
    for (auto& c : idle) EXPECT_TRUE(c->recvToEof(out, 5s));
    EXPECT_EQ(inst.stop(), 0);
}

// Two classes with their own object files; the Host header picks the virtual
// server, the listener's default takes the rest. Callbacks run per server.
TEST(VirtualServers, HostHeaderSelectsTheServer) {
    kxtest::TesvaddInstance inst("vhosts");
    std::string rec = inst.dir() + "/order.log";
    inst.initLines = {rt::loadLine("kxorder", "order-init,order-service"),
                      "Init fn=order-init file=\"" + rec + "\" tag=a ask-late=yes"};
    // Both trees hold a file of the same name with different contents, so the body alone tells
    // which virtual server answered.
    inst.addDoc("a/f.txt", "from A");
    inst.addDoc("b/f.txt", "from B");
    // write() comes first because it lays down the generated configuration; the writes below add
    // b.obj.conf to it and replace server.xml.
    inst.write();
    kxtest::writeFile(inst.configDir() + "/b.obj.conf",
                      "<Object name=\"default\">\nNameTrans fn=document-root root=\"$docroot\"\n"
                      "Service fn=send-file\n</Object>\n");
    std::string docs = inst.docsDir();
    kxtest::writeFile(inst.configDir() + "/server.xml",
                      "<server>\n<LS id=\"ls1\" ip=\"127.0.0.1\" port=\"" + std::to_string(inst.port()) +
                          "\" defaultvs=\"va\"/>\n"
                          "<VSCLASS id=\"ca\" objectfile=\"obj.conf\"><VS id=\"va\" connections=\"ls1\" "
                          "urlhosts=\"a.example\"><PROPERTY name=\"docroot\" value=\"" + docs + "/a\"/></VS></VSCLASS>\n"
                          "<VSCLASS id=\"cb\" objectfile=\"b.obj.conf\"><VS id=\"vb\" connections=\"ls1\" "
                          "urlhosts=\"b.example B2.example\"><PROPERTY name=\"docroot\" value=\"" + docs +
                          "/b\"/></VS></VSCLASS>\n</server>\n");
    ASSERT_TRUE(inst.start()) << inst.stderrText();
    EXPECT_EQ(rt::curl({"-H", "Host: a.example", rt::url(inst, "/f.txt")}).out, "from A");
    // The port in the Host header must not get in the way of the match. The next request differs
    // from the configured B2.example in case and must match as well, and an unknown host falls to
    // va, the listener's default.
    EXPECT_EQ(rt::curl({"-H", "Host: b.example:" + std::to_string(inst.port()), rt::url(inst, "/f.txt")}).out, "from B");
    EXPECT_EQ(rt::curl({"-H", "Host: b2.EXAMPLE", rt::url(inst, "/f.txt")}).out, "from B");
    EXPECT_EQ(rt::curl({"-H", "Host: other.example", rt::url(inst, "/f.txt")}).out, "from A");
    EXPECT_EQ(inst.stop(), 0);
    // One Init line registers the callbacks, yet they run once for va and once for vb, which makes
    // two. Both counts are taken after the stop so that the destroy calls are in the file.
    EXPECT_EQ(rt::count(kxtest::readFile(rec), "vs-init\n"), 2);
    EXPECT_EQ(rt::count(kxtest::readFile(rec), "vs-destroy\n"), 2);
}

// Clients that stall mid-header hold no worker either: with two workers and
// twenty stalled clients a new client is answered at once; the stalled ones
// are closed once the I/O time-out has passed since their header began.
TEST(Connections, StalledHeadersHoldNoWorker) {
    kxtest::TesvaddInstance inst("stalled");
    // The keep-alive time-out is set far above the I/O time-out, so a close within a few seconds
    // can only be put down to the 2 s limit on the header.
    inst.settings = {{"KxWorkerThreads", "2"}, {"KxIOTimeout", "2"}, {"KxKeepAliveTimeout", "30"}};
    inst.addDoc("a.txt", "AAAA");
    ASSERT_TRUE(inst.start()) << inst.stderrText();
    std::vector<std::unique_ptr<kxtest::TcpClient>> stalled;
    for (int i = 0; i < 20; ++i) {
        stalled.push_back(std::make_unique<kxtest::TcpClient>(inst.port()));
        // The text stops inside a header line and the blank line is missing, so the server has no
        // complete request to answer.
        ASSERT_TRUE(stalled.back()->send("GET /a.txt HTTP/1.1\r\nHost: x\r\nX-Slow: "));
    }
    // Gives the server time to read the partial headers, so that the stalled clients are really
    // waiting when the new one arrives.
    std::this_thread::sleep_for(200ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(kxtest::tcpExchange(inst.port(), "GET /a.txt HTTP/1.0\r\n\r\n", 5s).find("AAAA"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    // A header sent in pieces within the time-out is still answered.
    kxtest::TcpClient pieces(inst.port());
    // The first cut falls inside the protocol version, so the server has to join the pieces before
    // parsing. The two pauses add up to 600 ms, well within the 2 s.
    pieces.send("GET /a.txt HT");
    std::this_thread::sleep_for(300ms);
    pieces.send("TP/1.1\r\nHost: x\r\n");
    std::this_thread::sleep_for(300ms);
    pieces.send("Connection: close\r\n\r\n");
    std::string out;
    EXPECT_TRUE(pieces.recvToEof(out, 5s));
    EXPECT_NE(out.find("AAAA"), std::string::npos) << out;
    for (auto& c : stalled) {
        // out still holds the answer to pieces. A stalled client must be closed without having
        // received anything, not even an error response.
        out.clear();
        EXPECT_TRUE(c->recvToEof(out, 6s));
        EXPECT_EQ(out, "");
    }
    // The time-outs run side by side: twenty stalled clients expiring one after another at 2 s
    // apiece would need 40 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(inst.stop(), 0);
}

TEST(Modules, ServerXmlFaults) {
    // Rows with a bad LS attribute have no virtual server either, and still expect the message
    // about the attribute, so that check has to come before the one for missing servers. 70000 is
    // refused because a TCP port ends at 65535.
    struct Case {
        const char* xml;
        const char* message;
    } cases[] = {
        {"<config/>", "root element is not <server>"},
        {"<server><LS id=\"a\" port=\"1\"/>", "server.xml"},
        {"<server><VSCLASS id=\"c\"><VS id=\"v\" connections=\"a\"/></VSCLASS></server>", "no LS element"},
        {"<server><LS id=\"a\" port=\"70000\"/></server>", "bad port"},
        {"<server><LS id=\"a\" port=\"1\" security=\"maybe\"/></server>", "bad security"},
        {"<server><LS id=\"a\" port=\"1\" security=\"on\" clientauth=\"sometimes\"/></server>", "bad clientauth"},
        {"<server><LS id=\"a\" port=\"1\"/><LS id=\"a\" port=\"2\"/><VSCLASS id=\"c\"><VS id=\"v\" "
         "connections=\"a\"/></VSCLASS></server>",
         "duplicate LS id a"},
        {"<server><LS id=\"a\" port=\"1\"/><VSCLASS id=\"c\"><VS id=\"v\" connections=\"b\"/></VSCLASS></server>",
         "unknown LS b"},
        {"<server><LS id=\"a\" port=\"1\" defaultvs=\"w\"/><VSCLASS id=\"c\"><VS id=\"v\" "
         "connections=\"a\"/></VSCLASS></server>",
         "unknown defaultvs w"},
        {"<server><LS id=\"a\" port=\"1\"/><LS id=\"b\" port=\"2\"/><VSCLASS id=\"c\"><VS id=\"v\" "
         "connections=\"a\"/></VSCLASS></server>",
         "LS b has no virtual server"},
        {"<server><LS id=\"a\" port=\"1\"/><VSCLASS id=\"c\" objectfile=\"missing.conf\"><VS id=\"v\" "
         "connections=\"a\"/></VSCLASS></server>",
         "cannot read"},
    };
    kxtest::TesvaddInstance inst("xmlfaults");
    // Written once for all rows: the rest of the configuration stays valid and only server.xml
    // changes, so a failure can be traced to that file.
    inst.write();
    for (const auto& c : cases) {
        kxtest::writeFile(inst.configDir() + "/server.xml", c.xml);
        auto r = kxtest::run({kxtest::TesvaddInstance::tesvaddPath(), "-d", inst.configDir()}, "", {}, 20s);
        EXPECT_EQ(r.status, 1) << c.xml;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.xml << "\n" << r.err;
    }
    // 10^9 entity expansions: the parser's limit ends the start-up with an error
    // naming the file (-1 would mean it was still expanding after a minute).
    const std::string path = inst.configDir() + "/server.xml";
    kxtest::writeFile(path, kxtest::readFile(kxtest::sourceDir() + "/tests/support/fixtures/entity-bomb-server.xml"));
    auto r = kxtest::run({kxtest::TesvaddInstance::tesvaddPath(), "-d", inst.configDir()}, "", {}, 60s);
    EXPECT_EQ(r.status, 1);
    // The path with its colon shows that the error points into this file. Output is cut to 300
    // characters on failure, as a parser message may quote a lot of the input.
    EXPECT_NE(r.err.find(path + ":"), std::string::npos) << r.err.substr(0, 300);
    EXPECT_NE(r.err.find("entity"), std::string::npos) << r.err.substr(0, 300);
}

// The kit's server.xml template, its tokens filled as an installer does (the
// listener on loopback only), starts the server and serves its document root:
// the parser's expansion limit leaves a real configuration alone.
TEST(Modules, KitServerXmlStarts) {
    kxtest::TesvaddInstance inst("kitxml");
    inst.addDoc("index.html", "kit page");
    inst.write();
    std::string xml = kxtest::readFile(kxtest::sourceDir() + "/platform/kit/installer/templates/server.xml.template");
    const std::map<std::string, std::string> tokens = {
        {"SERVER_ID", "https-kit"}, {"HTTP_PORT", std::to_string(inst.port())}, {"SERVER_NAME", "localhost"},
        {"DEFAULT_DOC_ROOT", inst.docsDir()}, {"SERVER_ROOT", inst.dir()}, {"INSTANCE_ROOT", inst.dir()}};
    // A token is a name between two %%% marks. For %%%HTTP_PORT%%% at p, end is p + 12, the name
    // is the 9 characters from p + 3, and the replacement covers all 15.
    for (std::string::size_type p = xml.find("%%%"); p != std::string::npos; p = xml.find("%%%", p)) {
        std::string::size_type end = xml.find("%%%", p + 3);
        // An opening mark without a closing one ends the test here, before npos could be used in
        // the arithmetic below.
        ASSERT_NE(end, std::string::npos);
        auto t = tokens.find(xml.substr(p + 3, end - p - 3));
        // Tokens missing from the map become "x", so a new token in the template does not stop the
        // test unless the server needs a real value for it.
        std::string value = t == tokens.end() ? "x" : t->second;
        xml.replace(p, end + 3 - p, value);
        // Continues behind the inserted value, so the value itself is not searched for marks and
        // the loop moves forward.
        p += value.size();
    }
    std::string::size_type any = xml.find("ip=\"any\"");
    ASSERT_NE(any, std::string::npos);
    // 8 is the length of ip="any" with its quotes. The assertion above makes a template without
    // that text fail clearly.
    xml.replace(any, 8, "ip=\"127.0.0.1\"");
    kxtest::writeFile(inst.configDir() + "/server.xml", xml);
    ASSERT_TRUE(inst.start()) << inst.stderrText();
    EXPECT_EQ(rt::curl({rt::url(inst, "/index.html")}).out, "kit page");
    EXPECT_EQ(inst.stop(), 0);
}
