// The frame's method rule through Apache mod_cgi, with a demo form program:
// only POST saves, HEAD is answered like GET, other methods get the error page.
#include <gtest/gtest.h>

#include <string>

#include "console_apache.h"
#include "fixture.h"
#include "kxtest.h"

namespace {

using admtest::AdminRoot;
using admtest::ConsoleApache;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The response's header block without Date (it differs per request) and
// Content-Length (Apache states it only when it sends the body).
std::string headersWithoutDate(const std::string& response) {
    std::string head = response.substr(0, response.find("\r\n\r\n"));
    std::string out;
    size_t pos = 0;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        if (line.rfind("Date:", 0) != 0 && line.rfind("Content-Length:", 0) != 0) out += line + "\n";
        pos = end + 2;
    }
    return out;
}

class MethodRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.addInstance("https-inst1");
        kxtest::writeFile(root_.htmlDir() + "/formdemo.html",
                          "<HTML>\n<BODY>\n<FORM METHOD=POST>\n<!-- FIELD -->\n</FORM>\n</BODY>\n</HTML>\n");
        console_ = std::make_unique<ConsoleApache>(root_, "formdemo");
        ASSERT_TRUE(console_->started()) << console_->apache().errorLog();
    }
    bool saved() const { return kxtest::fileExists(root_.path("formdemo.saved")); }

    AdminRoot root_;
    std::unique_ptr<ConsoleApache> console_;
};

TEST_F(MethodRuleTest, OnlyPostSaves) {
    const auto& a = console_->apache();
    const std::string url = "/https-inst1/bin/formdemo";
    const std::map<std::string, std::string> form{{"Content-Type", "application/x-www-form-urlencoded"}};

    std::string get = a.request("GET", url);
    EXPECT_EQ(kxtest::httpStatus(get), 200) << get;
    EXPECT_TRUE(has(kxtest::httpBody(get), "<INPUT TYPE=\"text\" NAME=\"name\" VALUE=\"\" size=20>")) << get;
    EXPECT_TRUE(has(get, "top.admReferer = location.href;"));

    // HEAD with a body: answered exactly like GET, and nothing is saved.
    std::string head = a.request("HEAD", url, "name=x", form);
    EXPECT_EQ(headersWithoutDate(head), headersWithoutDate(get));
    EXPECT_EQ(kxtest::httpBody(head), "");
    EXPECT_FALSE(saved()) << "HEAD ran the save handler";

    for (const char* method : {"PUT", "OPTIONS"}) {
        std::string r = a.request(method, url, "name=x", form);
        EXPECT_EQ(kxtest::httpStatus(r), 200) << method << r;
        std::string body = kxtest::httpBody(r);
        EXPECT_EQ(body.rfind("<!-- adm-result: error 3 -->\n", 0), 0u) << method << body;
        EXPECT_TRUE(has(body, std::string("<B>") + method + "</B>")) << body;
        EXPECT_TRUE(has(body, "Only GET, HEAD and POST are supported.")) << body;
        EXPECT_FALSE(saved()) << method;
    }

    std::string post = a.request("POST", url, "name=Ada+L", form);
    EXPECT_EQ(kxtest::httpBody(post).rfind("<!-- adm-result: success -->\n", 0), 0u) << post;
    ASSERT_TRUE(saved());
    EXPECT_EQ(kxtest::readFile(root_.path("formdemo.saved")), "Ada L");

    EXPECT_FALSE(has(a.errorLog(), "Premature end of script headers")) << a.errorLog();
}

// Outside a web server: an unset REQUEST_METHOD is refused by name.
TEST_F(MethodRuleTest, UnsetMethodIsRefused) {
    admtest::CgiRequest r;
    r.method = "";
    r.env = root_.env("https-inst1");
    admtest::CgiResponse res = root_.run("formdemo", r);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.result(), "error 3");
    EXPECT_TRUE(has(res.body, "<B>REQUEST_METHOD</B>")) << res.body;
    EXPECT_FALSE(saved());
}

}  // namespace
