// The init.conf editors on the installer's server and administration files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "adm.h"
#include "fixture.h"
#include "kxapi.h"
#include "kxtest.h"

namespace {

// Edits an init.conf in a temporary root through the Init line calls and compares the results with
// the installer's text. SetUp writes that text and sets ORLEN_ROOT and SERVER_NAMES, which lead
// the editors to the file, and original_ stays as the base for the expected contents. Lookups
// return blocks that stand for a line, and set_pblock_vals changes the line behind such a block.
// set_bron_init instead finds its line by fn, narrowed by one parameter if given, and appends one
// when nothing matches.
class InitConf : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path();
        kxtest::makeDirs(root_ + "/https-one/config");
        original_ = admtest::instanceInitConf(root_, "https-one", admtest::InstanceTexts());
        kxtest::writeFile(file(), original_);
        setenv("ORLEN_ROOT", root_.c_str(), 1);
        setenv("SERVER_NAMES", "https-one", 1);
    }
    std::string file() const { return root_ + "/https-one/config/init.conf"; }
    std::string text() const { return kxtest::readFile(file()); }

    kxtest::TempDir dir_{"initedit"};
    std::string root_;
    std::string original_;
};

const char* val(pblock* pb, const char* name) { return pb ? INTpblock_findval(name, pb) : nullptr; }

TEST_F(InitConf, InitLinesAreFoundByQuotedOrBareFnAndEscapedQuotesReadBack) {
    pblock* load = get_bron_init("load-modules");
    ASSERT_NE(load, nullptr);
    EXPECT_STREQ(val(load, "funcs"), "init-j2ee,ntrans-j2ee,service-j2ee,error-j2ee");
    EXPECT_STREQ(val(load, "shlib_flags"), "(global|now)");
    EXPECT_STREQ(val(get_bron_init("init-j2ee"), "LateInit"), "yes");
    pblock* flex = get_bron_init("flex-init");
    ASSERT_NE(flex, nullptr);
    EXPECT_STREQ(val(flex, "access"), "$accesslog");
    // The file has these inner quotes escaped with backslashes; the block returns them plain.
    EXPECT_NE(std::string(val(flex, "format.access")).find("[%SYSDATE%] \"%Req->reqpb.clf-request%\" "),
              std::string::npos);
    EXPECT_EQ(get_bron_init("Security"), nullptr);  // a settings line is no Init line
    EXPECT_EQ(get_specific_bron_init("load-modules", "funcs", "other"), nullptr);
    // The value is compared as a whole, commas included, and the same line gives the same block as
    // before.
    EXPECT_EQ(get_specific_bron_init("load-modules", "funcs", "init-j2ee,ntrans-j2ee,service-j2ee,error-j2ee"),
              load);
    pblock** none = get_all_bron_inits("thread-pool-init");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], nullptr);
}

TEST_F(InitConf, SetAppendsInOrderThenReplacesInPlaceAndLeavesOutNone) {
    const char* funcs = "KXServletEarlyInit,KXServletLateInit,KXServletNameTrans,KXServletService";
    // The 8 counts strings, so four pairs follow. funcs appears twice: first to pick the line to
    // replace, then as a parameter to write.
    ASSERT_EQ(set_bron_init("load-modules", "funcs", funcs, 8, "shlib", "/r/lib.so", "funcs", funcs, "shlib_flags",
                            "(global|now)", "pool", "NONE"),
              0);
    ASSERT_EQ(set_bron_init("KXServletLateInit", nullptr, nullptr, 2, "LateInit", "yes"), 0);
    const std::string load = std::string("Init fn=\"load-modules\" shlib=\"/r/lib.so\" funcs=\"") + funcs +
                             "\" shlib_flags=\"(global|now)\"\n";
    EXPECT_EQ(text(), original_ + load + "Init fn=\"KXServletLateInit\" LateInit=\"yes\"\n");
    pblock* line = get_specific_bron_init("load-modules", "funcs", funcs);
    // Now a line with this fn and funcs exists, so it is replaced where it stands, ahead of the
    // KXServletLateInit line.
    ASSERT_EQ(set_bron_init("load-modules", "funcs", funcs, 8, "shlib", "/r/lib.so", "funcs", funcs, "shlib_flags",
                            "(global|now)", "pool", "big"),
              0);
    // The substr drops the line feed from the old text so that pool can be added at the end of the
    // same line.
    EXPECT_EQ(text(), original_ + load.substr(0, load.size() - 1) + " pool=\"big\"\n" +
                          "Init fn=\"KXServletLateInit\" LateInit=\"yes\"\n");
    EXPECT_STREQ(val(line, "pool"), "big");  // the block still names the replaced line
    EXPECT_EQ(delete_specific_bron_init("load-modules", "funcs", funcs), 0);
    EXPECT_EQ(delete_bron_init("KXServletLateInit"), 0);
    EXPECT_EQ(delete_bron_init("KXServletLateInit"), -1);
    EXPECT_EQ(text(), original_);
}

TEST_F(InitConf, EditedEscapedLineKeepsItsEscapes) {
    pblock* flex = get_bron_init("flex-init");
    // Changing access writes the whole line anew, so the quotes inside the untouched format.access
    // must be escaped again or they would end its value.
    ASSERT_EQ(set_pblock_vals(flex, 2, "access", "/logs/a"), 0);
    std::string t = text();
    EXPECT_NE(t.find("Init fn=\"flex-init\" access=\"/logs/a\" format.access=\"%Ses->client.ip% - "
                     "%Req->vars.auth-user% [%SYSDATE%] \\\"%Req->reqpb.clf-request%\\\" "
                     "%Req->srvhdrs.clf-status% %Req->srvhdrs.content-length%\"\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("\nInit fn=flex-init"), 0u);
    EXPECT_NE(t.find("TempDir"), std::string::npos);
}

// An appended line goes on a line of its own and the file still ends without
// a line feed, so that removing the line again gives the original bytes.
TEST_F(InitConf, AdministrationFileWithoutFinalLineFeedKeepsItThroughAnAppend) {
    // The Init calls follow the new server name without an init_osarray call, which the obj.conf
    // tests need.
    setenv("SERVER_NAMES", "admin-server", 1);
    kxtest::makeDirs(root_ + "/admin-server/config");
    const std::string admin = admtest::adminInitConf(root_, admtest::InstanceTexts());
    // Guards the premise: if the installer's text ended in a line feed, the test would not cover
    // this case.
    ASSERT_NE(admin.back(), '\n');
    const std::string path = root_ + "/admin-server/config/init.conf";
    kxtest::writeFile(path, admin);
    ASSERT_EQ(set_bron_init("shtml_init", nullptr, nullptr, 2, "LateInit", "yes"), 0);
    // The line feed goes in front of the new line as a separator, and none is added after it.
    EXPECT_EQ(kxtest::readFile(path), admin + "\nInit fn=\"shtml_init\" LateInit=\"yes\"");
    ASSERT_EQ(delete_bron_init("shtml_init"), 0);
    EXPECT_EQ(kxtest::readFile(path), admin);
}

TEST_F(InitConf, RefusedValueLeavesTheFileAsItWas) {
    // Written as given, the break would start a second Init line. The refusal ends the process, so
    // the call runs in a child.
    EXPECT_EXIT(set_bron_init("load-modules", nullptr, nullptr, 2, "shlib", "x\nInit fn=evil"),
                ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(text(), original_);
}

}  // namespace
