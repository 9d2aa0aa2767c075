// The obj.conf editors on the installer's object file in a temporary root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "adm.h"
#include "fixture.h"
#include "kxapi.h"
#include "kxtest.h"

namespace {

// A root R with instance "https-one" whose obj.conf is the installer's; the
// editors point at it (CLASS_NAME as given).
class ObjConf : public ::testing::Test {
protected:
    // The placement test calls this again inside its loop, so each step has to be repeatable on an
    // existing root.
    void SetUp() override {
        root_ = dir_.path();
        kxtest::makeDirs(root_ + "/https-one/config");
        // Kept in memory so that a test can compare the whole file with the old text plus the
        // exact change it expects.
        original_ = admtest::instanceObjConf(root_, admtest::InstanceTexts());
        kxtest::writeFile(file(), original_);
        setenv("ORLEN_ROOT", root_.c_str(), 1);
        setenv("SERVER_NAMES", "https-one", 1);
        // The environment outlasts a single test, and other tests here set this variable.
        unsetenv("CLASS_NAME");
        // Has to follow the settings above. Tests that change SERVER_NAMES or CLASS_NAME later
        // call it again for the change to take effect.
        init_osarray();
    }
    std::string file(const std::string& name = "obj.conf") const { return root_ + "/https-one/config/" + name; }
    std::string text(const std::string& name = "obj.conf") const { return kxtest::readFile(file(name)); }
    // original_ with line inserted before the first occurrence of before.
    std::string insertedBefore(const std::string& before, const std::string& line) const {
        std::string s = original_;
        size_t at = s.find(before);
        EXPECT_NE(at, std::string::npos) << before;
        return s.insert(at, line);
    }

    kxtest::TempDir dir_{"confedit"};
    std::string root_;
    std::string original_;
};

// Gives null for a null block, so a failed lookup shows up as a failed comparison and not as a
// crash.
const char* val(pblock* pb, const char* name) { return pb ? INTpblock_findval(name, pb) : nullptr; }

TEST_F(ObjConf, GrabFindsDirectivesWhereverFnStandsAndNarrowsByOneParameter) {
    // The first argument says how the object is identified: 1 by its name, 2 by its ppath. The
    // last two narrow the search to lines with that parameter and value; null for both means no
    // narrowing.
    pblock* im = grab_pblock(1, "default", "Service", "imagemap", nullptr, nullptr);
    ASSERT_NE(im, nullptr);
    EXPECT_STREQ(val(im, "method"), "(GET|HEAD)");
    EXPECT_STREQ(val(im, "type"), "brontal-internal/imagemap");
    EXPECT_STREQ(val(im, "fn"), "imagemap");
    // The same line gives the same block.
    EXPECT_EQ(grab_pblock(1, "default", "Service", "imagemap", nullptr, nullptr), im);

    // The match depends on the whole triple: a pfx2dir line named zq-internal exists, but
    // ServletByExt does not occur on a pfx2dir line.
    EXPECT_NE(grab_pblock(1, "default", "NameTrans", "pfx2dir", "name", "zq-internal"), nullptr);
    EXPECT_EQ(grab_pblock(1, "default", "NameTrans", "pfx2dir", "name", "ServletByExt"), nullptr);
    // A directive without the parameter never matches.
    EXPECT_EQ(grab_pblock(1, "default", "NameTrans", "document-root", "name", "x"), nullptr);
    EXPECT_EQ(grab_pblock(1, "default", "Service", "send-cgi", nullptr, nullptr), nullptr);  // other object
    pblock* j2ee = grab_pblock(1, "j2ee", "Service", "service-j2ee", nullptr, nullptr);
    EXPECT_STREQ(val(j2ee, "method"), "*");
    // A variable such as $user is returned as written, not expanded.
    EXPECT_STREQ(val(grab_pblock(1, "cgi", "Service", "send-cgi", nullptr, nullptr), "user"), "$user");
    EXPECT_STREQ(val(grab_pblock(1, "default", "Service", "send-file", nullptr, nullptr), "type"),
                 "*~brontal-internal/*");
}

TEST_F(ObjConf, ListGivesEveryMatchInFileOrderAndAnEmptyArrayForNone) {
    pblock** pcs = list_pblocks(1, "default", "PathCheck", "check-acl");
    ASSERT_NE(pcs, nullptr);
    ASSERT_NE(pcs[0], nullptr);
    EXPECT_EQ(pcs[1], nullptr);
    // The number before the parameters counts strings, not pairs: 2 stands for one name and its
    // value.
    add_pblock(1, "default", "PathCheck", "check-acl", 2, "acl", "second");
    // Listed again because the earlier array was made when there was one match.
    pcs = list_pblocks(1, "default", "PathCheck", "check-acl");
    ASSERT_NE(pcs[1], nullptr);
    EXPECT_STREQ(val(pcs[0], "acl"), "default");
    EXPECT_STREQ(val(pcs[1], "acl"), "second");
    // An object that does not exist gives an array with just the null end mark, so callers can
    // loop without testing the pointer.
    pblock** none = list_pblocks(1, "nosuch", "Service", "x");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], nullptr);
}

TEST_F(ObjConf, NewNameTransGoesBeforeDocumentRootAndKeepsEveryOtherByte) {
    // Unlike other classes, a new NameTrans does not go after the last line of its class but ahead
    // of the document-root line.
    pblock* pb = add_pblock(1, "default", "NameTrans", "KXServletNameTrans", 2, "name", "servlet");
    ASSERT_NE(pb, nullptr);
    EXPECT_STREQ(val(pb, "name"), "servlet");
    // The new line has each value in quotes, while the old lines keep their bare spelling because
    // they are not rewritten.
    EXPECT_EQ(text(), insertedBefore("NameTrans fn=document-root",
                                     "NameTrans fn=\"KXServletNameTrans\" name=\"servlet\"\n"));
}

struct Placement {
    const char* object;
    const char* cls;
    const char* before;  // the line the new one must precede in the installer's file
};

// Each row adds one line to a fresh file and compares the complete text, so a line put in the
// wrong place or any other changed byte fails.
TEST_F(ObjConf, NewDirectivesGoAfterTheirClassOrAtTheirClassPlace) {
    const Placement cases[] = {
        {"default", "Service", "Error fn=\"error-j2ee\""},      // after the last Service
        {"default", "PathCheck", "ObjectType fn=type-by-extension"},
        {"j2ee", "NameTrans", "ObjectType fn=force-type type=text/html"},  // new class, first place
        {"j2ee", "AddLog", "</Object>\n\n<Object name=\"cgi\">"},          // after the last earlier class
        {"zq-internal", "Service", "</Object>\n\n"},
    };
    for (const auto& c : cases) {
        // Restores the installer's text, so that a row does not see the line added by the row
        // before it.
        SetUp();
        ASSERT_NE(add_pblock(1, c.object, c.cls, "new-fn", 0), nullptr);
        // Texts such as the closing Object tag occur more than once, so the search for the place
        // starts at the row's own object. For default it starts at the top of the file.
        std::string after = c.object == std::string("default") ? "" : std::string("<Object name=\"") + c.object;
        std::string expected = original_;
        size_t from = after.empty() ? 0 : expected.find(after);
        size_t at = expected.find(c.before, from);
        ASSERT_NE(at, std::string::npos) << c.before;
        expected.insert(at, std::string(c.cls) + " fn=\"new-fn\"\n");
        EXPECT_EQ(text(), expected) << c.object << " " << c.cls;
    }
}

TEST_F(ObjConf, MissingObjectIsAppendedOnceAndNoneValuesAreLeftOut) {
    kxtest::writeFile(file(), "<Object name=\"default\">\n</Object>");  // no final line feed
    // The 4 covers two pairs. The pair whose value is NONE is left out, so the line carries just
    // fn and opts.
    pblock* pb = add_pblock(1, "jsp", "Service", "KXServletService", 4, "type", "NONE", "opts", "x y");
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(val(pb, "type"), nullptr);
    // The object exists by now, so this reports success and adds nothing; the text below has a
    // single jsp object.
    EXPECT_EQ(add_object(1, "jsp"), 0);
    // The appended block's last line (the blank one) takes over the missing final line feed.
    EXPECT_EQ(text(),
              "<Object name=\"default\">\n</Object>\n<Object name=\"jsp\">\n"
              "Service fn=\"KXServletService\" opts=\"x y\"\n</Object>\n");
}

TEST_F(ObjConf, PathObjectsAreNamedByPpathWithoutThePathPrefix) {
    ASSERT_EQ(add_object(2, "path=/docs/*"), 0);
    ASSERT_NE(add_pblock(2, "path=/docs/*", "PathCheck", "ssl-check", 2, "secret-keysize", "128"), nullptr);
    EXPECT_EQ(text(), original_ + "<Object ppath=\"/docs/*\">\nPathCheck fn=\"ssl-check\" secret-keysize=\"128\"\n"
                                  "</Object>\n\n");
    // Lookup works with the bare path too, but only with type 2. As a name, type 1 below, the same
    // string matches nothing.
    EXPECT_NE(grab_pblock(2, "/docs/*", "PathCheck", "ssl-check", nullptr, nullptr), nullptr);
    EXPECT_EQ(grab_pblock(1, "/docs/*", "PathCheck", "ssl-check", nullptr, nullptr), nullptr);
}

TEST_F(ObjConf, SetValsRewritesOneLineInOrderAndTheBlockKeepsNamingIt) {
    pblock* fi = grab_pblock(1, "default", "PathCheck", "find-index", nullptr, nullptr);
    ASSERT_NE(fi, nullptr);
    // Lines added before it do not change what the block names.
    add_pblock(1, "default", "AuthTrans", "a-first", 0);
    // Parameters that exist keep their position and new ones go to the end. The line is written
    // out anew, which is why the bare fn=find-index becomes quoted below.
    ASSERT_EQ(set_pblock_vals(fi, 4, "index-names", "a.html", "extra", "1"), 0);
    EXPECT_STREQ(val(fi, "index-names"), "a.html");
    EXPECT_STREQ(val(fi, "extra"), "1");
    std::string expected = insertedBefore("NameTrans fn=\"ntrans-j2ee\"", "AuthTrans fn=\"a-first\"\n");
    const std::string old = "PathCheck fn=find-index index-names=\"index.html,home.html\"\n";
    expected.replace(expected.find(old), old.size(),
                     "PathCheck fn=\"find-index\" index-names=\"a.html\" extra=\"1\"\n");
    EXPECT_EQ(text(), expected);
    // Setting NONE removes the parameter, and extra, which is not mentioned, stays.
    ASSERT_EQ(set_pblock_vals(fi, 2, "index-names", "NONE"), 0);
    EXPECT_EQ(val(fi, "index-names"), nullptr);
    EXPECT_NE(text().find("PathCheck fn=\"find-index\" extra=\"1\"\n"), std::string::npos);
}

TEST_F(ObjConf, DeletesRemoveOneLineAndReportMisses) {
    EXPECT_EQ(delete_pblock(1, "default", "NameTrans", "pfx2dir", "from", "/ty-icons"), 0);
    EXPECT_EQ(delete_pblock(1, "default", "NameTrans", "pfx2dir", "from", "/ty-icons"), -1);
    std::string expected = original_;
    size_t at = expected.find("NameTrans fn=pfx2dir");
    // The count includes the line feed, so the line disappears without leaving a blank one.
    expected.erase(at, expected.find('\n', at) + 1 - at);
    EXPECT_EQ(text(), expected);

    pblock* acl = grab_pblock(1, "zq-internal", "PathCheck", "check-acl", nullptr, nullptr);
    EXPECT_EQ(delete_pblock_byptr(1, "default", "PathCheck", acl), -1);  // not of that object
    EXPECT_EQ(delete_pblock_byptr(1, "zq-internal", "PathCheck", acl), 0);
    EXPECT_EQ(delete_pblock_byptr(1, "zq-internal", "PathCheck", acl), -1);
    EXPECT_EQ(set_pblock_vals(acl, 2, "acl", "x"), -1);  // its line is gone
    // Removing an object's last directive leaves the empty object in place.
    EXPECT_NE(text().find("<Object name=\"zq-internal\">\n</Object>\n"), std::string::npos);
}

TEST_F(ObjConf, ClassNameChoosesTheClassObjectFile) {
    // The class name becomes part of the file name: web-class selects web-class.obj.conf next to
    // obj.conf.
    setenv("CLASS_NAME", "web-class", 1);
    init_osarray();
    EXPECT_EQ(grab_pblock(1, "default", "Service", "imagemap", nullptr, nullptr), nullptr);  // missing file: empty
    // A first edit creates the missing file together with the object that holds the directive.
    ASSERT_NE(add_pblock(1, "default", "Service", "x", 0), nullptr);
    EXPECT_EQ(text("web-class.obj.conf"), "<Object name=\"default\">\nService fn=\"x\"\n</Object>\n\n");
    struct stat st;
    ASSERT_EQ(stat(file("web-class.obj.conf").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(text(), original_);
    // An empty class name counts as none and leads back to obj.conf.
    setenv("CLASS_NAME", "", 1);
    init_osarray();
    EXPECT_NE(grab_pblock(1, "default", "Service", "imagemap", nullptr, nullptr), nullptr);
}

TEST_F(ObjConf, RefusedClassNameAddressesNoFile) {
    setenv("CLASS_NAME", "../https-one/config/obj", 1);
    init_osarray();
    EXPECT_EQ(grab_pblock(1, "default", "Service", "imagemap", nullptr, nullptr), nullptr);
    // Reading under a refused name finds nothing, but writing ends the process with status 1.
    // EXPECT_EXIT runs the call in a child process, so the test itself goes on.
    EXPECT_EXIT(add_pblock(1, "default", "Service", "x", 0), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(text(), original_);
}

TEST_F(ObjConf, QuoteOrLineBreakInAValueIsRefusedBeforeAnyWrite) {
    // A quote would end the value early and a line break would start a new line, so the second
    // value would otherwise add a directive of its own.
    for (const char* bad : {"a\"b", "a\nInit fn=load-modules", "a\rb"}) {
        EXPECT_EXIT(add_pblock(1, "default", "Service", "x", 2, "v", bad), ::testing::ExitedWithCode(1), "");
        // Fetched outside EXPECT_EXIT, so the exit checked next can come only from setting the
        // value.
        pblock* pb = grab_pblock(1, "default", "Service", "imagemap", nullptr, nullptr);
        EXPECT_EXIT(set_pblock_vals(pb, 2, "type", bad), ::testing::ExitedWithCode(1), "");
        EXPECT_EXIT(add_object(1, bad), ::testing::ExitedWithCode(1), "");
        // The child processes work on the same file on disk, so anything they wrote before exiting
        // would show here.
        EXPECT_EQ(text(), original_);
    }
}

TEST_F(ObjConf, BackslashesOfNewValuesAreEscapedSoTheLineReadsBack) {
    // The value ends in a backslash. Written unescaped, it would escape the closing quote, so the
    // file gets two for each one and reading turns them back.
    pblock* pb = add_pblock(1, "default", "Service", "x", 2, "dir", "C:\\dir\\");
    EXPECT_STREQ(val(pb, "dir"), "C:\\dir\\");
    EXPECT_NE(text().find("Service fn=\"x\" dir=\"C:\\\\dir\\\\\"\n"), std::string::npos);
    EXPECT_STREQ(val(grab_pblock(1, "default", "Service", "x", nullptr, nullptr), "dir"), "C:\\dir\\");
}

TEST_F(ObjConf, FailedWriteEndsWithASystemErrorAndKeepsTheFile) {
    setenv("SERVER_NAMES", "https-gone", 1);  // no config directory: no temporary file
    init_osarray();
    EXPECT_EXIT(add_object(1, "x"), ::testing::ExitedWithCode(1), "");
    // The failed edit must not create the missing instance directory either.
    EXPECT_FALSE(kxtest::fileExists(root_ + "/https-gone"));
}

TEST_F(ObjConf, ChangesMadeOnDiskMeanwhileAreReadBeforeTheNextEdit) {
    // Reads the installer's version first, so that the edit below would lose the kept line if it
    // worked from what was read here.
    ASSERT_NE(grab_pblock(1, "default", "Service", "imagemap", nullptr, nullptr), nullptr);
    kxtest::writeFile(file(), "<Object name=\"default\">\nService fn=\"kept\"\n</Object>\n");
    ASSERT_NE(add_pblock(1, "default", "Service", "added", 0), nullptr);
    EXPECT_EQ(text(), "<Object name=\"default\">\nService fn=\"kept\"\nService fn=\"added\"\n</Object>\n");
}

}  // namespace
