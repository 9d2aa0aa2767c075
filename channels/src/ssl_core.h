// ssl_core.h - what the SSL natives share that needs no JVM: the key-database password and its
// PKCS#11 callback, and the cipher-suite index tables the Java side passes indices into.
#ifndef ORVEL_SSL_CORE_H
#define ORVEL_SSL_CORE_H

#include <pk11func.h>

#include <cstdint>

namespace orvel {

// Codes of the SSL natives where no NSS call supplies one.
constexpr int kCodeSslMissing = -9998;   // absent record or descriptor, unreadable text
constexpr int kCodeSslJvm = -9999;       // nickname string, class, constructor or object
constexpr int kCodeSslStatus = -6994;    // the handshake notice's failed status query

// Replaces the library's copy of the key-database password (the old copy is zeroed, then freed).
void SetKeyDbPassword(const char* password);

// The PKCS#11 password callback: a PORT_Strdup copy of the password (NSS frees it with PORT_Free)
// on a first request; null when retry is true, so a refused password is not offered again.
char* getPasswordFromCallback(PK11SlotInfo* slot, PRBool retry, void* arg);

// The cipher index tables: indices the Java side passes select these NSS suites.
constexpr int kSsl2CipherCount = 6;
constexpr int kSsl3CipherCount = 8;
constexpr int kSupportedCipherCount = kSsl2CipherCount + kSsl3CipherCount;
extern const int32_t ssl2Ciphers[kSsl2CipherCount];
extern const int32_t ssl3Ciphers[kSsl3CipherCount];
// All suites of both tables (SSL 2 then SSL 3 order) and their names; no native reads them.
extern const int32_t supportedCiphers[kSupportedCipherCount];
extern const char* const supportedCipherNames[kSupportedCipherCount];

// The suite at index of a table of count entries; false for an index outside it.
bool CipherAt(const int32_t* table, int count, int32_t index, int32_t* suite);

}  // namespace orvel

#endif
