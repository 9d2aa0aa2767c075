// ssl_record.h - the per-connection record of an SSL channel, kept in the registry.
//
// A channel's sockData field holds the record's registry id (kind SslRecord); the NSS hooks get
// the same id as their argument and look it up, so a released record is never reached. The
// record names its SSL descriptor through its own pointer only while a connect or accept builds
// the connection; once SetChannelFields stored the handle it holds the handle's id instead, so
// a descriptor closed through the handle is never reached through the record either.
#ifndef ORVEL_SSL_RECORD_H
#define ORVEL_SSL_RECORD_H

#include <cert.h>
#include <jni.h>
#include <keyhi.h>
#include <ssl.h>

#include "registry.h"

namespace orvel {

struct SslChannelRecord {
    jobject channel = nullptr;           // global reference to the Java SSLBlockingChannel
    PRFileDesc* descriptor = nullptr;    // the SSL descriptor until the handle holds it
    char* ownNickname = nullptr;         // PORT_Strdup copies
    char* peerNickname = nullptr;
    int clientAuthRequested = 0;
    int serverSide = 0;
    CERTCertificate* ownCertificate = nullptr;
    CERTCertificate* peerCertificate = nullptr;
    SECKEYPrivateKey* ownKey = nullptr;
    SSLKEAType keaType = ssl_kea_null;
    int32_t handleId = 0;                // the connected handle, once stored

    // Drops the peer certificate and nickname (a second handshake notice replaces them).
    void clearPeer();
};

// A new record holding a global reference to channel, in the registry; its id, or 0 when the
// record or the reference could not be made or the registry is full (nothing is left behind).
int32_t NewSslRecord(JNIEnv* env, jobject channel, PRFileDesc* descriptor, int serverSide);

// Holds the record named by id; empty for 0 or a stale id.
Hold HoldSslRecord(jint id);
inline SslChannelRecord* RecordOf(const Hold& hold) { return static_cast<SslChannelRecord*>(hold.object()); }

// The record's SSL descriptor: its own pointer while the connection is being built, else the
// descriptor of its handle, held through *handle. Null when the descriptor is gone.
PRFileDesc* RecordDescriptor(const SslChannelRecord& record, Hold* handle);

// Releases the registry entry of an object id (the record or certificate is freed once no one
// holds it). Nothing happens for a stale id.
void ReleaseObjectId(int32_t id, EntryKind kind);

// The hooks' argument for a record id, and back.
inline void* RecordArg(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
inline int32_t RecordIdOf(void* arg) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(arg)); }

}  // namespace orvel

#endif
