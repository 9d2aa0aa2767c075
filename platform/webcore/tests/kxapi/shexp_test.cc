/*
 * Checks the shell-expression functions by their return values alone, with no server running. A
 * table of text and pattern pairs goes through INTshexp_cmp, then a generated pattern of nested
 * groups and stars puts the same function under load. INTshexp_valid has its own table. The two
 * functions number their results differently: -1 is a malformed pattern for the matcher but a
 * pattern without wildcards for the validator, which reports malformed ones as -2.
 */
#include <gtest/gtest.h>

#include <string>

#include "kxapi.h"

namespace {

// Text first, pattern second, in the argument order of INTshexp_cmp. Both are plain C strings, so
// swapping them in a row would still compile.
struct CmpCase {
    const char* str;
    const char* exp;
    int want;  // 0 match, 1 no match, -1 invalid pattern
};

TEST(ShexpCmp, Table) {
    const CmpCase cases[] = {
        // literal patterns
        {"GET", "GET", 0},
        {"GET", "get", 1},
        {"", "", 0},
        {"a", "", 1},
        // alternatives
        {"GET", "(GET|HEAD)", 0},
        {"HEAD", "(GET|HEAD)", 0},
        {"POST", "(GET|HEAD)", 1},
        {"GETX", "(GET|HEAD)", 1},
        {"hostdeck", "(hostdeck|ciphers|grant*)", 0},
        {"grantdesk", "(hostdeck|ciphers|grant*)", 0},
        {"cipher", "(hostdeck|ciphers|grant*)", 1},
        {"a.example.com", "*.(example|test).(com|org)", 0},
        {"a.test.org", "*.(example|test).(com|org)", 0},
        {"a.test.net", "*.(example|test).(com|org)", 1},
        {"abcd", "a(b(c|x)|y)d", 0},
        {"ayd", "a(b(c|x)|y)d", 0},
        {"abd", "a(b(c|x)|y)d", 1},
        // star and question mark; '*' crosses '/'
        {"brontal-internal/ferrow", "brontal-internal/*", 0},
        {"text/html", "*", 0},
        {"", "*", 0},
        {"/a/b/c.jsp", "*.jsp", 0},
        {"/a/b/c.jspx", "*.jsp", 1},
        {"/a/b/c", "/a/*/c", 0},
        {"abc", "a?c", 0},
        {"ac", "a?c", 1},
        {"aXbYc", "a*b*c", 0},
        {"aXbY", "a*b*c", 1},
        // many stars over a long text (a naive backtracking match takes ages)
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         "*a*a*a*a*a*a*a*a*a*a*b", 1},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
         "*a*a*a*a*a*a*a*a*a*a*b", 0},
        {"xxabyyabzz", "*ab*ab*", 0},
        {"xxabyyazz", "*ab*ab*", 1},
        {"a/b/c.d", "*[./]?", 0},
        {"abc", "a**c", 0},
        // exclusion
        {"text/html", "*~brontal-internal/*", 0},
        {"brontal-internal/cgi", "*~brontal-internal/*", 1},
        {"brontal-internal", "*~brontal-internal/*", 0},
        {"magnus-internal/x", "*~(brontal|magnus)-internal/*", 1},
        {"image/png", "image/*~image/gif", 0},
        {"image/gif", "image/*~image/gif", 1},
        {"text/gif", "image/*~image/gif", 1},
        // sets
        {"b", "[abc]", 0},
        {"d", "[abc]", 1},
        {"m", "[a-z]", 0},
        {"M", "[a-z]", 1},
        {"M", "[^a-z]", 0},
        {"m", "[^a-z]", 1},
        {"file7.txt", "file[0-9].txt", 0},
        {"filex.txt", "file[0-9].txt", 1},
        {"-", "[a-]", 0},
        {"]", "[]a]", 0},
        {"a", "[^]a]", 1},
        {"z", "[^]a]", 0},
        {"", "[a]", 1},
        // escapes
        {"a*b", "a\\*b", 0},
        {"axb", "a\\*b", 1},
        {"(x)", "\\(x\\)", 0},
        {"a~b", "a\\~b", 0},
        {"x|y", "x|y", 0},  // '|' outside a group is ordinary
        // invalid patterns
        {"a", "(a|b", -1},
        {"a", "[ab", -1},
        {"a", "(a|)", -1},
        {"a", "(|a)", -1},
        {"a", "()", -1},
        {"a", "(a||b)", -1},
        {"a", "a\\", -1},
        {"a", "a)", -1},
        {"a", "[a\\", -1},
    };
    for (const CmpCase& c : cases) {
        // Failures in a loop share one source line, so the trace tells which pair was being
        // compared.
        SCOPED_TRACE(std::string(c.str) + " vs " + c.exp);
        EXPECT_EQ(INTshexp_cmp(c.str, c.exp), c.want);
    }
}

// Stars inside and between groups: every way of splitting the text among
// them is the same few pattern positions, tried once each, so a text that
// almost matches is answered instead of being searched for ever.
TEST(ShexpCmp, NestedGroupsAndStars) {
    std::string exp;
    // A round consumes at least one letter for its (a|b), so twelve rounds need 12 of the text's
    // 60 letters and the stars can share out the other 48 in a huge number of ways.
    for (int i = 0; i < 12; ++i) exp += "*(*(a|b))";
    exp += "c";
    std::string text;
    for (int i = 0; i < 30; ++i) text += "ab";
    // The text holds no 'c', so the pattern's last character decides. Adding one must turn the 1
    // into 0, which shows that the mismatch is not just the matcher giving up.
    EXPECT_EQ(INTshexp_cmp(text.c_str(), exp.c_str()), 1);
    EXPECT_EQ(INTshexp_cmp((text + "c").c_str(), exp.c_str()), 0);
}

// A backslash counts as a wildcard here, so "a\\*b" gives 1, the index of the backslash and not of
// the star. '|' and ']' outside a group or set do not count, hence -1 for "x|y]".
TEST(ShexpValid, InvalidNoWildcardOrFirstWildcardIndex) {
    const struct {
        const char* exp;
        int want;
    } cases[] = {
        {"GET", -1},
        {"", -1},
        {"x|y]", -1},
        {"(GET|HEAD)", 0},
        {"*~brontal-internal/*", 0},
        {"brontal-internal/*", 17},
        {"/a/b?c", 4},
        {"abc[0-9]", 3},
        {"a\\*b", 1},
        {"ab~cd", 2},
        {"ab(c|d)", 2},
        {"(a|b", -2},
        {"((a|b)", -2},
        {"(a|b))", -2},
        {"[abc", -2},
        {"[^", -2},
        {"[]", -2},
        {"(a|)", -2},
        {"(|)", -2},
        {"(a|(|b))", -2},
        {"abc\\", -2},
        {nullptr, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exp ? c.exp : "(null)");
        EXPECT_EQ(INTshexp_valid(c.exp), c.want);
    }
}

}  // namespace
