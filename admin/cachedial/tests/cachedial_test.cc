// cachedial as a real CGI process: the sendfilev probe through the real
// dynamic loader, and kxfc.conf compared byte for byte with goldens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "keyvalue_kit.h"
#include "kxtest.h"
#include "page_fixture.h"

namespace {

using admtest::CgiResponse;
using admtest::contains;
using admtest::Fields;

// These strings hold the whole tag up to its closing bracket. A ticked box puts " checked" before
// that bracket, so the ticked and unticked forms can never match each other as substrings.
const std::string kCacheOn = "<INPUT TYPE=\"checkbox\" NAME=\"FileCacheEnable\" VALUE=\"1\" checked>";
const std::string kCacheOff = "<INPUT TYPE=\"checkbox\" NAME=\"FileCacheEnable\" VALUE=\"1\">";
const std::string kTransmitOn = "<INPUT TYPE=\"checkbox\" NAME=\"TransmitFile\" VALUE=\"1\" checked>";
const std::string kTransmitOff = "<INPUT TYPE=\"checkbox\" NAME=\"TransmitFile\" VALUE=\"1\">";

// GoogleTest builds a new fixture object for each test, so page_ and its configuration directory
// are not carried over from one test to the next.
class CacheDial : public ::testing::Test {
protected:
    std::string conf() const { return page_.readConfig("kxfc.conf"); }
    std::string path() const { return page_.configPath("kxfc.conf"); }
    admtest::InstancePage page_{"cachedial"};
};

TEST_F(CacheDial, ProbeOfSendfilevSwapsTheDefaults) {
    // With an empty file no stored value can override a default, so the boxes show the result of
    // the probe alone.
    page_.writeConfig("kxfc.conf", "");
    CgiResponse r = page_.request("GET");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.body, kCacheOn)) << r.body;
    EXPECT_TRUE(contains(r.body, kTransmitOff));

    // The library may come first in the list: an ASan runtime need not.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // A colon joins the option to those already set: an empty variable gives
    // "verify_asan_link_order=0", while "a=1" gives "a=1:verify_asan_link_order=0".
    asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    // The two entries reach the probe differently. LD_LIBRARY_PATH lets dlopen find the library by
    // its bare name; LD_PRELOAD has it in the process from the start, where the global symbol
    // lookup finds sendfilev even if dlopen fails.
    const std::map<std::string, std::string> loaders[] = {
        {{"LD_LIBRARY_PATH", SENDFILE_DIR}},
        {{"LD_PRELOAD", std::string(SENDFILE_DIR) + "/libsendfile.so"}, {"ASAN_OPTIONS", asan}},
    };
    for (const auto& env : loaders) {
        // The map is sorted by key, so the second run is traced as ASAN_OPTIONS, not LD_PRELOAD.
        SCOPED_TRACE(env.begin()->first);
        r = page_.request("GET", {}, env);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.body, kCacheOff)) << r.body;
        EXPECT_TRUE(contains(r.body, kTransmitOn));
    }
}

TEST_F(CacheDial, AViewCreatesAMissingFileEmptyAndShowsTheDefaults) {
    ASSERT_FALSE(kxtest::fileExists(path()));
    CgiResponse r = page_.request("GET");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.header, "Content-type: text/html; charset=UTF-8")) << r.header;
    ASSERT_TRUE(kxtest::fileExists(path()));
    // The defaults are only shown: a view leaves the new file at zero bytes and writes none of
    // them into it.
    EXPECT_EQ(conf(), "");
    EXPECT_TRUE(contains(r.body, "<INPUT TYPE=\"text\" NAME=\"HashInitSize\" VALUE=\"2049\" size=50>"));
    // The row ends differ by setting and are matched exactly: here </TR> follows the input
    // directly, while the two sizes checked next have a line feed before it.
    EXPECT_TRUE(contains(r.body,
                         "\n<TR><TD NOWRAP><FONT FACE=\"PrimaSans BT, Verdana, sans-serif\" SIZE=\"3\">\n\n"
                         "<B>Medium file size limit  </B></FONT></TD>\n\n<TD NOWRAP><FONT FACE=\"PrimaSans BT, "
                         "Verdana, sans-serif\" SIZE=\"3\">\n<INPUT TYPE=\"text\" NAME=\"MediumFileSizeLimit\" "
                         "VALUE=\"537600\" size=50></TR>\n"))
        << r.body;
    EXPECT_TRUE(contains(r.body, "VALUE=\"2048\" size=50>\n</TR>"));
    EXPECT_TRUE(contains(r.body, "VALUE=\"10485760\" size=50>\n</TR>\n"));
    EXPECT_TRUE(contains(r.body, "<B>Small file space  </B>"));
    // Both names are in the page's directive table with handlers that print nothing. Without those
    // entries renderTemplate would copy a line holding them to the page as it stands.
    EXPECT_FALSE(contains(r.body, "COPY_FILES"));
    EXPECT_FALSE(contains(r.body, "TEMP_DIR"));
}

TEST_F(CacheDial, SaveKeepsCommentsAndWritesThePostedKeysInTableOrder) {
    // The input mixes a plain and an indented comment, a repeated key, an unknown key, an empty
    // line and a line without '='.
    page_.writeConfig("kxfc.conf", "# cache\nMaxAge=30\nOther=1\n\n  # limits\nMaxFiles=10\nMaxAge=45\nno pair\n");
    CgiResponse r = page_.request("GET");
    EXPECT_TRUE(contains(r.body, "NAME=\"MaxAge\" VALUE=\"45\""));  // the last line of a key wins
    EXPECT_TRUE(contains(r.body, "NAME=\"MaxFiles\" VALUE=\"10\""));
    const admtest::FileStamp before = admtest::stampOf(path());
    // The fields are posted out of table order, and FileCacheEnable is left out as a browser does
    // for an unticked box.
    r = page_.post({{"MaxFiles", "2000"}, {"HashInitSize", "4099"}, {"MaxAge", "60"}, {"TransmitFile", "1"}});
    ASSERT_EQ(r.result(), "success") << r.body;
    EXPECT_TRUE(contains(r.header, "charset=UTF-8"));
    EXPECT_TRUE(contains(r.body, "The file cache settings have been saved."));
    // Only comment lines survive from the old file: "Other=1", the empty line and "no pair" are
    // gone. Settings that were not posted, such as MediumFileSizeLimit, get no line, but the
    // missing checkbox is written as false.
    EXPECT_EQ(conf(), "# cache\n  # limits\nFileCacheEnable=false\nTransmitFile=true\nHashInitSize=4099\n"
                      "MaxAge=60\nMaxFiles=2000\n");
    EXPECT_FALSE(admtest::stampOf(path()) == before);
    EXPECT_EQ(page_.changeLog(), "");

    // Both boxes unticked; an unchanged form still rewrites the file.
    const admtest::FileStamp second = admtest::stampOf(path());
    // The value with a space, plus, percent sign and comma must come through form encoding
    // unchanged; it also shows that sizes are not checked for being numbers.
    r = page_.post({{"HashInitSize", "4099"}, {"MaxAge", "60"}, {"MaxFiles", "2000"}, {"SmallFileSpace", "a b+%,"}});
    ASSERT_EQ(r.result(), "success");
    EXPECT_EQ(conf(), "# cache\n  # limits\nFileCacheEnable=false\nTransmitFile=false\nHashInitSize=4099\n"
                      "MaxAge=60\nSmallFileSpace=a b+%,\nMaxFiles=2000\n");
    EXPECT_FALSE(admtest::stampOf(path()) == second);

    // An explicit "0" saves the same as a missing box. The text settings saved before lose their
    // lines because this form does not post them.
    r = page_.post({{"FileCacheEnable", "1"}, {"TransmitFile", "0"}});
    EXPECT_EQ(conf(), "# cache\n  # limits\nFileCacheEnable=true\nTransmitFile=false\n");
}

TEST_F(CacheDial, AFileThatCannotBeOpenedGivesTheOpenFailedText) {
    // The page's stat succeeds on a directory, so it does not try to create the file and goes on
    // to the failing open. Loading comes before the split by method, so GET and POST end alike.
    kxtest::makeDirs(path());  // a directory in the file's place
    for (const char* method : {"GET", "POST"}) {
        CgiResponse r = page_.request(method, {{"MaxAge", "5"}});
        EXPECT_EQ(r.result(), "error 0") << r.body;
        EXPECT_TRUE(contains(r.body, "The file cache settings file cannot be opened.")) << r.body;
        EXPECT_TRUE(contains(r.body, "kxfc.conf"));
    }
}

TEST_F(CacheDial, AFailingWriteGivesAnErrorPageAndKeepsTheFile) {
    // Permission bits do not stop root, so the page has to run as another user, and only root can
    // switch to one.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the page as nobody";
    page_.writeConfig("kxfc.conf", "MaxAge=30\n");
    page_.root().shareWith("nobody");
    // Mode 0555 still lets the page reach and read kxfc.conf, but not create or rename entries in
    // its directory.
    ASSERT_EQ(::chmod(page_.configPath("").c_str(), 0555), 0);
    CgiResponse r = admtest::runAsNobody(page_, "POST", {{"MaxAge", "60"}});
    ::chmod(page_.configPath("").c_str(), 0755);
    EXPECT_EQ(r.result(), "error 0") << r.out << r.err;
    EXPECT_TRUE(contains(r.body, "Write failed"));
    // The old setting must still be there whole, neither cut short nor replaced by 60.
    EXPECT_EQ(conf(), "MaxAge=30\n");
}

TEST_F(CacheDial, HostileBodiesEndWithAResultPage) {
    page_.writeConfig("kxfc.conf", "MaxAge=1\n");
    // The helper returns a description of the problems it met, so an empty string is a pass.
    EXPECT_EQ(admtest::hostileReplayProblems(page_, {"FileCacheEnable", "TransmitFile", "MaxAge"}), "");
}

// One posted field is one line: a value holding a line break or another
// control byte is refused before kxfc.conf changes.
TEST_F(CacheDial, ValuesThatBreakTheirLineAreRefused) {
    page_.writeConfig("kxfc.conf", "# cache\nFileCacheEnable=true\nMaxAge=30\n");
    // All nine settings are posted with valid values, so a refusal can only come from the field
    // that is being spoiled.
    const Fields form = {{"FileCacheEnable", "1"}, {"TransmitFile", "1"}, {"HashInitSize", "2049"},
                         {"MaxAge", "30"}, {"MediumFileSizeLimit", "537600"}, {"SmallFileSizeLimit", "2048"},
                         {"MediumFileSpace", "10485760"}, {"SmallFileSpace", "1048576"}, {"MaxFiles", "1024"}};
    std::vector<std::string> fields;
    for (const auto& f : form) fields.push_back(f.first);
    // The page checks every setting before it deletes a line from its buffer, so a bad last field
    // also keeps the good ones before it from being saved.
    EXPECT_EQ(admtest::lineBreakProblems(page_, form, fields, {"kxfc.conf"}), "");
}

}  // namespace
