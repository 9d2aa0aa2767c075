// The security options record and the parsed-HTML configuration record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "adm.h"
#include "kxtest.h"
#include "shtml.h"

namespace {

TEST(ShtmlConfigTest, ConstructorSetsTheModuleDefaultsAndTheSharedRecordStartsEmpty) {
    // Looked at before the local object exists, so it shows the pointer's starting value. This
    // holds as long as no earlier test in the same process has set it.
    EXPECT_EQ(ShtmlConfig::_gShtmlConfig, nullptr);
    ShtmlConfig c(nullptr);
    EXPECT_EQ(c.activated, 0);
    EXPECT_EQ(c.execAllowed, 1);
    EXPECT_EQ(c.parseMode, 0);
}

struct OptsCase {
    const char* content;  // NULL: no file
    bool valid;
};

TEST(SecurityOptionsTest, ReadsAtLeast23IntegersAndRefusesAnythingElse) {
    kxtest::TempDir dir("secopts");
    kxtest::makeDirs(dir / "https-one/config");
    // Both variables must be set before the reader is called, because they lead it to the config
    // directory in which the loop below writes security.opts.
    setenv("ORLEN_ROOT", dir.path().c_str(), 1);
    setenv("SERVER_NAMES", "https-one", 1);
    std::string ones;
    for (int i = 0; i < 23; ++i) ones += (i % 2 ? "1 " : "0\n");
    const OptsCase cases[] = {
        {nullptr, false},
        {"0 1 1 0 1 0 1 0 1 1 1 1 1 1 1 0 0 0 0 1 1 1 1", true},
        {"0 1 1 0 1 0 1 0 1 1 1 1 1 1 1 0 0 0 0 1 1 1 1 0 0\n", true},
        {"0 1 1 0 1 0 1 0 1 1 1 1 1 1 1 0 0 0 0 1 1 1", false},
        {"0 1 1 0 1 0 1 0 1 1 1 1 1 1 1 0 0 0 0 1 1 1 yes", false},
        {"0 1 1 0 1 0 1 0 1 1 1 1 1 1 1 0 0 0 0 1 1 1 1x", false},
        {"0 1 1 0 1 0 1 0 1 1 1 1 1 1 1 0 0 0 0 1 1 1 99999999999", false},
        {"", false},
    };
    for (const auto& c : cases) {
        std::string path = dir / "https-one/config/security.opts";
        // Removing the file first keeps one case from reading the text of the one before, and
        // gives the null case a missing file. Of the others, 23 and 25 integers pass, while 22, a
        // word, a trailing letter, 99999999999 (too large for 32 bits) and empty text are refused.
        std::remove(path.c_str());
        if (c.content) kxtest::writeFile(path, c.content);
        const int32_t* r = GetBrontalSecurityOptions();
        if (!c.valid) {
            EXPECT_EQ(r, nullptr) << (c.content ? c.content : "(none)");
            continue;
        }
        ASSERT_NE(r, nullptr) << c.content;
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], 1);
        EXPECT_EQ(r[22], 1);
    }
    unsetenv("SERVER_NAMES");
    EXPECT_EQ(GetBrontalSecurityOptions(), nullptr);
}

}  // namespace
