// The request and response pump on real connections: the client side is the
// test kit's in-process session over a loopback socket pair, the backend side
// a real nginx or a scripted server sending canned bytes. NSS is initialised
// without a database: plain backends never need one.
#include <gtest/gtest.h>

#include <sys/stat.h>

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
#include "apache_cgi.h"
#include "kxnginx.h"
#include "kxtest.h"
#include "kxtestkit.h"
#include "pumpkit.h"

namespace {

using Clock = std::chrono::steady_clock;
using pumpkit::ClientSender;
using pumpkit::Exchange;
using pumpkit::randomBytes;
using pumpkit::ScriptedBackend;

// Fixture shared by the pump tests. Process-wide settings are made once for the suite, while each
// test logs to a file in its own temporary directory. A test typically starts an Exchange, reads
// at the client end, joins it, then judges the pump by the join result, the flags left on the
// channel, the elapsed time and the log text.
class Pump : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(NSS_NoDB_Init(nullptr), SECSuccess);
        kxtestkit::setServerName("front.test");
        kxtestkit::setIoTimeout(5);
        // FailureTable and RequestHeaderThatCannotBeSent search the log for "verbose (" entries.
        kxtestkit::setLogVerbose(true);
    }
    void SetUp() override {
        // Assigning a new directory drops the previous one, so calling SetUp again within a test
        // starts an empty log. FailureTable relies on this for each row.
        logDir_ = std::make_unique<kxtest::TempDir>("pumplog");
        ASSERT_TRUE(kxtestkit::logToFile(*logDir_ / "errors"));
    }
    // A log file that does not exist yet reads as "", so a test can compare with "" to require
    // that nothing was logged.
    std::string errors() const {
        return kxtest::fileExists(*logDir_ / "errors") ? kxtest::readFile(*logDir_ / "errors") : "";
    }
    std::unique_ptr<kxtest::TempDir> logDir_;
};

// Compares by length rather than as C strings, because random data contains NUL bytes. std::search
// returns the end of the range when nothing matches. An empty needle matches whenever size is not
// zero.
bool contains(const char* data, size_t size, const std::string& needle) {
    return std::search(data, data + size, needle.begin(), needle.end()) != data + size;
}

// True when the ring holds a 256-byte piece of the stream's last 64 KiB. Where the last
// reads landed depends on how the kernel split the stream, so no one fixed piece is sure
// to be whole in the ring; some recent piece is, when the ring carried the data.
bool ringHoldsRecentBytes(const char* ring, size_t size, const std::string& stream) {
    const size_t piece = 256;
    // For a 20 MiB stream this starts at 20971520 - 65536 = 20905984, leaving 256 pieces to try.
    // The comparison comes first because size_t would wrap around for a stream shorter than 64
    // KiB.
    size_t from = stream.size() > (64u << 10) ? stream.size() - (64u << 10) : 0;
    // Only whole pieces are tried, so a stream shorter than 256 bytes gives false. A piece that
    // wraps around the ring's end is not found, but its neighbours still can be.
    for (size_t at = from; at + piece <= stream.size(); at += piece)
        if (contains(ring, size, stream.substr(at, piece))) return true;
    return false;
}

TEST_F(Pump, TwentyMebibytesEachWayThroughNginx) {
    // Both limits must exceed the 20 MiB upload: nginx's default body limit would answer 413, and
    // the large buffer keeps the body in memory instead of a temporary file. The body has to be
    // read before it can be echoed.
    kxtest::Nginx nginx("location /echo { client_max_body_size 64m; client_body_buffer_size 64m;"
                        " echo_read_request_body; echo_request_body; }");
    const std::string file = randomBytes(20u << 20, 1);
    kxtest::writeFile(nginx.docs() + "/big.bin", file);
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();

    {
        SCOPED_TRACE("download");
        Exchange ex(nginx.port(), "GET", "/big.bin");
        ASSERT_TRUE(ex.start());
        // The client end must be drained before join. With 20 MiB to deliver and nobody reading,
        // the socket buffers would fill and the exchange could not finish.
        kxtestkit::Response r = ex.readResponse();
        EXPECT_EQ(ex.join(), PR_SUCCESS);
        EXPECT_EQ(r.status, 200);
        // Compared inside EXPECT_TRUE so that a mismatch prints a byte count, not 20 MiB of binary
        // data.
        EXPECT_TRUE(r.body == file) << r.body.size() << " bytes";
        EXPECT_EQ(ex.channel.persistent, 1);
        EXPECT_EQ(ex.channel.noReuse + ex.channel.failed, 0);
        // The response was written to the client from the connection's own ring.
        EXPECT_TRUE(ringHoldsRecentBytes(ex.channel.responseRing.data, 16384, file));
    }
    {
        SCOPED_TRACE("upload, echoed back");
        const std::string body = randomBytes(20u << 20, 2);
        Exchange ex(nginx.port(), "POST", "/echo",
                    {{"host", "front.test"}, {"content-length", std::to_string(body.size())}});
        ASSERT_TRUE(ex.start());
        // The upload has to proceed alongside the exchange, since 20 MiB does not fit in the
        // socket buffers. The sender is stopped before its count is read, so the total is final.
        ClientSender sender(ex.client(), body);
        kxtestkit::Response r = ex.readResponse();
        EXPECT_EQ(ex.join(), PR_SUCCESS);
        sender.stop();
        EXPECT_EQ(sender.sent(), body.size());
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body == body) << r.body.size() << " bytes";
        // The client's reads landed in the ring that was written to the backend.
        EXPECT_TRUE(ringHoldsRecentBytes(ex.channel.requestRing.data, 16384, body));
    }
}

TEST_F(Pump, SlowBackendAndSlowClient) {
    // limit_rate_after 0 makes the throttling apply from the first byte. Without it, part of the
    // file could go out at full speed and weaken the check on elapsed time.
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
        ASSERT_TRUE(ex.start());
        kxtestkit::Response r = ex.readResponse(30000);
        EXPECT_EQ(ex.join(), PR_SUCCESS);
        EXPECT_TRUE(r.body == file) << r.body.size();
        // 3 MiB at 1 MiB/s is about three seconds. Half of that leaves room for nginx sending in
        // bursts, yet an unthrottled loopback transfer would finish far below it.
        EXPECT_GE(ex.took(), std::chrono::milliseconds(1500));
    }
    {
        SCOPED_TRACE("a client that reads slowly");
        Exchange ex(nginx.port(), "GET", "/file.bin");
        ASSERT_TRUE(ex.start());
        std::string raw = pumpkit::readHeader(ex.client());
        std::string body;
        while (body.size() < file.size()) {
            // The min keeps the last read from asking for more than the body holds, which would
            // wait for bytes that never come. An empty piece ends the loop, so a lost connection
            // fails the comparison below instead of spinning.
            std::string piece = pumpkit::readN(ex.client(), std::min<size_t>(65536, file.size() - body.size()));
            if (piece.empty()) break;
            body += piece;
            // 3 MiB in 64 KiB pieces is at least 48 reads, so the pauses add up to about half a
            // second in which the client is the slow side and the pump has to wait to write.
            PR_Sleep(PR_MillisecondsToInterval(10));
        }
        EXPECT_EQ(ex.join(), PR_SUCCESS);
        EXPECT_TRUE(body == file) << body.size();
        EXPECT_EQ(ex.channel.noReuse + ex.channel.failed, 0);
    }
    {
        SCOPED_TRACE("chunked from the echo module, de-chunked for the client");
        Exchange ex(nginx.port(), "GET", "/chunked");
        ASSERT_TRUE(ex.start());
        std::string raw = pumpkit::readHeader(ex.client());
        // "chunk-data;" is 11 bytes, so 20000 copies make 220000. Any chunk-size line left in the
        // stream would shift the bytes and break the comparison below.
        std::string body = pumpkit::readN(ex.client(), 20000 * 11);
        EXPECT_EQ(ex.join(), PR_SUCCESS);
        EXPECT_EQ(raw.find("chunked"), std::string::npos) << raw;
        std::string expect;
        for (int i = 0; i < 20000; ++i) expect += "chunk-data;";
        EXPECT_TRUE(body == expect) << body.size();
        // The end of the body was recognised from the terminating chunk, which is what allows the
        // connection to stay reusable without a Content-Length.
        EXPECT_EQ(ex.channel.chunkState, kChunkComplete);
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
    ASSERT_TRUE(first.start());
    EXPECT_EQ(first.readResponse().body, "first");
    // Fatal checks, because the rest of the test depends on them: the channel may be taken only
    // after the first exchange has ended, and only a connection left reusable can carry a second
    // request.
    ASSERT_EQ(first.join(), PR_SUCCESS);
    ASSERT_EQ(first.channel.persistent, 1);
    ASSERT_EQ(first.channel.noReuse, 0);

    // The same connection, reset and handed to a second exchange.
    Exchange second(nginx.port(), "GET", "/b.txt", {{"host", "front.test"}}, 1000, first.takeChannel());
    // The count travels with the channel, which shows that the second exchange runs on the first
    // one's connection and not on a new one.
    EXPECT_EQ(second.channel.served, 1);
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.readResponse().body, "second!");
    EXPECT_EQ(second.join(), PR_SUCCESS);
    EXPECT_EQ(second.channel.noReuse + second.channel.failed, 0);
}

// A backend script: reads the request header (and n body bytes), then runs then.
ScriptedBackend::Script answer(const std::string& bytes, bool stallAfter = false, size_t bodyBytes = 0) {
    // The captures are copies because the script runs after this function has returned. Empty
    // bytes with stallAfter give a backend that stays silent; empty bytes without it give one that
    // closes without answering.
    return [bytes, stallAfter, bodyBytes](PRFileDesc* conn, int) {
        pumpkit::readHeader(conn);
        if (bodyBytes) pumpkit::readN(conn, bodyBytes);
        if (!bytes.empty()) pumpkit::sendAll(conn, bytes);
        // The 8000 ms wait outlasts the largest maxMs in FailureTable, 3000, so a stall there is
        // ended by the pump and not by the backend giving up.
        if (stallAfter) pumpkit::readN(conn, SIZE_MAX, 8000);  // until the channel goes away
    };
}

TEST_F(Pump, FailureTable) {
    // One row of FailureTable: what the backend sends, what the client sends, and everything the
    // pump must leave behind on the channel, in the log and at the client.
    struct Case {
        const char* what;
        std::string answer;
        // True holds the connection open after the answer, so the pump has to decide by itself
        // when to stop. False closes it, so the pump sees end of stream.
        bool stall;
        kxtestkit::HeaderList headers;
        std::string clientBody;  // sent at once by the client
        // PR_FAILURE appears exactly in the rows where nothing reached the client. Once a response
        // header has gone out the result is PR_SUCCESS, even if the body then breaks off.
        PRStatus result;
        const char* degree;  // the degree's word in the log line
        // Null means that the log must stay empty; degree is then null as well.
        const char* log;
        // The two flags are independent. A 503 relayed whole sets failed but leaves the connection
        // reusable, while a client that withholds its request body sets only noReuse.
        int failed, noReuse;
        int clientStatus;  // 0: no response reached the client
        // Null skips the body check, whereas "" requires an empty body, as in the 204 row.
        const char* clientBodyText;
        // Rows that must run into a time-out use 900 to 3000; all others use 0 to 900, which
        // proves that they ended without waiting for one.
        int minMs, maxMs;
        bool broken = false;  // the answer broke after its header: the client is reset
    };
    const kxtestkit::HeaderList plain = {{"host", "front.test"}};
    const kxtestkit::HeaderList withBody = {{"host", "front.test"}, {"content-length", "100"}};
    // In the withBody rows the client promises 100 bytes and sends 10, so 90 never arrive. Chunk
    // sizes are hexadecimal: "10" announces 16 bytes of which only "hello" follows, and "zz" is
    // not a number at all. 5368709120 is 5 GiB, more than 32 bits can hold. A body without length
    // or chunking ends at the close, so that close is no error but the connection is used up.
    const std::vector<Case> cases = {
        {"time-out waiting for the request body", "", true, withBody, std::string(10, 'b'), PR_FAILURE,
         "failure (", "timed out waiting for request body", 0, 1, 0, nullptr, 900, 3000},
        {"time-out waiting for the request body after the header went out",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true, withBody, std::string(10, 'b'), PR_SUCCESS,
         "failure (", "timed out waiting for request body", 0, 1, 200, "0123456789", 900, 3000, true},
        {"part of the header, then a stall", "HTTP/1.1 200 OK\r\nContent-", true, plain, "", PR_FAILURE,
         "failure (", "timed out waiting for response header", 1, 1, 0, nullptr, 900, 3000},
        {"no answer at all", "", true, plain, "", PR_FAILURE, "failure (", "timed out waiting for response header", 1, 0, 0,
         nullptr, 900, 3000},
        {"body stalls after the header", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true, plain, "",
         PR_SUCCESS, "failure (", "timed out waiting for response body from 127.0.0.1:", 1, 1, 200, "0123456789", 900,
         3000, true},
        {"closes without answering", "", false, plain, "", PR_FAILURE, nullptr, nullptr, 1, 0, 0, nullptr, 0, 900},
        {"5xx relayed whole", "HTTP/1.1 503 Unavailable\r\nContent-Length: 4\r\n\r\ndown", true, plain, "",
         PR_SUCCESS, "verbose (", "remote server returned error code 503", 1, 0, 503, "down", 0, 900},
        {"unparsable header", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", false, plain, "", PR_SUCCESS,
         "verbose (", "error communicating with remote server", 1, 1, 502, nullptr, 0, 900},
        {"unusable framing", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nxyz", false, plain, "", PR_SUCCESS,
         "verbose (", "error communicating with remote server", 1, 1, 502, "xyz", 0, 900},
        {"204 ends at the header", "HTTP/1.1 204 No Content\r\n\r\n", true, plain, "", PR_SUCCESS, nullptr, nullptr, 0, 0,
         204, "", 0, 900},
        {"64-bit length, cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5368709120\r\n\r\nonly this", false, plain,
         "", PR_SUCCESS, "failure (", "closed the connection before the end of the response body", 0, 1, 200,
         "only this", 0, 900, true},
        {"chunked body cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nhello", false, plain, "",
         PR_SUCCESS, "failure (", "closed the connection before the end of the response body", 0, 1, 200, "hello", 0,
         900, true},
        {"invalid chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n", true,
         plain, "", PR_SUCCESS, "failure (", "invalid chunked framing in the response body from 127.0.0.1:", 1, 1,
         200, "hello", 0, 900, true},
        {"close-delimited body ends cleanly", "HTTP/1.1 200 OK\r\n\r\nall of it", false, plain, "", PR_SUCCESS, nullptr,
         nullptr, 0, 1, 200, "all of it", 0, 900},
        {"bytes after the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\nXX",
         true, plain, "", PR_SUCCESS, nullptr, nullptr, 0, 1, 200, "abc", 0, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives this row its own log, so that messages from earlier rows can neither satisfy nor
        // spoil the checks below.
        SetUp();
        // Declared before the exchange and therefore destroyed after it, so a stalled script sees
        // its connection go away before the backend is torn down.
        ScriptedBackend backend(answer(c.answer, c.stall));
        Exchange ex(backend.port(), "GET", "/x", c.headers);
        if (!c.clientBody.empty()) ex.session().sendFromClient(c.clientBody);
        ASSERT_TRUE(ex.start());
        // Joining before reading is possible here because these answers are small enough to wait
        // in the client's socket buffer, unlike the multi-megabyte transfers in other tests.
        PRStatus result = ex.join();
        std::string atClient = ex.session().readAtClient(300);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ex.channel.failed, c.failed);
        EXPECT_EQ(ex.channel.noReuse, c.noReuse);
        EXPECT_EQ(ex.answerBroken(), c.broken);
        EXPECT_FALSE(ex.clientGone());
        EXPECT_GE(ex.took(), std::chrono::milliseconds(c.minMs));
        EXPECT_LT(ex.took(), std::chrono::milliseconds(c.maxMs));
        if (c.log) {
            // The degree, the service name and the message are searched for separately, so these
            // checks do not prove that they stand in one line.
            EXPECT_NE(errors().find(std::string(c.degree)), std::string::npos) << errors();
            EXPECT_NE(errors().find(std::string("service-ferrow: ")), std::string::npos) << errors();
            EXPECT_NE(errors().find(c.log), std::string::npos) << errors();
        } else {
            EXPECT_EQ(errors(), "");
        }
        kxtestkit::Response r;
        if (c.clientStatus) {
            // Fatal, because r would hold nothing to compare; a failure here also skips the
            // remaining rows.
            ASSERT_TRUE(kxtestkit::parseResponse(atClient, r)) << atClient;
            EXPECT_EQ(r.status, c.clientStatus);
            if (c.clientBodyText) {
                EXPECT_EQ(r.body, c.clientBodyText);
            }
        } else {
            // No response was started, so not a single byte, not even an error page, may have been
            // written to the client.
            EXPECT_EQ(atClient, "");
        }
    }
}

TEST_F(Pump, RequestHeaderThatCannotBeSent) {
    // The reset waits a moment so that it reaches an established connection rather
    // than racing the client's connect.
    ScriptedBackend backend([](PRFileDesc* conn, int) {
        PR_Sleep(PR_MillisecondsToInterval(300));
        pumpkit::closeWithReset(conn);
    });
    // The channel is connected by hand so that the reset can arrive before the exchange starts. An
    // exchange that opened its own connection could send its header first and fail later, while
    // waiting for the answer.
    auto channel = std::make_unique<DaemonChannel>(DaemonId(1), pumpkit::loopback(backend.port()), 0, "127.0.0.1");
    ASSERT_EQ(channel->connect(3000), PR_SUCCESS);
    PRPollDesc pd{channel->fd, PR_POLL_READ, 0};
    // A reset makes the descriptor ready for reading, so PR_Poll returns 1; 0 would mean that five
    // seconds passed without it.
    ASSERT_EQ(PR_Poll(&pd, 1, PR_SecondsToInterval(5)), 1) << "the reset arrived";
    channel->served = 1;  // handed over as an idle connection
    Exchange ex(backend.port(), "GET", "/x", {{"host", "front.test"}}, 1000, std::move(channel));
    ASSERT_TRUE(ex.start());
    EXPECT_EQ(ex.join(), PR_FAILURE);
    EXPECT_EQ(ex.channel.failed, 1);
    EXPECT_NE(errors().find("verbose ("), std::string::npos) << errors();
    EXPECT_NE(errors().find("error sending request header"), std::string::npos) << errors();
    EXPECT_EQ(ex.session().readAtClient(200), "");
}

TEST_F(Pump, AnswerBeforeTheWholeBodyLeavesTheConnectionUnused) {
    // The backend answers after 10 of 100 body bytes and would keep the
    // connection: the rest of the body is still due on it.
    ScriptedBackend backend([](PRFileDesc* conn, int) {
        pumpkit::readHeader(conn);
        pumpkit::readN(conn, 10);
        pumpkit::sendAll(conn, "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nno");
        // Keeps the connection open after the answer, so it is the pump's own decision, not a
        // close by the backend, that rules out reuse.
        pumpkit::readN(conn, SIZE_MAX, 8000);
    });
    Exchange ex(backend.port(), "POST", "/x", {{"host", "front.test"}, {"content-length", "100"}});
    // The other 90 bytes are never sent, so the exchange can only finish by acting on the early
    // answer.
    ex.session().sendFromClient(std::string(10, 'b'));
    ASSERT_TRUE(ex.start());
    kxtestkit::Response r = ex.readResponse();
    EXPECT_EQ(ex.join(), PR_SUCCESS);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "no");
    EXPECT_EQ(ex.channel.persistent, 1);
    // persistent reflects that the response permits keeping the connection, and noReuse overrules
    // it. On a reused connection the backend would take the next request's first 90 bytes as the
    // rest of this body.
    EXPECT_EQ(ex.channel.noReuse, 1);
}

TEST_F(Pump, RequestHasNoBodyNothingIsReadFromTheClient) {
    // Bytes already waiting at the client (a pipelined request) are not read
    // for a request without a body.
    ScriptedBackend backend(answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true));
    Exchange ex(backend.port(), "GET", "/x");
    const std::string next = "GET /next HTTP/1.1\r\nHost: front.test\r\n\r\n";
    ex.session().preload(next);
    ASSERT_TRUE(ex.start());
    EXPECT_EQ(ex.join(), PR_SUCCESS);
    char buf[256];
    // Reads from the session's own client descriptor, where the core would look for the next
    // request. A negative or zero n is turned into an empty string, since a negative value cast to
    // size_t would be a huge length.
    int n = INTnet_read(ex.session().sn()->csd, buf, sizeof buf, 1);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)), next);
}

TEST_F(Pump, PipelinedRequestAfterABodyStaysWithTheCore) {
    // The script refers to the object being initialised. That works because it runs only for a
    // connection, and the first one comes from the Exchange created further down.
    ScriptedBackend backend([&](PRFileDesc* conn, int) {
        pumpkit::readHeader(conn);
        backend.addReceived(pumpkit::readN(conn, 5));
        pumpkit::sendAll(conn, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        // Waits up to 1500 ms for one byte too many. If the pump forwarded any of the pipelined
        // request, it would be added to the received data and the final comparison with "hello"
        // would fail.
        backend.addReceived(pumpkit::readN(conn, 1, 1500));  // nothing more may come
    });
    const std::string next = "GET /next HTTP/1.1\r\nHost: front.test\r\n\r\n";
    {
        Exchange ex(backend.port(), "POST", "/x", {{"host", "front.test"}, {"content-length", "5"}});
        // Body and next request wait together, so a pump that read beyond the 5 bytes due would
        // swallow the start of the next request.
        ex.session().preload("hello" + next);
        ASSERT_TRUE(ex.start());
        kxtestkit::Response r = ex.readResponse();
        EXPECT_EQ(ex.join(), PR_SUCCESS);
        EXPECT_EQ(r.body, "ok");
        EXPECT_EQ(ex.channel.noReuse + ex.channel.failed, 0);
        char buf[256];
        int n = INTnet_read(ex.session().sn()->csd, buf, sizeof buf, 1);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)), next);
    }
    // The block above has ended the exchange, and joining makes sure the script has finished
    // recording before received() is read.
    backend.join();
    EXPECT_EQ(backend.received(), "hello");
}

}  // namespace

namespace {

TEST_F(Pump, ClientAbortMidBodyEndsTheExchange) {
    ScriptedBackend backend([](PRFileDesc* conn, int) {
        pumpkit::readHeader(conn);
        const std::string piece(65536, 'z');
        if (!pumpkit::sendAll(conn, "HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n")) return;
        // 1600 pieces of 65536 bytes are exactly the 104857600 announced. The loop normally stops
        // much earlier, when sending fails because the pump has dropped the connection.
        for (int i = 0; i < 1600 && pumpkit::sendAll(conn, piece); ++i) {
        }
    });
    Exchange ex(backend.port(), "GET", "/big", {{"host", "front.test"}}, 3000);
    ASSERT_TRUE(ex.start());
    std::string header = pumpkit::readHeader(ex.client());
    EXPECT_NE(header.find("200"), std::string::npos);
    // Makes sure that body bytes are already flowing, so the abort hits the middle of the body and
    // not the header.
    EXPECT_FALSE(pumpkit::readN(ex.client(), 100000).empty());
    ex.abortClient();
    EXPECT_EQ(ex.join(), PR_SUCCESS);
    // Most of the 100 MiB is still due on the backend connection, so a later response could not be
    // told apart from the remains of this one.
    EXPECT_EQ(ex.channel.noReuse, 1);
    EXPECT_LT(ex.took(), std::chrono::milliseconds(2500)) << "ends before the poll timeout";
}

TEST_F(Pump, EarlyAnswerToALargeUploadIsBoundedByTheIoTimeout) {
    // nginx refuses the body at once; the upload is written with blocking
    // writes, which the core's I/O time-out bounds.
    kxtest::Nginx nginx("location / { client_max_body_size 1k; }");
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    const std::string body = randomBytes(10u << 20, 5);
    Exchange ex(nginx.port(), "POST", "/upload",
                {{"host", "front.test"}, {"content-length", std::to_string(body.size())}}, 3000);
    ASSERT_TRUE(ex.start());
    ClientSender sender(ex.client(), body);
    kxtestkit::Response r = ex.readResponse(30000);
    // The result is deliberately not asserted; only the status, the time bound and persistent are.
    // Nor is the number of bytes sent checked, since nginx refuses the body and much of it may
    // never leave the client.
    ex.join();
    sender.stop();
    EXPECT_EQ(r.status, 413);
    EXPECT_LT(ex.took(), std::chrono::seconds(20));
    // nginx closes the connection after a 413, because the unread body would otherwise be taken
    // for the next request.
    EXPECT_EQ(ex.channel.persistent, 0);
}

}  // namespace

namespace {

TEST_F(Pump, ApacheCgiStreamsAChunkedEchoOfTheUpload) {
    // A CGI without a length: Apache chunks its output, the pump de-chunks it.
    kxtest::TempDir root("pumpcgi");
    ::chmod(root.path().c_str(), 0755);
    kxtest::makeDirs(root / "cgi");
    // head stops after CONTENT_LENGTH bytes instead of waiting for end of input, and the header is
    // printed only once the whole upload is stored. No Content-Length is printed, which is what
    // leaves Apache to chunk the output. The mode must include the execute bit for the script to
    // run.
    kxtest::writeFile(root / "cgi/echo",
                      // mod_cgi feeds the whole body before it reads the output.
                      "#!/bin/sh\nt=$(mktemp)\nhead -c \"$CONTENT_LENGTH\" > \"$t\"\n"
                      "printf 'Content-Type: application/octet-stream\\r\\nX-Cgi: yes\\r\\n\\r\\n'\n"
                      "cat \"$t\"\nrm -f \"$t\"\n",
                      0755);
    kxtest::ApacheCgi::Options o;
    o.serverRoot = root.path();
    o.config = "ScriptAlias /cgi/ \"" + root.path() + "/cgi/\"\n<Directory \"" + root.path() +
               "/cgi\">\n  Options +ExecCGI\n  Require all granted\n</Directory>\n";
    kxtest::ApacheCgi apache(o);
    ASSERT_TRUE(apache.started()) << apache.errorLog();

    const std::string body = randomBytes(3u << 20, 9);
    Exchange ex(apache.port(), "POST", "/cgi/echo",
                {{"host", "front.test"}, {"content-length", std::to_string(body.size())}}, 5000);
    ASSERT_TRUE(ex.start());
    ClientSender sender(ex.client(), body);
    kxtestkit::Response r = ex.readResponse(30000);
    EXPECT_EQ(ex.join(), PR_SUCCESS);
    EXPECT_EQ(r.status, 200);
    // Shows that the answer came from the script and not from an Apache error page.
    EXPECT_EQ(r.header("x-cgi"), "yes");
    EXPECT_FALSE(r.hasHeader("transfer-encoding"));
    EXPECT_TRUE(r.body == body) << r.body.size();
    // Confirms that the backend really sent chunks. Without this check the test could pass on a
    // response that never needed de-chunking, as the client sees no Transfer-Encoding either way.
    EXPECT_EQ(ex.channel.chunked, 1);
    EXPECT_EQ(ex.channel.chunkState, kChunkComplete);
    EXPECT_EQ(ex.channel.noReuse + ex.channel.failed, 0);
}

}  // namespace
