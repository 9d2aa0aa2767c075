// The ACL library's name list, canonical text and in-place file edits, on
// real files holding the administration server's ACL texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "aclapi.h"
#include "kxapi.h"
#include "kxtest.h"

namespace {

// The administration ACL as the installer writes it, plus the activation line.
std::string adminAcl() {
    return "version 3.0;\nacl \"admin-defaults\";\nauthenticate(user, group)  {\n    method=\"basic\";\n"
           "    database=\"default\";\n};\ndeny with file=\"/r/admin-server/config/admin-denymsg.html\";\n"
           "allow absolute (all) user=\"admin\";\n\nallow (all) user=\"*\";\n\n"
           "deny absolute (all) (group != \"admins\");\n";
}

// The ACL the distributed-administration page creates for an instance.
std::string instanceAcl(const std::string& name) {
    return "acl \"" + name + "\";\n\nauthenticate(user, group)  {\n    method=\"basic\";\n    database=\"default\";\n"
           "    prompt=\"Web Server Administration\";\n};\n\ndeny with file=\"/r/httpacl/admin-denymsg.html\";\n\n"
           "# Turn off the defaults for this instance.\ndeny (all) user=\"anyone\";\n"
           "deny absolute (all) group != \"admins\";\n\n";
}

// Turns both outcomes into one comparable vector: the names in the order the library lists them,
// or the single element "<error>" when the call fails. The array ends with a null pointer, which
// is the loop's only stop. Each name is its own allocation, so the names are freed one by one and
// the array last.
std::vector<std::string> names(const std::string& file) {
    char** n = nullptr;
    std::vector<std::string> out;
    if (ACL_FileGetNameList(nullptr, file.c_str(), &n) != 0) return {"<error>"};
    for (int i = 0; n[i]; ++i) {
        out.push_back(n[i]);
        std::free(n[i]);
    }
    std::free(n);
    return out;
}

// Parses text and prints it back in the library's canonical form; text that does not parse gives
// "<syntax error>". The printed text is copied into s before it is released, and it goes back
// through INTsystem_free, unlike the names above, which go to free.
std::string decompose(const std::string& text) {
    ACLListHandle* l = ACL_ParseString(nullptr, text.c_str());
    if (!l) return "<syntax error>";
    char* out = nullptr;
    EXPECT_EQ(ACL_Decompose(nullptr, &out, l), 0);
    std::string s = out;
    INTsystem_free(out);
    ACL_ListDestroy(nullptr, l);
    return s;
}

TEST(AclFiles, NameListAndTheFormsOfThePages) {
    kxtest::TempDir d;
    // The last allow follows no acl statement of its own, so it belongs to https-inst1 and adds no
    // third name.
    kxtest::writeFile(d / "a.acl", adminAcl() + instanceAcl("https-inst1") + "allow(all) user=\"x\";\n");
    EXPECT_EQ(names(d / "a.acl"), (std::vector<std::string>{"admin-defaults", "https-inst1"}));
    EXPECT_EQ(names(d / "missing.acl"), std::vector<std::string>{"<error>"});
    // The unclosed parenthesis comes after a complete acl statement, yet the whole list is
    // refused: the name x is not returned on its own.
    kxtest::writeFile(d / "bad.acl", "acl \"x\";\nallow (all user=\"a\";\n");
    EXPECT_EQ(names(d / "bad.acl"), std::vector<std::string>{"<error>"});
}

TEST(AclFiles, CanonicalTextIsStable) {
    // In the ACL text the user is a\b</script>, with one backslash. The expected output holds the
    // same characters, so the backslash is plain data here and not an escape.
    std::string acl = instanceAcl("https-inst1") +
                      "allow (read, write) user=\"a\\b</script>\" and (program=\"(x|y)\" or not group = g);\n";
    // The first pass evens out the spacing, drops the comment, quotes the bare g and puts
    // parentheses around the not. Since that result must come back unchanged from a second pass,
    // the canonical form is a fixed point.
    std::string once = decompose(acl);
    EXPECT_EQ(decompose(once), once);
    EXPECT_EQ(once,
              "acl \"https-inst1\";\n"
              "authenticate (user, group) {\n    method = \"basic\";\n    database = \"default\";\n"
              "    prompt = \"Web Server Administration\";\n};\n"
              "deny with file = \"/r/httpacl/admin-denymsg.html\";\n"
              "deny (all) user = \"anyone\";\n"
              "deny absolute (all) group != \"admins\";\n"
              "allow (read, write) user = \"a\\b</script>\" and (program = \"(x|y)\" or (not group = \"g\"));\n");
    EXPECT_EQ(decompose(adminAcl()), decompose(decompose(adminAcl())));
}

TEST(AclFiles, SetReplacesInPlaceOrAppends) {
    kxtest::TempDir d;
    std::string file = d / "a.acl";
    // The ACL to be edited stands between two others, so a replacement in place can be told from a
    // removal followed by an append.
    std::string before = adminAcl() + instanceAcl("https-inst1") + instanceAcl("https-inst2");
    kxtest::writeFile(file, before, 0640);
    // Has CRLF line ends and no final line end. The file is expected to hold plain line feeds,
    // with one added after the last statement.
    std::string edited = "acl \"https-inst1\";\r\ndeny (all) user=\"anyone\";\r\nallow (all) user=\"bob\";";
    ASSERT_EQ(ACL_FileSetAcl(nullptr, file.c_str(), edited.c_str(), 1), 0);
    std::string after = kxtest::readFile(file);
    // The blank lines that ended the old https-inst1 text are gone as well: the replaced range
    // reaches up to the next acl statement.
    EXPECT_EQ(after, adminAcl() + "acl \"https-inst1\";\ndeny (all) user=\"anyone\";\nallow (all) user=\"bob\";\n" +
                         instanceAcl("https-inst2"));
    struct stat st;
    ::stat(file.c_str(), &st);
    // The mode chosen when the file was written must survive the edit, however the library
    // rewrites the file.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // No ACL of this name exists yet, so the text goes to the end and everything before it stays
    // byte for byte.
    ASSERT_EQ(ACL_FileSetAcl(nullptr, file.c_str(), instanceAcl("https-inst3").c_str(), 1), 0);
    EXPECT_EQ(kxtest::readFile(file), after + instanceAcl("https-inst3"));

    // A syntax error, or text that is no ACL, leaves the file as it was.
    std::string now = kxtest::readFile(file);
    // In order: a string that is not closed, empty text, a lone comment, and a valid ACL followed
    // by a stray word. The last one shows that a good beginning is not enough for the edit to be
    // made.
    for (const char* bad : {"acl \"https-inst1\";\nallow (all) user=\"x;\n", "", "# nothing\n",
                            "acl \"x\";\ndeny absolute (all) group != \"a\";\nfoo;\n"})
        EXPECT_LT(ACL_FileSetAcl(nullptr, file.c_str(), bad, 1), 0) << bad;
    EXPECT_EQ(kxtest::readFile(file), now);
    // The directory does not exist, so there is neither a file to read nor a place to create one.
    EXPECT_LT(ACL_FileSetAcl(nullptr, (d.path() + "/no/dir/x.acl").c_str(), instanceAcl("a").c_str(), 1), 0);
}

TEST(AclFiles, DeleteRemovesOnlyThatAcl) {
    kxtest::TempDir d;
    std::string file = d / "a.acl";
    kxtest::writeFile(file, adminAcl() + instanceAcl("https-inst1") + instanceAcl("https-inst2"));
    // The deleted range runs from the acl statement to the next one, so the neighbours join
    // without leftover blank lines.
    ASSERT_EQ(ACL_FileDeleteAcl(nullptr, file.c_str(), "https-inst1", 1), 0);
    EXPECT_EQ(kxtest::readFile(file), adminAcl() + instanceAcl("https-inst2"));
    // The name is gone after the first call, and deleting an absent ACL is an error rather than a
    // silent success.
    EXPECT_LT(ACL_FileDeleteAcl(nullptr, file.c_str(), "https-inst1", 1), 0);
    EXPECT_LT(ACL_FileDeleteAcl(nullptr, file.c_str(), "HTTPS-INST2", 1), 0);  // names compare exactly
    EXPECT_EQ(kxtest::readFile(file), adminAcl() + instanceAcl("https-inst2"));
}

// Asserts no particular outcome: an input may be parsed or refused, and the test passes when the
// calls return and the process lives on. Whatever a successful call hands out is released, so a
// memory checker can also be run over it.
TEST(AclFiles, HostileInputsAreRefusedOrSurvived) {
    kxtest::TempDir d;
    std::string tenMiB(10u << 20, 'a');
    // The third input needs its explicit length, or the string would end at the NUL. Through
    // c_str() the parser still sees only the part before it, which is an unterminated name.
    std::vector<std::string> inputs = {
        "acl \"" + std::string(100000, 'n') + "\";\nallow (all) user=\"x\";\n",
        "acl \"unterminated;\n",
        std::string("acl \"a\0b\";\nallow (all) user=\"x\";\n", 32),
        "acl \"x\";\nallow (all) user=\"" + tenMiB + "\";\n",
        "acl \"x\";\nallow (all) " + tenMiB + "\n",
        "acl \"x\";\nallow (all) " + std::string(20000, '(') + "user=x;\n",  // nesting is bounded
        "acl \"x\";\nallow (all) " + [] { std::string s; for (int i = 0; i < 20000; ++i) s += "not "; return s; }() + "user=x;\n",
        "acl \"x\";\nauthenticate (user {\n",
        "acl \"x\";\ndeny with file=;\n",
        "version;\n",
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        ACLListHandle* l = ACL_ParseString(nullptr, inputs[i].c_str());
        if (l) {
            char* out = nullptr;
            // The text is released only after a successful call; otherwise out is not touched.
            if (ACL_Decompose(nullptr, &out, l) == 0) INTsystem_free(out);
            ACL_ListDestroy(nullptr, l);
        }
        // The same input then goes through the two file readers. The ACL asked for is x, which
        // several of the inputs define, so the search gets past the name in those cases.
        std::string file = d / ("f" + std::to_string(i));
        kxtest::writeFile(file, inputs[i]);
        char* text = nullptr;
        if (ACL_FileGetAcl(nullptr, file.c_str(), "x", &text, 0) == 0) std::free(text);
        names(file);
    }
}

}  // namespace
