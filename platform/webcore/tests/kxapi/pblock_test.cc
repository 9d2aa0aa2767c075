/*
 * Checks how a pblock stores, finds, copies and releases name/value pairs when names repeat. The
 * parameterized tests fill a block from one shared list, once per bucket count, and flatten the
 * hash table into a vector so that order and size can be compared. The order of equal names must
 * not depend on the bucket count, while the order of different names may. An entry taken out of a
 * block belongs to the test, which has to free it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kxapi.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The block's entries as a plug-in walks them: bucket by bucket, chain by chain.
Pairs walk(const pblock* pb) {
    // Reads the hash table directly and does not change it. A null value is written as "(null)",
    // because building a std::string from a null pointer is undefined.
    Pairs out;
    for (int i = 0; i < pb->hsize; ++i)
        for (const pb_entry* e = pb->ht[i]; e; e = e->next)
            out.emplace_back(e->param->name, e->param->value ? e->param->value : "(null)");
    return out;
}

// The values of one name in walk order.
std::vector<std::string> valuesOf(const Pairs& pairs, const std::string& name) {
    std::vector<std::string> v;
    for (const auto& p : pairs)
        if (p.first == name) v.push_back(p.second);
    return v;
}

struct BlockDeleter {
    void operator()(pblock* pb) const { INTpblock_free(pb); }
};
using Block = std::unique_ptr<pblock, BlockDeleter>;

// Eight pairs: sticky-cookie twice, set-cookie three times, and Set-Cookie once as a different
// name. The sizes expected below follow from this, such as 8 - 3 = 5 after the set-cookie entries
// are removed.
const Pairs kInput = {
    {"sticky-cookie", "JSESSIONID"}, {"host", "a.example"}, {"set-cookie", "one=1"},
    {"sticky-cookie", "JROUTE"},     {"accept", "*/*"},     {"set-cookie", "two=2"},
    {"Set-Cookie", "case-differs"},  {"set-cookie", "three=3"},
};

Block filled(int hsize) {
    Block pb(INTpblock_create(hsize));
    for (const auto& p : kInput) EXPECT_NE(INTpblock_nvinsert(p.first.c_str(), p.second.c_str(), pb.get()), nullptr);
    return pb;
}

class PblockSizes : public ::testing::TestWithParam<int> {};

TEST_P(PblockSizes, DuplicatesKeepInsertionOrderInWalkFindAndDup) {
    Block pb = filled(GetParam());
    ASSERT_GE(pb->hsize, 1);
    Pairs w = walk(pb.get());
    ASSERT_EQ(w.size(), kInput.size());
    EXPECT_EQ(valuesOf(w, "sticky-cookie"), (std::vector<std::string>{"JSESSIONID", "JROUTE"}));
    EXPECT_EQ(valuesOf(w, "set-cookie"), (std::vector<std::string>{"one=1", "two=2", "three=3"}));
    // One bucket means one chain, so the walk has to repeat the input exactly. With more buckets
    // the hash decides where each name lands.
    if (pb->hsize == 1) {
        EXPECT_EQ(w, kInput);
    }

    // findval: the first exact match; names are case-sensitive.
    EXPECT_STREQ(INTpblock_findval("sticky-cookie", pb.get()), "JSESSIONID");
    EXPECT_STREQ(INTpblock_findval("Set-Cookie", pb.get()), "case-differs");
    EXPECT_EQ(INTpblock_findval("SET-COOKIE", pb.get()), nullptr);
    EXPECT_EQ(INTpblock_findval("missing", pb.get()), nullptr);

    // dup: deep, same bucket count, same walk.
    Block copy(INTpblock_dup(pb.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->hsize, pb->hsize);
    EXPECT_EQ(walk(copy.get()), w);
    pb_param* orig = INTpblock_fr("host", pb.get(), 0);
    pb_param* dupd = INTpblock_fr("host", copy.get(), 0);
    ASSERT_TRUE(orig && dupd);
    EXPECT_NE(orig, dupd);
    EXPECT_NE(orig->name, dupd->name);
    EXPECT_NE(orig->value, dupd->value);
}

TEST_P(PblockSizes, RemoveUnlinksFirstAndLeavesTheRestInOrder) {
    Block pb = filled(GetParam());
    // remove = 0 finds without unlinking.
    pb_param* kept = INTpblock_fr("set-cookie", pb.get(), 0);
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept->value, "one=1");
    EXPECT_EQ(walk(pb.get()).size(), kInput.size());

    // remove = 1 hands the first entry to the caller, one by one.
    for (const char* expect : {"one=1", "two=2", "three=3"}) {
        // Each removal makes the next duplicate the first match. The block no longer owns pp, so
        // it has to be freed here.
        pb_param* pp = INTpblock_fr("set-cookie", pb.get(), 1);
        ASSERT_NE(pp, nullptr);
        EXPECT_STREQ(pp->value, expect);
        EXPECT_EQ(INTparam_free(pp), 1);
    }
    EXPECT_EQ(INTpblock_fr("set-cookie", pb.get(), 1), nullptr);
    Pairs w = walk(pb.get());
    EXPECT_EQ(w.size(), kInput.size() - 3);
    EXPECT_EQ(valuesOf(w, "sticky-cookie"), (std::vector<std::string>{"JSESSIONID", "JROUTE"}));

    // Re-inserting after removal goes to the tail.
    INTpblock_nvinsert("sticky-cookie", "LAST", pb.get());
    pb_param* first = INTpblock_fr("sticky-cookie", pb.get(), 1);
    INTparam_free(first);
    EXPECT_EQ(valuesOf(walk(pb.get()), "sticky-cookie"), (std::vector<std::string>{"JROUTE", "LAST"}));
}

// The counts 0 and -4 check that a size that is not positive still gives a block with at least one
// bucket.
INSTANTIATE_TEST_SUITE_P(Buckets, PblockSizes, ::testing::Values(1, 3, 11, 0, -4));

TEST(Pblock, InsertCopiesAndPinsertHashesByCurrentName) {
    Block pb(INTpblock_create(7));
    char name[] = "fn";
    char value[] = "load-modules";
    pb_param* pp = INTpblock_nvinsert(name, value, pb.get());
    ASSERT_NE(pp, nullptr);
    // Overwriting the caller's buffers after the insert shows that the block holds its own copies.
    name[0] = 'X';
    value[0] = 'X';
    EXPECT_STREQ(INTpblock_findval("fn", pb.get()), "load-modules");

    // A param renamed before pinsert is found under its new name only.
    pb_param* moved = INTparam_create("old-name", "v");
    ASSERT_NE(moved, nullptr);
    // The name is replaced before pinsert because the bucket is chosen from the name at that
    // moment. Renaming an entry already in the table could leave it in the wrong chain.
    INTsystem_free(moved->name);
    moved->name = INTsystem_strdup("new-name");
    INTpblock_pinsert(moved, pb.get());
    EXPECT_EQ(INTpblock_fr("new-name", pb.get(), 0), moved);
    EXPECT_EQ(INTpblock_findval("old-name", pb.get()), nullptr);

    // A NULL value is kept as NULL.
    pb_param* novalue = INTparam_create("flag", nullptr);
    ASSERT_NE(novalue, nullptr);
    EXPECT_EQ(novalue->value, nullptr);
    INTpblock_pinsert(novalue, pb.get());
    EXPECT_NE(INTpblock_fr("flag", pb.get(), 0), nullptr);
    // findval returns null both for a missing name and for a null value, so only the INTpblock_fr
    // call above tells the two apart.
    EXPECT_EQ(INTpblock_findval("flag", pb.get()), nullptr);
}

TEST(Pblock, NullArgumentsAreHarmless) {
    EXPECT_EQ(INTpblock_findval("x", nullptr), nullptr);
    EXPECT_EQ(INTpblock_fr("x", nullptr, 1), nullptr);
    EXPECT_EQ(INTpblock_dup(nullptr), nullptr);
    EXPECT_EQ(INTparam_create(nullptr, "v"), nullptr);
    EXPECT_EQ(INTparam_free(nullptr), 0);
    EXPECT_EQ(INTpblock_nvinsert("a", "b", nullptr), nullptr);
    INTpblock_pinsert(INTparam_create("a", "b"), nullptr);  // freed, not leaked
    INTpblock_free(nullptr);
    Block pb(INTpblock_create(2));
    EXPECT_EQ(INTpblock_findval(nullptr, pb.get()), nullptr);
}

}  // namespace
