// onload.cc - library entry: keeps the Java VM for the SSL handshake callback.
#include <jni.h>

#include "jni_support.h"

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    orvel::SaveJavaVM(vm);
    return JNI_VERSION_1_8;
}
