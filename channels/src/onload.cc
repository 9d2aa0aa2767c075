// onload.cc - library entry: keeps the Java VM for the SSL handshake callback and initialises
// NSPR once, before any Java thread can reach it.
#include <jni.h>
#include <prinit.h>

#include "jni_support.h"

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    orvel::SaveJavaVM(vm);
    // NSPR's implicit initialisation on first use is not safe when several threads make their
    // first NSPR call at once (the natives of different channels run on many Java threads);
    // JNI_OnLoad runs once, before any native of the library.
    if (!PR_Initialized()) PR_Init(PR_USER_THREAD, PR_PRIORITY_NORMAL, 0);
    return JNI_VERSION_1_8;
}
