// ssl_record.cc - SSL channel records: creation, lookup and release.
#include "ssl_record.h"

#include <secport.h>

#include <new>

#include "jni_support.h"

namespace orvel {

namespace {
// Makes, finds and frees the records that tie a Java channel to its NSS objects. NewSslRecord
// gives the record to the registry together with DestroyRecord, and from then on it is reached by
// id through a Hold and freed after release. Failures set the NSPR error, which the callers put in
// their exceptions.
void FreeText(char*& text) {
    if (text != nullptr) PORT_Free(text);
    text = nullptr;
}

// Release function of the registry entry: everything the record owns, then the record.
void DestroyRecord(void* object) {
    auto* record = static_cast<SslChannelRecord*>(object);
    FreeText(record->ownNickname);
    record->clearPeer();
    // The release function receives only the object, so the JNIEnv needed to drop the global
    // reference is fetched from the current thread.
    if (record->channel != nullptr) {
        JavaVM* vm = SavedJavaVM();
        JNIEnv* env = nullptr;
        // Records are released on Java threads (closeNative or a native's hold ending).
        if (vm != nullptr && vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) == JNI_OK) {
            env->DeleteGlobalRef(record->channel);
        }
    }
    if (record->ownCertificate != nullptr) CERT_DestroyCertificate(record->ownCertificate);
    if (record->ownKey != nullptr) SECKEY_DestroyPrivateKey(record->ownKey);
    delete record;
}
}  // namespace

void SslChannelRecord::clearPeer() {
    FreeText(peerNickname);
    if (peerCertificate != nullptr) CERT_DestroyCertificate(peerCertificate);
    // With both pointers null again, a repeated call does nothing.
    peerCertificate = nullptr;
}

int32_t NewSslRecord(JNIEnv* env, jobject channel, PRFileDesc* descriptor, int serverSide) {
    auto* record = new (std::nothrow) SslChannelRecord;
    if (record == nullptr) {
        PR_SetError(PR_OUT_OF_MEMORY_ERROR, 0);
        return 0;
    }
    record->descriptor = descriptor;
    record->serverSide = serverSide;
    // The reference must be global because the record outlives the native call that passed channel
    // in.
    record->channel = env->NewGlobalRef(channel);
    if (record->channel == nullptr) {
        delete record;
        PR_SetError(PR_OUT_OF_MEMORY_ERROR, 0);
        return 0;
    }
    const int32_t id = Registry::global().addObject(EntryKind::SslRecord, record, DestroyRecord);
    // A refused record still belongs to this function, so the reference and the record are undone
    // by hand.
    if (id == 0) {
        env->DeleteGlobalRef(record->channel);
        delete record;
        PR_SetError(PR_INSUFFICIENT_RESOURCES_ERROR, 0);
    }
    return id;
}

Hold HoldSslRecord(jint id) { return Registry::global().acquire(id, EntryKind::SslRecord); }

PRFileDesc* RecordDescriptor(const SslChannelRecord& record, Hold* handle) {
    // A stored handle id takes precedence over the record's own pointer. If that handle was
    // closed, the hold is empty and the result is null.
    if (record.handleId == 0) return record.descriptor;
    *handle = HoldConnected(record.handleId);
    return handle->fd();
}

void ReleaseObjectId(int32_t id, EntryKind kind) {
    Hold hold = Registry::global().acquire(id, kind);
    // Only a caller for whom markClosing succeeds goes on to release the entry.
    if (hold && hold.markClosing()) hold.release();
}

}  // namespace orvel
