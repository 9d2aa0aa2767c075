// The message database and the reply reader of the cluster helpers, against
// real files and a real loopback peer that sends prepared (and hostile) replies.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "cladmin.h"
#include "kxtest.h"
#include "xpmsg.h"

namespace {

// Feeds message files, product lists, environment values and member records to the cluster helpers
// and checks what comes back. For the network cases a OneReply thread answers one loopback
// connection with fixed bytes, and the helper under test connects to its port(). A reply is read
// in a set order: make_http_request, parse_http_header, parse_xfile_boundary, then parse_xfilename
// and get_line_from_fd on one shared CLBuffer, and last end_http_request. Strings and buffers the
// helpers hand out belong to the caller, so the tests release them with free.
TEST(MessageDatabase, LanguagesFallbackAndFormatChecks) {
    kxtest::TempDir d;
    kxtest::writeFile(d / "m.db",
                      "# comment\n"
                      "cgiadmin:en:8=Missing list\n"
                      "cgiadmin:de:8=Liste fehlt\n"
                      "cgiadmin:de:11=%s %s %s %n\n"       // wrong conversions: built-in text
                      "cgiadmin:en:19=%s%s (%d)\\n\n"        // right ones, escaped line feed
                      "cgiadmin:en:20=%s %d %s\n"            // wrong: built-in text
                      "cgiadmin:en:1=%s\n"                   // a plain title may carry none
                      "cgiadmin:fr:10=Ajout de %ls\n"          // a wide string is another conversion
                      "cgiadmin:fr:11=Ajout %s://%s:%ld\n"     // so is a long
                      "cgiadmin:fr:12=Liste %-20.5s\n"         // flags, width and precision are fine
                      "broken line\n"
                      "other:en:3=Other text\r\n"
                      "other:en:4=Last line\r");            // CR LF cut short by the end of the file
    // Rejected lines are reported on stderr, so the capture has to be in place before the load.
    testing::internal::CaptureStderr();
    ASSERT_EQ(XP_InitStringDatabase(d.path().c_str(), "m.db"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cgiadmin:de:11"), std::string::npos) << err;
    EXPECT_NE(err.find("cgiadmin:en:20"), std::string::npos);
    EXPECT_NE(err.find("cgiadmin:fr:10"), std::string::npos);
    EXPECT_NE(err.find("cgiadmin:fr:11"), std::string::npos);
    EXPECT_STREQ(XP_GetStringFromDatabase("cgiadmin", "de", 8), "Liste fehlt");
    // The file has no fr text for number 8, so the lookup falls back to the file's en line.
    EXPECT_STREQ(XP_GetStringFromDatabase("cgiadmin", "fr", 8), "Missing list");
    EXPECT_STREQ(XP_GetStringFromDatabase("cgiadmin", "de", 11), "Joining the servers of %s://%s:%d<BR>\n");
    // The file holds a backslash and an n before the real line end. Loading turns those two
    // characters into a line feed and drops the line end itself.
    EXPECT_STREQ(XP_GetStringFromDatabase("cgiadmin", "en", 19), "%s%s (%d)\n");
    EXPECT_STREQ(XP_GetStringFromDatabase("cgiadmin", "en", 20), "%s %s: %s<BR>\n");
    EXPECT_STREQ(XP_GetStringFromDatabase("cgiadmin", "en", 1), "Missing REQUEST_METHOD");
    EXPECT_STREQ(XP_GetStringFromDatabase("other", "en", 3), "Other text");
    // A lone CR at the end of the file is stripped as well, although no LF follows it.
    EXPECT_STREQ(XP_GetStringFromDatabase("other", "en", 4), "Last line");
    // Only fr has a number 12 in the file, so en gets the built-in text, not the fr one.
    EXPECT_STREQ(XP_GetStringFromDatabase("cgiadmin", "en", 12), "Updated the product list %s<BR>\n");
    EXPECT_STREQ(XP_GetStringFromDatabase("cgiadmin", "fr", 10), "Added the servers of %s to the cluster.");
    EXPECT_STREQ(XP_GetStringFromDatabase("cgiadmin", "fr", 11), "Joining the servers of %s://%s:%d<BR>\n");
    // The comparison looks at the conversion and its length modifier: %-20.5s still takes one char
    // pointer like %s, while %ls and %ld take other argument types.
    EXPECT_STREQ(XP_GetStringFromDatabase("cgiadmin", "fr", 12), "Liste %-20.5s");
    // An unknown library gives an empty string and not null.
    EXPECT_STREQ(XP_GetStringFromDatabase("none", "en", 4), "");
    EXPECT_EQ(XP_InitStringDatabase(d.path().c_str(), "missing.db"), -1);
}

TEST(MessageDatabase, KitTextsCarryTheBuiltInConversions) {
    testing::internal::CaptureStderr();
    // A kit text whose conversions differ from the built-in ones would be reported on stderr, so
    // the empty capture below is the actual check.
    ASSERT_EQ(XP_InitStringDatabase((kxtest::buildDir() + "/kit/lib/messages").c_str(), "tesvad_msg.db"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (int id : {1, 2, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20})
        EXPECT_STRNE(XP_GetStringFromDatabase("cgiadmin", "en", id), "") << id;
}

TEST(AbbrDescFile, KeepsLineEndsAndSkipsLinesWithoutColon) {
    kxtest::TempDir d;
    // Only the first colon splits a line: new:New:Two becomes new and New:Two. The last line has
    // no line feed here, yet its description comes back with one.
    kxtest::writeFile(d / "product.db", "https:Web Server\nno colon\nnew:New:Two\nlast:No end");
    char** a = nullptr;
    char** b = nullptr;
    ASSERT_EQ(read_AbbrDescType_file((d / "product.db").c_str(), &a, &b), 0);
    std::vector<std::pair<std::string, std::string>> got;
    // The two arrays run in parallel and a null entry in a ends both. The lambda captures a and b
    // by reference, so it also frees the arrays set by the later failing call.
    auto release = [&] {
        for (int i = 0; a[i]; ++i) {
            std::free(a[i]);
            std::free(b[i]);
        }
        std::free(a);
        std::free(b);
    };
    for (int i = 0; a[i]; ++i) got.push_back({a[i], b[i]});
    // This must come before the next call, which overwrites both pointers. The pairs in got are
    // string copies and outlive the release.
    release();
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"https", "Web Server\n"}, {"new", "New:Two\n"}, {"last", "No end\n"}}));
    EXPECT_EQ(read_AbbrDescType_file((d / "none").c_str(), &a, &b), -1);
    // A failed read still sets both results to arrays holding just the null end mark, so a
    // caller's loop and cleanup work unchanged.
    EXPECT_EQ(a[0], nullptr);
    EXPECT_EQ(b[0], nullptr);
    release();
}

TEST(UserAuth, FromTheEnvironment) {
    char* auth = nullptr;
    int code = 0;
    ::unsetenv("BASIC_AUTH_INFO");
    EXPECT_LT(CL_getUserAuth(&auth, &code), 0);
    EXPECT_EQ(code, 2073);
    ::setenv("BASIC_AUTH_INFO", "Basic eDp5", 1);
    ASSERT_EQ(CL_getUserAuth(&auth, &code), 0);
    // The value is returned as it stands in the variable, with the scheme word.
    EXPECT_STREQ(auth, "Basic eDp5");
    std::free(auth);
}

// A loopback peer that sends one prepared reply to the first connection.
class OneReply {
public:
    // The port in the zeroed address is 0, so the system picks a free one. Listening starts before
    // the thread does, so a client can connect as soon as the constructor returns.
    explicit OneReply(std::string reply) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 2);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread has its own copy of reply but reaches fd_ through this, so fd_ must be set
        // before this point and the object must outlive the thread.
        thread_ = std::thread([this, reply] {
            pollfd p{fd_, POLLIN, 0};
            // The ten second limit lets the thread end when no client connects; otherwise the join
            // in the destructor would wait forever.
            if (::poll(&p, 1, 10000) <= 0) return;
            int c = ::accept(fd_, nullptr, nullptr);
            size_t off = 0;
            while (off < reply.size()) {
                // One write may take just part of a large reply, so off records how much has gone
                // out.
                ssize_t n = ::write(c, reply.data() + off, reply.size() - off);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            ::shutdown(c, SHUT_WR);
            char buf[256];
            pollfd q{c, POLLIN, 0};
            // Closing a socket with unread input can reset the connection and lose reply bytes the
            // client has not read yet. The rest of the request is therefore drained until the
            // client closes or two seconds pass in silence.
            while (::poll(&q, 1, 2000) > 0 && ::read(c, buf, sizeof buf) > 0) {
            }
            ::close(c);
        });
    }
    ~OneReply() {
        // The thread polls and accepts on fd_, so it has to finish before the descriptor is
        // closed.
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

const char kHeader[] = "HTTP/1.0 200 OK\r\nProduct: Tarnwell-Corva-Application-Server\r\n\r\n";

TEST(ReplyReader, SectionsBoundariesAndNames) {
    // Line ends are mixed on purpose: LF, CR LF and CR CR LF all come back as a single LF, so a:b
    // followed by CR CR LF reads as a:b and LF.
    OneReply peer(std::string(kHeader) +
                  "--Config_File_Boundary--\r\n--File: servers.lst\r\na:b\r\r\n--Config_File_Boundary--\n"
                  "--File: abcdefghijklmnop\nskipped\n--Config_File_Boundary--\n"
                  "--File: fifteen_chars_x\nline\n--Config_File_Boundary--\n--Other\nlast");
    int code = 0;
    CLRequest* r = make_http_request("http", "127.0.0.1", peer.port(), "GET / HTTP/1.0\n\n", &code);
    ASSERT_NE(r, nullptr) << code;
    // A size of 4 is shorter than the header lines, so reading them needs more room than the
    // buffer starts with.
    CLBuffer* b = new_buffer(4);
    EXPECT_EQ(parse_http_header(r, b, "Tarnwell-Corva-Application-Server"), 0);
    EXPECT_EQ(parse_xfile_boundary(r, b), 0);
    // The array works both ways: here it goes in with the expected file name, further down it goes
    // in as * and comes back with the name read. That is why * is copied in again before each such
    // call.
    char name[16] = "servers.lst";
    EXPECT_EQ(parse_xfilename(r, b, name), 0);
    EXPECT_STREQ(get_line_from_fd(r, b), "a:b\n");
    EXPECT_STREQ(get_line_from_fd(r, b), "--Config_File_Boundary--\n");
    std::strcpy(name, "*");
    // The name has 16 letters and would need 17 bytes with its NUL, one more than the array holds.
    EXPECT_EQ(parse_xfilename(r, b, name), -2);
    std::strcpy(name, "*");
    // The refused section's line and boundary are passed over. The next name has 15 characters and
    // with its NUL just fills the array.
    EXPECT_EQ(parse_xfilename(r, b, name), 0);
    EXPECT_STREQ(name, "fifteen_chars_x");
    EXPECT_STREQ(get_line_from_fd(r, b), "line\n");
    EXPECT_STREQ(get_line_from_fd(r, b), "--Config_File_Boundary--\n");
    std::strcpy(name, "*");
    // A line that is not a File line gives -1 and is used up, so the next read returns the text
    // after it.
    EXPECT_EQ(parse_xfilename(r, b, name), -1);
    EXPECT_STREQ(get_line_from_fd(r, b), "last");
    EXPECT_EQ(get_line_from_fd(r, b), nullptr);
    end_http_request(r);
    std::free(b->data);
    std::free(b);
}

TEST(ReplyReader, HostileRepliesAreSurvived) {
    std::string tenMiB(10u << 20, 'x');
    // The length is passed because the literal contains a NUL: 8 characters of prefix, then a,
    // NUL, b and the line feed make 12.
    std::string nul("--File: a\0b\n", 12);
    // The checks below go by position in this list: entries 3 to 5 have a good header and
    // boundary, the others must be refused. Keep the index ranges in step when adding a reply.
    std::vector<std::string> replies = {
        "HTTP/1.0 200 OK\r\nServer: Other\r\n\r\n",                         // no identifier
        "HTTP/1.0 500 Tarnwell\r\nProduct: Tarnwell-Corva-Application-Server\r\n\r\n",
        "garbage",
        std::string(kHeader) + "--Config_File_Boundary--\n--File: " + tenMiB + "\n" + tenMiB,
        std::string(kHeader) + "--Config_File_Boundary--\n" + nul + "x\n",
        std::string(kHeader) + "--Config_File_Boundary--\n--File: " + std::string(5000, 'n') + "\n",
        std::string("HTTP/1.0 200 OK\r\n") + std::string(300, 'h') + "\r\n" + tenMiB,
        "",
    };
    for (size_t i = 0; i < replies.size(); ++i) {
        OneReply peer(replies[i]);
        int code = 0;
        // The request succeeds even when the reply is garbage or empty; judging the reply is left
        // to parse_http_header.
        CLRequest* r = make_http_request("http", "127.0.0.1", peer.port(), "GET /\n\n", &code);
        ASSERT_NE(r, nullptr);
        CLBuffer* b = new_buffer(16);
        bool body = parse_http_header(r, b, "Tarnwell-Corva-Application-Server") == 0 && parse_xfile_boundary(r, b) == 0;
        EXPECT_EQ(body, i >= 3 && i <= 5) << i;
        if (body) {
            char name[16] = "*";
            int n = parse_xfilename(r, b, name);
            // Overlong names are dropped and a name holding a NUL ends the reply: never cut.
            EXPECT_EQ(n, i == 4 ? -1 : -2) << i;
            EXPECT_LT(std::strlen(name), 16u) << i;
            // Reading on to the end shows that the loop finishes even with ten MiB that contain no
            // line feed.
            while (get_line_from_fd(r, b)) {
            }
        }
        end_http_request(r);
        std::free(b->data);
        std::free(b);
    }
}

TEST(HttpClient, ConnectFailuresAndProbe) {
    int code = 0;
    int port = kxtest::freePort();
    EXPECT_EQ(make_http_request("http", "127.0.0.1", port, "x", &code), nullptr);
    EXPECT_EQ(code, 2070);
    EXPECT_EQ(make_http_request("gopher", "127.0.0.1", port, "x", &code), nullptr);
    // An unreachable server gives 0, the same answer as a server that is not the administration
    // server.
    EXPECT_EQ(verify_is_admin("http", "127.0.0.1", port), 0);
    {
        // A peer serves a single connection, so each probe gets its own, and the end of the block
        // joins its thread.
        OneReply peer(kHeader);
        EXPECT_EQ(verify_is_admin("http", "127.0.0.1", peer.port()), 1);
    }
    {
        OneReply peer("HTTP/1.0 200 OK\r\nServer: nginx\r\n\r\n");
        EXPECT_EQ(verify_is_admin("http", "localhost", peer.port()), 0);
    }
    char buf[1024];
    PRHostEnt he;
    EXPECT_EQ(PR_AR_GetHostByName("localhost", buf, sizeof buf, &he, 0, 2), 0);
    // The top-level name invalid is reserved and does not resolve, so this fails on any ordinary
    // network setup.
    EXPECT_LT(PR_AR_GetHostByName("no-such-host.invalid", buf, sizeof buf, &he, 0, 2), 0);
}

TEST(AdminUrl, ReadsMemberRecords) {
    kxtest::TempDir d;
    ::setenv("ORLEN_ROOT", d.path().c_str(), 1);
    std::string c = d.path() + "/admin-server/config/cluster/https";
    kxtest::makeDirs(c + "/good");
    kxtest::writeFile(c + "/good/adminURL", "https://host.example:8443\n");
    kxtest::makeDirs(c + "/bad");
    kxtest::writeFile(c + "/bad/adminURL", "host:80\n");
    // The name goes in; protocol, host and port are filled in by the call.
    CLMember m{"good", nullptr, nullptr, 0};
    int code = 0;
    ASSERT_EQ(CL_getAdminURL("https", &m, &code), 0);
    EXPECT_STREQ(m.protocol, "https");
    EXPECT_STREQ(m.host, "host.example");
    EXPECT_EQ(m.port, 8443);
    // Joined to the directory, ../https/good would reach the valid record. Its failure shows that
    // the name itself is checked, not just whether a file exists.
    for (const char* name : {"bad", "missing", "..", "../https/good"}) {
        CLMember x{name, nullptr, nullptr, 0};
        EXPECT_LT(CL_getAdminURL("https", &x, &code), 0) << name;
    }
    CLMember y{"good", nullptr, nullptr, 0};
    EXPECT_LT(CL_getAdminURL("..", &y, &code), 0);
    // The call allocated protocol and host; the member name is a literal and must not be freed.
    std::free(m.protocol);
    std::free(m.host);
}

}  // namespace
