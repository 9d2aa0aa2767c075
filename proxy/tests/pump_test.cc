// The request and response pump on real connections: the client side is the
// test kit's in-process session over a loopback socket pair, the backend side
// a real nginx or a scripted server sending canned bytes. NSS is initialised
// without a database: plain backends never need one.
#include <gtest/gtest.h>

#include <nss.h>
#include <prerror.h>
#include <prthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DaemonChannel.h"
#include "Proxy.h"
#include "ProxyConfig.h"
#include "ProxyRequest.h"
#include "kxnginx.h"
#include "kxtest.h"
#include "kxtestkit.h"
#include "pumpkit.h"

namespace {

using Clock = std::chrono::steady_clock;
using pumpkit::ScriptedBackend;

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

class Pump : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(NSS_NoDB_Init(nullptr), SECSuccess);
        kxtestkit::setServerName("front.test");
        kxtestkit::setIoTimeout(5);
        kxtestkit::setLogVerbose(true);
    }
    void SetUp() override {
        logDir_ = std::make_unique<kxtest::TempDir>("pumplog");
        ASSERT_TRUE(kxtestkit::logToFile(*logDir_ / "errors"));
    }
    std::string errors() const {
        return kxtest::fileExists(*logDir_ / "errors") ? kxtest::readFile(*logDir_ / "errors") : "";
    }
    std::unique_ptr<kxtest::TempDir> logDir_;
};

// One exchange: a client request on the test kit's session, forwarded to a
// backend on loopback through a fresh connection, the pump on its own thread.
class Exchange {
public:
    // reused: a connection that served before (reset and used as it is).
    Exchange(int backendPort, const std::string& method, const std::string& uri,
             const kxtestkit::HeaderList& headers = {{"host", "front.test"}}, int pollTimeoutMs = 1000,
             std::unique_ptr<DaemonChannel> reused = nullptr)
        : request_(session_, method, uri, headers), params_(INTpblock_create(11)),
          config_(withPollTimeout(params_, pollTimeoutMs)), forwarded_(config_, session_.sn(), request_.rq()),
          own_(reused ? std::move(reused)
                      : std::make_unique<DaemonChannel>(DaemonId(0x123456), pumpkit::loopback(backendPort), 0,
                                                        "127.0.0.1")),
          channel(*own_),
          connected_(own_->served > 0) {
        if (connected_) channel.reset();
    }
    ~Exchange() {
        join();
        INTpblock_free(params_);
    }

    // Formats, connects and starts the pump.
    void start() {
        ASSERT_EQ(forwarded_.format(channel.id), PR_SUCCESS);
        if (!connected_) {
            ASSERT_EQ(channel.connect(3000), PR_SUCCESS);
        }
        began_ = Clock::now();
        thread_ = std::thread([this]() {
            KxapiProxy proxy(nullptr, config_, forwarded_, session_.sn(), request_.rq());
            result_ = proxy.process(channel);
            ended_ = Clock::now();
            done_ = true;
        });
    }
    PRStatus join() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }
    // The connection, for another exchange (counted as served once).
    std::unique_ptr<DaemonChannel> takeChannel() {
        join();
        ++own_->served;
        return std::move(own_);
    }
    std::chrono::milliseconds took() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(ended_ - began_);
    }
    bool done() const { return done_; }

    kxtestkit::TestSession& session() { return session_; }
    kxtestkit::TestRequest& request() { return request_; }
    PRFileDesc* client() { return session_.clientEnd(); }

    // Reads the client's response: the header, then exactly the body length
    // it declares (or to the end of the stream / ms).
    kxtestkit::Response readResponse(int ms = 20000) {
        std::string raw = pumpkit::readHeader(client(), ms);
        kxtestkit::Response r;
        kxtestkit::parseResponse(raw, r);
        std::string len = r.header("content-length");
        size_t want = len.empty() ? SIZE_MAX : std::stoull(len);
        if (want) r.body = pumpkit::readN(client(), want, ms);
        return r;
    }

private:
    static pblock* withPollTimeout(pblock* pb, int ms) {
        INTpblock_nvinsert("servers", "http://127.0.0.1", pb);
        INTpblock_nvinsert("poll-timeout", std::to_string(ms).c_str(), pb);
        return pb;
    }

    kxtestkit::TestSession session_;
    kxtestkit::TestRequest request_;
    pblock* params_;
    ProxyConfig config_;
    KxapiProxyRequest forwarded_;

    std::unique_ptr<DaemonChannel> own_;

public:
    DaemonChannel& channel;

private:
    bool connected_;
    std::thread thread_;
    std::atomic<PRStatus> result_{PR_FAILURE};
    std::atomic<bool> done_{false};
    Clock::time_point began_, ended_;
};

// Sends bytes at the client end on a thread of its own, in pieces, until all
// went out, a send fails, or stop() is called.
class ClientSender {
public:
    ClientSender(PRFileDesc* fd, std::string bytes) : bytes_(std::move(bytes)) {
        thread_ = std::thread([this, fd]() {
            size_t at = 0;
            while (at < bytes_.size() && !stop_) {
                PRInt32 n = PR_Send(fd, bytes_.data() + at, static_cast<PRInt32>(std::min<size_t>(65536, bytes_.size() - at)),
                                    0, PR_MillisecondsToInterval(200));
                if (n > 0) at += static_cast<size_t>(n);
                else if (PR_GetError() != PR_IO_TIMEOUT_ERROR) break;
            }
            sent_ = at;
        });
    }
    ~ClientSender() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    size_t sent() const { return sent_; }

private:
    std::string bytes_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> sent_{0};
};

bool contains(const char* data, size_t size, const std::string& needle) {
    return std::search(data, data + size, needle.begin(), needle.end()) != data + size;
}

TEST_F(Pump, TwentyMebibytesEachWayThroughNginx) {
    kxtest::Nginx nginx("location /echo { client_max_body_size 64m; client_body_buffer_size 64m;"
                        " echo_read_request_body; echo_request_body; }");
    const std::string file = randomBytes(20u << 20, 1);
    kxtest::writeFile(nginx.docs() + "/big.bin", file);
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();

    {
        SCOPED_TRACE("download");
        Exchange ex(nginx.port(), "GET", "/big.bin");
        ex.start();
        kxtestkit::Response r = ex.readResponse();
        EXPECT_EQ(ex.join(), PR_SUCCESS);
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body == file) << r.body.size() << " bytes";
        EXPECT_EQ(ex.channel.persistent, 1);
        EXPECT_EQ(ex.channel.noReuse + ex.channel.failed, 0);
        // The response was written to the client from the connection's own ring.
        EXPECT_TRUE(contains(ex.channel.responseRing.data, 16384, file.substr(file.size() - 4096)));
    }
    {
        SCOPED_TRACE("upload, echoed back");
        const std::string body = randomBytes(20u << 20, 2);
        Exchange ex(nginx.port(), "POST", "/echo",
                    {{"host", "front.test"}, {"content-length", std::to_string(body.size())}});
        ex.start();
        ClientSender sender(ex.client(), body);
        kxtestkit::Response r = ex.readResponse();
        EXPECT_EQ(ex.join(), PR_SUCCESS);
        sender.stop();
        EXPECT_EQ(sender.sent(), body.size());
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body == body) << r.body.size() << " bytes";
        // The client's reads landed in the ring that was written to the backend.
        EXPECT_TRUE(contains(ex.channel.requestRing.data, 16384, body.substr(body.size() - 4096)));
    }
}

TEST_F(Pump, SlowBackendAndSlowClient) {
    kxtest::Nginx nginx("location /slow/ { limit_rate 1m; limit_rate_after 0; }"
                        " location /chunked { echo_duplicate 20000 'chunk-data;'; }");
    const std::string file = randomBytes(3u << 20, 3);
    kxtest::makeDirs(nginx.docs() + "/slow");
    kxtest::writeFile(nginx.docs() + "/slow/file.bin", file);
    kxtest::writeFile(nginx.docs() + "/file.bin", file);
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    {
        SCOPED_TRACE("nginx limit_rate");
        Exchange ex(nginx.port(), "GET", "/slow/file.bin", {{"host", "front.test"}}, 3000);
        ex.start();
        kxtestkit::Response r = ex.readResponse(30000);
        EXPECT_EQ(ex.join(), PR_SUCCESS);
        EXPECT_TRUE(r.body == file) << r.body.size();
        EXPECT_GE(ex.took(), std::chrono::milliseconds(1500));
    }
    {
        SCOPED_TRACE("a client that reads slowly");
        Exchange ex(nginx.port(), "GET", "/file.bin");
        ex.start();
        std::string raw = pumpkit::readHeader(ex.client());
        std::string body;
        while (body.size() < file.size()) {
            std::string piece = pumpkit::readN(ex.client(), std::min<size_t>(65536, file.size() - body.size()));
            if (piece.empty()) break;
            body += piece;
            PR_Sleep(PR_MillisecondsToInterval(10));
        }
        EXPECT_EQ(ex.join(), PR_SUCCESS);
        EXPECT_TRUE(body == file) << body.size();
        EXPECT_EQ(ex.channel.noReuse + ex.channel.failed, 0);
    }
    {
        SCOPED_TRACE("chunked from the echo module, de-chunked for the client");
        Exchange ex(nginx.port(), "GET", "/chunked");
        ex.start();
        std::string raw = pumpkit::readHeader(ex.client());
        std::string body = pumpkit::readN(ex.client(), 20000 * 11);
        EXPECT_EQ(ex.join(), PR_SUCCESS);
        EXPECT_EQ(raw.find("chunked"), std::string::npos) << raw;
        std::string expect;
        for (int i = 0; i < 20000; ++i) expect += "chunk-data;";
        EXPECT_TRUE(body == expect) << body.size();
        EXPECT_EQ(ex.channel.chunkState, 7);
        EXPECT_EQ(ex.channel.noReuse + ex.channel.failed, 0);
        EXPECT_EQ(ex.channel.persistent, 1);
        EXPECT_LT(ex.took(), std::chrono::milliseconds(900)) << "ends at the last chunk, not at a time-out";
    }
}

TEST_F(Pump, ReusedConnectionServesAnotherExchange) {
    kxtest::Nginx nginx;
    kxtest::writeFile(nginx.docs() + "/a.txt", "first");
    kxtest::writeFile(nginx.docs() + "/b.txt", "second!");
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    Exchange first(nginx.port(), "GET", "/a.txt");
    first.start();
    EXPECT_EQ(first.readResponse().body, "first");
    ASSERT_EQ(first.join(), PR_SUCCESS);
    ASSERT_EQ(first.channel.persistent, 1);
    ASSERT_EQ(first.channel.noReuse, 0);

    // The same connection, reset and handed to a second exchange.
    Exchange second(nginx.port(), "GET", "/b.txt", {{"host", "front.test"}}, 1000, first.takeChannel());
    EXPECT_EQ(second.channel.served, 1);
    second.start();
    EXPECT_EQ(second.readResponse().body, "second!");
    EXPECT_EQ(second.join(), PR_SUCCESS);
    EXPECT_EQ(second.channel.noReuse + second.channel.failed, 0);
}

// A backend script: reads the request header (and n body bytes), then runs then.
ScriptedBackend::Script answer(const std::string& bytes, bool stallAfter = false, size_t bodyBytes = 0) {
    return [bytes, stallAfter, bodyBytes](PRFileDesc* conn, int) {
        pumpkit::readHeader(conn);
        if (bodyBytes) pumpkit::readN(conn, bodyBytes);
        if (!bytes.empty()) pumpkit::sendAll(conn, bytes);
        if (stallAfter) pumpkit::readN(conn, SIZE_MAX, 8000);  // until the channel goes away
    };
}

TEST_F(Pump, FailureTable) {
    struct Case {
        const char* what;
        std::string answer;
        bool stall;
        kxtestkit::HeaderList headers;
        std::string clientBody;  // sent at once by the client
        PRStatus result;
        const char* log;
        int failed, noReuse;
        int clientStatus;  // 0: no response reached the client
        const char* clientBodyText;
        int minMs, maxMs;
    };
    const kxtestkit::HeaderList plain = {{"host", "front.test"}};
    const kxtestkit::HeaderList withBody = {{"host", "front.test"}, {"content-length", "100"}};
    const std::vector<Case> cases = {
        {"time-out waiting for the request body", "", true, withBody, std::string(10, 'b'), PR_FAILURE,
         "timed out waiting for request body", 0, 1, 0, nullptr, 900, 3000},
        {"part of the header, then a stall", "HTTP/1.1 200 OK\r\nContent-", true, plain, "", PR_FAILURE,
         "timed out waiting for response header", 1, 1, 0, nullptr, 900, 3000},
        {"no answer at all", "", true, plain, "", PR_FAILURE, "timed out waiting for response header", 1, 0, 0,
         nullptr, 900, 3000},
        {"body stalls after the header", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true, plain, "",
         PR_SUCCESS, "timed out waiting for response body", 1, 0, 200, "0123456789", 900, 3000},
        {"closes without answering", "", false, plain, "", PR_FAILURE, nullptr, 1, 0, 0, nullptr, 0, 900},
        {"5xx relayed whole", "HTTP/1.1 503 Unavailable\r\nContent-Length: 4\r\n\r\ndown", true, plain, "",
         PR_SUCCESS, "remote server returned error code 503", 1, 0, 503, "down", 0, 900},
        {"unparsable header", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", false, plain, "", PR_SUCCESS,
         "error communicating with remote server", 1, 1, 502, nullptr, 0, 900},
        {"204 ends at the header", "HTTP/1.1 204 No Content\r\n\r\n", true, plain, "", PR_SUCCESS, nullptr, 0, 0,
         204, "", 0, 900},
        {"64-bit length, cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5368709120\r\n\r\nonly this", false, plain,
         "", PR_SUCCESS, nullptr, 0, 1, 200, "only this", 0, 900},
        {"bytes after the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\nXX",
         true, plain, "", PR_SUCCESS, nullptr, 0, 1, 200, "abc", 0, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ScriptedBackend backend(answer(c.answer, c.stall));
        Exchange ex(backend.port(), "GET", "/x", c.headers);
        if (!c.clientBody.empty()) ex.session().sendFromClient(c.clientBody);
        ex.start();
        PRStatus result = ex.join();
        std::string atClient = ex.session().readAtClient(300);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ex.channel.failed, c.failed);
        EXPECT_EQ(ex.channel.noReuse, c.noReuse);
        EXPECT_GE(ex.took(), std::chrono::milliseconds(c.minMs));
        EXPECT_LT(ex.took(), std::chrono::milliseconds(c.maxMs));
        if (c.log) {
            EXPECT_NE(errors().find(c.log), std::string::npos) << errors();
        } else {
            EXPECT_EQ(errors(), "");
        }
        kxtestkit::Response r;
        if (c.clientStatus) {
            ASSERT_TRUE(kxtestkit::parseResponse(atClient, r)) << atClient;
            EXPECT_EQ(r.status, c.clientStatus);
            if (c.clientBodyText) {
                EXPECT_EQ(r.body, c.clientBodyText);
            }
        } else {
            EXPECT_EQ(atClient, "");
        }
    }
}

TEST_F(Pump, RequestHasNoBodyNothingIsReadFromTheClient) {
    // Bytes already waiting at the client (a pipelined request) are not read
    // for a request without a body.
    ScriptedBackend backend(answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true));
    Exchange ex(backend.port(), "GET", "/x");
    const std::string next = "GET /next HTTP/1.1\r\nHost: front.test\r\n\r\n";
    ex.session().preload(next);
    ex.start();
    EXPECT_EQ(ex.join(), PR_SUCCESS);
    char buf[256];
    int n = INTnet_read(ex.session().sn()->csd, buf, sizeof buf, 1);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)), next);
}

TEST_F(Pump, PipelinedRequestAfterABodyStaysWithTheCore) {
    ScriptedBackend backend([&](PRFileDesc* conn, int) {
        pumpkit::readHeader(conn);
        backend.addReceived(pumpkit::readN(conn, 5));
        pumpkit::sendAll(conn, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        backend.addReceived(pumpkit::readN(conn, 1, 1500));  // nothing more may come
    });
    const std::string next = "GET /next HTTP/1.1\r\nHost: front.test\r\n\r\n";
    {
        Exchange ex(backend.port(), "POST", "/x", {{"host", "front.test"}, {"content-length", "5"}});
        ex.session().preload("hello" + next);
        ex.start();
        kxtestkit::Response r = ex.readResponse();
        EXPECT_EQ(ex.join(), PR_SUCCESS);
        EXPECT_EQ(r.body, "ok");
        EXPECT_EQ(ex.channel.noReuse + ex.channel.failed, 0);
        char buf[256];
        int n = INTnet_read(ex.session().sn()->csd, buf, sizeof buf, 1);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)), next);
    }
    backend.join();
    EXPECT_EQ(backend.received(), "hello");
}

}  // namespace
