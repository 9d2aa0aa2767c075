// Lint of the built message bundles: every key in every locale of its package, every
// pattern valid MessageFormat, no placeholder beyond the key's arity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>
#include <unicode/ures.h>

namespace {

// The arity counts the arguments a caller passes, so 2 allows {0} and {1}.
struct Key {
    std::string package, name;
    int arity;
};

// Reads package, name and arity as blank-separated triples and stops at the first one that does
// not parse. The environment variable must be set.
std::vector<Key> keyTable() {
    std::vector<Key> keys;
    std::ifstream in(std::getenv("PROVISION_KEY_TABLE"));
    Key k;
    while (in >> k.package >> k.name >> k.arity) keys.push_back(k);
    return keys;
}

}  // namespace

TEST(BundleLint, EveryKeyInEveryLocaleParsesWithinItsArity) {
    std::vector<Key> keys = keyTable();
    ASSERT_EQ(keys.size(), 27u + 32u);
    std::string kit = std::string(std::getenv("KX_BUILD_DIR")) + "/kit/lib/messages/";
    for (const char* locale : {"root", "en", "fr"}) {
        for (const Key& k : keys) {
            SCOPED_TRACE(k.package + "/" + locale + ":" + k.name);
            UErrorCode status = U_ZERO_ERROR;
            // Opened directly: no fallback to the root bundle hides a missing key.
            UResourceBundle* b = ures_openDirect((kit + k.package).c_str(), locale, &status);
            ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
            int32_t len = 0;
            const UChar* text = ures_getStringByKey(b, k.name.c_str(), &len, &status);
            ASSERT_TRUE(U_SUCCESS(status)) << "missing";
            icu::UnicodeString pattern(text, len);
            icu::MessageFormat fmt(pattern, icu::Locale::getRoot(), status);
            EXPECT_TRUE(U_SUCCESS(status)) << "does not parse";
            icu::MessagePattern parsed(pattern, nullptr, status);
            ASSERT_TRUE(U_SUCCESS(status));
            for (int32_t i = 0; i < parsed.countParts(); ++i) {
                const icu::MessagePattern::Part& part = parsed.getPart(i);
                if (part.getType() == UMSGPAT_PART_TYPE_ARG_NUMBER) {
                    EXPECT_LT(part.getValue(), k.arity) << "placeholder beyond the arity";
                }
                EXPECT_NE(part.getType(), UMSGPAT_PART_TYPE_ARG_NAME) << "named placeholder";
            }
            ures_close(b);
        }
    }
}
