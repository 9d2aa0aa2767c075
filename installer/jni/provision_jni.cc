// The seven natives of lumetra.kiv.installer.core.installConfig: argument checks in their
// fixed order, the installation record, and the calls into the creation drivers.
//
// Every native keeps the caller's umask, releases every Java string it read, closes the
// bundles it opened, and turns any C++ exception into a fixed text, on every path. The
// natives share library-wide state (the bundle handles, the umask, the confining
// directory of a creation), so they run one at a time: a caller's concurrent calls wait. Results
// are built with NewString from UTF-16 (invalid bytes substituted), never NewStringUTF.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <unicode/ustring.h>

#include "lumetra_kiv_installer_core_installConfig.h"
#include "provision.h"

namespace {

// Carries Java requests to create, chown and uninstall server installations over to native
// drivers, and their answers back. A text native runs its body inside guarded: the body checks
// arguments, opens a message bundle under the server root, reads the strings, calls the driver and
// turns its heap text into a Java string. The integer natives run inside guarded_int, which yields
// 0 when an exception is caught. Keyed messages need resBundle open, and opening it needs the
// root, so the checks made before that point answer with fixed English texts.
const char kUnexpected[] = "Internal Error: Unexpected exception";
const char kSvrEntry[] = "CreateServerInstance";
const char kAdmEntry[] = "CreateAdminInstance";
const char kServerRootNullAdm[] = "CreateAdminInstance: Invalid Input Parameter: ServerRoot null";

// Restores the process's file-creation mask when the native returns.
class UmaskGuard {
public:
    // The mask can be read just by setting it, so 022 is in force for an instant and the old value
    // is put back at once. With a caller's mask of 077, the body starts under 077 and the
    // destructor restores 077 whatever the body did.
    UmaskGuard() : saved_(umask(022)) { umask(saved_); }
    ~UmaskGuard() { umask(saved_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t saved_;
};

// One Java string read as modified UTF-8, kept as standard UTF-8, released on destruction.
class JStr {
public:
    JStr() = default;
    JStr(JNIEnv* env, jstring s) { read(env, s); }
    ~JStr() { release(); }
    JStr(const JStr&) = delete;
    JStr& operator=(const JStr&) = delete;

    void read(JNIEnv* env, jstring s) {
        release();
        if (!s) return;
        env_ = env;
        js_ = s;
        chars_ = env->GetStringUTFChars(s, nullptr);
        if (!chars_) {
            env->ExceptionClear();
            js_ = nullptr;
            throw std::bad_alloc();
        }
        text_ = modified_utf8_to_utf8(chars_);
    }
    bool null() const { return chars_ == nullptr; }
    // True when the string holds U+0000, which the C texts of the library would cut.
    bool hasNul() const { return chars_ && text_.find('\0') != std::string::npos; }
    // The text, or null for a Java null.
    const char* get() const { return chars_ ? text_.c_str() : nullptr; }
    // The text, with a Java null read as "".
    const char* orEmpty() const { return text_.c_str(); }

private:
    void release() {
        // A non-null chars_ implies that env_ and js_ were set by the same read, so the release
        // goes to the matching string.
        if (chars_) env_->ReleaseStringUTFChars(js_, chars_);
        chars_ = nullptr;
        text_.clear();
    }
    JNIEnv* env_ = nullptr;
    jstring js_ = nullptr;
    const char* chars_ = nullptr;
    // get and orEmpty hand out pointers into this string, valid until the next read or the
    // destruction of the object.
    std::string text_;
};

// A Java string from UTF-8; malformed bytes become U+FFFD.
jstring to_java(JNIEnv* env, const char* utf8) {
    if (!utf8) return nullptr;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // This pass has no buffer and just measures. For "ab" it sets length to 2 and reports an
    // overflow status, which is expected and ignored.
    u_strFromUTF8WithSub(nullptr, 0, &length, utf8, -1, 0xFFFD, nullptr, &status);
    std::vector<UChar> units(static_cast<size_t>(length) + 1);
    // ICU functions return at once when the status already holds a failure, so the overflow from
    // the measuring pass must be reset or the second pass would write nothing.
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), length + 1, &length, utf8, -1, 0xFFFD, nullptr, &status);
    // A failed conversion yields an empty Java string, not null, so it stays distinct from a
    // driver that returned no text.
    if (U_FAILURE(status)) length = 0;
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), length);
}

// The result of a heap text from the library (freed here); null stays null.
jstring take_result(JNIEnv* env, char* text) {
    if (!text) return nullptr;
    // The local owner frees the driver's text even when to_java throws while allocating its
    // buffer.
    struct Free {
        char* p;
        ~Free() { std::free(p); }
    } owned{text};
    return to_java(env, text);
}

// The fixed text of an unexpected exception, built without allocating on our side.
jstring unexpected(JNIEnv* env) {
    static jchar units[sizeof kUnexpected];
    // The text is plain ASCII, so one byte becomes one UTF-16 unit. The bound stops before the
    // terminating zero, which the length passed to NewString leaves out too.
    for (size_t i = 0; i + 1 < sizeof kUnexpected; ++i) units[i] = static_cast<jchar>(kUnexpected[i]);
    if (env->ExceptionCheck()) env->ExceptionClear();
    return env->NewString(units, static_cast<jsize>(sizeof kUnexpected - 1));
}

// Serialises the natives (see the top of this file).
std::mutex g_natives;

template <typename Body>
jstring guarded(JNIEnv* env, Body body) {
    std::lock_guard<std::mutex> serial(g_natives);
    UmaskGuard mask;
    try {
        return body();
    } catch (...) {
        return unexpected(env);
    }
}

template <typename Body>
jint guarded_int(Body body) {
    std::lock_guard<std::mutex> serial(g_natives);
    UmaskGuard mask;
    try {
        return body();
    } catch (...) {
        return 0;
    }
}

// The keyed text of a null argument, from the "installConfig" bundle.
jstring null_argument(JNIEnv* env, const char* key, const char* entry) {
    // resBundle must already be open here; callers create their ScopedBundle before the first
    // keyed check.
    return take_result(env, get_and_format_message(resBundle, nullptr, key, entry));
}

// Positions start at 1 to match the parameter names a1, a2 and so on; first_null subtracts 1 to
// index the array.
struct Check {
    int k;  // 1-based argument position
    const char* key;
};

// The first null argument in the order of the checks, or null.
const Check* first_null(const jstring* args, const Check* checks, size_t count) {
    // The table's order decides which null is reported. In create_server 19 stands before 8, so
    // when both are null the answer is ERR_JAVA_HOME_NULL.
    for (size_t i = 0; i < count; ++i) {
        if (!args[checks[i].k - 1]) return &checks[i];
    }
    return nullptr;
}

// A name the password file and the ACL cannot carry, or an empty one (no login).
bool illegal_admin_name(const char* name) {
    if (!*name) return true;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        if (*p == ':' || *p == '"' || *p == '\\' || *p < 0x20 || *p == 0x7F) return true;
    }
    return false;
}

// A server root that names nothing: empty, or only blanks (which set_defaults skips), or
// cut by a U+0000 in it. It gets the text of a null one.
bool empty_root(const JStr& root) {
    return root.hasNul() || root.get()[std::strspn(root.get(), " \t")] == '\0';
}

// The refusal of the first argument (in position order) that holds U+0000, in *result;
// false when there is none. An argument with a text of its own gets it; any other the
// installConfig text naming the argument. `names` gives each position's record field.
bool nul_argument(JNIEnv* env, const JStr* args, const char* const* names, size_t count,
                  const char* entry, const char* server_root, jstring* result) {
    for (size_t i = 0; i < count; ++i) {
        if (!args[i].hasNul()) continue;
        const std::string name = names[i];
        if (name == "server_id" || name == "doc_root") {
            ScopedBundle messages(rBundle, server_root, kHttpconfPackage);
            *result = take_result(env, name == "server_id"
                                           ? httpconf_message("ERR_ILLEGAL_SERVER_ID", "U+0000")
                                           : get_resource_string_icu(rBundle, "ERR_DOC_ROOT"));
        } else if (name == "admin_name") {
            *result = null_argument(env, "ERR_ILLEGAL_ADMIN_NAME", entry);
        } else {
            *result = take_result(env, get_and_format_message(resBundle, nullptr, "ERR_NUL_CHARACTER",
                                                              entry, names[i]));
        }
        return true;
    }
    return false;
}

jstring create_server(JNIEnv* env, const jstring* a) {
    if (!a[0]) {
        return to_java(env, "CreateServerInstance: Invalid Input Parameter: Default Locale null ");
    }
    const char kServerRootNull[] = "CreateServerInstance: Invalid Input Parameter: ServerRoot null";
    if (!a[6]) return to_java(env, kServerRootNull);
    JStr root(env, a[6]);
    if (empty_root(root)) return to_java(env, kServerRootNull);
    ScopedBundle bundle(resBundle, root.get(), kInstallConfigPackage);
    static const Check checks[] = {
        {2, "ERR_ICU_LIB_NULL"},        {3, "ERR_WEB_SERVICES_NULL"}, {4, "ERR_PERL_NULL"},
        {5, "ERR_SERVER_ID_NULL"},      {6, "ERR_PORT_NULL"},         {10, "ERR_HOST_NAME_NULL"},
        {19, "ERR_JAVA_HOME_NULL"},     {8, "ERR_DOMAIN_ROOT_NULL"},  {12, "ERR_MAIL_HOST_NAME_NULL"},
        {13, "ERR_DOC_ROOT_NULL"},      {15, "ERR_JMS_USER_NULL"},    {14, "ERR_JMS_PORT_NULL"},
        {16, "ERR_JMS_PASSWORD_NULL"},  {17, "ERR_XBR_BIN_NULL"},     {18, "ERR_XBR_LIB_NULL"},
        {20, "ERR_ORB_PORT_NULL"},      {21, "ERR_INSTALL_CONFIG_ROOT_NULL"}};
    if (const Check* c = first_null(a, checks, sizeof checks / sizeof checks[0])) {
        return null_argument(env, c->key, kSvrEntry);
    }

    JStr s[21];
    for (int i = 0; i < 21; ++i) {
        if (i != 6) s[i].read(env, a[i]);
    }
    static const char* const names[21] = {
        "default_locale", "icu_lib", "webservices_lib", "perl_home", "server_id", "port",
        "server_root", "domain_root", "user", "server_name", "reserved", "mail_host", "doc_root",
        "jms_port", "jms_user", "jms_password", "xbr_bin", "xbr_lib", "java_home", "orb_port",
        "install_config_root"};
    jstring refused = nullptr;
    if (nul_argument(env, s, names, 21, kSvrEntry, root.get(), &refused)) return refused;
    server_config_s rec{};
    rec.icu_lib = s[1].get();
    rec.default_locale = s[0].get();
    rec.webservices_lib = s[2].get();
    rec.domain_root = s[7].get();
    rec.server_name = s[9].get();
    set_defaults(root.get(), s[9].get(), &rec);
    rec.locale = rec.default_locale;
    rec.create_instance = 1;
    rec.perl_home = s[3].get();
    rec.server_id = s[4].get();
    rec.port = s[5].get();
    rec.user = s[8].orEmpty();
    rec.mail_host = s[11].get();
    rec.doc_root = s[12].get();
    rec.jms_port = s[13].get();
    rec.jms_user = s[14].get();
    rec.jms_password = s[15].get();
    rec.xbr_bin = s[16].get();
    rec.xbr_lib = s[17].get();
    rec.java_home = s[18].get();
    rec.orb_port = s[19].get();
    rec.install_config_root = s[20].get();
    return take_result(env, installServer(&rec, 1));
}

jstring create_admin(JNIEnv* env, const jstring* a) {
    if (!a[0]) return to_java(env, "CreateAdminInstance: Invalid Input Parameter: Default Locale null");
    if (!a[4]) return to_java(env, kServerRootNullAdm);
    JStr root(env, a[4]);
    if (empty_root(root)) return to_java(env, kServerRootNullAdm);
    ScopedBundle bundle(resBundle, root.get(), kInstallConfigPackage);
    static const Check checks[] = {
        {2, "ERR_ICU_LIB_NULL"},       {3, "ERR_WEB_SERVICES_NULL"},  {4, "ERR_PERL_NULL"},
        {6, "ERR_SERVER_NAME_NULL"},   {8, "ERR_DOMAIN_ROOT_NULL"},   {9, "ERR_ADMIN_PORT_NULL"},
        {11, "ERR_ADMIN_NAME_NULL"},   {10, "ERR_ADMIN_USER_NULL"},   {12, "ERR_ADMIN_PASSWORD_NULL"},
        {18, "ERR_JMS_USER_NULL"},     {20, "ERR_JMS_PORT_NULL"},     {19, "ERR_JMS_PASSWORD_NULL"},
        {21, "ERR_XBR_BIN_NULL"},      {22, "ERR_XBR_LIB_NULL"},      {23, "ERR_JAVA_HOME_NULL"},
        {24, "ERR_ORB_PORT_NULL"},     {25, "ERR_INSTALL_CONFIG_ROOT_NULL"}};
    if (const Check* c = first_null(a, checks, sizeof checks / sizeof checks[0])) {
        return null_argument(env, c->key, kAdmEntry);
    }

    JStr s[25];
    for (int i = 0; i < 25; ++i) {
        if (i != 4) s[i].read(env, a[i]);
    }
    static const char* const names[25] = {
        "default_locale", "icu_lib", "webservices_lib", "perl_home", "server_root", "server_name",
        "reserved", "domain_root", "port", "user", "admin_name", "admin_password", "doc_root",
        "ldap_url", "ldap_bind_dn", "ldap_bind_password", "ldap_base_dn", "jms_user",
        "jms_password", "jms_port", "xbr_bin", "xbr_lib", "java_home", "orb_port",
        "install_config_root"};
    jstring refused = nullptr;
    if (nul_argument(env, s, names, 25, kAdmEntry, root.get(), &refused)) return refused;
    if (illegal_admin_name(s[10].orEmpty())) {
        return null_argument(env, "ERR_ILLEGAL_ADMIN_NAME", kAdmEntry);
    }
    server_config_s rec{};
    rec.icu_lib = s[1].get();
    rec.default_locale = s[0].get();
    rec.webservices_lib = s[2].get();
    rec.domain_root = s[7].get();
    rec.server_name = s[5].get();
    set_defaults(root.get(), s[5].get(), &rec);
    rec.locale = rec.default_locale;
    rec.server_id = "admin-server";
    rec.perl_home = s[3].get();
    rec.port = s[8].get();
    rec.user = s[9].get();
    rec.admin_name = s[10].get();
    rec.admin_password = s[11].get();
    rec.doc_root = s[12].orEmpty();
    if (!s[13].null()) rec.ldap_url = s[13].get();
    if (!s[14].null()) rec.ldap_bind_dn = s[14].get();
    if (!s[15].null()) rec.ldap_bind_password = s[15].get();
    if (!s[16].null()) rec.ldap_base_dn = s[16].get();
    rec.jms_user = s[17].get();
    rec.jms_password = s[18].get();
    rec.jms_port = s[19].get();
    rec.xbr_bin = s[20].get();
    rec.xbr_lib = s[21].get();
    rec.java_home = s[22].get();
    rec.orb_port = s[23].get();
    rec.install_config_root = s[24].get();
    return take_result(env, installAdmin(&rec));
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_lumetra_kiv_installer_core_installConfig_CreateSvrInstance(
    JNIEnv* env, jclass, jstring a1, jstring a2, jstring a3, jstring a4, jstring a5, jstring a6,
    jstring a7, jstring a8, jstring a9, jstring a10, jstring a11, jstring a12, jstring a13,
    jstring a14, jstring a15, jstring a16, jstring a17, jstring a18, jstring a19, jstring a20,
    jstring a21) {
    // Gathering the arguments in an array lets the check table address them by number: a7, the
    // server root, is a[6].
    const jstring a[21] = {a1,  a2,  a3,  a4,  a5,  a6,  a7,  a8,  a9,  a10, a11,
                           a12, a13, a14, a15, a16, a17, a18, a19, a20, a21};
    return guarded(env, [&] { return create_server(env, a); });
}

JNIEXPORT jstring JNICALL Java_lumetra_kiv_installer_core_installConfig_CreateAdmInstance(
    JNIEnv* env, jclass, jstring a1, jstring a2, jstring a3, jstring a4, jstring a5, jstring a6,
    jstring a7, jstring a8, jstring a9, jstring a10, jstring a11, jstring a12, jstring a13,
    jstring a14, jstring a15, jstring a16, jstring a17, jstring a18, jstring a19, jstring a20,
    jstring a21, jstring a22, jstring a23, jstring a24, jstring a25, jboolean) {
    // The trailing boolean has no name and is not passed on; the 25 strings alone decide the
    // result.
    const jstring a[25] = {a1,  a2,  a3,  a4,  a5,  a6,  a7,  a8,  a9,  a10, a11, a12, a13,
                           a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25};
    return guarded(env, [&] { return create_admin(env, a); });
}

JNIEXPORT jstring JNICALL Java_lumetra_kiv_installer_core_installConfig_CreateConfigStore(
    JNIEnv* env, jclass, jstring directory, jstring server_root) {
    return guarded(env, [&]() -> jstring {
        if (!server_root) return to_java(env, kServerRootNullAdm);
        JStr root(env, server_root);
        if (empty_root(root)) return to_java(env, kServerRootNullAdm);
        ScopedBundle bundle(resBundle, root.get(), kInstallConfigPackage);
        if (!directory) return null_argument(env, "ERR_CONFIG_ROOT_NULL", "CreateConfigStore");
        JStr dir(env, directory);
        static const char* const names[] = {"directory"};
        jstring refused = nullptr;
        if (nul_argument(env, &dir, names, 1, "CreateConfigStore", root.get(), &refused)) return refused;
        ScopedBundle messages(rBundle, root.get(), kHttpconfPackage);
        return take_result(env, CreateConfigStore(dir.get()));
    });
}

JNIEXPORT jstring JNICALL Java_lumetra_kiv_installer_core_installConfig_ChownFile(
    JNIEnv* env, jclass, jstring file, jstring user, jstring server_root) {
    return guarded(env, [&]() -> jstring {
        if (!server_root) return to_java(env, kServerRootNullAdm);
        JStr root(env, server_root);
        if (empty_root(root)) return to_java(env, kServerRootNullAdm);
        ScopedBundle bundle(resBundle, root.get(), kInstallConfigPackage);
        if (!file) return null_argument(env, "ERR_FILE_PATH_NULL", "ChownFile");
        if (!user) return null_argument(env, "ERR_USER_NULL", "ChownFile");
        JStr fu[2];
        fu[0].read(env, file);
        fu[1].read(env, user);
        static const char* const names[] = {"file", "user"};
        jstring refused = nullptr;
        if (nul_argument(env, fu, names, 2, "ChownFile", root.get(), &refused)) return refused;
        const JStr& f = fu[0];
        const JStr& u = fu[1];
        ScopedBundle messages(rBundle, root.get(), kHttpconfPackage);
        return take_result(env, chownFile(f.get(), u.get()));
    });
}

JNIEXPORT jstring JNICALL Java_lumetra_kiv_installer_core_installConfig_ChownDir(
    JNIEnv* env, jclass, jstring directory, jstring user, jstring install_root) {
    return guarded(env, [&]() -> jstring {
        if (!directory) return to_java(env, "ChownDirectory: Invalid Parameter: Directory Null");
        if (!user) return to_java(env, "ChownDirectory: Invalid Parameter: User Null");
        if (!install_root) return to_java(env, "ChownDirectory: Invalid Parameter: InstallRoot Null");
        JStr du[2];
        du[0].read(env, directory);
        du[1].read(env, user);
        JStr root(env, install_root);
        if (root.hasNul()) return to_java(env, "ChownDirectory: Invalid Parameter: InstallRoot Null");
        ScopedBundle bundle(resBundle, root.get(), kInstallConfigPackage);
        static const char* const names[] = {"directory", "user"};
        jstring refused = nullptr;
        if (nul_argument(env, du, names, 2, "ChownDirectory", root.get(), &refused)) return refused;
        std::free(chownDirectory(du[1].get(), du[0].get()));
        return nullptr;
    });
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_installer_core_installConfig_UninstallServers(JNIEnv*,
                                                                                     jclass) {
    return guarded_int([] { return static_cast<jint>(Uninstall()); });
}

JNIEXPORT jint JNICALL Java_lumetra_kiv_installer_core_installConfig_UninstallServerInstance(
    JNIEnv* env, jclass, jstring a, jstring b) {
    return guarded_int([&] {
        // There is no null check: a Java null is handed to UninstallInstance as a null pointer. A
        // failed read throws and gives 0.
        JStr sa(env, a), sb(env, b);
        return static_cast<jint>(UninstallInstance(sa.get(), sb.get()));
    });
}

}  // extern "C"
