/*
 * Checks the heap string calls and the stat wrapper: a copied string keeps its text when grown,
 * and a missing path gives -1.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kxapi.h"
#include "kxtest.h"

TEST(Heap, StrdupCopiesAndNullStaysNull) {
    char* c = INTsystem_strdup("abc");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c, "abc");
    // The block may move when it grows, so the returned pointer replaces c.
    c = static_cast<char*>(INTsystem_realloc(c, 64));
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c, "abc");
    INTsystem_free(c);
    EXPECT_EQ(INTsystem_strdup(nullptr), nullptr);
}

TEST(Heap, StatReportsMissingFile) {
    kxtest::TempDir t;
    struct stat st;
    EXPECT_EQ(INTsystem_stat((t / "missing").c_str(), &st), -1);
    kxtest::writeFile(t / "f", "12345");
    ASSERT_EQ(INTsystem_stat((t / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);
}
