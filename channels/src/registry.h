// registry.h - process-wide table of the native objects that Java fields name by id.
//
// A Java channel keeps its native state in 32-bit int fields. Each such value is an id of this
// registry: a positive int made of a 20-bit slot and an 11-bit generation that is never 0, so an
// id is never 0 and never negative. An id names one entry of one kind. A lookup gives nothing for
// 0, an out-of-range slot, a stale generation, the wrong kind, or an entry being closed, so a
// closed, reused or mismatched id takes the caller's absent-handle path instead of crashing.
//
// Every native holds the entry it works on (Hold). Closing marks the entry closing (new lookups
// find nothing); the last hold to end releases it: PR_Close of its descriptor, or the release
// function of its object. The registry's mutex guards allocation, lookup and release only; it is
// never held across I/O or a JNI call.
#ifndef ORVEL_REGISTRY_H
#define ORVEL_REGISTRY_H

#include <prio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace orvel {

enum class EntryKind : uint8_t {
    Free = 0,
    Connected,    // a connected channel: a PRPollDesc plus a state word
    Listening,    // a listening descriptor
    SslRecord,    // an SSL connection record (object with a release function)
    Certificate,  // a certificate reference (object with a release function)
};

// Bits of Entry::state; the library leaves the rest free for later use.
enum : uint32_t {
    kStateConnectPending = 1u,  // a non-blocking connect is in progress
    kStatePendingPortZero = 2u,  // the pending connect asked for local port 0 (updatedPort wanted)
};

using ReleaseFn = void (*)(void* object);

struct Entry {
    // Guarded by the registry mutex.
    uint16_t generation = 0;
    EntryKind kind = EntryKind::Free;
    bool closing = false;
    uint32_t holds = 0;
    uint32_t nextFree = 0;
    uint32_t slot = 0;  // this entry's index, fixed
    // Set when the entry is added, read by holders.
    PRPollDesc poll{};  // poll.fd: the descriptor (Connected, Listening)
    // Set when the entry is added (object entries) or later under the mutex (attachObject).
    void* object = nullptr;
    ReleaseFn release = nullptr;
    std::atomic<uint32_t> state{0};
};

class Registry;

// A hold on one entry: the entry stays valid (its descriptor open) while the hold lives.
class Hold {
public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    explicit operator bool() const { return entry_ != nullptr; }
    // The entry's descriptor (Connected, Listening); null for an empty hold.
    PRFileDesc* fd() const { return entry_ ? entry_->poll.fd : nullptr; }
    // The entry's poll descriptor; the flags are the holder's to set.
    PRPollDesc& poll() const { return entry_->poll; }
    std::atomic<uint32_t>& state() const { return entry_->state; }
    // The entry's object (SslRecord, Certificate: set when added). For a descriptor entry use
    // attachObject, which reads it under the registry's lock.
    void* object() const { return entry_ ? entry_->object : nullptr; }
    // Gives a descriptor entry an object released with it (before its descriptor is closed):
    // when the entry has none yet, make() is called under the registry's lock and its result
    // kept with release. Returns the entry's object, null for an empty hold or when make() gave
    // null. make() must not call back into the registry.
    void* attachObject(void* (*make)(), ReleaseFn release);
    int32_t id() const { return id_; }

    // Marks the entry closing: from now on lookups of its id find nothing. The entry is released
    // when the last hold on it ends. Returns false when another caller marked it first.
    bool markClosing();
    // Ends this hold. When it was the last hold on a closing entry, the entry is released here and
    // the result is that of PR_Close (PR_SUCCESS for object entries); otherwise PR_SUCCESS.
    PRStatus release();

private:
    friend class Registry;
    Hold(Registry* registry, Entry* entry, int32_t id) : registry_(registry), entry_(entry), id_(id) {}
    Registry* registry_ = nullptr;
    Entry* entry_ = nullptr;
    int32_t id_ = 0;
};

class Registry {
public:
    static constexpr int kSlotBits = 20;
    static constexpr int kGenerationBits = 11;
    static constexpr uint32_t kMaxSlots = 1u << kSlotBits;
    static constexpr uint32_t kChunkSlots = 1024;

    // A registry with room for maxSlots entries (at most kMaxSlots).
    explicit Registry(uint32_t maxSlots = kMaxSlots);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The process-wide registry; it lives until the process ends.
    static Registry& global();

    // Adds a descriptor entry (Connected or Listening); returns its id, or 0 when no slot is free
    // (the descriptor then stays the caller's).
    int32_t addDescriptor(EntryKind kind, PRFileDesc* fd);
    // Adds an object entry (SslRecord, Certificate) released by release(object); 0 when full.
    int32_t addObject(EntryKind kind, void* object, ReleaseFn release);

    // Holds the entry named by id when it is of the expected kind and not closing; else an
    // empty hold.
    Hold acquire(int32_t id, EntryKind kind);

    // Number of live entries (closing ones included).
    uint32_t size() const;

private:
    friend class Hold;
    int32_t add(EntryKind kind, PRFileDesc* fd, void* object, ReleaseFn release);
    Entry* slotAt(uint32_t slot) const;
    bool markClosing(Entry* entry);
    void* attachObject(Entry* entry, void* (*make)(), ReleaseFn release);
    PRStatus drop(Entry* entry);
    uint32_t takeSlotLocked();

    const uint32_t maxSlots_;
    mutable std::mutex mutex_;
    std::unique_ptr<std::atomic<Entry*>[]> chunks_;
    uint32_t fresh_ = 0;  // slots below this have been handed out at least once
    uint32_t freeHead_ = 0, freeTail_ = 0, freeCount_ = 0;
    uint32_t live_ = 0;
};

// Id arithmetic, exposed for tests.
int32_t MakeId(uint32_t slot, uint16_t generation);
uint32_t IdSlot(int32_t id);
uint16_t IdGeneration(int32_t id);

}  // namespace orvel

#endif
