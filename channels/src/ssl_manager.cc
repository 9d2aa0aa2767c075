// ssl_manager.cc - SSLManager.initializeNative: NSS on a key and certificate database, the
// password callback, the domestic cipher policy and the server session cache.
#include <nss.h>
#include <pk11func.h>
#include <prinit.h>
#include <ssl.h>

#include "jni_support.h"
#include "lumetra_kiv_orvel_channel_ssl_SSLManager.h"
#include "ssl_core.h"

using namespace orvel;

// Sets NSS up for the whole process: NSPR first, then the databases, the password callback and its
// password, the cipher policy and the server session cache. A failing step raises an exception and
// returns, and the steps before it stay in effect.
JNIEXPORT void JNICALL Java_lumetra_kiv_orvel_channel_ssl_SSLManager_initializeNative(JNIEnv* env, jobject,
                                                                                      jstring directory,
                                                                                      jstring password) {
    PR_Init(PR_SYSTEM_THREAD, PR_PRIORITY_NORMAL, 1);
    {
        UtfChars dir(env, directory);
        if (dir.c_str() == nullptr) {
            ThrowSSLException(env, kCodeSslMissing, MsgText(Msg::SmDir));
            return;
        }
        if (NSS_InitReadWrite(dir.c_str()) != SECSuccess) {
            ThrowSSLException(env, PR_GetError(), MsgText(Msg::SmInit));
            return;
        }
    }
    PK11_SetPasswordFunc(getPasswordFromCallback);
    {
        UtfChars chars(env, password);
        if (chars.c_str() == nullptr) {
            ThrowSSLException(env, kCodeSslMissing, MsgText(Msg::SmPassword));
            return;
        }
        // Copies the text, so the JVM's characters can be given back when this block ends.
        SetKeyDbPassword(chars.c_str());
    }
    // NSS lets no suite be negotiated until a policy allows it, so this must come before the first
    // connection.
    if (NSS_SetDomesticPolicy() != SECSuccess) {
        ThrowSSLException(env, PR_GetError(), MsgText(Msg::SmPolicy));
        return;
    }
    // NSS needs this cache configured before a server handshake can run.
    if (SSL_ConfigServerSessionIDCache(0, 1000000, 1000000, nullptr) != SECSuccess) {
        ThrowSSLException(env, PR_GetError(), MsgText(Msg::SmCache));
    }
}
