// The front before Apache with CGI programs: a response streamed without a
// length reaches the client de-chunked and whole, and an upload arrives
// intact (the CGI hashes it).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

#include "apache_cgi.h"
#include "e2ekit.h"
#include "pumpkit.h"

namespace {

using e2e::hostPort;

class ApacheBehindFront : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(dir_.path().c_str(), 0755);
        const std::string bin = dir_ / "cgi";
        kxtest::makeDirs(bin);
        kxtest::writeFile(bin + "/stream",
                          "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                          "i=0; while [ $i -lt 200 ]; do echo \"line $i of the stream\"; i=$((i+1)); done\n",
                          0755);
        kxtest::writeFile(bin + "/hash",
                          "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                          "head -c \"$CONTENT_LENGTH\" | sha256sum | cut -c1-64\n",
                          0755);
        kxtest::ApacheCgi::Options o;
        o.serverRoot = dir_ / "httpd";
        o.config = "ScriptAlias /cgi/ \"" + bin + "/\"\n<Directory \"" + bin +
                   "\">\n  Options +ExecCGI\n  Require all granted\n</Directory>\n";
        apache_ = std::make_unique<kxtest::ApacheCgi>(o);
        ASSERT_TRUE(apache_->started()) << apache_->errorLog();
        front_ = e2e::makeFront(hostPort(apache_->port()), 1, "poll-timeout=20000");
        ASSERT_TRUE(front_->start()) << front_->stderrText();
    }
    std::string url(const std::string& path) const { return "http://" + hostPort(front_->port()) + path; }

    kxtest::TempDir dir_{"ferrowcgi"};
    std::unique_ptr<kxtest::ApacheCgi> apache_;
    std::unique_ptr<kxtest::TesvaddInstance> front_;
};

TEST_F(ApacheBehindFront, StreamedResponseArrivesDechunkedAndWhole) {
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "line " + std::to_string(i) + " of the stream\n";
    // HTTP/1.0 to the front: the body must come as plain bytes.
    const std::string raw =
        kxtest::tcpExchange(front_->port(), "GET /cgi/stream HTTP/1.0\r\nHost: f\r\n\r\n", std::chrono::seconds(20));
    kxtestkit::Response r;
    ASSERT_TRUE(kxtestkit::parseResponse(raw, r)) << raw;
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.hasHeader("transfer-encoding")) << raw.substr(0, 400);
    EXPECT_EQ(r.body, expected);
    // HTTP/1.1 through curl, which would show chunk framing as body bytes if
    // it were passed on undecoded.
    e2e::Fetch f = e2e::curl(url("/cgi/stream"), {"--raw"});
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, expected);
}

TEST_F(ApacheBehindFront, UploadIsHashedByTheCgi) {
    kxtest::TempDir files("ferrowupload");
    const std::string upload = files / "upload.bin";
    kxtest::writeFile(upload, pumpkit::randomBytes(5u << 20, 99));
    e2e::Fetch f = e2e::curl(url("/cgi/hash"), {"--data-binary", "@" + upload});
    EXPECT_EQ(f.status, 200) << f.headers;
    EXPECT_EQ(f.body, e2e::sha256File(upload) + "\n");
}

}  // namespace
