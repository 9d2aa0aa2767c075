// fleetjoin as a real CGI process against a real nginx on loopback that
// serves prepared transfer replies (and logs "$request|$http_authorization").
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "kxtest.h"
#include "kxnginx.h"
#include "nssdb.h"

namespace fs = std::filesystem;

namespace {

using admtest::AdminRoot;
using admtest::CgiRequest;
using admtest::CgiResponse;

const char kAuth[] = "Basic YWRtaW46c2VjcmV0";
const char kB[] = "--Config_File_Boundary--\n";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string section(const std::string& name, const std::string& lines) {
    return std::string("--File: ") + name + "\n" + lines + kB;
}

// A transfer reply body: the opening boundary and the sections.
std::string reply(const std::vector<std::string>& sections) {
    std::string s = kB;
    for (auto& x : sections) s += x;
    return s;
}

std::string standardReply(const std::string& instances = "https-inst1\nadmin-server\nhttps-inst2\n") {
    return reply({section("servers.lst", "https:Corva Web Server\nnew:New Product\n"),
                  section("servers-instance.lst", instances),
                  section("https", "<HTML>https cluster page</HTML>\n"), section("ClusterHelp", "https help\n"),
                  section("new", "<HTML>new page</HTML>\n")});
}

// A listening socket on 127.0.0.1 at a port the system picks; -1 on failure.
int listenOnLoopback(int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// One remote administration server site of nginx: "/" and the transfer
// URL answer with the product identifier; the transfer serves dir/reply.
struct Site {
    int port;
    std::string dir;
    bool identify = true;
    std::string tls;  // "cert key" paths, empty for plain http
    std::string log;  // its access log
};

std::string siteConfig(const Site& s) {
    std::string product = s.identify ? "    add_header Product \"Tarnwell-Corva-Application-Server\";\n" : "";
    std::string c = "  server {\n    listen 127.0.0.1:" + std::to_string(s.port) + (s.tls.empty() ? "" : " ssl") + ";\n";
    if (!s.tls.empty()) {
        size_t sp = s.tls.find(' ');
        c += "    ssl_certificate " + s.tls.substr(0, sp) + ";\n    ssl_certificate_key " + s.tls.substr(sp + 1) + ";\n";
    }
    c += "    access_log " + s.log + " kx;\n";
    c += "    location = / {\n" + product + "      return 200 \"admin\\n\";\n    }\n";
    c += "    location = /https-admserv/bin/clxfer {\n" + product + "      alias " + s.dir + "/reply;\n    }\n  }\n";
    return c;
}

class FleetjoinTest : public ::testing::Test {
protected:
    void SetUp() override {
        cluster_ = root_.path("admin-server/config/cluster");
    }

    Site site(const std::string& replyText, bool identify = true, const std::string& tls = "") {
        std::string dir = web_.path() + "/site" + std::to_string(sites_.size());
        Site s{kxtest::freePort(), dir, identify, tls, dir + "/access.log"};
        kxtest::makeDirs(s.dir);
        kxtest::writeFile(s.dir + "/reply", replyText);
        sites_.push_back(s);
        return s;
    }
    void startNginx() {
        // The sites are server blocks of their own beside the runner's default one.
        std::string conf = "  log_format kx '$request|$http_authorization';\n";
        for (auto& s : sites_) conf += siteConfig(s);
        nginx_ = std::make_unique<kxtest::Nginx>("", conf);
        ASSERT_TRUE(nginx_->start()) << nginx_->errorLog();
        for (auto& s : sites_) ASSERT_TRUE(kxtest::waitForPort(s.port)) << nginx_->errorLog();
    }

    CgiResponse join(const std::string& protocol, const std::string& host, int port,
                     std::map<std::string, std::string> env = {}) {
        CgiRequest r;
        r.method = "POST";
        r.body = admtest::formEncode({{"protocol", protocol}, {"rhost", host}, {"port", std::to_string(port)}});
        r.env = root_.env("");
        r.env["BASIC_AUTH_INFO"] = kAuth;
        for (auto& [k, v] : env) r.env[k] = v;
        r.timeout = std::chrono::seconds(40);
        return root_.run("fleetjoin", r);
    }
    std::string read(const std::string& rel) { return kxtest::readFile(cluster_ + "/" + rel); }
    bool exists(const std::string& rel) { return kxtest::fileExists(cluster_ + "/" + rel); }

    AdminRoot root_;
    kxtest::TempDir web_{"fleetweb"};
    std::string cluster_;
    std::vector<Site> sites_;
    std::unique_ptr<kxtest::Nginx> nginx_;

    // Every site's access log lines.
    std::string accessLog() {
        std::string all;
        for (auto& s : sites_)
            if (kxtest::fileExists(s.log)) all += kxtest::readFile(s.log);
        return all;
    }
};

TEST_F(FleetjoinTest, FormPage) {
    for (const char* m : {"GET", "HEAD"}) {
        CgiRequest r;
        r.method = m;
        r.env = root_.env("");
        CgiResponse res = root_.run("fleetjoin", r);
        EXPECT_EQ(res.status, 0);
        EXPECT_TRUE(has(res.body, "NAME=\"protocol\" VALUE=\"http\" size=20")) << res.body;
        EXPECT_TRUE(has(res.body, "NAME=\"rhost\" VALUE=\"\" size=20"));
        EXPECT_TRUE(has(res.body, "<FORM METHOD=POST"));
    }
    CgiRequest put;
    put.method = "PUT";
    put.env = root_.env("");
    CgiResponse p = root_.run("fleetjoin", put);
    EXPECT_EQ(p.result(), "error 3");
    EXPECT_TRUE(has(p.body, "This request method is not supported.")) << p.body;
}

TEST_F(FleetjoinTest, JoinRecordsProductsMembersAndPages) {
    kxtest::makeDirs(cluster_);
    kxtest::writeFile(cluster_ + "/product.db", "https:Old Description\n");
    kxtest::makeDirs(cluster_ + "/https");
    Site s = site(standardReply());
    startNginx();
    CgiResponse r = join("http", "localhost", s.port);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.body, "Joining the servers of http://localhost:" + std::to_string(s.port))) << r.body;
    EXPECT_EQ(read("product.db"), "https:Old Description\nnew:New Product\n");
    std::string url = "http://localhost:" + std::to_string(s.port) + "\n";
    EXPECT_EQ(read("https/https-inst1/adminURL"), url);
    EXPECT_EQ(read("https/https-inst2/adminURL"), url);
    EXPECT_FALSE(exists("admin/admin-server"));
    EXPECT_FALSE(fs::exists(cluster_ + "/admin-server"));
    EXPECT_EQ(read("https/clctrl.html"), "<HTML>https cluster page</HTML>\n");
    EXPECT_EQ(read("new/clctrl.html"), "<HTML>new page</HTML>\n");
    EXPECT_EQ(kxtest::readFile(root_.path("manual/admin/https-cluster.html")), "https help\n");
    EXPECT_TRUE(has(r.body, "Add More Servers"));
    EXPECT_TRUE(has(root_.changeLog("admin-server"), "admserv: Added the servers of localhost to the cluster."))
        << root_.changeLog("admin-server");
    std::string log = accessLog();
    EXPECT_TRUE(has(log, "GET /https-admserv/bin/clxfer?servers.lst HTTP/1.0|" + std::string(kAuth))) << log;

    // A second join records nothing new and names each instance as known.
    struct stat before;
    ::stat((cluster_ + "/product.db").c_str(), &before);
    CgiResponse again = join("http", "localhost", s.port);
    EXPECT_TRUE(has(again.body, "The instance https-inst1 is already in the cluster.")) << again.body;
    EXPECT_TRUE(has(again.body, "The instance https-inst2 is already in the cluster."));
    EXPECT_FALSE(exists("https/https-inst1@localhost"));
    EXPECT_EQ(read("product.db"), "https:Old Description\nnew:New Product\n");
    struct stat after;
    ::stat((cluster_ + "/product.db").c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced by a rename
    EXPECT_EQ(after.st_mode & 0777, 0644u);
    for (auto& e : fs::directory_iterator(cluster_))
        EXPECT_EQ(e.path().filename().string().find("product.db."), std::string::npos) << e.path();
}

TEST_F(FleetjoinTest, NameCollisionsAcrossThreePorts) {
    Site a = site(standardReply("https-same\n"));
    Site b = site(standardReply("https-same\n"));
    Site c = site(standardReply("https-same\n"));
    startNginx();
    for (const Site& s : {a, b, c}) ASSERT_EQ(join("http", "localhost", s.port).status, 0);
    auto url = [](int port) { return "http://localhost:" + std::to_string(port) + "\n"; };
    EXPECT_EQ(read("https/https-same/adminURL"), url(a.port));
    EXPECT_EQ(read("https/https-same@localhost/adminURL"), url(b.port));
    EXPECT_EQ(read("https/https-same@localhost@" + std::to_string(c.port) + "/adminURL"), url(c.port));
    CgiResponse d = join("http", "localhost", c.port);
    EXPECT_TRUE(has(d.body, "The instance https-same@localhost@" + std::to_string(c.port) + " is already"))
        << d.body;
}

TEST_F(FleetjoinTest, RefusedBeforeAnyConnection) {
    Site s = site(standardReply());
    startNginx();
    struct Case {
        std::string protocol;
        int port;
        std::map<std::string, std::string> env;
        std::string text;
    };
    std::vector<Case> cases = {
        {"http", 80, {}, "The host is not an administration server"},
        {"http", 443, {}, "The host is not an administration server"},
        {"http", s.port, {{"HTTPS", "on"}}, "The protocol must match"},
        {"https", s.port, {}, "The protocol must match"},
        {"http", s.port, {{"BASIC_AUTH_INFO", ""}}, "credentials are not available"},
    };
    for (auto& c : cases) {
        CgiResponse r = join(c.protocol, "localhost", c.port, c.env);
        EXPECT_EQ(r.result(), "error 3") << c.port << r.body;
        EXPECT_TRUE(has(r.body, c.text)) << c.port << r.body;
    }
    EXPECT_EQ(accessLog(), "");
    EXPECT_FALSE(fs::exists(cluster_ + "/product.db"));
}

// A plain listener: answers the probe of "/" as an administration server,
// then captures the transfer request byte for byte.
TEST_F(FleetjoinTest, ExactTransferRequestBytes) {
    int port = 0;
    int lfd = listenOnLoopback(&port);
    ASSERT_GE(lfd, 0);
    std::vector<std::string> got;
    std::thread peer([&] {
        for (int i = 0; i < 2; ++i) {
            pollfd p{lfd, POLLIN, 0};
            if (::poll(&p, 1, 15000) <= 0) return;
            int c = ::accept(lfd, nullptr, nullptr);
            std::string req;
            char buf[4096];
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!has(req, "\n\n") && !has(req, "\r\n\r\n") && std::chrono::steady_clock::now() < end) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 1000) <= 0) continue;
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            got.push_back(req);
            std::string answer = "HTTP/1.0 200 OK\r\nProduct: Tarnwell-Corva-Application-Server\r\n\r\n" +
                                 (i == 1 ? standardReply() : std::string());
            (void)!::write(c, answer.data(), answer.size());
            ::close(c);
        }
    });
    CgiResponse r = join("http", "127.0.0.1", port);
    peer.join();
    ::close(lfd);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_EQ(got[1], "GET /https-admserv/bin/clxfer?servers.lst HTTP/1.0\nAuthorization: " + std::string(kAuth) +
                          "\n\n");
    EXPECT_EQ(r.status, 0) << r.body;
    EXPECT_EQ(read("https/https-inst1/adminURL"), "http://127.0.0.1:" + std::to_string(port) + "\n");
}

TEST_F(FleetjoinTest, SilentPeerEndsWithinFifteenSeconds) {
    int port = 0;
    int lfd = listenOnLoopback(&port);  // connections complete in the backlog, nothing answers
    ASSERT_GE(lfd, 0);
    auto t0 = std::chrono::steady_clock::now();
    CgiResponse r = join("http", "127.0.0.1", port);
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::close(lfd);
    EXPECT_LT(secs, 15.0);
    EXPECT_TRUE(r.result().rfind("error", 0) == 0) << r.body;
    EXPECT_FALSE(fs::exists(cluster_ + "/product.db"));
}

TEST_F(FleetjoinTest, RefusedReplies) {
    Site anonymous = site(standardReply(), false);
    Site listError = site(reply({section("servers.lst", "https:Web\n--Error: no list\n")}));
    Site pageError = site(reply({section("servers.lst", "https:Web\n"), section("servers-instance.lst", "https-i\n"),
                                 section("https", "<HTML>\n--Error: broken\n")}));
    Site instError = site(reply({section("servers.lst", "https:Web\nnew:New\n"),
                                 section("servers-instance.lst", "https-i\n--Error: no instances\n")}));
    startNginx();
    kxtest::makeDirs(cluster_);
    kxtest::writeFile(cluster_ + "/product.db", "old:Old\n");

    CgiResponse r1 = join("http", "localhost", anonymous.port);
    EXPECT_EQ(r1.result(), "error 3") << r1.body;  // not an administration server
    EXPECT_EQ(read("product.db"), "old:Old\n");

    CgiResponse r2 = join("http", "localhost", listError.port);
    EXPECT_EQ(r2.result(), "error 2") << r2.body;
    EXPECT_EQ(read("product.db"), "old:Old\n");
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(cluster_)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"product.db"});

    CgiResponse r3 = join("http", "localhost", pageError.port);
    EXPECT_EQ(r3.status, 0) << r3.body;
    EXPECT_FALSE(exists("https/clctrl.html"));
    EXPECT_TRUE(has(r3.body, "Could not write the file " + cluster_ + "/https/clctrl.html: The remote")) << r3.body;

    // The product list is committed before the instance list is read.
    CgiResponse r4 = join("http", "localhost", instError.port);
    EXPECT_EQ(r4.result(), "error 2") << r4.body;
    EXPECT_EQ(read("product.db"), "old:Old\nhttps:Web\nnew:New\n");
}

// A reply that ends inside a section commits nothing of that section (nor
// logs a join of it), and a NUL byte inside a remote name ends the reply
// rather than cut the name.
TEST_F(FleetjoinTest, RepliesThatEndEarlyCommitNothing) {
    const std::string products = section("servers.lst", "https:Web\n");
    const std::string instances = section("servers-instance.lst", "https-i\n");
    struct Case {
        const char* what;
        std::string reply;
        std::string result;   // the result marker; "" for the join's own page
        std::string productDb;
        std::vector<std::string> entries;  // of the cluster directory, sorted
    } const cases[] = {
        {"the product list cut off", std::string(kB) + "--File: servers.lst\nhttps:Web\nnew:New\n", "error 3",
         "old:Old\n", {"/product.db"}},
        {"a NUL in a product name", reply({section("servers.lst", std::string("https:Web\nne\0w:New\n", 19))}),
         "error 3", "old:Old\n", {"/product.db"}},
        {"the instance list cut off", reply({products}) + "--File: servers-instance.lst\nhttps-i\nhttps-j", "error 3",
         "old:Old\nhttps:Web\n", {"/https", "/https/https-i", "/https/https-i/adminURL", "/product.db"}},
        {"a NUL in an instance name",
         reply({products, section("servers-instance.lst", std::string("https-a\0b\n", 10))}), "error 3",
         "old:Old\nhttps:Web\n", {"/https", "/product.db"}},
        {"a page cut off", reply({products, instances}) + "--File: https\n<HTML>half\n", "",
         "old:Old\nhttps:Web\n", {"/https", "/https/https-i", "/https/https-i/adminURL", "/product.db"}},
    };
    std::vector<Site> sites;
    for (const Case& c : cases) sites.push_back(site(c.reply));
    startNginx();
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        fs::remove_all(cluster_);
        kxtest::makeDirs(cluster_);
        kxtest::writeFile(cluster_ + "/product.db", "old:Old\n");
        const std::string log = root_.changeLog("admin-server");
        CgiResponse r = join("http", "localhost", sites[i].port);
        EXPECT_EQ(r.result(), c.result) << r.body;
        EXPECT_EQ(read("product.db"), c.productDb);
        // The join is logged once its product list is committed, and only then.
        EXPECT_EQ(root_.changeLog("admin-server").size() > log.size(), c.productDb != "old:Old\n");
        std::vector<std::string> entries;
        for (auto& e : fs::recursive_directory_iterator(cluster_))
            entries.push_back(e.path().string().substr(cluster_.size()));
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, c.entries);
    }
}

TEST_F(FleetjoinTest, CrlfReplyLeavesNoCarriageReturn) {
    std::string text = standardReply();
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Site s = site(crlf);
    startNginx();
    ASSERT_EQ(join("http", "localhost", s.port).status, 0);
    EXPECT_EQ(read("product.db"), "https:Corva Web Server\nnew:New Product\n");
    EXPECT_EQ(read("https/https-inst1/adminURL").find('\r'), std::string::npos);
    EXPECT_EQ(read("https/clctrl.html"), "<HTML>https cluster page</HTML>\n");
}

TEST_F(FleetjoinTest, HostileNamesWriteNothingOutside) {
    kxtest::makeDirs(cluster_ + "/https");
    kxtest::writeFile(cluster_ + "/https/clctrl.html", "kept page\n");
    kxtest::makeDirs(root_.path("manual/admin"));
    kxtest::writeFile(root_.path("manual/admin/https-cluster.html"), "kept help\n");
    Site s = site(reply({section("servers.lst", "../x:Bad\nhttps:Web\n.:Dot\nok_1:Fine\n"),
                         section("servers-instance.lst", "https-../../y\n..-z\nhttps-.\nhttps-good\nok_1-a/b\n"),
                         section("../../z", "<HTML>escaped</HTML>\n"), section("ClusterHelp", "escaped help\n"),
                         section("abcdefghijklmnop", "<HTML>sixteen</HTML>\n"), section("ClusterHelp", "long help\n"),
                         section("unlisted", "<HTML>unlisted</HTML>\n"), section("https", "<HTML>overwrite</HTML>\n"),
                         section("ClusterHelp", "overwrite help\n"), section("ok_1", "<HTML>ok</HTML>\n"),
                         section("ClusterHelp", "ok help\n")}));
    startNginx();
    root_.installProgram("fleetjoin");
    std::vector<std::string> preexisting;
    for (auto& e : fs::recursive_directory_iterator(root_.root())) preexisting.push_back(e.path().string());
    CgiResponse r = join("http", "localhost", s.port);
    ASSERT_EQ(r.status, 0) << r.body;
    EXPECT_EQ(read("product.db"), "https:Web\nok_1:Fine\n");
    EXPECT_EQ(read("https/clctrl.html"), "kept page\n");
    EXPECT_EQ(kxtest::readFile(root_.path("manual/admin/https-cluster.html")), "kept help\n");
    EXPECT_EQ(read("ok_1/clctrl.html"), "<HTML>ok</HTML>\n");
    EXPECT_EQ(kxtest::readFile(root_.path("manual/admin/ok_1-cluster.html")), "ok help\n");
    EXPECT_TRUE(exists("https/https-good/adminURL"));
    // Every new path lies inside the cluster directory or the manual.
    for (auto& e : fs::recursive_directory_iterator(root_.root())) {
        std::string p = e.path().string();
        if (std::find(preexisting.begin(), preexisting.end(), p) != preexisting.end()) continue;
        bool inside = p.rfind(cluster_ + "/", 0) == 0 || p.rfind(root_.path("manual/admin"), 0) == 0 ||
                      p.rfind(root_.path("admin-server/logs"), 0) == 0;
        EXPECT_TRUE(inside) << p;
    }
    std::vector<std::string> inCluster;
    for (auto& e : fs::recursive_directory_iterator(cluster_)) inCluster.push_back(e.path().string().substr(cluster_.size()));
    std::sort(inCluster.begin(), inCluster.end());
    EXPECT_EQ(inCluster, (std::vector<std::string>{"/https", "/https/clctrl.html", "/https/https-.", "/https/https-./adminURL", "/https/https-good",
                                                    "/https/https-good/adminURL", "/ok_1", "/ok_1/clctrl.html",
                                                    "/product.db"}));
    EXPECT_FALSE(fs::exists(root_.path("x")));
    EXPECT_FALSE(fs::exists(root_.path("admin-server/z")));
}

class FleetjoinTlsTest : public FleetjoinTest {
protected:
    void SetUp() override {
        FleetjoinTest::SetUp();
        trusted_ = kxtest::makeNssDb(root_.path("admin-server/config"));
        other_ = kxtest::makeNssDb(web_.path() + "/otherca");
        ASSERT_FALSE(trusted_.dir.empty());
        ASSERT_FALSE(other_.dir.empty());
        // A certificate of the trusted CA for another host name.
        std::string d = web_.path() + "/wrongname";
        kxtest::makeDirs(d);
        kxtest::writeFile(d + "/ext", "subjectAltName=DNS:elsewhere.test\n");
        auto run = [](std::vector<std::string> argv) { return kxtest::run(argv).status; };
        ASSERT_EQ(run({"/usr/bin/openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=elsewhere.test",
                       "-keyout", d + "/key.pem", "-out", d + "/req.csr"}),
                  0);
        ASSERT_EQ(run({"/usr/bin/openssl", "x509", "-req", "-in", d + "/req.csr", "-CA", trusted_.caPem(), "-CAkey",
                       trusted_.file("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", d + "/ext", "-out",
                       d + "/cert.pem"}),
                  0);
        wrongName_ = d + "/cert.pem " + d + "/key.pem";
    }
    kxtest::NssDb trusted_, other_;
    std::string wrongName_;
};

TEST_F(FleetjoinTlsTest, VerifiedCertificatesOnly) {
    Site good = site(standardReply(), true, trusted_.serverPem() + " " + trusted_.serverKey());
    Site wrong = site(standardReply(), true, wrongName_);
    Site untrusted = site(standardReply(), true, other_.serverPem() + " " + other_.serverKey());
    startNginx();
    std::map<std::string, std::string> tls{{"HTTPS", "ON"}};
    for (const Site& s : {wrong, untrusted}) {
        CgiResponse r = join("https", "localhost", s.port, tls);
        EXPECT_TRUE(r.result().rfind("error", 0) == 0) << s.port << r.body;
        EXPECT_FALSE(fs::exists(cluster_ + "/product.db"));
    }
    CgiResponse ok = join("https", "localhost", good.port, tls);
    ASSERT_EQ(ok.status, 0) << ok.body << ok.err;
    EXPECT_EQ(read("https/https-inst1/adminURL"), "https://localhost:" + std::to_string(good.port) + "\n");
}

}  // namespace
