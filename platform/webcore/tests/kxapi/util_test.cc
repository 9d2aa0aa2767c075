/*
 * Exercises the text helpers of the API: header dumping, boolean words, tokenizing, bounded
 * formatting and URI escaping. Expected texts are written out in full, so a wrong byte or length
 * shows up. Strings allocated by the API go back through INTsystem_free, while the tokenizer and
 * the unescaper get writable text, since they must not change a literal.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kxapi.h"

namespace {

struct HeapText {
    void operator()(char* p) const { INTsystem_free(p); }
};
using Text = std::unique_ptr<char, HeapText>;

TEST(Dump822, AppendsAtPositionAndGrowsPastTheGivenSize) {
    // A single bucket makes the dump follow insertion order, which the exact text in expect
    // depends on.
    pblock* pb = INTpblock_create(1);
    INTpblock_nvinsert("content-type", "text/plain", pb);
    INTpblock_nvinsert("set-cookie", "a=1", pb);
    INTpblock_nvinsert("set-cookie", "b=2", pb);
    INTpblock_nvinsert("x-empty", nullptr, pb);
    std::string big(300, 'v');
    INTpblock_nvinsert("x-big", big.c_str(), pb);

    const std::string prefix = "HTTP/1.1 200 OK\r\n";
    const std::string expect = prefix + "content-type: text/plain\r\nset-cookie: a=1\r\nset-cookie: b=2\r\n"
                               "x-empty: \r\nx-big: " + big + "\r\n";
    // From a buffer that only just holds the prefix to one with room to spare.
    for (int size : {static_cast<int>(prefix.size()) + 1, 40, static_cast<int>(expect.size()) + 1, 4096}) {
        SCOPED_TRACE(size);
        // The buffer has to come from the API's own heap because the dump may replace it by a
        // larger one. After the call only out may be used and freed.
        char* buf = static_cast<char*>(INTsystem_malloc(size));
        std::memcpy(buf, prefix.data(), prefix.size());
        // len goes in as the position to append at and comes back as the total length without the
        // terminator. The prefix itself is not terminated.
        int len = static_cast<int>(prefix.size());
        char* out = INThttp_dump822(pb, buf, &len, size);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(len, static_cast<int>(expect.size()));
        EXPECT_EQ(std::string(out), expect);
        INTsystem_free(out);
    }

    // An empty block only terminates the text; a NULL buffer is allocated.
    pblock* none = INTpblock_create(3);
    // This array is on the stack and must not be reallocated: two characters and a terminator fit
    // in its four bytes, so the same pointer comes back.
    char small[4] = {'a', 'b', 'x', 'x'};
    int at = 2;
    EXPECT_EQ(INThttp_dump822(none, small, &at, 4), small);
    EXPECT_EQ(at, 2);
    EXPECT_STREQ(small, "ab");
    at = 0;
    Text fresh(INThttp_dump822(pb, nullptr, &at, 0));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(std::string(fresh.get()), expect.substr(prefix.size()));
    INTpblock_free(none);
    INTpblock_free(pb);
}

// A word must match as a whole: "yes " with its trailing blank, 2, 01 and y fall back to the
// default. Defaults such as 7, -1 and 3 differ from 0 and 1, so they cannot be mistaken for a
// parsed word.
TEST(GetBoolean, KnownWordsAnyCaseElseDefault) {
    struct Case {
        const char* text;
        int def;
        int want;
    } cases[] = {
        {"yes", 0, 1},  {"TRUE", 0, 1}, {"On", 0, 1},    {"1", 0, 1},      {"no", 1, 0},
        {"False", 1, 0}, {"OFF", 1, 0}, {"0", 1, 0},     {"maybe", 7, 7},  {"", 1, 1},
        {"yes ", 0, 0}, {"2", -1, -1},  {nullptr, 5, 5}, {"y", 3, 3},      {"01", 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(INTutil_getboolean(c.text, c.def), c.want);
    }
}

std::vector<std::string> tokens(const char* text, const char* seps) {
    std::vector<char> buf(text, text + std::strlen(text) + 1);
    std::vector<std::string> out;
    char* state = nullptr;
    for (char* t = INTutil_strtok(buf.data(), seps, &state); t; t = INTutil_strtok(nullptr, seps, &state))
        out.emplace_back(t);
    return out;
}

TEST(Strtok, SplitsAtAnySeparatorAndSkipsRuns) {
    using V = std::vector<std::string>;
    EXPECT_EQ(tokens("keep-alive, Upgrade", "()<>@,;:\\\"/[]?={} \t"), (V{"keep-alive", "Upgrade"}));
    EXPECT_EQ(tokens(",,a,,b,", ","), (V{"a", "b"}));
    EXPECT_EQ(tokens("single", ","), (V{"single"}));
    EXPECT_EQ(tokens("", ","), V{});
    EXPECT_EQ(tokens(",,,", ","), V{});
    EXPECT_EQ(tokens("10.0.0.1 10.0.0.2,10.0.0.3", " ,"), (V{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    // Two interleaved tokenizers keep separate states.
    char a[] = "1 2", b[] = "x y";
    char *sa = nullptr, *sb = nullptr;
    EXPECT_STREQ(INTutil_strtok(a, " ", &sa), "1");
    EXPECT_STREQ(INTutil_strtok(b, " ", &sb), "x");
    EXPECT_STREQ(INTutil_strtok(nullptr, " ", &sa), "2");
    EXPECT_STREQ(INTutil_strtok(nullptr, " ", &sb), "y");
    EXPECT_EQ(INTutil_strtok(nullptr, " ", &sa), nullptr);
    EXPECT_EQ(INTutil_strtok(nullptr, " ", &sa), nullptr);
}

TEST(Sprintf, FormatsAndSnprintfStaysInBounds) {
    char buf[64];
    EXPECT_EQ(INTutil_sprintf(buf, "%s://%s:%d", "https", "127.0.0.1", 8443), 22);
    EXPECT_STREQ(buf, "https://127.0.0.1:8443");

    char small[8];
    // The filler makes a stray write visible: a limit of 6 stores five characters and the
    // terminator at index 5, so index 6 must still hold Z.
    std::memset(small, 'Z', sizeof small);
    // The result is what was stored, so adding it to a position stays inside.
    EXPECT_EQ(INTutil_snprintf(small, 6, "%s", "abcdefghij"), 5);
    EXPECT_STREQ(small, "abcde");
    EXPECT_EQ(small[6], 'Z');
    EXPECT_EQ(INTutil_snprintf(small, 8, "%d", 42), 2);
    EXPECT_STREQ(small, "42");
    EXPECT_EQ(INTutil_snprintf(small, 1, "%s", "x"), 0);
    EXPECT_STREQ(small, "");
    // A limit of 1 has room for the terminator only, and a limit of 0 for nothing, so this mark
    // must survive.
    small[0] = 'Q';
    EXPECT_EQ(INTutil_snprintf(small, 0, "%s", "x"), 0);
    EXPECT_EQ(small[0], 'Q');
}

TEST(UriEscape, EscapesExactlyTheUnsafeSet) {
    // Every byte 1..255 alone: escaped or copied.
    const std::string escaped = "%?#:+&*\"<>";
    for (int c = 1; c < 256; ++c) {
        char in[2] = {static_cast<char>(c), 0};
        Text out(INTutil_uri_escape(nullptr, in));
        ASSERT_NE(out, nullptr);
        // Control bytes, the blank, 0x7f and above and the ten listed characters are escaped as a
        // percent sign and two uppercase hex digits, so byte 10 becomes %0A.
        bool want = c < 0x20 || c == ' ' || c >= 0x7f || escaped.find(static_cast<char>(c)) != std::string::npos;
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        SCOPED_TRACE(c);
        EXPECT_STREQ(out.get(), want ? hex : in);
    }
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/app/a b?x=1#frag", "/app/a%20b%3Fx=1%23frag"},
        {"/plain/path-_.~!$'(),;=@[]", "/plain/path-_.~!$'(),;=@[]"},
        {"100%+1 & <*>", "100%25%2B1%20%26%20%3C%2A%3E"},
        {"caf\xc3\xa9\r\n", "caf%C3%A9%0D%0A"},
        {"", ""},
    };
    for (const Case& c : cases) {
        Text out(INTutil_uri_escape(nullptr, c.in));
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out.get(), c.out);
        // Escaping then unescaping gives the text back.
        EXPECT_EQ(INTutil_uri_unescape(out.get()), 1);
        EXPECT_STREQ(out.get(), c.in);
    }
    EXPECT_EQ(INTutil_uri_escape(nullptr, nullptr), nullptr);
    char dest[32];
    // With a destination given the call returns null even for valid text, so the result must not
    // be used as the string.
    EXPECT_EQ(INTutil_uri_escape(dest, "a b"), nullptr);
}

// The result is 0 if an escape is malformed, yet decoding goes on: %zz%41 keeps %zz and turns %41
// into A. In %%41 the first percent sign stays and the rest is decoded, giving %A. A decoded zero
// byte ends the C string, so cut%00here reads as cut.
TEST(UriUnescape, DecodesInPlaceKeepsPlusAndMalformedEscapes) {
    struct Case {
        const char* in;
        const char* out;
        int result;
    } cases[] = {
        {"msgs%2bhostdeck%26x", "msgs+hostdeck&x", 1},
        {"a+b", "a+b", 1},
        {"%41%62%7e", "Ab~", 1},
        {"100%", "100%", 0},
        {"%4", "%4", 0},
        {"%zz%41", "%zzA", 0},
        {"%%41", "%A", 0},
        {"%g1x", "%g1x", 0},
        {"cut%00here", "cut", 1},
        {"%00", "", 1},
        {"%2F..%2f", "/../", 1},
        {"", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::vector<char> buf(c.in, c.in + std::strlen(c.in) + 1);
        EXPECT_EQ(INTutil_uri_unescape(buf.data()), c.result);
        EXPECT_STREQ(buf.data(), c.out);
    }
}

}  // namespace
