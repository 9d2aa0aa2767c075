// The one parameter scanner: spans as the editors use them, and files the
// editors wrote read back by the server's own object-file reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "adm.h"
#include "fixture.h"
#include "kxtest.h"
#include "runtime/confline.h"
#include "runtime/objconf.h"

namespace {

// Checks that the text the configuration editors write means the same to the code that edits it
// and the server that reads it. The table test sends each parameter text through scanParams, which
// gives the decoded value and offsets into the text, then through parseParams, which must decode
// the same value. The second test points the editors at a temporary root through environment
// variables, edits the object file, and loads the result with readObjConf.
struct SpanCase {
    const char* text;
    const char* name;
    const char* value;
    const char* raw;  // the bytes between the quotes, or the bare value
    bool quoted;
};

TEST(ScanParamsTest, EachParameterHasItsDecodedValueAndTheSpanOfItsText) {
    const SpanCase cases[] = {
        {" fn=pfx2dir", "fn", "pfx2dir", "pfx2dir", false},
        {"method=(GET|HEAD) ", "method", "(GET|HEAD)", "(GET|HEAD)", false},
        {"a=\"x \\\"y\\\" \\\\z\"", "a", "x \"y\" \\z", "x \\\"y\\\" \\\\z", true},
        {"type=*~brontal-internal/*", "type", "*~brontal-internal/*", "*~brontal-internal/*", false},
        {"e=\"\"", "e", "", "", true},
    };
    for (const auto& c : cases) {
        std::vector<kxcore::ParamSpan> spans;
        std::string err;
        ASSERT_TRUE(kxcore::scanParams(c.text, spans, err)) << c.text << err;
        ASSERT_EQ(spans.size(), 1u);
        const auto& p = spans[0];
        const std::string text = c.text;
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.value, c.value);
        // The raw span leaves out the quotes but keeps the escapes. In the third case it runs from
        // offset 3 to 14, eleven bytes, while the decoded value has eight characters.
        EXPECT_EQ(text.substr(p.rawBegin, p.rawEnd - p.rawBegin), c.raw) << c.text;
        // The outer span takes in name, equals sign and quotes but no surrounding blanks: "
        // fn=pfx2dir" gives 1 to 11.
        EXPECT_EQ(text.substr(p.begin, p.end - p.begin), kxcore::trimLine(text)) << c.text;
        EXPECT_EQ(p.quoted, c.quoted);
        kxcore::ParamList pairs;
        ASSERT_TRUE(kxcore::parseParams(text, pairs, err));
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(pairs[0].second, c.value);  // the server reads the same value
    }
    std::vector<kxcore::ParamSpan> spans;
    std::string err;
    // A bare word fails the whole text even after a good parameter, and so do an unclosed quote
    // and an empty name.
    EXPECT_FALSE(kxcore::scanParams("a=1 b", spans, err));
    EXPECT_FALSE(kxcore::scanParams("a=\"open", spans, err));
    EXPECT_FALSE(kxcore::scanParams("=v", spans, err));
}

TEST(CoreReadsEditedFilesTest, EditedObjectFileParsesWithTheValuesTheEditorsGave) {
    kxtest::TempDir dir("corereads");
    const std::string root = dir.path();
    kxtest::makeDirs(root + "/https-one/config");
    const std::string path = root + "/https-one/config/obj.conf";
    kxtest::writeFile(path, admtest::instanceObjConf(root, admtest::InstanceTexts()));
    setenv("ORLEN_ROOT", root.c_str(), 1);
    setenv("SERVER_NAMES", "https-one", 1);
    unsetenv("CLASS_NAME");
    init_osarray();
    // The 6 counts the strings after it, so it means three pairs. The dir value ends in a
    // backslash, which would escape the closing quote if it were written unescaped.
    add_pblock(1, "default", "NameTrans", "pfx2dir", 6, "from", "/s", "dir", "C:\\dir\\", "name", "ServletByExt");
    add_pblock(2, "path=/docs/*", "PathCheck", "ssl-check", 2, "secret-keysize", "128");
    set_pblock_vals(grab_pblock(1, "cgi", "Service", "send-cgi", nullptr, nullptr), 2, "nice", "10");

    std::vector<kxcore::ObjTemplate> objs;
    std::string err;
    ASSERT_TRUE(kxcore::readObjConf(path, objs, err)) << err;
    // The result points into objs, so objs must not change while it is in use.
    auto find = [&](const std::string& attr, const std::string& name) -> const kxcore::ObjTemplate* {
        for (const auto& o : objs)
            for (const auto& [k, v] : o.name)
                if (k == attr && v == name) return &o;
        return nullptr;
    };
    // The fallback text makes an absent parameter show up as a plain mismatch.
    auto param = [](const kxcore::ObjDirective& d, const std::string& n) {
        for (const auto& [k, v] : d.params)
            if (k == n) return v;
        return std::string("(none)");
    };
    const kxcore::ObjTemplate* def = find("name", "default");
    ASSERT_NE(def, nullptr);
    bool sawRule = false;
    for (const auto& d : def->dirs) {
        if (param(d, "fn") == "document-root") {
            EXPECT_TRUE(sawRule) << "the rule stands before document-root";
        }
        if (param(d, "from") == "/s") {
            sawRule = true;
            EXPECT_EQ(param(d, "dir"), "C:\\dir\\");
        }
    }
    // The checks on the rule run only when the loop meets it, so this one proves that it was
    // there.
    EXPECT_TRUE(sawRule);
    const kxcore::ObjTemplate* docs = find("ppath", "/docs/*");
    ASSERT_NE(docs, nullptr);
    ASSERT_EQ(docs->dirs.size(), 1u);
    EXPECT_EQ(param(docs->dirs[0], "secret-keysize"), "128");
    const kxcore::ObjTemplate* cgi = find("name", "cgi");
    ASSERT_NE(cgi, nullptr);
    EXPECT_EQ(param(cgi->dirs.back(), "nice"), "10");
    // Setting nice must leave the parameters that were not named in the call.
    EXPECT_EQ(param(cgi->dirs.back(), "user"), "$user");
}

}  // namespace
