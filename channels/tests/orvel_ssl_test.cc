// orvel_ssl_test.cc - the SSL pieces of liborvel that need no JVM: the key-database password
// callback on the fixture database, the cipher index tables, the registry's certificate kind,
// and the accept's model sockets.
#include <gtest/gtest.h>

#include <cert.h>
#include <keyhi.h>
#include <prerror.h>
#include <nss.h>
#include <pk11func.h>
#include <secerr.h>
#include <secport.h>
#include <sslerr.h>
#include <sslproto.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "registry.h"
#include "ssl_core.h"
#include "ssl_server_model.h"

namespace orvel {
namespace {

// Exercises the password callback both directly and through NSS, compares the cipher tables row by
// row, and follows one registry entry from creation to release. SetKeyDbPassword changes state
// that the callback reads on its next call, so each password test sets the text it needs first. A
// text handed out by the callback belongs to its receiver, and the direct calls therefore wrap it
// in an owner that frees it with PORT_Free.
struct PortText {
    char* text;
    ~PortText() { if (text != nullptr) PORT_Free(text); }
};

TEST(SslPassword, EachFirstRequestGetsAFreshEqualCopyAndRetryGetsNull) {
    SetKeyDbPassword("pw-srv");
    PortText a{getPasswordFromCallback(nullptr, PR_FALSE, nullptr)};
    PortText b{getPasswordFromCallback(nullptr, PR_FALSE, nullptr)};
    ASSERT_NE(a.text, nullptr);
    ASSERT_NE(b.text, nullptr);
    // Different addresses matter because each receiver frees its own text; one shared buffer would
    // be freed twice when a and b go out of scope.
    EXPECT_NE(a.text, b.text);
    EXPECT_STREQ("pw-srv", a.text);
    EXPECT_STREQ("pw-srv", b.text);
    // Null on a retry tells NSS to give up; repeating the same refused password would make it ask
    // again.
    EXPECT_EQ(nullptr, getPasswordFromCallback(nullptr, PR_TRUE, nullptr));
    // A replacement takes effect at the next request; copies handed out earlier stay intact.
    SetKeyDbPassword("other");
    PortText c{getPasswordFromCallback(nullptr, PR_FALSE, nullptr)};
    EXPECT_STREQ("other", c.text);
    EXPECT_STREQ("pw-srv", a.text);
}

// Counts the prompts from NSS. It is a global because NSS takes a plain function pointer, and the
// test sets it to 0 right before each lookup it measures.
int g_calls = 0;
char* CountingCallback(PK11SlotInfo* slot, PRBool retry, void* arg) {
    ++g_calls;
    return getPasswordFromCallback(slot, retry, arg);
}

// The fixture database (make-nssdb.sh -C) named by ORVEL_SSL_CERTS.
std::string FixtureDir() {
    const char* dir = std::getenv("ORVEL_SSL_CERTS");
    return dir != nullptr ? dir : "";
}

TEST(SslPassword, WrongPasswordIsOfferedOnceAndRefusedOnRetry) {
    const std::string dir = FixtureDir();
    if (dir.empty()) GTEST_SKIP() << "ORVEL_SSL_CERTS not set";
    ASSERT_EQ(SECSuccess, NSS_InitReadWrite((dir + "/srv.db").c_str()));
    PK11_SetPasswordFunc(CountingCallback);
    SetKeyDbPassword("not-the-password");
    // The certificate is found even while the wrong password is set; it is the private key lookup
    // below that needs the right one.
    CERTCertificate* cert = PK11_FindCertFromNickname("server", nullptr);
    ASSERT_NE(cert, nullptr);
    g_calls = 0;
    SECKEYPrivateKey* key = PK11_FindKeyByAnyCert(cert, nullptr);
    // The error code is read at once, before a later call on this thread can replace it.
    const PRErrorCode err = PR_GetError();
    EXPECT_EQ(nullptr, key);
    // The first call offers the wrong password and the second, with retry set, gets null, which
    // ends the attempt.
    EXPECT_EQ(2, g_calls);
    EXPECT_EQ(SEC_ERROR_BAD_PASSWORD, err);
    // The right password then unlocks the key, asked once.
    SetKeyDbPassword("pw-srv");
    g_calls = 0;
    key = PK11_FindKeyByAnyCert(cert, nullptr);
    EXPECT_NE(nullptr, key);
    EXPECT_EQ(1, g_calls);
    if (key != nullptr) SECKEY_DestroyPrivateKey(key);
    CERT_DestroyCertificate(cert);
}

TEST(SslCipherTables, MatchNssSuiteConstantsAndNames) {
    const int32_t ssl2[] = {SSL_EN_RC4_128_WITH_MD5, SSL_EN_RC4_128_EXPORT40_WITH_MD5, SSL_EN_RC2_128_CBC_WITH_MD5,
                            SSL_EN_RC2_128_CBC_EXPORT40_WITH_MD5, SSL_EN_DES_64_CBC_WITH_MD5,
                            SSL_EN_DES_192_EDE3_CBC_WITH_MD5};
    const int32_t ssl3[] = {0x0004, 0x000A, 0x0009, 0x0003, 0x0006, 0x0001, 0x0062, 0x0064};
    const int32_t ssl2Values[] = {0xFF01, 0xFF02, 0xFF03, 0xFF04, 0xFF06, 0xFF07};
    for (int i = 0; i < kSsl2CipherCount; ++i) {
        EXPECT_EQ(ssl2[i], ssl2Ciphers[i]) << i;
        // The table is compared with the NSS constants and with literal numbers, so neither a
        // changed table nor a changed constant slips through.
        EXPECT_EQ(ssl2Values[i], ssl2Ciphers[i]) << i;
        EXPECT_EQ(ssl2Ciphers[i], supportedCiphers[i]) << i;
    }
    for (int i = 0; i < kSsl3CipherCount; ++i) {
        EXPECT_EQ(ssl3[i], ssl3Ciphers[i]) << i;
        // The combined table lists the SSL2 suites first. With six of them, SSL3 entry 0 sits at
        // index 6 and entry 7 at index 13, the positions the name checks below use.
        EXPECT_EQ(ssl3Ciphers[i], supportedCiphers[kSsl2CipherCount + i]) << i;
    }
    EXPECT_EQ(SSL_RSA_WITH_RC4_128_MD5, ssl3Ciphers[0]);
    EXPECT_EQ(SSL_RSA_WITH_NULL_MD5, ssl3Ciphers[5]);
    EXPECT_EQ(TLS_RSA_EXPORT1024_WITH_RC4_56_SHA, ssl3Ciphers[7]);
    EXPECT_STREQ("SSL_EN_RC4_128_WITH_MD5", supportedCipherNames[0]);
    EXPECT_STREQ("SSL_EN_DES_192_EDE3_CBC_WITH_MD5", supportedCipherNames[5]);
    EXPECT_STREQ("SSL_RSA_WITH_RC4_128_MD5", supportedCipherNames[6]);
    EXPECT_STREQ("TLS_RSA_EXPORT1024_WITH_RC4_56_SHA", supportedCipherNames[13]);
}

TEST(SslCipherTables, IndicesOutsideATableSelectNothing) {
    int32_t suite = 0;
    const struct {
        const int32_t* table;
        int count;
        int32_t index;
        bool found;
    } rows[] = {
        {ssl2Ciphers, kSsl2CipherCount, 0, true},  {ssl2Ciphers, kSsl2CipherCount, 5, true},
        {ssl2Ciphers, kSsl2CipherCount, 6, false}, {ssl2Ciphers, kSsl2CipherCount, -1, false},
        {ssl3Ciphers, kSsl3CipherCount, 7, true},  {ssl3Ciphers, kSsl3CipherCount, 8, false},
        {ssl3Ciphers, kSsl3CipherCount, INT32_MIN, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.found, CipherAt(r.table, r.count, r.index, &suite)) << r.index;
        // The suite value is compared just for indices that were found; for the others the test
        // looks at the return value alone.
        if (r.found) {
            EXPECT_EQ(r.table[r.index], suite);
        }
    }
}

TEST(SslRegistry, CertificateIdsReleaseTheirObjectOnceAndOnlyAsCertificates) {
    Registry registry(64);
    // A static can be used by the release function without a capture, so the lambda still converts
    // to a plain function pointer. It keeps its value between repeated runs, hence the reset on
    // the next line.
    static int released = 0;
    released = 0;
    int object = 0;
    const int32_t id = registry.addObject(EntryKind::Certificate, &object, [](void*) { ++released; });
    ASSERT_NE(0, id);
    EXPECT_FALSE(registry.acquire(id, EntryKind::SslRecord));  // the wrong kind finds nothing
    {
        Hold hold = registry.acquire(id, EntryKind::Certificate);
        ASSERT_TRUE(hold);
        EXPECT_EQ(&object, hold.object());
        EXPECT_TRUE(hold.markClosing());
        EXPECT_EQ(0, released);  // still held
    }
    // Leaving the block drops the last hold, and that runs the release postponed by markClosing.
    // The id then finds nothing, even with the right kind.
    EXPECT_EQ(1, released);
    EXPECT_FALSE(registry.acquire(id, EntryKind::Certificate));
}

// NSS on the fixture's server database with its right password, as initializeNative leaves it.
bool ServerDatabase() {
    const std::string dir = FixtureDir();
    if (dir.empty()) return false;
    if (!NSS_IsInitialized() && NSS_InitReadWrite((dir + "/srv.db").c_str()) != SECSuccess) return false;
    PK11_SetPasswordFunc(getPasswordFromCallback);
    SetKeyDbPassword("pw-srv");
    return true;
}

ServerModelKey Key(const char* nickname, int32_t protocols, bool rollback = true) {
    ServerModelKey key;
    key.hasNickname = nickname != nullptr;
    key.nickname = nickname != nullptr ? nickname : "";
    key.protocols = protocols;
    key.rollbackDetection = rollback;
    return key;
}

TEST(SslServerModel, OneModelPerConfigurationReleasedWithItsCache) {
    if (!ServerDatabase()) GTEST_SKIP() << "ORVEL_SSL_CERTS not set";
    {
        ServerModelCache cache;
        SetupResult failure;
        std::shared_ptr<const ServerModel> a = cache.get(Key("server", 4), &failure);
        ASSERT_TRUE(a) << "code " << failure.code;
        EXPECT_EQ(a, cache.get(Key("server", 4), &failure)) << "the same configuration shares its model";
        ServerModelKey withCiphers = Key("server", 4);
        withCiphers.ssl3 = {0, 1};
        const std::vector<ServerModelKey> others = {Key("server", 6), Key("server", 4, false), withCiphers};
        for (const ServerModelKey& k : others) {
            std::shared_ptr<const ServerModel> m = cache.get(k, &failure);
            ASSERT_TRUE(m) << "code " << failure.code;
            EXPECT_NE(a, m);
        }
        EXPECT_EQ(4u, cache.size());
        EXPECT_EQ("server", a->nickname());
        EXPECT_EQ(ssl_kea_rsa, a->keaType());
        EXPECT_NE(nullptr, a->key());
        // A connection imported with the model carries its server configuration.
        PRFileDesc* tcp = PR_NewTCPSocket();
        ASSERT_NE(nullptr, tcp);
        PRFileDesc* ssl = a->import(tcp);
        ASSERT_NE(nullptr, ssl);
        PRBool on = PR_FALSE;
        EXPECT_EQ(SECSuccess, SSL_OptionGet(ssl, SSL_HANDSHAKE_AS_SERVER, &on));
        EXPECT_TRUE(on);
        EXPECT_EQ(SECSuccess, SSL_OptionGet(ssl, SSL_ENABLE_TLS, &on));
        EXPECT_TRUE(on);
        PR_Close(ssl);
    }
    // Released with the cache: NSS shuts down cleanly, which it does not (SEC_ERROR_BUSY) while
    // a certificate, key or slot reference is still held.
    EXPECT_EQ(SECSuccess, NSS_Shutdown()) << "error " << PR_GetError();
    EXPECT_TRUE(ServerDatabase());
}

TEST(SslServerModel, RefusedStepsRaiseTheirRowInOrderAndAreNotKept) {
    if (!ServerDatabase()) GTEST_SKIP() << "ORVEL_SSL_CERTS not set";
    ServerModelKey badIndex = Key("server", 4);
    badIndex.ssl3 = {0, 9};
    const struct {
        const char* name;
        ServerModelKey key;
        int code;  // 0: any code
        Msg msg;
    } rows[] = {
        {"no nickname", Key(nullptr, 4), kCodeSslJvm, Msg::SaNickname},
        {"unknown nickname", Key("nosuch", 4), 0, Msg::SaFindCert},
        {"SSL 2 refused before the nickname", Key(nullptr, 1), SEC_ERROR_INVALID_ARGS, Msg::SaSsl2On},
        {"index outside the table", badIndex, SSL_ERROR_UNKNOWN_CIPHER_SUITE, Msg::SaCipher},
    };
    ServerModelCache cache;
    for (const auto& row : rows) {
        for (int attempt = 0; attempt < 2; ++attempt) {  // each accept meets the refusal again
            SetupResult failure;
            EXPECT_FALSE(cache.get(row.key, &failure)) << row.name;
            EXPECT_FALSE(failure.ok) << row.name;
            EXPECT_EQ(row.msg, failure.msg) << row.name << ": " << MsgText(failure.msg);
            if (row.code != 0) {
                EXPECT_EQ(row.code, failure.code) << row.name;
            }
        }
    }
    EXPECT_EQ(0u, cache.size());
}

TEST(SslServerModel, CacheKeepsAtMostItsLimitAndModelsInUseOutliveEviction) {
    if (!ServerDatabase()) GTEST_SKIP() << "ORVEL_SSL_CERTS not set";
    ServerModelCache cache;
    SetupResult failure;
    std::vector<ServerModelKey> keys;
    for (int32_t index : {0, 1, 2, 5}) {
        for (int32_t protocols : {2, 4, 6}) {
            for (bool rollback : {true, false}) {
                ServerModelKey k = Key("server", protocols, rollback);
                k.ssl3 = {index};
                keys.push_back(k);
            }
        }
    }
    ASSERT_GT(keys.size(), ServerModelCache::kMaxModels);
    std::shared_ptr<const ServerModel> first = cache.get(keys[0], &failure);
    ASSERT_TRUE(first) << "code " << failure.code;
    for (size_t i = 1; i < keys.size(); ++i) ASSERT_TRUE(cache.get(keys[i], &failure)) << i;
    EXPECT_EQ(ServerModelCache::kMaxModels, cache.size());
    // The oldest model left the cache but stays usable for whoever still holds it.
    PRFileDesc* tcp = PR_NewTCPSocket();
    PRFileDesc* ssl = first->import(tcp);
    ASSERT_NE(nullptr, ssl);
    PR_Close(ssl);
    std::shared_ptr<const ServerModel> again = cache.get(keys[0], &failure);
    ASSERT_TRUE(again);
    EXPECT_NE(first, again);
}

}  // namespace
}  // namespace orvel
