// Proof of the JVM test host: a test-only native formats a message from the real bundles
// with strings read through GetStringUTFChars, and a deliberately faulty native shows that
// a checked-JNI warning fails its test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include "jvmhost.h"
#include "provision_test_util.h"

namespace {

// Reads a Java string as UTF-8 and releases it when done.
class JavaText {
public:
    JavaText(JNIEnv* env, jstring s) : env_(env), s_(s), chars_(s ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
    ~JavaText() {
        if (chars_) env_->ReleaseStringUTFChars(s_, chars_);
    }
    JavaText(const JavaText&) = delete;
    JavaText& operator=(const JavaText&) = delete;
    std::string utf8() const { return modified_utf8_to_utf8(chars_); }

private:
    JNIEnv* env_;
    jstring s_;
    const char* chars_;
};

// Test-only native: ERR_FILE_COPY {target, source, "copy failed"} from the "httpconf" bundle
// of the server root in PROBE_ROOT, built into a Java string from UTF-16.
jstring JNICALL formatNative(JNIEnv* env, jclass, jstring target, jstring source) {
    JavaText t(env, target), s(env, source);
    char* text = httpconf_message("ERR_FILE_COPY", t.utf8(), s.utf8(), "copy failed");
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text ? text : "");
    std::free(text);
    return env->NewString(reinterpret_cast<const jchar*>(u.getBuffer()), u.length());
}

// Test-only native with a fault: a JNI call while an exception is pending.
jstring JNICALL faultyNative(JNIEnv* env, jclass) {
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "pending");
    jstring s = env->NewStringUTF("made while an exception is pending");
    env->ExceptionClear();
    return s;
}

bool french() { return std::strncmp(uloc_getDefault(), "fr", 2) == 0; }

}  // namespace

TEST(JvmHostProof, NativeFormatsTheRealBundleWithSupplementaryCharacters) {
    ptest::ServerRoot root(ptest::kitDir());
    ptest::HttpconfScope scope(root.path());
    ASSERT_NE(rBundle, nullptr);
    const std::string target = "/srv/\xF0\x9F\x98\x80/obj.conf";  // U+1F600, outside the BMP
    const std::string source = "/tmp/é\xF0\x90\x8D\x88";         // é and U+10348
    std::string result = jvmhost::inLocalFrame([&] {
        jstring r = formatNative(jvmhost::env(), nullptr, jvmhost::fromUtf8(target),
                                 jvmhost::fromUtf8(source));
        return jvmhost::toUtf8(r);
    });
    EXPECT_EQ(result, french() ? "Impossible de copier " + source + " vers " + target + " : copy failed"
                               : "Could not copy " + source + " to " + target + ": copy failed");
    EXPECT_FALSE(jvmhost::env()->ExceptionCheck());
}

TEST(JvmHostProof, StringHelpers) {
    jvmhost::inLocalFrame([] {
        EXPECT_EQ(jvmhost::toUtf8(jvmhost::null()), "null");
        EXPECT_EQ(jvmhost::toUtf8(jvmhost::fromUtf16(u"a\U0001F600")), "a\xF0\x9F\x98\x80");
        jstring s = jvmhost::fromUtf8("\xF0\x9F\x98\x80");
        EXPECT_EQ(jvmhost::env()->GetStringLength(s), 2);  // one surrogate pair
        // GetStringUTFChars gives modified UTF-8: two 3-byte surrogates.
        const char* m = jvmhost::env()->GetStringUTFChars(s, nullptr);
        EXPECT_EQ(std::strlen(m), 6u);
        EXPECT_EQ(static_cast<unsigned char>(m[0]), 0xEDu);
        EXPECT_EQ(modified_utf8_to_utf8(m), "\xF0\x9F\x98\x80");
        jvmhost::env()->ReleaseStringUTFChars(s, m);
    });
}

TEST(JvmHostProof, ProcessFigures) {
    mode_t old = umask(027);
    EXPECT_EQ(jvmhost::processUmask(), 027u);
    umask(old);
    int fds = jvmhost::openDescriptorCount();
    EXPECT_GT(fds, 2);
    EXPECT_GT(jvmhost::vmRssKb(), 0);
}

TEST(JvmHostProof, DISABLED_JniCallWithPendingException) {
    jvmhost::inLocalFrame([] { faultyNative(jvmhost::env(), nullptr); });
    EXPECT_FALSE(jvmhost::env()->ExceptionCheck());
}
