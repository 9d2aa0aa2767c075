// The support classes: DynBuf, KXString, KXTokenizer, GenericList.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "kxsupport.h"

namespace {

TEST(DynBuf, ResizeKeepsContent) {
    DynBuf b;
    EXPECT_EQ(0u, b.size());
    ASSERT_EQ(0, b.resize(4));
    // The count of 4 takes in the NUL, so the text can be compared as a C string after the buffer
    // has grown.
    std::memcpy(b.data(), "abc", 4);
    ASSERT_EQ(0, b.resize(4096));
    // The test asks only for a lower bound, because resize may hand out more than was requested.
    EXPECT_GE(b.size(), 4096u);
    EXPECT_STREQ("abc", b.data());
    ASSERT_EQ(0, b.resize(2));  // never shrinks
    EXPECT_GE(b.size(), 4096u);
    EXPECT_STREQ("abc", static_cast<const DynBuf&>(b).data());
}

TEST(KXString, StaticBufferIsNeverOverrun) {
    // Only the first 8 of the 12 bytes are lent to the string. The last 4 keep their '#' and show
    // any write past the end.
    char area[8 + 4];
    std::memset(area, '#', sizeof area);
    KXString s;
    s.useStatic(area, 8);
    EXPECT_EQ(EmptyString, s.data());
    ASSERT_EQ(0, s.append("1234567"));  // 7 characters and the NUL fit
    EXPECT_EQ(area, s.data());
    ASSERT_EQ(0, s.append("89"));  // does not fit: moves to own storage
    EXPECT_NE(area, s.data());
    EXPECT_STREQ("123456789", s);
    EXPECT_EQ(9u, s.length());
    for (size_t i = 8; i < sizeof area; ++i) EXPECT_EQ('#', area[i]);
}

TEST(KXString, AppendForms) {
    KXString s;
    EXPECT_STREQ("", s.data());
    ASSERT_EQ(0, s.append("hello world", 5));
    ASSERT_EQ(0, s.append(""));
    ASSERT_EQ(0, s.append(NULL));
    EXPECT_STREQ("hello", s);
    // The source "ell" lies inside the buffer that append writes to and may have to move, so the
    // text must survive its own growth.
    ASSERT_EQ(0, s.append(s.data() + 1, 3));  // from its own text
    EXPECT_STREQ("helloell", s);
    std::string big(10000, 'x');
    ASSERT_EQ(0, s.append(big.c_str()));
    // 8 characters of "helloell" plus 10000 give 10008.
    EXPECT_EQ(10008u, s.length());
    s.clear();
    EXPECT_EQ(0u, s.length());
    EXPECT_EQ(EmptyString, s.data());
}

TEST(KXString, SwitchToDynamic) {
    char area[16];
    KXString s;
    s.useStatic(area, sizeof area);
    ASSERT_EQ(0, s.append("abc"));
    ASSERT_EQ(0, s.switchToDynamic());
    // Overwriting the old area proves that the text no longer depends on it.
    std::memset(area, 'Z', sizeof area);
    EXPECT_STREQ("abc", s);
}

TEST(KXString, Strip) {
    const struct {
        const char* text;
        char ch;
        int where;
        const char* expected;
    } cases[] = {
        {"  a b  ", ' ', KXString::STRIP_BOTH, "a b"},
        {"  a  ", ' ', KXString::STRIP_LEADING, "a  "},
        {"  a  ", ' ', KXString::STRIP_TRAILING, "  a"},
        {"==x=", '=', KXString::STRIP_LEADING, "x="},
        {"    ", ' ', KXString::STRIP_BOTH, ""},
        {"\ta\t", ' ', KXString::STRIP_BOTH, "\ta\t"},
    };
    for (const auto& c : cases) {
        char area[32];
        KXString s;
        s.useStatic(area, sizeof area);
        ASSERT_EQ(0, s.append(c.text));
        s.strip(c.ch, c.where);
        EXPECT_STREQ(c.expected, s.data()) << c.text;
        // The length must follow the strip, not just the visible text.
        EXPECT_EQ(std::strlen(c.expected), s.length());
    }
}

TEST(KXTokenizer, SplitsAndChangesDelimiters) {
    KXString s;
    ASSERT_EQ(0, s.append("[ main ]  rest=of line"));
    // The leading "[ " is skipped, "main" is returned, and the blank after it is used up, so the
    // next call starts at "]".
    KXTokenizer t(s, "[] \t\n");
    s.clear();  // the tokenizer works on its own copy
    EXPECT_STREQ("main", t.next());
    // The new set replaces the old one, so ']' and blanks are now ordinary text. It also stays in
    // force for the following next(), which returns "of line" unsplit.
    EXPECT_STREQ("]  rest", t.next("="));
    EXPECT_STREQ("of line", t.next());
    EXPECT_EQ(nullptr, t.next());
    EXPECT_EQ(nullptr, t.next());

    KXString only;
    ASSERT_EQ(0, only.append("[]  "));
    KXTokenizer none(only, "[] ");
    // Text made up of delimiters alone yields no token, not an empty one.
    EXPECT_EQ(nullptr, none.next());
    // With NULL delimiters nothing splits the text, so it comes back whole.
    KXTokenizer whole(only, NULL);
    EXPECT_STREQ("[]  ", whole.next());
}

TEST(GenericList, HoldsUpTo65535Entries) {
    GenericList l;
    EXPECT_EQ(0, l.count());
    EXPECT_EQ(nullptr, l.get(0));
    int marker[3];
    for (unsigned i = 0; i < 65535; ++i) ASSERT_EQ(0, l.append(&marker[i % 3])) << i;
    EXPECT_EQ(65535, l.count());
    // The list is full at 65535 entries. The refused append must leave the count as it was.
    EXPECT_EQ(-1, l.append(&marker[0]));
    EXPECT_EQ(65535, l.count());
    EXPECT_EQ(&marker[1], l[1]);
    EXPECT_EQ(&marker[65534 % 3], l.get(65534));
    l.flush();
    EXPECT_EQ(0, l.count());
    // A flushed list answers like a new one and can be filled again.
    EXPECT_EQ(nullptr, l[0]);
    ASSERT_EQ(0, l.append(&marker[2]));
    EXPECT_EQ(&marker[2], l.get(0));
}

}  // namespace
