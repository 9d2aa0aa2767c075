// The seven natives called through a real JVM (-Xcheck:jni): argument checks in their
// order, fixed and keyed texts, bundles missing or French, the administrator-name check,
// the caller's umask, and many creations in one JVM.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unicode/uloc.h>

#include "jvmhost.h"
#include "lumetra_kiv_installer_core_installConfig.h"
#include "provision_test_util.h"

namespace {

using jvmhost::env;

// The process's ICU default locale decides here, not the "en" that the tests pass as first
// argument: MissingBundleAndFrenchTexts passes "en" and still expects a French text when this is
// true.
bool french() { return std::strncmp(uloc_getDefault(), "fr", 2) == 0; }

// Arguments of CreateSvrInstance / CreateAdmInstance as texts; "\x01" stands for null.
const std::string kNull = "\x01";

// Needs 21 entries in the native's parameter order; the indexes j[0] to j[20] are unchecked, so a
// shorter list would read past the end. The result is copied to a std::string inside the frame,
// because the returned reference dies when the frame is popped. A Java null, which is how the
// native reports success, comes back as "null".
std::string callSvr(const std::vector<std::string>& a) {
    return jvmhost::inLocalFrame([&] {
        std::vector<jstring> j;
        for (const auto& s : a) j.push_back(s == kNull ? jvmhost::null() : jvmhost::fromUtf8(s));
        return jvmhost::toUtf8(Java_lumetra_kiv_installer_core_installConfig_CreateSvrInstance(
            env(), nullptr, j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8], j[9], j[10],
            j[11], j[12], j[13], j[14], j[15], j[16], j[17], j[18], j[19], j[20]));
    });
}

// Works like callSvr but needs 25 texts. The native's last parameter is a boolean rather than a
// string, so it is fixed to JNI_FALSE here and has no place in the list. The 25 argument
// references and the result fit the frame's default capacity of 32.
std::string callAdm(const std::vector<std::string>& a) {
    return jvmhost::inLocalFrame([&] {
        std::vector<jstring> j;
        for (const auto& s : a) j.push_back(s == kNull ? jvmhost::null() : jvmhost::fromUtf8(s));
        return jvmhost::toUtf8(Java_lumetra_kiv_installer_core_installConfig_CreateAdmInstance(
            env(), nullptr, j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8], j[9], j[10],
            j[11], j[12], j[13], j[14], j[15], j[16], j[17], j[18], j[19], j[20], j[21], j[22],
            j[23], j[24], JNI_FALSE));
    });
}

// Serves ChownFile and ChownDir, which share one shape: path, user, server root. The native is
// passed as a function, and kNull in any position becomes a Java null.
template <typename F>
std::string call3(F fn, const std::string& a, const std::string& b, const std::string& c) {
    return jvmhost::inLocalFrame([&] {
        auto j = [](const std::string& s) { return s == kNull ? jvmhost::null() : jvmhost::fromUtf8(s); };
        return jvmhost::toUtf8(fn(env(), nullptr, j(a), j(b), j(c)));
    });
}

// GoogleTest builds a new fixture object for each TEST_F, so the server root and the base
// directory are not shared between tests, and one test's files cannot satisfy another's checks.
class Natives : public ::testing::Test {
protected:
    // Mode 0755 lets other users search the base directory. The domain root lies below it, and a
    // service user other than the owner could not reach an instance there without that permission.
    void SetUp() override {
        ::chmod(base.path().c_str(), 0755);
        // D is only named here, not created. Tests that want a creation to get further call
        // makeDirs(D) first; others use its absence afterwards as proof that a refused call
        // created nothing.
        D = base / "dom";
    }
    // Valid arguments; the instance's domain root does not exist, so a call that passes
    // every check ends in the creation's ERR_MKDIR_FAILURE.
    // Every path lies in this test's own directories.
    std::vector<std::string> svr() const {
        // Tests overwrite entries by 0-based index, so the order matters: 3 is the perl directory,
        // 4 the server ID, 6 the server root, 7 the domain root, 8 the user, 9 the host name, 10
        // reserved and 12 the document root.
        return {"en", base / "icu", base / "ws", base / "perl", "inst1", "8080", root.path(), D,
                ptest::serviceUser(), "localhost", "reserved", "mail", base / "docs", "7676", "ju", "jp",
                base / "xb", base / "xl", base / "jh", "3700", base / "icr"};
    }
    // The order differs from svr(): the server root is at 4, the domain root at 7, the user at 9,
    // the administrator's name and password at 10 and 11, the document root at 12 and the LDAP
    // values at 13 to 16. An index taken from one list does not carry over to the other.
    std::vector<std::string> adm() const {
        return {"en", base / "icu", base / "ws", base / "perl", root.path(), "localhost", "reserved", D,
                "8989", ptest::serviceUser(), "admin", "secret", base / "docs", "ldap://h", "cn=x", "pw",
                "o=x", "ju", "jp", "7676", base / "xb", base / "xl", base / "jh", "3700", base / "icr"};
    }
    ptest::CreationRoot root;
    kxtest::TempDir base{"natives"};
    std::string D;
};

TEST_F(Natives, EveryNullArgumentOfCreateSvrInstance) {
    if (french()) GTEST_SKIP() << "probe texts are the same in every locale";
    // D does not exist, so making D/inst1 fails with ENOENT. That error is the marker for "every
    // argument check passed".
    const std::string passes = "ERR_MKDIR_FAILURE|" + D + "/inst1|No such file or directory";
    // Indexed by argument position. The nullptr entries (0, 6, 8 and 10) have no keyed text and
    // need their own branch in the loop below, since building a std::string from nullptr is
    // undefined.
    const char* keys[21] = {nullptr, "ERR_ICU_LIB_NULL", "ERR_WEB_SERVICES_NULL", "ERR_PERL_NULL",
                            "ERR_SERVER_ID_NULL", "ERR_PORT_NULL", nullptr, "ERR_DOMAIN_ROOT_NULL",
                            nullptr, "ERR_HOST_NAME_NULL", nullptr, "ERR_MAIL_HOST_NAME_NULL",
                            "ERR_DOC_ROOT_NULL", "ERR_JMS_PORT_NULL", "ERR_JMS_USER_NULL",
                            "ERR_JMS_PASSWORD_NULL", "ERR_XBR_BIN_NULL", "ERR_XBR_LIB_NULL",
                            "ERR_JAVA_HOME_NULL", "ERR_ORB_PORT_NULL", "ERR_INSTALL_CONFIG_ROOT_NULL"};
    // The unchanged arguments go first: only when they reach the mkdir error can a different
    // result in the loop be put down to the one argument set to null.
    EXPECT_EQ(passes, callSvr(svr()));
    for (int k = 0; k < 21; ++k) {
        auto a = svr();
        a[k] = kNull;
        std::string expected;
        if (k == 0) {
            // The trailing space belongs to the expected text; the administration native's
            // counterpart has none.
            expected = "CreateServerInstance: Invalid Input Parameter: Default Locale null ";
        } else if (k == 6) {
            expected = "CreateServerInstance: Invalid Input Parameter: ServerRoot null";
        } else if (k == 8) {
            expected = "ERR_UNKNOWN_USER|";  // the user: read as "", then checked
        } else if (k == 10) {
            expected = passes;  // reserved
        } else {
            // For example, k = 5 gives "ERR_PORT_NULL|CreateServerInstance".
            expected = std::string(keys[k]) + "|CreateServerInstance";
        }
        EXPECT_EQ(expected, callSvr(a)) << "argument " << k + 1;
    }
    // The loop nulls one argument at a time and so cannot show which check runs first. With 9 and
    // 18 both null the host name is reported, not the Java home; with all 21 null the locale is.
    auto order = svr();
    order[9] = order[18] = kNull;
    EXPECT_EQ("ERR_HOST_NAME_NULL|CreateServerInstance", callSvr(order));
    std::vector<std::string> allNull(21, kNull);
    EXPECT_EQ("CreateServerInstance: Invalid Input Parameter: Default Locale null ", callSvr(allNull));
}

TEST_F(Natives, EveryNullArgumentOfCreateAdmInstance) {
    if (french()) GTEST_SKIP() << "probe texts are the same in every locale";
    // With this record in place a call that passes the checks returns null and leaves D absent, so
    // the loop can run 25 times without one call affecting the next.
    kxtest::writeFile(root / "setup/installed.pkg", "1:");  // a passing call creates nothing
    const char* keys[25] = {nullptr, "ERR_ICU_LIB_NULL", "ERR_WEB_SERVICES_NULL", "ERR_PERL_NULL",
                            nullptr, "ERR_SERVER_NAME_NULL", nullptr, "ERR_DOMAIN_ROOT_NULL",
                            "ERR_ADMIN_PORT_NULL", "ERR_ADMIN_USER_NULL", "ERR_ADMIN_NAME_NULL",
                            "ERR_ADMIN_PASSWORD_NULL", nullptr, nullptr, nullptr, nullptr, nullptr,
                            "ERR_JMS_USER_NULL", "ERR_JMS_PASSWORD_NULL", "ERR_JMS_PORT_NULL",
                            "ERR_XBR_BIN_NULL", "ERR_XBR_LIB_NULL", "ERR_JAVA_HOME_NULL",
                            "ERR_ORB_PORT_NULL", "ERR_INSTALL_CONFIG_ROOT_NULL"};
    EXPECT_EQ("null", callAdm(adm()));
    for (int k = 0; k < 25; ++k) {
        auto a = adm();
        a[k] = kNull;
        std::string expected;
        if (k == 0) {
            expected = "CreateAdminInstance: Invalid Input Parameter: Default Locale null";
        } else if (k == 4) {
            expected = "CreateAdminInstance: Invalid Input Parameter: ServerRoot null";
        } else if (!keys[k]) {
            // These are positions 6 and 12 to 16. A null there is accepted at this stage; for the
            // document root that holds only while the record file exists, as the end of this test
            // shows.
            expected = "null";  // reserved, document root, the LDAP arguments
        } else {
            expected = std::string(keys[k]) + "|CreateAdminInstance";
        }
        EXPECT_EQ(expected, callAdm(a)) << "argument " << k + 1;
    }
    // The checks do not follow argument order: with the user (9) and the administrator's name (10)
    // both null, the name is the one reported.
    auto order = adm();
    order[9] = order[10] = kNull;
    EXPECT_EQ("ERR_ADMIN_NAME_NULL|CreateAdminInstance", callAdm(order));
    EXPECT_FALSE(kxtest::fileExists(D));

    // A null document root reaches the record check as "".
    ::unlink((root / "setup/installed.pkg").c_str());
    auto noDocs = adm();
    noDocs[12] = kNull;
    EXPECT_EQ("ERR_DOC_ROOT", callAdm(noDocs));
}

TEST_F(Natives, AdministratorNamesThatWouldBreakTheFiles) {
    if (french()) GTEST_SKIP() << "probe texts are the same in every locale";
    // The literal "a\x7f" "b" is split because a hex escape takes every hex digit that follows;
    // written as one literal, the b would become part of the escape. The last entry shows that an
    // empty name is refused with the same text as one holding a bad character.
    for (const char* name : {"a:b", "a\"b", "a\\b", "a\nb", "a\x7f" "b", "a\tb", ""}) {
        auto a = adm();
        a[10] = name;
        EXPECT_EQ("ERR_ILLEGAL_ADMIN_NAME|CreateAdminInstance", callAdm(a)) << name;
    }
    EXPECT_FALSE(kxtest::fileExists(D));
}

// An empty server root gives the text of a null one in every native that takes one: the
// paths built from it would name the file system's root.
TEST_F(Natives, EmptyServerRootIsRefusedLikeANullOne) {
    // Two spaces are expected to count as empty, so a test for zero length alone would not be
    // enough in the natives.
    for (const char* empty : {"", "  "}) {
        auto a = svr();
        a[6] = empty;
        EXPECT_EQ("CreateServerInstance: Invalid Input Parameter: ServerRoot null", callSvr(a));
        auto b = adm();
        b[4] = empty;
        EXPECT_EQ("CreateAdminInstance: Invalid Input Parameter: ServerRoot null", callAdm(b));
        // ChownFile and CreateConfigStore answer with the text that starts with
        // "CreateAdminInstance", not with their own names, so the same literal is expected three
        // times.
        EXPECT_EQ("CreateAdminInstance: Invalid Input Parameter: ServerRoot null",
                  call3(Java_lumetra_kiv_installer_core_installConfig_ChownFile, base / "f", "daemon", empty));
        EXPECT_EQ("CreateAdminInstance: Invalid Input Parameter: ServerRoot null", jvmhost::inLocalFrame([&] {
                      return jvmhost::toUtf8(Java_lumetra_kiv_installer_core_installConfig_CreateConfigStore(
                          env(), nullptr, jvmhost::fromUtf8(base / "st"), jvmhost::fromUtf8(empty)));
                  }));
    }
    EXPECT_FALSE(kxtest::fileExists(base / "st"));
    EXPECT_FALSE(kxtest::fileExists(D));
}

// A U+0000 arrives from GetStringUTFChars as a real NUL, which would cut the text: x\0y
// would create instance x, and a password would lose its tail. Such an argument is refused
// with its own text where it has one, and nothing is created.
TEST_F(Natives, ArgumentsHoldingUPlus0000AreRefused) {
    if (french()) GTEST_SKIP() << "probe texts are the same in every locale";
    // The domain root exists in this test, so a creation that wrongly went ahead would leave an
    // entry in D for listTree to find.
    kxtest::makeDirs(D);
    // The explicit length 3 keeps the NUL and the y. Built from the literal alone, the string
    // would end at the NUL and hold just "x".
    const std::string nul("x\0y", 3);
    // The meaning of k depends on admin: 10 is the reserved argument of the server native but the
    // administrator's name in the other. Arguments without a text of their own get
    // ERR_NUL_CHARACTER with the native's and the parameter's name.
    struct Case {
        bool admin;
        int k;  // 0-based argument position
        std::string expected;
    } cases[] = {
        {false, 4, "ERR_ILLEGAL_SERVER_ID|U+0000"},
        {false, 12, "ERR_DOC_ROOT"},
        {false, 9, "ERR_NUL_CHARACTER|CreateServerInstance|server_name"},
        {false, 10, "ERR_NUL_CHARACTER|CreateServerInstance|reserved"},
        {false, 15, "ERR_NUL_CHARACTER|CreateServerInstance|jms_password"},
        {false, 6, "CreateServerInstance: Invalid Input Parameter: ServerRoot null"},
        {true, 10, "ERR_ILLEGAL_ADMIN_NAME|CreateAdminInstance"},
        {true, 11, "ERR_NUL_CHARACTER|CreateAdminInstance|admin_password"},
        {true, 12, "ERR_DOC_ROOT"},
        {true, 15, "ERR_NUL_CHARACTER|CreateAdminInstance|ldap_bind_password"},
        {true, 4, "CreateAdminInstance: Invalid Input Parameter: ServerRoot null"},
    };
    for (const Case& c : cases) {
        auto a = c.admin ? adm() : svr();
        // For both server roots this equals a[c.k] + nul, as they already hold root.path(). For
        // the server ID it differs: the ID becomes a path with slashes as well as a NUL, and the
        // expected text still names U+0000.
        a[c.k] = c.k == 4 || c.k == 6 ? root.path() + nul : a[c.k] + nul;
        EXPECT_EQ(c.expected, c.admin ? callAdm(a) : callSvr(a)) << c.admin << " " << c.k;
    }
    // D must still be empty after all eleven refused calls.
    EXPECT_EQ(std::vector<std::string>{}, ptest::listTree(D));

    EXPECT_EQ("ERR_NUL_CHARACTER|CreateConfigStore|directory", jvmhost::inLocalFrame([&] {
                  return jvmhost::toUtf8(Java_lumetra_kiv_installer_core_installConfig_CreateConfigStore(
                      env(), nullptr, jvmhost::fromUtf8(base / nul), jvmhost::fromUtf8(root.path())));
              }));
    // "x" is the name a path cut at the NUL would have had, so its absence shows that no shortened
    // path was used.
    EXPECT_FALSE(kxtest::fileExists(base / "x"));
    EXPECT_EQ("ERR_NUL_CHARACTER|ChownFile|file",
              call3(Java_lumetra_kiv_installer_core_installConfig_ChownFile, base / nul, "daemon", root.path()));
    EXPECT_EQ("ERR_NUL_CHARACTER|ChownFile|user",
              call3(Java_lumetra_kiv_installer_core_installConfig_ChownFile, base / "f", "daemon" + nul, root.path()));
    EXPECT_EQ("ERR_NUL_CHARACTER|ChownDirectory|directory",
              call3(Java_lumetra_kiv_installer_core_installConfig_ChownDir, base / nul, "daemon", root.path()));
    EXPECT_EQ("ChownDirectory: Invalid Parameter: InstallRoot Null",
              call3(Java_lumetra_kiv_installer_core_installConfig_ChownDir, base / "d", "daemon", root.path() + nul));
}

// Four Java threads call the natives at once; each call waits for the one before it, and
// every result is right.
TEST_F(Natives, FourThreadsCreateInParallel) {
    ptest::FakePerl perl;
    kxtest::makeDirs(D);
    std::vector<std::string> results[4];
    // A JNIEnv is valid only in its own thread, so each worker attaches and uses its own e;
    // jvmhost::env() and the helpers built on it belong to the main thread. If attaching fails,
    // results[n] stays empty and the comparison after the joins fails.
    auto work = [&](int n) {
        JNIEnv* e = nullptr;
        if (jvmhost::vm()->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr) != JNI_OK) return;
        // Stands in for toUtf8 on this thread, with the same "null" for a Java null. It also
        // deletes the reference, since no local frame is open here to free it.
        auto text = [e](jstring s) {
            if (!s) return std::string("null");
            const char* c = e->GetStringUTFChars(s, nullptr);
            std::string out = c;
            e->ReleaseStringUTFChars(s, c);
            e->DeleteLocalRef(s);
            return out;
        };
        for (int i = 0; i < 8; ++i) {
            const std::string dir = base / ("store" + std::to_string(n) + "_" + std::to_string(i));
            jstring jd = e->NewStringUTF(dir.c_str()), jr = e->NewStringUTF(root.path().c_str());
            // Each thread appends only to its own results[n], so no lock is needed; the main
            // thread reads them after the joins.
            results[n].push_back(text(Java_lumetra_kiv_installer_core_installConfig_CreateConfigStore(e, nullptr, jd, jr)));
            e->DeleteLocalRef(jd);
            e->DeleteLocalRef(jr);
        }
        auto a = svr();
        a[3] = perl.home();
        // The four creations share the domain root D and the server root, and differ in the server
        // ID alone, so they meet in the same parent directory.
        a[4] = "thread" + std::to_string(n);
        std::vector<jstring> j;
        for (const auto& w : a) j.push_back(e->NewStringUTF(w.c_str()));
        results[n].push_back(text(Java_lumetra_kiv_installer_core_installConfig_CreateSvrInstance(
            e, nullptr, j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8], j[9], j[10], j[11],
            j[12], j[13], j[14], j[15], j[16], j[17], j[18], j[19], j[20])));
        for (jstring w : j) e->DeleteLocalRef(w);
        // A native thread must detach before it ends. The local references are deleted by hand
        // above, so they do not pile up while the thread is still attached.
        jvmhost::vm()->DetachCurrentThread();
    };
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n) threads.emplace_back(work, n);
    for (auto& t : threads) t.join();
    for (int n = 0; n < 4; ++n) {
        // Nine results are expected: eight stores and one server instance.
        EXPECT_EQ(std::vector<std::string>(9, "null"), results[n]) << n;
        for (int i = 0; i < 8; ++i) {
            const std::string dir = base / ("store" + std::to_string(n) + "_" + std::to_string(i));
            EXPECT_TRUE(kxtest::fileExists(dir + "/domains.bin") && kxtest::fileExists(dir + "/domains.lck")) << dir;
        }
        const std::string I = D + "/thread" + std::to_string(n);
        // The newline in the search text makes the ID match to its end, so "thread1" could not be
        // satisfied by a longer ID that starts the same way.
        EXPECT_NE(std::string::npos, kxtest::readFile(I + "/config/init.conf").find("ServerID thread" + std::to_string(n) + "\n"));
        EXPECT_TRUE(kxtest::fileExists(I + "/bin/rotatelogs"));
    }
}

TEST_F(Natives, SmallNatives) {
    if (french()) GTEST_SKIP() << "probe texts are the same in every locale";
    using namespace std::string_literals;
    auto store = [&](const std::string& dir, const std::string& r) {
        return jvmhost::inLocalFrame([&] {
            auto j = [](const std::string& s) { return s == kNull ? jvmhost::null() : jvmhost::fromUtf8(s); };
            return jvmhost::toUtf8(
                Java_lumetra_kiv_installer_core_installConfig_CreateConfigStore(env(), nullptr, j(dir), j(r)));
        });
    };
    EXPECT_EQ("CreateAdminInstance: Invalid Input Parameter: ServerRoot null", store(base / "s", kNull));
    EXPECT_EQ("ERR_CONFIG_ROOT_NULL|CreateConfigStore", store(kNull, root.path()));
    // Neither "s" nor "s/store" exists yet, so success means that the parent directory was made
    // too. CreateSvrInstance differs: it fails when its domain root is missing.
    EXPECT_EQ("null", store(base / "s/store", root.path()));
    // A regular file stands where the directory should be, so opening domains.bin below it fails
    // with ENOTDIR, whose system text ends the message.
    kxtest::writeFile(base / "plain", "x");
    EXPECT_EQ("ERR_FILE_OPEN_WRITE|" + (base / "plain") + "/domains.bin|Not a directory",
              store(base / "plain", root.path()));

    auto chownFile = Java_lumetra_kiv_installer_core_installConfig_ChownFile;
    EXPECT_EQ("CreateAdminInstance: Invalid Input Parameter: ServerRoot null", call3(chownFile, "f", "u", kNull));
    // Path and user are both null and the path is reported, which fixes the order of those two
    // checks.
    EXPECT_EQ("ERR_FILE_PATH_NULL|ChownFile", call3(chownFile, kNull, kNull, root.path()));
    EXPECT_EQ("ERR_USER_NULL|ChownFile", call3(chownFile, "f", kNull, root.path()));
    EXPECT_EQ("ERR_GET_USER_NAME|no-such-user-x", call3(chownFile, "f", "no-such-user-x", root.path()));

    auto chownDir = Java_lumetra_kiv_installer_core_installConfig_ChownDir;
    // ChownDir checks the directory, then the user, then the server root: each call supplies one
    // more argument and moves the error to the next.
    EXPECT_EQ("ChownDirectory: Invalid Parameter: Directory Null", call3(chownDir, kNull, kNull, kNull));
    EXPECT_EQ("ChownDirectory: Invalid Parameter: User Null", call3(chownDir, "d", kNull, kNull));
    EXPECT_EQ("ChownDirectory: Invalid Parameter: InstallRoot Null", call3(chownDir, "d", "u", kNull));
    // A directory that does not exist counts as success here, not as an error.
    EXPECT_EQ("null", call3(chownDir, base / "nothing", "daemon", root.path()));

    EXPECT_EQ(0, Java_lumetra_kiv_installer_core_installConfig_UninstallServers(env(), nullptr));
    // Null and non-null names give the same 0. This call needs no local frame, because it makes no
    // Java strings.
    EXPECT_EQ(0, Java_lumetra_kiv_installer_core_installConfig_UninstallServerInstance(
                     env(), nullptr, nullptr, nullptr));
    EXPECT_EQ(0, jvmhost::inLocalFrame([] {
                  return Java_lumetra_kiv_installer_core_installConfig_UninstallServerInstance(
                      env(), nullptr, jvmhost::fromUtf8("a"), jvmhost::fromUtf8("b"));
              }));
}

TEST(NativesBundles, MissingBundleAndFrenchTexts) {
    // This root gives full sentences instead of the KEY|argument texts of the fixture's root, so
    // the test can run in a French locale as well.
    ptest::CreationRoot real(true);
    kxtest::TempDir base("nbund");
    // The null at index 1 is the error under test. The null at index 10 is the reserved argument,
    // which is accepted.
    std::vector<std::string> a = {"en", kNull, base / "ws", base / "perl", "inst1", "8080", real.path(),
                                  base / "d", "daemon", "localhost", kNull, "mail", base / "docs",
                                  "7676", "ju", "jp", base / "xb", base / "xl", base / "jh", "3700",
                                  base / "icr"};
    std::string text = callSvr(a);
    if (french()) {
        // The search text stops before the word's accented letter, so the match does not depend on
        // how that letter is encoded.
        EXPECT_NE(std::string::npos, text.find("biblioth")) << text;
    } else {
        EXPECT_EQ("CreateServerInstance: Invalid Input Parameter: the ICU library directory is null", text);
    }
    // Without the installConfig bundle: keyed texts fall back, fixed ones stay.
    ptest::CreationRoot bare(true);
    kxtest::run({"/bin/rm", "-rf", bare / "lib/messages/installConfig"});
    a[6] = bare.path();
    // The arguments still hold the null ICU directory, but its keyed text can no longer be looked
    // up, so the bundle error takes its place. The null locale set next is reported by a fixed
    // text that needs no bundle.
    EXPECT_EQ("Internal Error: Null Resource Bundle", callSvr(a));
    a[0] = kNull;
    EXPECT_EQ("CreateServerInstance: Invalid Input Parameter: Default Locale null ", callSvr(a));
}

TEST_F(Natives, CallersUmaskIsKept) {
    auto store = [&](const std::string& dir) {
        return jvmhost::inLocalFrame([&] {
            return jvmhost::toUtf8(Java_lumetra_kiv_installer_core_installConfig_CreateConfigStore(
                env(), nullptr, jvmhost::fromUtf8(dir), jvmhost::fromUtf8(root.path())));
        });
    };
    ptest::FakePerl perl;
    int n = 0;
    // One mask is stricter and one looser than the common 022. The mask is checked after a
    // successful creation, a refused one, a store and an administration instance, so a native that
    // changed it and returned without restoring it would show.
    for (mode_t mask : {mode_t(077), mode_t(002)}) {
        ptest::UmaskScope scope(mask);
        auto ok = svr();
        kxtest::makeDirs(D);
        ok[3] = perl.home();
        // The increment happens here, so the later names in the same pass use the next number: the
        // first pass makes inst0, st1 and admdom1, the second inst1, st2 and admdom2.
        ok[4] = "inst" + std::to_string(n++);
        EXPECT_EQ("null", callSvr(ok));
        EXPECT_EQ(mask, jvmhost::processUmask());
        auto bad = svr();
        bad[4] = "a b";
        // Only "not null" is checked, because the wording depends on the locale and this test is
        // not skipped for French.
        EXPECT_NE("null", callSvr(bad));
        EXPECT_EQ(mask, jvmhost::processUmask());
        EXPECT_EQ("null", store(base / ("st" + std::to_string(n))));
        EXPECT_EQ(mask, jvmhost::processUmask());
        auto a = adm();
        a[7] = base / ("admdom" + std::to_string(n));
        a[3] = perl.home();
        EXPECT_EQ("null", callAdm(a));
        EXPECT_EQ(mask, jvmhost::processUmask());
    }
}

TEST_F(Natives, HundredCreationsInOneJvm) {
    ptest::FakePerl perl;
    // This script exits with 1 when one of its arguments ends in "/stop", which makes creation
    // fail at the stop script.
    ptest::FakePerl failing("exit 1 if grep { m{/stop$} } @ARGV;");
    kxtest::makeDirs(D);
    int fdsAt10 = 0;
    long rssAt10 = 0;
    const mode_t mask = jvmhost::processUmask();
    for (int i = 1; i <= 100; ++i) {
        auto a = svr();
        a[4] = "inst" + std::to_string(i);
        // Every tenth creation fails, giving 90 successes and 10 failures, so clean-up after an
        // error is measured along with the normal path.
        a[3] = i % 10 == 0 ? failing.home() : perl.home();
        std::string r = callSvr(a);
        if (i % 10 == 0) {
            EXPECT_EQ("ERR_CREATE_STOPSERV|" + D + "/" + a[4], r) << i;
        } else {
            EXPECT_EQ("null", r) << i;
        }
        // The baseline is taken after nine successes and one failure, so what either path loads
        // once on first use is already counted.
        if (i == 10) {
            fdsAt10 = jvmhost::openDescriptorCount();
            rssAt10 = jvmhost::vmRssKb();
        }
    }
    // One descriptor lost per creation would add 90 by now, and one lost per failure 9.
    EXPECT_LE(jvmhost::openDescriptorCount(), fdsAt10);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's quarantine keeps freed memory resident
    // The limit is 5120 kB over 90 creations, about 57 kB each, which leaves room for allocator
    // noise but not for a large leak on every call.
    EXPECT_LT(jvmhost::vmRssKb() - rssAt10, 5 * 1024);
#else
    (void)rssAt10;
#endif
    EXPECT_EQ(mask, jvmhost::processUmask());
}

}  // namespace
