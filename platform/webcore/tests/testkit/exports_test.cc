// The test kit is not part of libwebcore: the shipped library exports none of the kit's
// classes, and the kit's private interface only under its own version node.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kxtest.h"

namespace {

TEST(TestKitExports, LibwebcoreShipsNoKitClassAndTheHooksOnlyUnderTheirNode) {
    auto nm = kxtest::run({"/usr/bin/nm", "-DC", "--defined-only", "--with-symbol-versions",
                           kxtest::buildDir() + "/lib/libwebcore.so"});
    ASSERT_EQ(nm.status, 0) << nm.err;
    int hooks = 0;
    std::istringstream in(nm.out);
    for (std::string line; std::getline(in, line);) {
        EXPECT_EQ(line.find("kxtestkit::"), std::string::npos) << line;
        if (line.find("kxtesthooks::") != std::string::npos) {
            ++hooks;
            EXPECT_NE(line.find("@@KXCORE_TESTONLY"), std::string::npos) << line;
        } else if (line.find(" A KXCORE_TESTONLY") == std::string::npos) {  // the node itself
            EXPECT_EQ(line.find("KXCORE_TESTONLY"), std::string::npos) << line;
        }
    }
    EXPECT_GT(hooks, 0);
    // The plug-in interface itself stays unversioned, as plug-ins link it.
    EXPECT_NE(nm.out.find(" T INTpblock_create\n"), std::string::npos);
}

}  // namespace
