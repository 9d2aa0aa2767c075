// ssl_core.cc - the key-database password, its callback, and the cipher-suite tables.
#include "ssl_core.h"

#include <secport.h>
#include <sslproto.h>

#include <cstring>
#include <mutex>

namespace orvel {

namespace {
// Keeps the key database's password for NSS and turns the cipher indices Java passes into suite
// numbers. SetKeyDbPassword and the callback share g_password under this mutex, and the callback
// hands out copies only, so no reader still uses a text that is being wiped. The suite tables are
// constant and need no lock; CipherAt checks the range before reading one.
std::mutex g_passwordMutex;
char* g_password = nullptr;  // PORT_Strdup copy; null stands for the empty text
}  // namespace

void SetKeyDbPassword(const char* password) {
    char* fresh = PORT_Strdup(password != nullptr ? password : "");
    char* old;
    {
        std::lock_guard<std::mutex> lock(g_passwordMutex);
        old = g_password;
        g_password = fresh;
    }
    // The old text can be wiped outside the lock: after the swap no one can reach it, and readers
    // copy while holding the lock.
    if (old != nullptr) {
        PORT_Memset(old, 0, std::strlen(old));
        PORT_Free(old);
    }
}

char* getPasswordFromCallback(PK11SlotInfo*, PRBool retry, void*) {
    if (retry) return nullptr;
    std::lock_guard<std::mutex> lock(g_passwordMutex);
    return PORT_Strdup(g_password != nullptr ? g_password : "");
}

// The position is the index Java passes, so reordering changes what callers select: 4 means
// SSL_EN_DES_64_CBC_WITH_MD5.
const int32_t ssl2Ciphers[kSsl2CipherCount] = {
    SSL_EN_RC4_128_WITH_MD5,       SSL_EN_RC4_128_EXPORT40_WITH_MD5,     SSL_EN_RC2_128_CBC_WITH_MD5,
    SSL_EN_RC2_128_CBC_EXPORT40_WITH_MD5, SSL_EN_DES_64_CBC_WITH_MD5,    SSL_EN_DES_192_EDE3_CBC_WITH_MD5,
};

const int32_t ssl3Ciphers[kSsl3CipherCount] = {
    SSL_RSA_WITH_RC4_128_MD5,           SSL_RSA_WITH_3DES_EDE_CBC_SHA,      SSL_RSA_WITH_DES_CBC_SHA,
    SSL_RSA_EXPORT_WITH_RC4_40_MD5,     SSL_RSA_EXPORT_WITH_RC2_CBC_40_MD5, SSL_RSA_WITH_NULL_MD5,
    TLS_RSA_EXPORT1024_WITH_DES_CBC_SHA, TLS_RSA_EXPORT1024_WITH_RC4_56_SHA,
};

// SSL 3 index i sits at 6 + i: index 2 is entry 8, SSL_RSA_WITH_DES_CBC_SHA. The names below
// follow the same order.
const int32_t supportedCiphers[kSupportedCipherCount] = {
    SSL_EN_RC4_128_WITH_MD5,       SSL_EN_RC4_128_EXPORT40_WITH_MD5,     SSL_EN_RC2_128_CBC_WITH_MD5,
    SSL_EN_RC2_128_CBC_EXPORT40_WITH_MD5, SSL_EN_DES_64_CBC_WITH_MD5,    SSL_EN_DES_192_EDE3_CBC_WITH_MD5,
    SSL_RSA_WITH_RC4_128_MD5,           SSL_RSA_WITH_3DES_EDE_CBC_SHA,      SSL_RSA_WITH_DES_CBC_SHA,
    SSL_RSA_EXPORT_WITH_RC4_40_MD5,     SSL_RSA_EXPORT_WITH_RC2_CBC_40_MD5, SSL_RSA_WITH_NULL_MD5,
    TLS_RSA_EXPORT1024_WITH_DES_CBC_SHA, TLS_RSA_EXPORT1024_WITH_RC4_56_SHA,
};

const char* const supportedCipherNames[kSupportedCipherCount] = {
    "SSL_EN_RC4_128_WITH_MD5",
    "SSL_EN_RC4_128_EXPORT40_WITH_MD5",
    "SSL_EN_RC2_128_CBC_WITH_MD5",
    "SSL_EN_RC2_128_CBC_EXPORT40_WITH_MD5",
    "SSL_EN_DES_64_CBC_WITH_MD5",
    "SSL_EN_DES_192_EDE3_CBC_WITH_MD5",
    "SSL_RSA_WITH_RC4_128_MD5",
    "SSL_RSA_WITH_3DES_EDE_CBC_SHA",
    "SSL_RSA_WITH_DES_CBC_SHA",
    "SSL_RSA_EXPORT_WITH_RC4_40_MD5",
    "SSL_RSA_EXPORT_WITH_RC2_CBC_40_MD5",
    "SSL_RSA_WITH_NULL_MD5",
    "TLS_RSA_EXPORT1024_WITH_DES_CBC_SHA",
    "TLS_RSA_EXPORT1024_WITH_RC4_56_SHA",
};

bool CipherAt(const int32_t* table, int count, int32_t index, int32_t* suite) {
    // With count 6, index 5 passes while 6 and -1 fail, leaving *suite unwritten.
    if (index < 0 || index >= count) return false;
    *suite = table[index];
    return true;
}

}  // namespace orvel
