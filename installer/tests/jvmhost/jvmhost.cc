// The JVM test host: starts one JVM for the test program and offers string helpers.
#include "jvmhost.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <unicode/unistr.h>

namespace jvmhost {

namespace {

// Creates one JVM per process and keeps its handle and JNIEnv in two globals that the string
// helpers reach through env(). JvmEnvironment is registered while globals are initialised, and
// GoogleTest calls its SetUp before the first test, so env() returns null until then. Text crosses
// to Java as UTF-16, with ICU converting from and to UTF-8. The process figures are read from
// /proc/self and need no JVM.
JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;

class JvmEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // JNI_CreateJavaVM cannot make a second JVM in the same process, so a repeated SetUp keeps
        // the first.
        if (g_vm) return;
        JavaVMOption options[1];
        options[0].optionString = const_cast<char*>("-Xcheck:jni");
        JavaVMInitArgs args;
        std::memset(&args, 0, sizeof args);
        args.version = JNI_VERSION_10;
        args.nOptions = 1;
        args.options = options;
        args.ignoreUnrecognized = JNI_FALSE;
        void* envp = nullptr;
        jint rc = JNI_CreateJavaVM(&g_vm, &envp, &args);
        if (rc != JNI_OK) {
            std::fprintf(stderr, "JNI_CreateJavaVM failed: %d\n", static_cast<int>(rc));
            std::abort();
        }
        g_env = static_cast<JNIEnv*>(envp);
    }
};

// Registered when the test program links this unit (the tests reference env()).
::testing::Environment* const g_registered = ::testing::AddGlobalTestEnvironment(new JvmEnvironment);

}  // namespace

JNIEnv* env() {
    (void)g_registered;
    return g_env;
}

JavaVM* vm() { return g_vm; }

jstring fromUtf16(const std::u16string& text) {
    return env()->NewString(reinterpret_cast<const jchar*>(text.data()),
                            static_cast<jsize>(text.size()));
}

jstring fromUtf8(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    return env()->NewString(reinterpret_cast<const jchar*>(u.getBuffer()), u.length());
}

jstring null() { return nullptr; }

std::string toUtf8(jstring s) {
    if (!s) return "null";
    JNIEnv* e = env();
    jsize len = e->GetStringLength(s);
    const jchar* chars = e->GetStringChars(s, nullptr);
    std::string out;
    icu::UnicodeString(reinterpret_cast<const UChar*>(chars), len).toUTF8String(out);
    e->ReleaseStringChars(s, chars);
    return out;
}

namespace {

std::string statusField(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = std::strlen(name);
    while (std::getline(in, line)) {
        // The colon must follow the name directly, so a longer field name that starts the same way
        // does not match.
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':') return line.substr(n + 1);
    }
    return "";
}

}  // namespace

mode_t processUmask() {
    // The kernel prints the umask in octal: "0027" read in base 8 gives 027. strtol skips the tab
    // before it, and a missing field gives 0.
    return static_cast<mode_t>(std::strtol(statusField("Umask").c_str(), nullptr, 8));
}

long vmRssKb() { return std::strtol(statusField("VmRSS").c_str(), nullptr, 10); }

int openDescriptorCount() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int count = 0;
    while (struct dirent* e = readdir(d)) {
        // Skips "." and "..", which are not descriptors.
        if (e->d_name[0] != '.') ++count;
    }
    closedir(d);
    return count - 1;  // the directory stream's own descriptor
}

}  // namespace jvmhost
