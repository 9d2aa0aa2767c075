// The shared program code: method rule, template loop, escaping, buttons
// and the server.xml reader on real files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "buttons.h"
#include "escape.h"
#include "frame.h"
#include "kxtest.h"
#include "serverxml.h"

namespace {

TEST(Frame, MethodRule) {
    struct Case {
        const char* method;
        admin::Method want;
    } cases[] = {{"GET", admin::Method::View},     {"HEAD", admin::Method::View},
                 {"POST", admin::Method::Save},    {"PUT", admin::Method::Refused},
                 {"get", admin::Method::Refused},  {"", admin::Method::Refused},
                 {nullptr, admin::Method::Refused}};
    // The null case is what getenv returns for an unset variable; the message prints the word NULL
    // in its place.
    for (const auto& c : cases) EXPECT_EQ(admin::methodOf(c.method), c.want) << (c.method ? c.method : "NULL");
}

TEST(Frame, TemplateLoopAnswersDirectives) {
    kxtest::TempDir dir("admframe");
    // ONE_MORE begins with the name of a table entry, so it shows whether names are compared whole
    // or only by prefix. HEADER is not in the table at all.
    kxtest::writeFile(dir / "t.html",
                      "<P>\n<!-- ONE -->\n<!-- ONE_MORE -->\n<!-- HEADER txt=\"<b>H</b>\" -->\n<!-- TWO x -->\nend");
    FILE* f = std::fopen((dir / "t.html").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<admin::Directive> table = {
        {"ONE", [](const char*) { std::fputs("[one]\n", stdout); }},
        {"TWO", [](const char* line) { std::printf("[two:%s]", line); }},
    };
    testing::internal::CaptureStdout();
    admin::renderTemplate(f, nullptr, table);
    std::string out = testing::internal::GetCapturedStdout();
    // Ten characters are the four of "<P>" and its newline plus the six the ONE handler prints, so
    // the directive's own text must be gone.
    EXPECT_EQ(out.substr(0, 10), "<P>\n[one]\n");
    // A directive that nobody answers is copied to the output as it stands.
    EXPECT_NE(out.find("<!-- ONE_MORE -->\n"), std::string::npos) << out;
    EXPECT_NE(out.find("<b>H</b>"), std::string::npos) << "the library's own directive";
    // The handler receives the whole template line with its newline, and nothing is added after
    // what it prints: "end" follows the bracket directly.
    EXPECT_NE(out.find("[two:<!-- TWO x -->\n]end"), std::string::npos) << out;
}

TEST(Escape, HtmlAndJavaScript) {
    EXPECT_EQ(admin::htmlEscape("a&b<c>\"d'e"), "a&amp;b&lt;c&gt;&quot;d&#39;e");
    EXPECT_EQ(admin::htmlEscape(""), "");
    // Angle brackets become hex escapes so that a value holding "</script>" cannot end the script
    // element around it. U+2028 and U+2029 are escaped, but the dagger, which shares their first
    // two UTF-8 bytes, has to pass unchanged. The lone two-byte prefix checks that a sequence cut
    // off at the end of the string is copied as it is, and the last case that a NUL does not end
    // the text.
    struct Case {
        std::string in, out;
    } js[] = {
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"it's", "it\\'s"},
        {"l1\nl2\r", "l1\\nl2\\r"},
        {"</script><b>", "\\x3c/script\\x3e\\x3cb\\x3e"},
        {"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\xe2\x80\xa0", "a\\u2028b\\u2029c\xe2\x80\xa0"},
        {"\xe2\x80", "\xe2\x80"},
        {std::string("nul\0x", 5), std::string("nul\0x", 5)},
    };
    for (const auto& c : js) EXPECT_EQ(admin::jsStringEscape(c.in), c.out) << c.in;
}

TEST(Buttons, RaisedAndPressed) {
    testing::internal::CaptureStdout();
    print_flat_button("Apply", "commit", "content", 0);
    std::string raised = testing::internal::GetCapturedStdout();
    EXPECT_NE(raised.find("HREF=\"commit\" TARGET=\"content\""), std::string::npos);
    EXPECT_NE(raised.find(">Apply<"), std::string::npos);
    EXPECT_NE(raised.find("#999999"), std::string::npos);
    EXPECT_EQ(raised.find("WIDTH=1 HEIGHT=1") == std::string::npos, false) << "spacer images";
    // The spacer images carry WIDTH=1, so the search is for the zero that printing the argument as
    // given would produce. The next check makes sure that the table tag has no WIDTH attribute at
    // all.
    EXPECT_EQ(raised.find(" WIDTH=0"), std::string::npos) << "no width when not positive";
    EXPECT_EQ(raised.find("TABLE BORDER=0 CELLSPACING=0 CELLPADDING=0 WIDTH"), std::string::npos);
    testing::internal::CaptureStdout();
    print_pressed_button("Heap", "hostdeck?options", "options", 110);
    std::string pressed = testing::internal::GetCapturedStdout();
    EXPECT_NE(pressed.find("CELLPADDING=0 WIDTH=110>"), std::string::npos) << pressed;
    EXPECT_NE(pressed.find("#666666"), std::string::npos);
    EXPECT_NE(pressed.find("BGCOLOR=\"#ffffff\" NOWRAP"), std::string::npos) << "a white cell";
}

class ServerXmlTest : public ::testing::Test {
protected:
    // Each call overwrites the same server.xml, so a returned path has to be read before the next
    // call.
    std::string write(const std::string& text) {
        std::string p = dir_ / "server.xml";
        kxtest::writeFile(p, text);
        return p;
    }
    kxtest::TempDir dir_{"admxml"};
};

TEST_F(ServerXmlTest, ClassesAndServersInDocumentOrder) {
    // "nested" sits inside an X element and must not be listed, while c2 is found although a group
    // element surrounds it. The repeated c-1 is listed twice among the classes, but its second
    // element adds no servers, so "again" stays out.
    auto xml = admin::readServerXml(write(
        "<?xml version=\"1.0\"?>\n<server><LS id=\"l\"/>\n"
        "<VSCLASS id=\"c-1\"><VS id=\"a\"/><X><VS id=\"nested\"/></X><VS id=\"b\"/></VSCLASS>\n"
        "<group><VSCLASS id=\"c2\"><VS id=\"z\"/></VSCLASS></group>\n"
        "<VSCLASS id=\"c-1\"><VS id=\"again\"/></VSCLASS></server>\n"));
    ASSERT_TRUE(xml.ok);
    EXPECT_EQ(admin::classIds(xml, 512), (std::vector<std::string>{"c-1", "c2", "c-1"}));
    EXPECT_EQ(admin::serverIds(xml, "c-1", 1024), (std::vector<std::string>{"a", "b"}))
        << "direct VS children of the first class with the id";
    EXPECT_EQ(admin::serverIds(xml, "c2", 1024), std::vector<std::string>{"z"});
    EXPECT_TRUE(admin::serverIds(xml, "nosuch", 1024).empty());
    EXPECT_TRUE(admin::serverIds(xml, nullptr, 1024).empty());
    // The last argument caps the number of ids: three classes with a limit of 2 give 2, and the
    // servers a and b with a limit of 1 give 1.
    EXPECT_EQ(admin::classIds(xml, 2).size(), 2u);
    EXPECT_EQ(admin::serverIds(xml, "c-1", 1).size(), 1u);
}

TEST_F(ServerXmlTest, BrokenOrMissingFiles) {
    EXPECT_FALSE(admin::readServerXml(write("<server><VSCLASS id=\"c\"></server>")).ok);
    EXPECT_FALSE(admin::readServerXml(write("")).ok);
    EXPECT_FALSE(admin::readServerXml(dir_ / "nosuch.xml").ok);
    EXPECT_FALSE(admin::readServerXml("").ok);
    // External entities are not loaded.
    kxtest::writeFile(dir_ / "secret", "SECRET");
    auto xxe = admin::readServerXml(write("<?xml version=\"1.0\"?>\n<!DOCTYPE server [<!ENTITY e SYSTEM \"file://" +
                                          dir_.path() + "/secret\">]>\n<server><VSCLASS id=\"&e;\"/></server>\n"));
    // Whether the read succeeded is not checked, because XML forbids external entities in
    // attribute values and a parser may reject the document. The loop then has nothing to visit,
    // and the rule still holds.
    for (const auto& c : xxe.classes) EXPECT_EQ(c.id.find("SECRET"), std::string::npos);
}

// A DOCTYPE naming an external DTD: the DTD is never opened (here a FIFO that
// would block a reader), and the document is read without it.
TEST_F(ServerXmlTest, ExternalDtdIsNeverRead) {
    const std::string fifo = dir_ / "server.dtd";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& doctype :
         std::vector<std::string>{"<!DOCTYPE server SYSTEM \"server.dtd\">", "<!DOCTYPE server SYSTEM \"file://" + fifo + "\">",
          "<!DOCTYPE server PUBLIC \"-//x//y\" \"http://127.0.0.1:9/server.dtd\">"}) {
        const std::string path = write("<?xml version=\"1.0\"?>\n" + doctype +
                                       "\n<server><VSCLASS id=\"c1\"><VS id=\"v1\"/></VSCLASS></server>\n");
        // Read on a second thread, so that a reader stuck on the FIFO fails the test after 20
        // seconds instead of hanging it.
        auto pending = std::async(std::launch::async, [&] { return admin::readServerXml(path); });
        if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // A non-blocking open for writing succeeds only while the FIFO has a reader. It
            // releases that reader's open, and the close gives it end of file. Without this the
            // wait below would not return, nor would the future's destructor.
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked reader go on
            if (fd >= 0) ::close(fd);
            pending.wait();
            FAIL() << "the external DTD was opened: " << doctype;
        }
        admin::ServerXml xml = pending.get();
        EXPECT_TRUE(xml.ok) << doctype;
        EXPECT_EQ(admin::serverIds(xml, "c1", 1024), std::vector<std::string>{"v1"})
            << "validation errors against the empty DTD are ignored: " << doctype;
    }
}

TEST_F(ServerXmlTest, PathRules) {
    EXPECT_EQ(admin::serverXmlPath("/r", "https-a"), "/r/https-a/conf_bk/server.xml");
    // The instance has to be a single path component, so ".." and names with a slash give an empty
    // path, as null arguments do.
    EXPECT_EQ(admin::serverXmlPath("/r", ".."), "");
    EXPECT_EQ(admin::serverXmlPath("/r", "a/b"), "");
    EXPECT_EQ(admin::serverXmlPath(nullptr, "a"), "");
    EXPECT_EQ(admin::serverXmlPath("/r", nullptr), "");
    // The root's 1000 bytes plus the 27 of "/https-a/conf_bk/server.xml" make 1027.
    EXPECT_EQ(admin::serverXmlPath(std::string(1000, 'r').c_str(), "https-a"), "") << "over 1023 bytes";
}

}  // namespace
