// The installation record: defaults and package flags, the hash, and the record check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "provision_test_util.h"

using ptest::take;

namespace {

// Checks how set_defaults() fills an installation record, what hashstring() returns and which
// records sanity_check() refuses. The record tests start from blankRecord(), whose bytes are all
// zero, so a pointer that nobody sets reads as null. The SanityCheck fixture opens the probe
// bundles, whose texts repeat the message key and its arguments; an expected
// "ERR_UNKNOWN_USER|name" thus shows both which rule decided and what it was given.
server_config_s blankRecord() {
    server_config_s r;
    std::memset(&r, 0, sizeof r);
    return r;
}

}  // namespace

TEST(SetDefaults, ServerRootWithLeadingBlanks) {
    kxtest::TempDir tmp("record");
    std::string srv = tmp / "opt/srv";
    kxtest::makeDirs(srv + "/setup");
    kxtest::writeFile(srv + "/setup/installed.pkg", "0:1:0:1:0:0:0:1:");
    std::string text = "  " + srv;
    server_config_s r = blankRecord();
    r.icu_lib = "/icu";
    r.default_locale = "en_US";
    r.webservices_lib = "/ws";
    // This and the next two values are set only to prove that the call clears them; the three
    // library and locale fields above must survive it.
    r.installing_pkgs[3] = 9;
    r.create_instance = 1;
    r.java_home = "/jdk";
    set_defaults(text.c_str(), "host.example", &r);
    EXPECT_STREQ(r.server_root, srv.c_str());
    // With no domain root given, the server root text is taken over as passed, leading blanks
    // included, while server_root itself loses them.
    EXPECT_STREQ(r.domain_root, text.c_str());
    EXPECT_EQ(std::vector<int>(r.installed_pkgs, r.installed_pkgs + 8),
              (std::vector<int>{0, 1, 0, 1, 0, 0, 0, 1}));
    EXPECT_STREQ(r.icu_lib, "/icu");
    EXPECT_STREQ(r.default_locale, "en_US");
    EXPECT_STREQ(r.webservices_lib, "/ws");
    EXPECT_STREQ(r.product_id, "https");
    EXPECT_STREQ(r.product_name, "Stratoline");
    EXPECT_STREQ(r.server_name, "host.example");
    EXPECT_STREQ(r.port, "80");
    EXPECT_STREQ(r.dns, "off");
    EXPECT_STREQ(r.mail_host, "localhost");
    EXPECT_STREQ(r.security, "off");
    // java_home was "/jdk" before the call, so null here means it was cleared. The others were
    // null already and show that no default is supplied, not even locale from default_locale.
    for (const char* f : {r.server_id, r.user, r.admin_name, r.admin_password, r.java_home,
                          r.locale, r.doc_root, r.ldap_base_dn, r.ldap_url, r.ldap_bind_dn,
                          r.ldap_bind_password, r.jms_port, r.jms_user, r.jms_password}) {
        EXPECT_EQ(f, nullptr);
    }
    EXPECT_EQ(r.create_instance, 0);
    EXPECT_EQ(r.installing_pkgs[3], 0);
}

TEST(SetDefaults, DomainRoot) {
    struct Case {
        const char* given;
        const char* expected;
    } cases[] = {{nullptr, "/srv"}, {"", "/srv"}, {"/domains", "/domains"}};
    // Null and empty both fall back to the server root; a given directory is kept.
    for (const Case& c : cases) {
        server_config_s r = blankRecord();
        r.domain_root = c.given;
        set_defaults("/srv", "h", &r);
        EXPECT_STREQ(r.domain_root, c.expected);
    }
}

TEST(SetDefaults, InstalledPackageFlags) {
    struct Case {
        const char* content;  // null: no file
        std::vector<int> flags;
    } cases[] = {
        {"1:0:", {1, 0, 0, 0, 0, 0, 0, 0}},
        {"1:1:1:1:0:0:1:0:", {1, 1, 1, 1, 0, 0, 1, 0}},
        {"1:2", {1, 2, 0, 0, 0, 0, 0, 0}},
        {"garbage", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"3:x:5:", {3, 0, 0, 0, 0, 0, 0, 0}},
        {"1:2:3:4:5:6:7:8:9:10:11:12:", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
        {nullptr, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // Parsing stops at the first item that is not a number: "3:x:5:" yields 3 and then zeros, so
    // the 5 is not picked up. The last number needs no colon, as "1:2" shows, and numbers past the
    // eighth are ignored.
    for (const Case& c : cases) {
        kxtest::TempDir root("pkgs");
        kxtest::makeDirs(root / "setup");
        // An empty string still creates a file, so an empty file and an absent one are separate
        // cases, both expected to give zeros.
        if (c.content) kxtest::writeFile(root / "setup/installed.pkg", c.content);
        server_config_s r = blankRecord();
        // Filled with 7 beforehand, so that the expected zeros must have been written by the call
        // and are not left over from blankRecord().
        for (int& f : r.installed_pkgs) f = 7;
        set_defaults(root.path().c_str(), "h", &r);
        EXPECT_EQ(std::vector<int>(r.installed_pkgs, r.installed_pkgs + 8), c.flags)
            << (c.content ? c.content : "(no file)");
    }
}

TEST(HashString, KnownValues) {
    // Values computed independently (signed bytes, h = (h << 5) ^ h ^ c, 32 bits).
    struct Case {
        const char* text;
        // The single byte E9 is -23 as a signed char, which widens to 0xffffffe9; an unsigned
        // reading would give 0xe9.
        unsigned int hash;
    } cases[] = {{"", 0x00000000u}, {"abc", 0x00018820u}, {"\xE9", 0xffffffe9u},
                 {"/srv/dom/\xC3\xA9", 0x9ed2a9b4u}, {"/opt/domains", 0x44a08e18u}};
    // For "abc" h goes from 0 to 0x61, then 0xc20 ^ 0x61 ^ 0x62 = 0xc23, then 0x18460 ^ 0xc23 ^
    // 0x63 = 0x18820.
    for (const Case& c : cases) EXPECT_EQ(hashstring(c.text), c.hash) << c.text;
    // The unsigned reading of the same bytes would give 0x612d49b4.
    EXPECT_NE(hashstring("/srv/dom/\xC3\xA9"), 0x612d49b4u);
}

class SanityCheck : public ::testing::Test {
protected:
    // Sets just what a passing record needs; the other texts stay null, which the check accepts.
    // The account "daemon" must exist on the machine.
    SanityCheck() {
        r_ = blankRecord();
        r_.server_id = "inst1";
        r_.user = "daemon";
        r_.doc_root = "/var/www";
        r_.create_instance = 1;
    }
    // The returned text is freed by take(), and "<null>" means that the record was accepted.
    std::string check(int is_admin = 0) { return take(sanity_check(&r_, is_admin)); }
    // Must be declared before scope_, which opens its bundle from this directory and is destroyed
    // first.
    ptest::ServerRoot root_;
    ptest::HttpconfScope scope_{root_.path()};
    server_config_s r_;
};

TEST_F(SanityCheck, GoodIdsPass) {
    for (const char* id : {"inst1", "my-server_2", "https-inst1"}) {
        r_.server_id = id;
        EXPECT_EQ(check(), "<null>") << id;
    }
    r_.server_id = "admin-server";
    // The same id is refused when create_instance is 1, as WholeIdsThatNameOtherDirectories
    // expects.
    r_.create_instance = 0;
    EXPECT_EQ(check(), "<null>");
}

TEST_F(SanityCheck, ForbiddenCharactersAreNamed) {
    const std::string set = "/ &;`'\"|*!?~<>^()[]{}$\\";
    // Guards the escapes in the literal above: a lost backslash would silently drop a character
    // from the test.
    ASSERT_EQ(set.size(), 23u);
    std::vector<std::string> bad;
    for (char c : set) bad.push_back(std::string(1, c));
    bad.push_back(":");
    bad.push_back("\n");
    bad.push_back("\x01");
    bad.push_back("\x7f");
    for (const std::string& c : bad) {
        // The closing $ is forbidden as well, so the message must name the first offender:
        // "ab;cd$" has to report the semicolon.
        std::string id = "ab" + c + "cd$";
        r_.server_id = id.c_str();
        EXPECT_EQ(check(), "ERR_ILLEGAL_SERVER_ID|" + c) << id;
    }
    // Here the $ is the only offender and stands last, so the scan has to reach the end of the id.
    r_.server_id = "x$";
    EXPECT_EQ(check(), "ERR_ILLEGAL_SERVER_ID|$");
}

TEST_F(SanityCheck, WholeIdsThatNameOtherDirectories) {
    for (const char* id : {"", ".", "..", "admin-server"}) {
        r_.server_id = id;
        EXPECT_EQ(check(), std::string("ERR_ILLEGAL_SERVER_ID|") + id) << id;
        // The id rule holds in admin mode too, unlike the user and document root rules.
        EXPECT_EQ(check(1), std::string("ERR_ILLEGAL_SERVER_ID|") + id) << id;
    }
    // A null id is reported like an empty one, with nothing after the bar.
    r_.server_id = nullptr;
    EXPECT_EQ(check(), "ERR_ILLEGAL_SERVER_ID|");
}

TEST_F(SanityCheck, UserAndDocumentRoot) {
    struct Case {
        const char* user;
        const char* doc;
        int is_admin;
        std::string expected;
    } cases[] = {
        {"no-such-user-kx", "/var/www", 0, "ERR_UNKNOWN_USER|no-such-user-kx"},
        {"", "/var/www", 0, "ERR_UNKNOWN_USER|"},
        {nullptr, "/var/www", 0, "ERR_UNKNOWN_USER|"},
        {"daemon", "www", 0, "ERR_DOC_ROOT"},
        {"daemon", "", 0, "ERR_DOC_ROOT"},
        {"daemon", nullptr, 0, "ERR_DOC_ROOT"},
        {"no-such-user-kx", "www", 0, "ERR_UNKNOWN_USER|no-such-user-kx"},  // first rule decides
        {"no-such-user-kx", "www", 1, "<null>"},
    };
    // A document root must be absolute, so "www" fails like an empty or null one. The user is
    // judged before it, and a non-zero is_admin skips both rules, which is why the last row
    // passes.
    for (const Case& c : cases) {
        r_.user = c.user;
        r_.doc_root = c.doc;
        EXPECT_EQ(check(c.is_admin), c.expected) << (c.user ? c.user : "(null)") << " " << (c.doc ? c.doc : "(null)");
    }
    // User and document root are still the bad ones of the last row, so this also shows that the
    // id is judged before either.
    r_.server_id = "a b";
    EXPECT_EQ(check(), "ERR_ILLEGAL_SERVER_ID| ");
}

TEST_F(SanityCheck, RecordTextsTheFilesCannotCarry) {
    struct Field {
        const char* name;
        // A pointer to member lets one loop put a text into any field; name is the word the
        // message must carry for it.
        const char* server_config_s::*member;
        std::vector<std::string> refused;  // beyond the control bytes
        std::vector<std::string> allowed;
    } fields[] = {
        {"server_root", &server_config_s::server_root, {"/s\"r", "/s\\r"}, {"/s r;$x", "/s:r"}},
        {"domain_root", &server_config_s::domain_root, {"/d\"r", "/d\\r", "/d:r"}, {"/d r;$x&<"}},
        {"server_name", &server_config_s::server_name, {}, {"h\"o&s<t>"}},
        {"port", &server_config_s::port, {}, {"80"}},
        {"user", &server_config_s::user, {}, {}},
        {"doc_root", &server_config_s::doc_root, {}, {"/docs&\"<>"}},
        {"default_locale", &server_config_s::default_locale, {}, {"fr_FR"}},
        {"icu_lib", &server_config_s::icu_lib, {}, {"/i\"c"}},
        {"webservices_lib", &server_config_s::webservices_lib, {}, {}},
        {"perl_home", &server_config_s::perl_home, {}, {}},
        {"java_home", &server_config_s::java_home, {}, {}},
        {"jms_port", &server_config_s::jms_port, {}, {}},
        {"xbr_bin", &server_config_s::xbr_bin, {}, {}},
        {"xbr_lib", &server_config_s::xbr_lib, {}, {}},
        {"orb_port", &server_config_s::orb_port, {}, {}},
        {"install_config_root", &server_config_s::install_config_root, {}, {}},
    };
    // Each text is tried on a fresh copy of this record, so that only the field under test can
    // cause a refusal.
    const server_config_s good = r_;
    for (Field& f : fields) {
        std::vector<std::string> refused = f.refused;
        // The bytes 0x1f and 0x7f mark the edges of the control range, and each field in the table
        // must refuse all six.
        for (const char* c : {"\n", "\r", "\t", "\x01", "\x1f", "\x7f"}) refused.push_back(std::string("/a") + c + "b");
        for (const std::string& text : refused) {
            r_ = good;
            r_.*f.member = text.c_str();
            // For the user field this also fixes the order: "/a", a newline and "b" is no account
            // either, yet the text rule answers first.
            EXPECT_EQ(check(), std::string("ERR_ILLEGAL_TEXT|") + f.name) << f.name << " " << text;
            EXPECT_EQ(check(1), std::string("ERR_ILLEGAL_TEXT|") + f.name) << f.name << " " << text;
        }
        for (const std::string& text : f.allowed) {
            r_ = good;
            r_.*f.member = text.c_str();
            // Admin mode keeps the user and document root rules out of the result, leaving the
            // text rule to decide.
            EXPECT_EQ(check(1), "<null>") << f.name << " " << text;
        }
    }
    // The message-service user and password go into CDATA as given; the id is checked first.
    r_ = good;
    r_.jms_user = "u\n\"\\";
    r_.jms_password = "p\n\"\\";
    EXPECT_EQ(check(), "<null>");
    // Both the id and the server name are now bad, and the id must be the one reported.
    r_.server_id = "a b";
    r_.server_name = "h\nUser root";
    EXPECT_EQ(check(), "ERR_ILLEGAL_SERVER_ID| ");
}
