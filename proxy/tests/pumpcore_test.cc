// The pump driven by real clients through the core: tesvadd runs a test
// module whose Service function forwards each request through the pump to
// nginx. Shows what only the core can show: a pipelined request answered
// after the exchange, a slow curl, and de-chunked bodies ending cleanly.
#include <gtest/gtest.h>

#include <string>

#include "kxinstance.h"
#include "kxnginx.h"
#include "kxtest.h"
#include "pumpkit.h"

namespace {

class PumpThroughCore : public ::testing::Test {
protected:
    void SetUp() override {
        nginx_ = std::make_unique<kxtest::Nginx>(
            "location /echo { echo_read_request_body; echo_request_body; }"
            " location /chunked { echo_duplicate 5000 'piece;'; }"
            " location /post { return 200 'got the body'; }");
        file_ = pumpkit::randomBytes(24u << 20, 21);
        kxtest::writeFile(nginx_->docs() + "/file.bin", file_);
        kxtest::writeFile(nginx_->docs() + "/small.txt", "small file\n");
        ASSERT_TRUE(nginx_->start()) << nginx_->errorLog();
        front_ = std::make_unique<kxtest::TesvaddInstance>("pumpfront");
        front_->initLines = {"Init fn=load-modules shlib=\"" + kxtest::TesvaddInstance::libPath("ferrowpumpmod") +
                             "\" funcs=\"pump-service\""};
        front_->objConf = "<Object name=\"default\">\nService fn=pump-service backend-port=\"" +
                          std::to_string(nginx_->port()) + "\" poll-timeout=\"5000\"\n</Object>\n";
        ASSERT_TRUE(front_->start()) << front_->stderrText() << front_->errorsLog();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(front_->port()) + path;
    }

    std::unique_ptr<kxtest::Nginx> nginx_;
    std::unique_ptr<kxtest::TesvaddInstance> front_;
    std::string file_;
};

TEST_F(PumpThroughCore, PipelinedRequestIsAnsweredAfterTheExchange) {
    kxtest::TcpClient client(front_->port());
    ASSERT_TRUE(client.ok());
    // The first answer carries a length, so the core keeps the connection.
    ASSERT_TRUE(client.send("POST /post HTTP/1.1\r\nHost: front.test\r\nContent-Length: 5\r\n\r\nhello"
                            "GET /small.txt HTTP/1.1\r\nHost: front.test\r\nConnection: close\r\n\r\n"));
    std::string out;
    client.recvToEof(out, std::chrono::seconds(10));
    size_t first = out.find("got the body");
    size_t second = out.find("small file\n");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, second);
    EXPECT_EQ(out.find("HTTP/1.1 200"), 0u) << out;
    EXPECT_NE(out.find("HTTP/1.1 200", first), std::string::npos) << out;
}

TEST_F(PumpThroughCore, SlowCurlGetsEveryByte) {
    // curl paces its reads only once the loopback buffers are full: a body
    // well beyond them at 8 MiB/s takes about three seconds.
    kxtest::TempDir tmp("pumpcurl");
    kxtest::RunResult r = kxtest::run({"/usr/bin/curl", "-s", "--limit-rate", "8M", "-o", tmp / "out.bin", "-w",
                                       "%{http_code} %{time_total}", url("/file.bin")});
    ASSERT_EQ(r.out.substr(0, 4), "200 ") << r.out;
    EXPECT_GT(std::stod(r.out.substr(4)), 1.0) << "curl read slowly";
    EXPECT_TRUE(kxtest::readFile(tmp / "out.bin") == file_);
}

TEST_F(PumpThroughCore, DechunkedBodyEndsCleanlyForTheClient) {
    kxtest::RunResult r = kxtest::run({"/usr/bin/curl", "-s", "--max-time", "10", "-D", "-", url("/chunked")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expect;
    for (int i = 0; i < 5000; ++i) expect += "piece;";
    size_t body = r.out.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_TRUE(r.out.substr(body + 4) == expect);
    EXPECT_EQ(r.out.find("chunked"), std::string::npos) << r.out.substr(0, body);
}

}  // namespace
