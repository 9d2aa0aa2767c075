// ssl_callbacks.h - the three routines NSS calls during an SSL channel's handshake, each
// installed per connection with the connection's record id as argument (see ssl_record.h), and
// the ORVELX509Certificate builder.
#ifndef ORVEL_SSL_CALLBACKS_H
#define ORVEL_SSL_CALLBACKS_H

#include <cert.h>
#include <jni.h>
#include <keyhi.h>
#include <ssl.h>

namespace orvel {

// Certificate check: verifies the peer's certificate now (client usage on the server side,
// server usage on the client side); on the client side the certificate must also name the host
// set with SSL_SetURL. SECFailure ends the handshake.
SECStatus ORVELAuthCertificateCallback(void* arg, PRFileDesc* fd, PRBool checkSig, PRBool isServer);

// Handshake notice: stores the peer certificate and its nickname in the record, writes
// peerCertname (unless a server did not request client certificates) and handshakeCompleted on
// the Java channel, then raises at most one SSLNativeException (-9999 for the nickname string,
// else -6994 for a failed status query).
void ORVELHandshakeCallback(PRFileDesc* fd, void* arg);

// Client authentication: the certificate and key of the record's own nickname; SECFailure (no
// certificate offered) when there is no nickname, certificate or key.
SECStatus ORVELGetClientAuthDataCallback(void* arg, PRFileDesc* fd, CERTDistNames* caNames,
                                         CERTCertificate** certificate, SECKEYPrivateKey** key);

// An ORVELX509Certificate for certificate: a duplicated reference registered under the
// certificate kind, its id passed to the (I)V constructor. Null (the id released) when the
// certificate, the class or the constructor is missing. Releasing the id destroys the reference.
jobject BuildX509Certificate(JNIEnv* env, CERTCertificate* certificate);

}  // namespace orvel

#endif
