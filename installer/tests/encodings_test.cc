// Password file and directory-binding encodings against real tools (htpasswd, openssl,
// python's URL quoting, ldapurl), NSS coexistence, and the configuration store.
#include <gtest/gtest.h>
#include <nss.h>
#include <cert.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "nssdb.h"
#include "provision_test_util.h"

namespace {

using kxtest::readFile;
using kxtest::writeFile;

// Text without a line feed comes back whole, because find then gives npos and substr takes
// everything.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// Each password is encoded by the library and by two outside tools, and the results have to agree.
// The list includes a colon with non-ASCII bytes and an empty password.
TEST(Admpw, MatchesHtpasswdAndOpenssl) {
    for (const std::string pw : {"secret", "a:b\xc3\xb6", ""}) {
        SCOPED_TRACE(pw);
        std::string enc = ptest::take(https_sha1_pw_enc(pw.c_str()));
        auto ht = kxtest::run({"/usr/bin/htpasswd", "-nbs", "admin", pw});
        ASSERT_EQ(0, ht.status) << ht.err;
        EXPECT_EQ(firstLine(ht.out), "admin:" + enc);
        // The password goes in on standard input, so the shell does not interpret its characters.
        auto ossl = kxtest::run({"/bin/sh", "-c", "openssl dgst -sha1 -binary | base64"}, pw);
        EXPECT_EQ("{SHA}" + firstLine(ossl.out), enc);
        // A SHA-1 digest has 20 bytes, which base64 turns into 7 groups of 4 characters; 28 plus
        // the 5 of "{SHA}" gives 33.
        EXPECT_EQ(33u, enc.size());
        // The comparison takes the bare digest, so the pointer skips the 5 characters of "{SHA}".
        // A result of 0 means a match.
        EXPECT_EQ(0, https_sha1_pw_cmp(pw.c_str(), enc.c_str() + 5));
        EXPECT_NE(0, https_sha1_pw_cmp((pw + "x").c_str(), enc.c_str() + 5));
    }
    EXPECT_EQ("{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ=", ptest::take(https_sha1_pw_enc("secret")));
    EXPECT_EQ(39u, ("admin:" + ptest::take(https_sha1_pw_enc("secret"))).size());
    EXPECT_NE(0, https_sha1_pw_cmp("secret", "5eh7T7IhjBhwG3NTudlDEnL/OmU=JV"));  // 30 characters
    EXPECT_EQ(nullptr, https_sha1_pw_enc(nullptr));
}

// Hashing has to work while the process already has NSS open on a database, and must leave it
// open. The certificate lookup shows more than NSS_IsInitialized does, since it needs the database
// itself.
TEST(Admpw, PrivateContextLeavesAnInitialisedNssAlone) {
    kxtest::TempDir dir("pnss");
    kxtest::NssDb db = kxtest::makeNssDb(dir / "db");
    ASSERT_FALSE(db.dir.empty());
    ASSERT_EQ(SECSuccess, NSS_Init(db.sqlDir().c_str()));
    EXPECT_EQ("{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ=", ptest::take(https_sha1_pw_enc("secret")));
    EXPECT_TRUE(NSS_IsInitialized());
    CERTCertificate* cert = CERT_FindCertByNickname(CERT_GetDefaultCertDB(), db.serverNick.c_str());
    EXPECT_NE(nullptr, cert);
    // NSS_Shutdown fails while a certificate is still referenced, so the reference is given back
    // first.
    if (cert) CERT_DestroyCertificate(cert);
    EXPECT_EQ(SECSuccess, NSS_Shutdown());
}

TEST(Base64, EncodeFoldAndDecode) {
    const struct {
        // The inputs cover no padding, two pad characters, one pad character, the highest byte
        // value and no input.
        std::string in, out;
    } cases[] = {{"abc", "YWJj"}, {"a", "YQ=="}, {"\xff", "/w=="}, {"ab", "YWI="}, {"", ""}};
    for (const auto& c : cases) {
        char buf[16];
        int n = do_uuencode(reinterpret_cast<const unsigned char*>(c.in.data()), buf,
                            static_cast<int>(c.in.size()));
        EXPECT_EQ(c.out, buf);
        EXPECT_EQ(static_cast<int>(c.out.size()), n);
        if (c.out.empty()) continue;
        unsigned char back[16];
        EXPECT_EQ(static_cast<int>(c.in.size()), ldif_base64_decode(c.out.c_str(), back));
        EXPECT_EQ(c.in, std::string(reinterpret_cast<char*>(back), c.in.size()));
    }
    unsigned char sixty[60];
    // The values wrap modulo 256, for example 37 * 7 = 259 becomes 3.
    for (int i = 0; i < 60; ++i) sixty[i] = static_cast<unsigned char>(i * 7);
    char folded[200];
    int n = ldif_base64_encode(sixty, folded, 60, 0);
    std::string f(folded);
    EXPECT_EQ(static_cast<int>(f.size()), n);
    // 60 bytes make 80 base64 characters. The fold adds a line feed and a space: 77 characters,
    // the line feed at index 77, the space at 78, then the last 3 characters, 82 in all.
    ASSERT_EQ(82u, f.size());
    EXPECT_EQ(77u, f.find('\n'));
    EXPECT_EQ(" ", f.substr(78, 1));
    char plain[100];
    ldif_base64_encode(sixty, plain, 60, -1);
    // With -1 as the last argument nothing is folded, so cutting indexes 77 and 78 out of the
    // folded text must give the same string.
    EXPECT_EQ(std::string(plain), f.substr(0, 77) + f.substr(79));

    // A bad character in each of the four places, a byte from 0x80 up, a partial group.
    for (const char* bad : {"!AAA", "A!AA", "AA!A", "AAA!", "AAA\x80", "\xc3\xa9" "AA", "AAAAA", "YWJjY"}) {
        // The literal "\xc3\xa9" "AA" is split in the list because a hex escape would otherwise
        // take the following A characters as digits.
        unsigned char out[8];
        EXPECT_EQ(-1, ldif_base64_decode(bad, out)) << bad;
    }
}

TEST(LdapUri, EscapesLikePythonQuoteApartFromTilde) {
    std::mt19937 rng(4242);
    std::string inputs, ours;
    for (int i = 0; i < 200; ++i) {
        std::string s;
        // Lengths run from 1 to 20 and bytes from 1 to 255. A zero byte would end the C string
        // early, and an empty string would give a blank line that Python's split() drops, shifting
        // the later results.
        for (int k = rng() % 20 + 1; k > 0; --k) s += static_cast<char>(rng() % 255 + 1);
        std::string hex;
        for (unsigned char c : s) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", c);
            hex += h;
        }
        inputs += hex + "\n";
        // In the worst case every byte becomes three characters such as %2C, plus the terminating
        // zero. The zero fill also matters because the function appends to the text already in the
        // buffer.
        std::string buf(3 * s.size() + 1, '\0');
        escape_ldap_uri(&buf[0], s.c_str());
        ours += buf.c_str() + std::string("\n");
    }
    // The bytes travel as hex because they can include line feeds and spaces. Python leaves the
    // tilde as it is, so the script rewrites it to %7E.
    auto py = kxtest::run(
        {"/usr/bin/python3", "-c",
         "import sys, urllib.parse\n"
         "for line in sys.stdin.read().split():\n"
         "    print(urllib.parse.quote(bytes.fromhex(line), safe='/@').replace('~', '%7E'))\n"},
        inputs);
    ASSERT_EQ(0, py.status) << py.err;
    EXPECT_EQ(py.out, ours);
    char buf[64] = "x:";
    escape_ldap_uri(buf, "o=Example, c=US");
    EXPECT_STREQ("x:o%3DExample%2C%20c%3DUS", buf);
}

// The file is closed before it is read back, since stdio may still hold the text in its buffer.
std::string dbswitch(const char* url, const char* base, const char* dn, const char* pw) {
    kxtest::TempDir d("dbsw");
    std::string path = d / "dbswitch.conf";
    FILE* f = std::fopen(path.c_str(), "w");
    CreateDbswitch(f, url, base, dn, pw);
    std::fclose(f);
    return readFile(path);
}

// Null and "" have to act alike. Without a URL or base the null directory is written, without a DN
// the password is dropped too, and without a password only the bind DN line is added.
TEST(Dbswitch, Shapes) {
    const std::string none = "directory default null:///none\n";
    const std::string url = "directory default ldap://h/o%3Dx\n";
    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(none, dbswitch(empty, "o=x", "cn=a", "pw"));
        EXPECT_EQ(none, dbswitch("ldap://h", empty, "cn=a", "pw"));
        EXPECT_EQ(url, dbswitch("ldap://h", "o=x", empty, "pw"));
        EXPECT_EQ(url + "default:binddn cn=a\n", dbswitch("ldap://h", "o=x", "cn=a", empty));
    }
    std::string full = dbswitch("ldap://ldap.example:389", "o=Example, c=US", "cn=Directory Manager", "p@ss");
    EXPECT_EQ("directory default ldap://ldap.example:389/o%3DExample%2C%20c%3DUS\n"
              "default:binddn cn=Directory Manager\n"
              "default:encoded bindpw cEBzcw==\n",
              full);
    // "directory default " has 18 characters, so this cuts out the bare URL up to the line feed
    // for ldapurl to parse.
    std::string written = full.substr(18, full.find('\n') - 18);
    auto parsed = kxtest::run({"/usr/bin/ldapurl", "-H", written});
    ASSERT_EQ(0, parsed.status) << parsed.err;
    EXPECT_NE(std::string::npos, parsed.out.find("dn: o=Example, c=US\n")) << parsed.out;
}

// A comma makes a parenthesised alternation, while spaces are just removed. The server list must
// gain its line once, even after two calls, and a last line without a line feed must not run into
// it.
TEST(AdminSettings, ShexpAndServersList) {
    EXPECT_EQ("(a|b)", ptest::take(make_shexp("a, b")));
    EXPECT_EQ("ab", ptest::take(make_shexp("a b")));
    EXPECT_EQ("", ptest::take(make_shexp("")));
    EXPECT_EQ(nullptr, make_shexp(nullptr));

    kxtest::TempDir d("slst");
    kxtest::makeDirs(d / "admin-server/config");
    writeFile(d / "admin-server/config/servers.lst", "other:Other");  // no final line feed
    EXPECT_EQ(1, CreateAdminServersLstFile(d.path().c_str()));
    EXPECT_EQ(1, CreateAdminServersLstFile(d.path().c_str()));
    EXPECT_EQ("other:Other\nhttps:Stratoline\n", readFile(d / "admin-server/config/servers.lst"));
    EXPECT_EQ(0, CreateAdminServersLstFile((d / "missing").c_str()));

    EXPECT_EQ(1, CreateAdminAdmpwFile());
    const char* enc = pw_enc("pw");
    ASSERT_NE(nullptr, enc);
    std::string e(enc);
    EXPECT_EQ(0, pw_cmp("pw", e.c_str()));
    EXPECT_NE(0, pw_cmp("other", e.c_str()));
}

class Store : public ::testing::Test {
protected:
    // Members are built in declaration order, so the root exists before the message scope asks for
    // its path.
    ptest::ServerRoot root{ptest::kitDir()};
    ptest::HttpconfScope messages{root.path()};
    kxtest::TempDir d{"cstore"};
};

TEST_F(Store, CreatesDirectoriesAndEmptyFilesOnce) {
    std::string dir = d / "parent/store";
    {
        // A umask of 077 would cut 0755 down to 0700, so the modes checked below show that the
        // result does not depend on it.
        ptest::UmaskScope mask(077);
        ASSERT_EQ("<null>", ptest::take(CreateConfigStore(dir.c_str())));
    }
    EXPECT_EQ(0755u, ptest::modeOf(d / "parent"));
    EXPECT_EQ(0755u, ptest::modeOf(dir));
    for (const char* f : {"/domains.bin", "/domains.lck"}) EXPECT_EQ("", readFile(dir + f));
    // A second call on an existing store must keep what the files hold.
    writeFile(dir + "/domains.bin", "filled");
    ASSERT_EQ("<null>", ptest::take(CreateConfigStore(dir.c_str())));
    EXPECT_EQ("filled", readFile(dir + "/domains.bin"));
    EXPECT_EQ(0, Uninstall());
    EXPECT_EQ(0, UninstallInstance(nullptr, nullptr));
}

// Opening an entry below a plain file fails with ENOTDIR, and the message has to name the entry
// that could not be opened.
TEST_F(Store, PlainFileInTheStoresPlace) {
    std::string dir = d / "file";
    writeFile(dir, "x");
    std::string err = ptest::take(CreateConfigStore(dir.c_str()));
    EXPECT_NE(std::string::npos, err.find(dir + "/domains.bin")) << err;
    EXPECT_NE(std::string::npos, err.find("Not a directory")) << err;
    EXPECT_EQ(0u, err.find("Could not open")) << err;  // the real "httpconf" wording
}

}  // namespace
