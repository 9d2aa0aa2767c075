// ciphers as a real CGI process on a fresh server root.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "page_fixture.h"
#include "kxtest.h"

namespace {

using admtest::CgiResponse;
using admtest::Fields;

// Drives the page with GET and POST requests and checks the HTML, obj.conf and the change log.
// SetUp keeps the text of obj.conf as it was before any request, and objWith derives the expected
// or starting file from that copy, so checks cover the whole file and not just the new line.
// Requests within a test share one instance, so later ones build on earlier saves.
class Ciphers : public ::testing::Test {
protected:
    void SetUp() override { objConf_ = read("obj.conf"); }
    std::string cfg(const std::string& f) const { return page_.configPath(f); }
    std::string read(const std::string& f) const { return page_.readConfig(f); }
    CgiResponse request(const std::string& method, const Fields& fields = {}) { return page_.request(method, fields); }
    // The installer's obj.conf with lines inserted before the first occurrence of before.
    std::string objWith(const std::string& before, const std::string& lines) const {
        std::string s = objConf_;
        // The marker must occur in the text: otherwise find returns npos and insert throws.
        return s.insert(s.find(before), lines);
    }
    // The closing bracket follows the value or the word checked directly, so an unticked button
    // never matches a ticked one.
    static std::string radio(const char* value, bool checked) {
        return std::string("<INPUT TYPE=\"radio\" NAME=\"secenf\" VALUE=\"") + value + "\"" +
               (checked ? " checked" : "") + ">";
    }
    static size_t count(const std::string& text, const std::string& part) { return admtest::occurrences(text, part); }
    static bool has(const std::string& text, const std::string& part) { return admtest::contains(text, part); }

    admtest::InstancePage page_{"ciphers"};
    std::string objConf_;
};

// A newly added PathCheck is expected just before the first line with this text.
const char kObjectType[] = "ObjectType fn=type-by-extension";

TEST_F(Ciphers, ChoosingAStrengthAddsTheCheckAndChoosingItAgainLogsAgain) {
    // The first round adds the directive and the second finds it and sets the same values. The
    // file must therefore be equal after both rounds, while the log gains a line each time.
    for (int round = 1; round <= 2; ++round) {
        CgiResponse r = request("POST", {{"secenf", "128"}, {"filename", "/deny.html"}});
        EXPECT_EQ(r.result(), "success") << r.out;
        EXPECT_TRUE(has(r.body, "The encryption requirement has been set."));
        EXPECT_EQ(read("obj.conf"),
                  objWith(kObjectType, "PathCheck fn=\"ssl-check\" secret-keysize=\"128\" bong-file=\"/deny.html\"\n"));
        EXPECT_EQ(count(page_.changeLog(), "obj.conf: Restricted default to keys of at least 128 bits\n"),
                  static_cast<size_t>(round));
    }
    CgiResponse page = request("GET");
    EXPECT_EQ(page.header, "Content-type: text/html; charset=UTF-8\n");
    EXPECT_TRUE(has(page.body, radio("128", true))) << page.body;
    EXPECT_TRUE(has(page.body, radio("168", false)));
    EXPECT_TRUE(has(page.body, "<INPUT TYPE=\"text\" NAME=\"filename\" VALUE=\"/deny.html\" size=40>"));

    // A single blank as file name leaves the file out.
    ASSERT_EQ(request("POST", {{"secenf", "168"}, {"filename", " "}}).result(), "success");
    // The save changes the directive left by the rounds above: the size is replaced and the
    // earlier bong-file disappears.
    EXPECT_EQ(read("obj.conf"), objWith(kObjectType, "PathCheck fn=\"ssl-check\" secret-keysize=\"168\"\n"));
}

TEST_F(Ciphers, FortyRemovesBothDirectivesWithOneLogLineEach) {
    std::string withBoth = objWith(kObjectType, "PathCheck fn=ssl-check secret-keysize=56\n");
    // The position is searched in the already extended text, so the first insertion cannot shift
    // it.
    withBoth.insert(withBoth.find("Error fn=\"error-j2ee\""), "Service fn=key-toosmall\n");
    page_.writeConfig("obj.conf", withBoth);
    CgiResponse page = request("GET");
    // The size of 56 comes from the ssl-check; the key-toosmall directive, worth 128 on its own,
    // is ignored beside it.
    EXPECT_TRUE(has(page.body, radio("56", true))) << page.body;

    // The file name has no effect when 40 is chosen, but the field is required for every size.
    CgiResponse r = request("POST", {{"secenf", "40"}, {"filename", "x"}});
    EXPECT_EQ(r.result(), "success");
    EXPECT_EQ(read("obj.conf"), objConf_);
    const std::string log = page_.changeLog();
    EXPECT_TRUE(has(log, "obj.conf: Removed the key-size restriction of default\n")) << log;
    EXPECT_TRUE(has(log, "obj.conf: Removed the SSL check of default\n"));
    // Each log entry ends in one line break, so this count rules out extra entries.
    EXPECT_EQ(count(log, "\n"), 2u);

    // Nothing is left to remove, so the second save succeeds without adding to the log.
    r = request("POST", {{"secenf", "40"}, {"filename", "x"}});
    EXPECT_EQ(r.result(), "success");
    EXPECT_EQ(count(page_.changeLog(), "\n"), 2u);
}

TEST_F(Ciphers, CurrentRequirementChoosesTheRadio) {
    struct Case {
        const char* lines;  // inserted before the Error line
        const char* checked;
        const char* file;
    };
    // In order: key-toosmall alone counts as 128, no directive gives size 0 and ticks 40, 100 fits
    // none of the four conditions, and 256 falls under 168 or more. A null checked value means
    // that no button may be ticked.
    const Case cases[] = {
        {"Service fn=key-toosmall\n", "128", ""},
        {"", "40", ""},
        {"PathCheck fn=ssl-check secret-keysize=100 bong-file=/f\n", nullptr, "/f"},
        {"PathCheck fn=ssl-check secret-keysize=256\n", "168", ""},
    };
    for (const auto& c : cases) {
        page_.writeConfig("obj.conf", objWith("Error fn=\"error-j2ee\"", c.lines));
        CgiResponse page = request("GET");
        // All four buttons are compared, so a second ticked button fails the test as well.
        for (const char* v : {"168", "128", "56", "40"}) {
            const bool on = c.checked && std::string(v) == c.checked;
            EXPECT_TRUE(has(page.body, radio(v, on))) << c.lines << v << page.body;
        }
        EXPECT_TRUE(has(page.body, std::string("NAME=\"filename\" VALUE=\"") + c.file + "\""));
    }
}

TEST_F(Ciphers, CapabilitiesFollowTheSecurityOptions) {
    struct Case {
        const char* opts;  // NULL: no file
        const char* have;  // have168, have128, have56
    };
    // Writes 23 numbers, for indexes 0 to 22, which reaches the highest option the page reads. For
    // example, {1, 9} gives 1 at those two places and 0 elsewhere.
    auto opts = [](std::initializer_list<int> on) {
        std::string s;
        for (int i = 0; i < 23; ++i) s += (std::find(on.begin(), on.end(), i) != on.end() ? "1 " : "0 ");
        return s;
    };
    // Each set but the last pairs a gate, 1 or 2, with one option of its group. The last turns on
    // four options without a gate, so it must give no capability.
    const std::string s168 = opts({2, 19}), t168 = opts({1, 10}), s128 = opts({2, 12}), t128 = opts({1, 6}),
                      s56 = opts({2, 21}), t56 = opts({1, 9}), none = opts({13, 10, 4, 9});
    // The cases keep only pointers from c_str(), so the named strings above have to live as long
    // as the loop. The three digits of have are read in the order of the field names below.
    const Case cases[] = {
        {nullptr, "000"},       {s168.c_str(), "111"}, {t168.c_str(), "111"}, {s128.c_str(), "011"},
        {t128.c_str(), "011"},  {s56.c_str(), "001"},  {t56.c_str(), "001"},  {none.c_str(), "000"},
    };
    for (const auto& c : cases) {
        // Removing the file first keeps one case's options out of the next and gives the null case
        // a missing file.
        std::remove(cfg("security.opts").c_str());
        if (c.opts) kxtest::writeFile(cfg("security.opts"), c.opts);
        CgiResponse page = request("GET");
        int i = 0;
        for (const char* name : {"have168", "have128", "have56"}) {
            const std::string field = std::string("<INPUT TYPE=\"hidden\" NAME=\"") + name + "\" VALUE=\"" +
                                      c.have[i++] + "\">";
            EXPECT_TRUE(has(page.body, field)) << (c.opts ? c.opts : "(none)") << " " << field;
        }
    }
}

TEST_F(Ciphers, RefusalsChangeNothing) {
    struct Case {
        Fields fields;
        const char* text;
    };
    // The first two cases leave out a required field. The next two fail the comparison with the
    // offered sizes, one of them although it begins with 128. The last passes the form's own
    // checks and is refused by the directive editor because of the quote.
    const Case cases[] = {
        {{{"filename", "x"}}, "Please choose the smallest key size that clients must use."},
        {{{"secenf", "128"}}, "Please name the file sent to clients whose key is too small."},
        {{{"secenf", "100"}, {"filename", "x"}}, "Choose 168, 128, 56 or 40 bits."},
        {{{"secenf", "128\" bong-file=\"/etc/passwd"}, {"filename", "x"}}, "Choose 168, 128, 56 or 40 bits."},
        {{{"secenf", "128"}, {"filename", "a\"b"}}, "A configuration value may not contain a double quote"},
    };
    for (const auto& c : cases) {
        CgiResponse r = request("POST", c.fields);
        EXPECT_EQ(r.result(), "error 3") << c.text;
        EXPECT_TRUE(has(r.body, c.text)) << r.body;
        EXPECT_EQ(read("obj.conf"), objConf_);
    }
    // The page logs only after an edit has gone through, so even the refusal by the editor leaves
    // no entry.
    EXPECT_EQ(page_.changeLog(), "");
}

}  // namespace
