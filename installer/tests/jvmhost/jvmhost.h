// jvmhost.h - one real JVM (OpenJDK, -Xcheck:jni) inside a GoogleTest program, for tests
// that call native functions directly with its JNIEnv.
//
// Linking this library starts the JVM in a GoogleTest environment before the first test.
// A CTest test that hosts the JVM should fail on "WARNING in native method" and
// "WARNING: JNI local refs" (checked-JNI prints them on standard output).
#ifndef JVMHOST_H
#define JVMHOST_H

#include <jni.h>
#include <sys/types.h>

#include <string>

namespace jvmhost {

// The JVM's environment for the test thread (the main thread, which created the JVM).
JNIEnv* env();
JavaVM* vm();

// Java strings from UTF-8 text (any Unicode, supplementary characters included), from
// UTF-16 text, or a Java null.
jstring fromUtf8(const std::string& text);
jstring fromUtf16(const std::u16string& text);
jstring null();

// A returned Java string as UTF-8 (standard, not modified), or "null".
std::string toUtf8(jstring s);

// Runs fn() inside PushLocalFrame/PopLocalFrame, so local references it makes are freed.
template <typename F>
auto inLocalFrame(F fn, jint capacity = 32) -> decltype(fn()) {
    struct Frame {
        explicit Frame(jint c) { env()->PushLocalFrame(c); }
        ~Frame() { env()->PopLocalFrame(nullptr); }
    } frame(capacity);
    return fn();
}

// Process figures from /proc/self: the umask, the number of open descriptors, VmRSS in kB.
mode_t processUmask();
int openDescriptorCount();
long vmRssKb();

}  // namespace jvmhost

#endif
