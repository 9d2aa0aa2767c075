// The ACL library: the texts the installer writes, the forms the administration pages
// write, evaluation for the anonymous user, syntax errors and the verbatim file reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "aclapi.h"
#include "kxtest.h"

namespace {

// The missing blank in "execute,info" and the empty line after each ACL matter to the file reader
// test, which compares the zq-internal part character for character.
const char kInstance[] =
    "version 3.0;\n"
    "acl \"default\";\n"
    "authenticate (user, group) {\n"
    "  prompt = \"Corvane Application Server\";\n};\n"
    "allow (read, list, execute,info) user = \"anyone\";\n"
    "allow (write, delete) user = \"all\";\n"
    "\n"
    "acl \"zq-internal\";\n"
    "allow (read, list, execute,info) user = \"anyone\";\n"
    "deny (write, delete) user = \"anyone\";\n"
    "\n";

const char kAdmin[] =
    "version 3.0;\nacl \"admin-defaults\";\nauthenticate(user, group)  {\n"
    "    method=\"basic\";\n    database=\"default\";\n};\n"
    "deny with file=\"/a/config/admin-denymsg.html\";\n"
    "allow absolute (all) user=\"admin\";\n\nallow (all) user=\"*\";\n\n";

// Holds a parsed list for the length of a scope. h is null when the text does not parse, so a test
// checks it before evaluating; the syntax error cases rely on exactly that null.
struct List {
    explicit List(const char* text) : h(ACL_ParseString(nullptr, text)) {}
    ~List() { ACL_ListDestroy(nullptr, h); }
    ACLListHandle* h;
};

TEST(Acl, EvaluatesTheInstallerTexts) {
    List inst(kInstance);
    ASSERT_NE(nullptr, inst.h);
    // Results are 1 for allowed, 0 for refused and -1 when the list has no ACL of that name. User
    // "all" covers the named user bob but not anyone, so write on default gives 1 for bob and 0
    // for anyone. A right that no rule mentions gives 0, not -1.
    const struct {
        const char* acl;
        const char* user;
        const char* right;
        int result;
    } cases[] = {
        {"default", "anyone", "read", 1},      {"default", "anyone", "write", 0},
        {"default", "bob", "write", 1},        {"zq-internal", "anyone", "read", 1},
        {"zq-internal", "anyone", "write", 0}, {"zq-internal", "anyone", "delete", 0},
        {"missing", "anyone", "read", -1},     {"default", "anyone", "nosuch", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, ACL_EvalRight(nullptr, inst.h, c.acl, c.user, c.right))
            << c.acl << " " << c.user << " " << c.right;
    }
    List adm(kAdmin);
    ASSERT_NE(nullptr, adm.h);
    // Here anyone is the anonymous user: it is not "admin", and the "*" rule does not cover it
    // either, so no allow applies and the result is 0.
    EXPECT_EQ(0, ACL_EvalRight(nullptr, adm.h, "admin-defaults", "anyone", "read"));
    EXPECT_EQ(1, ACL_EvalRight(nullptr, adm.h, "admin-defaults", "admin", "read"));
}

TEST(Acl, AbsoluteDecidesAtOnceAndExpressionsCombine) {
    List l("acl \"a\";\n"
           "deny absolute (all) (user != \"anyone\");\n"
           "allow(all) user=\"x\";\n"
           "allow (read) user = \"anyone\" or group = \"g\";\n"
           "deny (read) not (user = \"anyone\") and user = \"y\";\n"
           "acl \"b\"; # comment\n"
           "ALLOW (READ) user = \"anyone\";\n"
           "deny absolute (all) group != \"G\";\n");
    ASSERT_NE(nullptr, l.h);
    // For anyone the first deny does not match, since user != "anyone" is false. The read rule
    // then allows through the left side of its or, and the last deny fails because the not turns a
    // true test into false.
    EXPECT_EQ(1, ACL_EvalRight(nullptr, l.h, "a", "anyone", "read"));
    EXPECT_EQ(0, ACL_EvalRight(nullptr, l.h, "a", "x", "read"));  // the absolute deny
    // Keywords and rights are matched without regard to case, and the comment after the acl
    // statement is skipped. The later absolute deny on the group does not overturn the allow for
    // this user.
    EXPECT_EQ(1, ACL_EvalRight(nullptr, l.h, "b", "anyone", "read"));
    // In order: no value after the equals sign, an unquoted ACL name, no closing semicolon, a
    // right without parentheses, an unknown verb, and a line feed inside a quoted string.
    for (const char* bad : {"acl \"a\"; allow (read) user = ;", "acl a; allow (read) user=\"x\";",
                            "acl \"a\"; allow (read) user = \"x\"", "acl \"a\"; allow read user=\"x\";",
                            "acl \"a\"; grant (read) user=\"x\";", "acl \"a\"; allow (read) user = \"x\ny\";"}) {
        List b(bad);
        EXPECT_EQ(nullptr, b.h) << bad;
    }
}

TEST(Acl, FileGetAclReturnsTheTextVerbatim) {
    kxtest::TempDir d("acl");
    kxtest::writeFile(d / "f.acl", kInstance);
    char* text = nullptr;
    // The returned text starts at the acl statement and runs to the end of the file, including the
    // empty line. Nothing is brought into canonical form.
    ASSERT_EQ(0, ACL_FileGetAcl(nullptr, (d / "f.acl").c_str(), "zq-internal", &text, 0));
    EXPECT_STREQ("acl \"zq-internal\";\nallow (read, list, execute,info) user = \"anyone\";\n"
                 "deny (write, delete) user = \"anyone\";\n\n",
                 text);
    std::free(text);
    ASSERT_EQ(0, ACL_FileGetAcl(nullptr, (d / "f.acl").c_str(), "default", &text, 0));
    // Position 0 means that the version line standing before the first ACL is not part of it; the
    // next check shows that the text stops before the following ACL.
    EXPECT_EQ(0u, std::string(text).find("acl \"default\";\nauthenticate"));
    EXPECT_EQ(std::string::npos, std::string(text).find("zq-internal"));
    std::free(text);
    // Names are compared with case, so "Default" is as absent as an ACL in a file that does not
    // exist.
    EXPECT_LT(ACL_FileGetAcl(nullptr, (d / "f.acl").c_str(), "Default", &text, 0), 0);
    EXPECT_LT(ACL_FileGetAcl(nullptr, (d / "none.acl").c_str(), "default", &text, 0), 0);
}

}  // namespace
