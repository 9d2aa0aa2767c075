// send-cgi under a real tesvadd with one worker thread, against real CGI programs (small
// shell scripts run through their #! line): header handling, bodies, programs that fail,
// hang or flood their standard error. After every case the one worker serves a file again
// and no program is left running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clients.h"
#include "kxinstance.h"
#include "kxtest.h"

namespace {

using kxtest::readFile;

class CgiServer : public ::testing::Test {
protected:
    void SetUp() override {
        cgi_ = inst_.dir() + "/cgi";
        kxtest::makeDirs(cgi_);
        ::chmod(inst_.dir().c_str(), 0755);  // programs run as another user must reach theirs
        inst_.settings["KxWorkerThreads"] = "1";
        inst_.settings["KxCgiTimeout"] = "3";
        inst_.settings["KxIOTimeout"] = "3";
        inst_.objConf = "<Object name=\"default\">\n"
                        "NameTrans fn=pfx2dir from=/cgi dir=\"" + cgi_ + "\" name=\"cgi\"\n"
                        "NameTrans fn=document-root root=\"" + inst_.docsDir() + "\"\n"
                        "ObjectType fn=type-by-extension\n"
                        "ObjectType fn=force-type type=text/plain\n"
                        "Service method=(GET|HEAD) type=*~brontal-internal/* fn=send-file\n"
                        "AddLog fn=flex-log name=\"access\"\n"
                        "</Object>\n"
                        "<Object name=\"cgi\">\n"
                        "ObjectType fn=force-type type=brontal-internal/cgi\n"
                        "Service fn=send-cgi user=\"$user\" group=\"$group\" chroot=\"$chroot\" dir=\"$dir\" nice=\"$nice\"\n"
                        "</Object>\n";
        inst_.addDoc("plain.txt", "plain\n");
    }

    void TearDown() override {
        // The one worker is free again, and nothing a program started still runs.
        auto r = rt::curl({"-o", "-", rt::url(inst_, "/plain.txt")});
        EXPECT_EQ("plain\n", r.out) << inst_.errorsLog();
        for (const std::string& name : pidFiles_) {
            std::string pid = readFile(inst_.dir() + "/" + name);
            if (pid.empty()) continue;
            EXPECT_TRUE(rt::eventually([&] { return ::kill(std::stoi(pid), 0) != 0; }))
                << name << " " << pid << " still runs";
        }
    }

    // A program under /cgi/<name>.
    void program(const std::string& name, const std::string& script) {
        kxtest::writeFile(cgi_ + "/" + name, "#!/bin/sh\n" + script, 0755);
    }
    void start() { ASSERT_TRUE(inst_.start()) << inst_.stderrText() << inst_.errorsLog(); }
    std::string pidFile(const std::string& name) {
        pidFiles_.push_back(name);
        return inst_.dir() + "/" + name;
    }
    std::string raw(const std::string& request) {
        return kxtest::tcpExchange(inst_.port(), request, std::chrono::seconds(20));
    }

    kxtest::TesvaddInstance inst_{"cgitest"};
    std::string cgi_;
    std::vector<std::string> pidFiles_;
};

struct HeaderCase {
    const char* name;
    const char* output;      // what the program prints (printf format text)
    const char* statusLine;  // expected start of the response
    const char* header;      // a header line the response must hold, name in lower case ("" none)
    const char* body;        // expected body (nullptr: not checked)
    const char* logged;      // text the error log must hold ("" none)
};

TEST_F(CgiServer, HeaderTable) {
    const HeaderCase cases[] = {
        {"status", "Status: 201 Made\\nContent-Type: text/plain\\nX-Extra: one\\n\\nbody", "HTTP/1.1 201 Made",
         "x-extra: one", "body", ""},
        {"location", "Location: http://example.com/next\\n\\n", "HTTP/1.1 302 ", "location: http://example.com/next",
         nullptr, ""},
        {"statusloc", "Status: 303 See Other\\r\\nLocation: /there\\r\\n\\r\\n", "HTTP/1.1 303 See Other",
         "location: /there", nullptr, ""},
        {"length", "Content-Type: text/plain\\nContent-Length: 3\\n\\nabcdef", "HTTP/1.1 200 ", "content-length: 3",
         "abc", ""},
        {"noheader", "just text, no header\\n", "HTTP/1.1 500 ", "", nullptr, "ended without a header"},
        {"badline", "Content-Type: text/plain\\nnot a header line\\n\\nx", "HTTP/1.1 500 ", "", nullptr,
         "malformed header line"},
        {"badstatus", "Status: abc\\n\\n", "HTTP/1.1 500 ", "", nullptr, "malformed header line"},
        {"silent", "", "HTTP/1.1 500 ", "", nullptr, "ended without a header (exit status 0)"},
    };
    for (const auto& c : cases) program(c.name, std::string("printf '") + c.output + "'\n");
    program("killed", "printf 'Content-Type: text/plain\\n'\nkill -9 $$\n");
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string r = raw(std::string("GET /cgi/") + c.name + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(0u, r.find(c.statusLine)) << r;
        if (*c.header) {
            EXPECT_NE(std::string::npos, r.find(std::string("\r\n") + c.header + "\r\n")) << r;
        }
        EXPECT_EQ(std::string::npos, r.find("brontal-internal")) << r;
        if (c.body) {
            EXPECT_EQ(c.body, r.substr(r.find("\r\n\r\n") + 4));
        }
        if (*c.logged) {
            EXPECT_NE(std::string::npos, inst_.errorsLog().find(c.logged)) << inst_.errorsLog();
        }
    }
    std::string r = raw("GET /cgi/killed HTTP/1.0\r\n\r\n");
    EXPECT_EQ(0u, r.find("HTTP/1.1 500 ")) << r;
    EXPECT_NE(std::string::npos, inst_.errorsLog().find("ended without a header (killed by signal 9)"));
}

TEST_F(CgiServer, EnvironmentFollowsTheRequest) {
    program("env", "printf 'Content-Type: text/plain\\n\\n'\nenv\n");
    start();
    auto r = rt::curl({"-H", "X-Test: yes", "-H", "Authorization: Basic dTpw", "-H", "Proxy: http://evil:1/",
                       "-H", "Proxy-Authorization: secret", "-H", "Content-Type: text/x-mine", "--data-binary",
                       "12345", rt::url(inst_, "/cgi/env?a=1&b=%20")});
    const std::string& env = r.out;
    const std::vector<std::string> wanted = {"REQUEST_METHOD=POST\n", "QUERY_STRING=a=1&b=%20\n", "CONTENT_LENGTH=5\n", "CONTENT_TYPE=text/x-mine\n",
          "SCRIPT_NAME=/cgi/env\n", "SERVER_PROTOCOL=HTTP/1.1\n", "SERVER_NAME=127.0.0.1\n",
          "SERVER_PORT=" + std::to_string(inst_.port()) + "\n", "REMOTE_ADDR=127.0.0.1\n", "HTTP_X_TEST=yes\n",
          "GATEWAY_INTERFACE=CGI/1.1\n", "HTTPS=OFF\n",
          "SERVER_URL=http://127.0.0.1:" + std::to_string(inst_.port()) + "\n", "PWD=" + cgi_ + "\n"};
    for (const std::string& want : wanted)
        EXPECT_NE(std::string::npos, ("\n" + env).find("\n" + want)) << want << "\n" << env;
    for (const char* never : {"HTTP_AUTHORIZATION", "HTTP_PROXY", "secret", "dTpw", "REMOTE_USER"})
        EXPECT_EQ(std::string::npos, env.find(never)) << never << "\n" << env;
}

TEST_F(CgiServer, LargeBodyReachesTheProgramAndComesBack) {
    program("echo", "printf 'Content-Type: application/octet-stream\\n\\n'\nexec cat\n");
    start();
    std::string body;
    for (int i = 0; body.size() < (6u << 20); ++i) body += std::to_string(i) + ",";
    const std::string file = inst_.dir() + "/body.bin";
    kxtest::writeFile(file, body);
    auto r = rt::curl({"--data-binary", "@" + file, "-H", "Content-Type: application/octet-stream",
                       rt::url(inst_, "/cgi/echo")});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(body.size(), r.out.size());
    EXPECT_TRUE(r.out == body);
}

TEST_F(CgiServer, HungProgramIsKilledWithItsChildren) {
    program("hang", "echo $$ > '" + pidFile("hang.pid") + "'\nsleep 1000 &\necho $! > '" + pidFile("sleep.pid") +
                        "'\nwait\n");
    program("hangafter", "printf 'Content-Type: text/plain\\n\\npart'\nsleep 1000\n");
    start();
    std::string r = raw("GET /cgi/hang HTTP/1.0\r\n\r\n");
    EXPECT_EQ(0u, r.find("HTTP/1.1 500 ")) << r;
    EXPECT_NE(std::string::npos, inst_.errorsLog().find("ran longer than 3 seconds and was killed"));
    // After the header went out the response is cut and the connection closed.
    r = raw("GET /cgi/hangafter HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(0u, r.find("HTTP/1.1 200 ")) << r;
    EXPECT_EQ("part", r.substr(r.find("\r\n\r\n") + 4));
}

TEST_F(CgiServer, StandardErrorGoesToTheErrorLogBounded) {
    program("flood", "i=0\nwhile [ $i -lt 20000 ]; do echo \"noise line $i of the flood\" >&2; i=$((i+1)); done\n"
                     "echo 'last words' >&2\nprintf 'Content-Type: text/plain\\n\\ndone'\n");
    start();
    std::string r = raw("GET /cgi/flood HTTP/1.0\r\n\r\n");
    EXPECT_EQ(0u, r.find("HTTP/1.1 200 ")) << r;
    EXPECT_EQ("done", r.substr(r.find("\r\n\r\n") + 4));
    const std::string log = inst_.errorsLog();
    EXPECT_NE(std::string::npos, log.find("flood: noise line 0 of the flood")) << log.substr(0, 2000);
    EXPECT_NE(std::string::npos, log.find("further bytes of standard error not logged"));
    EXPECT_EQ(std::string::npos, log.find("last words"));
    EXPECT_LT(log.size(), 400000u);
}

TEST_F(CgiServer, ShortBodyNeverReachesTheProgram) {
    program("marker", "touch '" + inst_.dir() + "/ran'\nprintf 'Content-Type: text/plain\\n\\nran'\n");
    start();
    {  // the client closes its side early
        kxtest::TcpClient c(inst_.port());
        ASSERT_TRUE(c.ok());
        c.send("POST /cgi/marker HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\nonly ten..");
        c.shutdownWrite();
        std::string r;
        c.recvToEof(r, std::chrono::seconds(10));
        EXPECT_EQ(0u, r.find("HTTP/1.1 400 ")) << r;
    }
    {  // the client stalls past the I/O time-out
        kxtest::TcpClient c(inst_.port());
        ASSERT_TRUE(c.ok());
        c.send("POST /cgi/marker HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\nonly ten..");
        std::string r;
        c.recvToEof(r, std::chrono::seconds(15));
        EXPECT_EQ(0u, r.find("HTTP/1.1 408 ")) << r;
    }
    EXPECT_FALSE(kxtest::fileExists(inst_.dir() + "/ran"));
    EXPECT_NE(std::string::npos, inst_.errorsLog().find("request body ended after 10 of 100 bytes"));
    EXPECT_NE(std::string::npos, inst_.errorsLog().find("request body timed out after 10 of 100 bytes"));
}

TEST_F(CgiServer, HeadGetsTheHeaderOnly) {
    program("page", "printf 'Content-Type: text/html\\n\\n<p>page</p>'\n");
    start();
    std::string r = raw("HEAD /cgi/page HTTP/1.0\r\n\r\n");
    EXPECT_EQ(0u, r.find("HTTP/1.1 200 ")) << r;
    EXPECT_NE(std::string::npos, r.find("content-type: text/html\r\n"));
    EXPECT_EQ("", r.substr(r.find("\r\n\r\n") + 4));
}

// Directive parameters: "$name" values are ignored; dir is the working directory; the
// identity parameters need a server running as root.
TEST_F(CgiServer, DirectiveParameters) {
    inst_.objConf += "<Object ppath=\"" + cgi_ + "/asuser\">\nService fn=send-cgi user=nobody\n</Object>\n"
                     "<Object ppath=\"" + cgi_ + "/indir\">\nService fn=send-cgi dir=/tmp\n</Object>\n";
    program("asuser", "printf 'Content-Type: text/plain\\n\\n'\nid -u\n");
    program("indir", "printf 'Content-Type: text/plain\\n\\n'\npwd\n");
    start();
    auto indir = rt::curl({rt::url(inst_, "/cgi/indir")});
    EXPECT_EQ("/tmp\n", indir.out);
    auto asuser = rt::curl({"-i", rt::url(inst_, "/cgi/asuser")});
    if (::geteuid() == 0) {
        EXPECT_EQ("65534\n", asuser.out.substr(asuser.out.find("\r\n\r\n") + 4)) << asuser.out;
    } else {
        EXPECT_EQ(0u, asuser.out.find("HTTP/1.1 500 ")) << asuser.out;
        EXPECT_NE(std::string::npos, inst_.errorsLog().find("need a server running as root"));
    }
}

}  // namespace
