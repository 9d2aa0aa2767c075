// admin-uri2path, admin-check-admpw and admin-error in the administration server's object
// file, under a real tesvadd; clients connect from several loopback addresses whose names
// come from the fixture hosts file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "clients.h"
#include "kxinstance.h"
#include "kxtest.h"

namespace {

using kxtest::readFile;

// "admin" with the password "secret", as the installer writes it.
constexpr char kAdmpw[] = "admin:{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ=";

class AdminServer : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = inst_.dir() + "/root";
        const std::string admin = root_ + "/bin/https/admin";
        kxtest::makeDirs(admin + "/bin");
        kxtest::makeDirs(admin + "/html");
        kxtest::writeFile(admin + "/bin/showenv",
                          "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nenv\necho \"PWD=$(pwd)\"\n", 0755);
        kxtest::writeFile(admin + "/bin/broken", "#!/bin/sh\necho no header\n", 0755);
        kxtest::writeFile(admin + "/html/page.html", "<p>page</p>\n");
        kxtest::writeFile(admin + "/html/tab.gif", "GIF89a");
        // An executable list file under the pages: served as a file, never run.
        kxtest::writeFile(admin + "/html/index.lst", "#!/bin/sh\ntouch \"" + inst_.dir() + "/ran\"\n", 0755);
        kxtest::writeFile(inst_.dir() + "/admpw", kAdmpw, 0600);
        inst_.settings["OrlenRoot"] = root_;
    }

    std::string objConf(const std::string& admdns, const std::string& admip, const std::string& final) {
        return "<Object name=\"default\">\n"
               "NameTrans fn=\"admin-uri2path\" root=\"/admin\"\n"
               "PathCheck fn=\"admin-check-admpw\" admpwfile=\"" + inst_.dir() + "/admpw\" admdns=\"" + admdns +
               "\" admip=\"" + admip + "\" final=" + final + "\n"
               "PathCheck fn=find-pathinfo\nPathCheck fn=\"unix-uri-clean\"\nPathCheck fn=find-index index-names=\"index.html\"\n"
               "ObjectType fn=\"type-by-extension\"\nObjectType fn=\"force-type\"  type=\"brontal-internal/cgi\"\n"
               "Service fn=\"send-cgi\" type=\"brontal-internal/cgi\"\n"
               "Service fn=\"imagemap\" method=\"GET\" type=\"brontal-internal/imagemap\"\n"
               "Service fn=\"send-file\" method=\"GET\"\n"
               "Error fn=\"admin-error\" reason=\"server error\"\nAddLog fn=\"flex-log\" name=\"access\"\n</Object>\n";
    }

    void start(const std::string& admdns = "(localhost|*.localhost)", const std::string& admip = "*",
               const std::string& final = "true") {
        inst_.objConf = objConf(admdns, admip, final);
        inst_.listeners[0].ip = "0.0.0.0";
        ASSERT_TRUE(inst_.start()) << inst_.stderrText() << inst_.errorsLog();
    }

    // curl from the given local address; the response with its header (-i).
    std::string get(const std::string& path, const std::string& from = "127.0.0.1",
                    const std::vector<std::string>& extra = {"-u", "admin:secret"}) {
        std::vector<std::string> args{"-i", "--interface", from};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("http://" + from + ":" + std::to_string(inst_.port()) + path);
        return rt::curl(args).out;
    }
    // One raw request line from 127.0.0.1 with the right credentials.
    std::string raw(const std::string& target) {
        return kxtest::tcpExchange(inst_.port(), "GET " + target +
                                                     " HTTP/1.0\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n\r\n");
    }

    kxtest::TesvaddInstance inst_{"admsrv"};
    std::string root_;
};

std::string statusOf(const std::string& r) { return r.substr(0, r.find("\r\n")); }
std::string bodyOf(const std::string& r) {
    size_t at = r.find("\r\n\r\n");
    return at == std::string::npos ? "" : r.substr(at + 4);
}
bool holds(const std::string& env, const std::string& line) {
    return ("\n" + env).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(AdminServer, ConsoleUrlSpace) {
    start();
    const std::string bin = root_ + "/bin/https/admin/bin";
    std::string r = get("/https-inst1/bin/showenv/extra/path?x=1");
    EXPECT_EQ("HTTP/1.1 200 OK", statusOf(r)) << r;
    for (const std::string& line : std::vector<std::string>{"SERVER_NAMES=https-inst1", "ORLEN_ROOT=" + root_, "PATH_INFO=/extra/path",
                                    "SCRIPT_NAME=/https-inst1/bin/showenv", "QUERY_STRING=x=1", "PWD=" + bin,
                                    "REMOTE_USER=admin", "AUTH_TYPE=Basic"})
        EXPECT_TRUE(holds(bodyOf(r), line)) << line << "\n" << r;
    EXPECT_EQ(std::string::npos, r.find("CLASS_NAME=")) << r;
    EXPECT_EQ(std::string::npos, r.find("YWRtaW46c2VjcmV0")) << r;

    r = get("/https-inst1/class-vsclass1/showenv");
    EXPECT_TRUE(holds(bodyOf(r), "CLASS_NAME=vsclass1")) << r;
    EXPECT_TRUE(holds(bodyOf(r), "SCRIPT_NAME=/https-inst1/class-vsclass1/showenv")) << r;
    EXPECT_EQ(std::string::npos, r.find("PATH_INFO=")) << r;

    struct Static {
        const char* path;
        const char* type;
        const char* body;
    } statics[] = {{"/https-inst1/icons/tab.gif", "image/gif", "GIF89a"},
                   {"/admin/page.html", "text/html", "<p>page</p>\n"},
                   {"/admin/index.lst", "application/octet-stream", nullptr}};
    for (const auto& s : statics) {
        r = get(s.path);
        EXPECT_EQ("HTTP/1.1 200 OK", statusOf(r)) << s.path << r;
        EXPECT_NE(std::string::npos, r.find(std::string("content-type: ") + s.type + "\r\n")) << r;
        if (s.body) {
            EXPECT_EQ(s.body, bodyOf(r));
        }
    }
    EXPECT_FALSE(kxtest::fileExists(inst_.dir() + "/ran"));

    // Outside the map: no such page; leaving the tree: refused before anything is looked up.
    for (const char* path : {"/https-inst1/bin/no-such", "/https-inst1/other/showenv", "/https-inst1/bin/",
                             "/showenv", "/https-inst1/icons/a/b.gif"})
        EXPECT_EQ("HTTP/1.1 404 Not Found", statusOf(get(path))) << path;
    for (const char* target : {"/https-inst1/bin/../../../etc/passwd", "/admin/../bin/https/admin/bin/showenv",
                               "/https-inst1/bin/showenv%2f..%2f..%2fx", "/https-inst1/icons/..%2F..%2Fadmpw",
                               "/admin/%2e%2e/%2e%2e/admpw", "/https-inst1/bin/showenv%5c..", "/./admin/page.html"}) {
        r = raw(target);
        EXPECT_EQ("HTTP/1.0 403 Forbidden", statusOf(r).replace(5, 3, "1.0")) << target << "\n" << r;
    }
    EXPECT_NE(std::string::npos, inst_.errorsLog().find("it would leave the administration tree"));
}

TEST_F(AdminServer, PasswordAndHostChecks) {
    start();
    struct Case {
        const char* name;
        const char* from;
        std::vector<std::string> auth;
        const char* status;
    } cases[] = {
        {"no credentials", "127.0.0.1", {}, "HTTP/1.1 401 Unauthorized"},
        {"wrong password", "127.0.0.1", {"-u", "admin:wrong-pass-7"}, "HTTP/1.1 401 Unauthorized"},
        {"unknown user", "127.0.0.1", {"-u", "root:secret"}, "HTTP/1.1 401 Unauthorized"},
        {"password prefix", "127.0.0.1", {"-u", "admin:secre"}, "HTTP/1.1 401 Unauthorized"},
        {"not basic", "127.0.0.1", {"-H", "Authorization: Bearer YWRtaW46c2VjcmV0"}, "HTTP/1.1 401 Unauthorized"},
        {"right", "127.0.0.1", {"-u", "admin:secret"}, "HTTP/1.1 200 OK"},
        {"right, named host", "127.0.0.6", {"-u", "admin:secret"}, "HTTP/1.1 200 OK"},
        {"host outside admdns", "127.0.0.5", {"-u", "admin:secret"}, "HTTP/1.1 403 Forbidden"},
        {"address without a name", "127.0.0.7", {"-u", "admin:secret"}, "HTTP/1.1 403 Forbidden"},
        {"outside, no credentials", "127.0.0.5", {}, "HTTP/1.1 403 Forbidden"},
    };
    for (const auto& c : cases) {
        std::string r = get("/https-inst1/bin/showenv", c.from, c.auth);
        EXPECT_EQ(c.status, statusOf(r)) << c.name << "\n" << r;
        bool challenged = r.find("\r\nwww-authenticate: Basic realm=\"Administration Server\"\r\n") != std::string::npos;
        EXPECT_EQ(std::string(c.status).find("401") != std::string::npos, challenged) << c.name << "\n" << r;
    }
    const std::string log = inst_.errorsLog();
    EXPECT_NE(std::string::npos, log.find("user admin failed to authenticate")) << log;
    EXPECT_NE(std::string::npos, log.find("host outside.test (127.0.0.5) does not match admdns")) << log;
    EXPECT_NE(std::string::npos, log.find("host without a name (127.0.0.7) does not match admdns")) << log;
    EXPECT_EQ(std::string::npos, log.find("wrong-pass-7")) << log;
    EXPECT_EQ(std::string::npos, inst_.accessLog().find("wrong-pass-7"));
}

TEST_F(AdminServer, AddressPatternIsCheckedToo) {
    start("*", "127.0.0.(1|6)");
    EXPECT_EQ("HTTP/1.1 200 OK", statusOf(get("/admin/page.html", "127.0.0.6")));
    EXPECT_EQ("HTTP/1.1 403 Forbidden", statusOf(get("/admin/page.html", "127.0.0.5")));
}

TEST_F(AdminServer, RefusalThatIsNotFinalLeavesTheDecisionToLaterChecks) {
    start("(localhost|*.localhost)", "*", "false");
    std::string r = get("/https-inst1/bin/showenv", "127.0.0.1", {});
    EXPECT_EQ("HTTP/1.1 200 OK", statusOf(r)) << r;
    EXPECT_EQ(std::string::npos, r.find("REMOTE_USER=")) << r;
}

TEST_F(AdminServer, ErrorPagesCarryTheReasonOfServerErrorsOnly) {
    start();
    std::string r = get("/https-inst1/bin/broken");
    EXPECT_EQ("HTTP/1.1 500 Server Error", statusOf(r)) << r;
    EXPECT_NE(std::string::npos, bodyOf(r).find("server error")) << r;
    r = get("/https-inst1/bin/showenv", "127.0.0.1", {});
    EXPECT_EQ("HTTP/1.1 401 Unauthorized", statusOf(r)) << r;
    EXPECT_EQ(std::string::npos, bodyOf(r).find("server error")) << r;
}

}  // namespace
