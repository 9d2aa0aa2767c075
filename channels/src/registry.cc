// registry.cc - slots in fixed chunks, FIFO reuse, holds that defer the release.
#include "registry.h"

#include <new>

namespace orvel {

namespace {
// Entries live in chunks of 1024 that are allocated on first use and stay in place, so the Entry
// pointer inside a Hold remains valid while other slots are added. add takes a slot and packs it
// with the entry's generation into an id; acquire checks such an id and counts a hold. drop ends a
// hold, and the last one on an entry marked closing queues the slot for reuse and then runs the
// releases. Ending holds alone never frees an entry: markClosing must come first.
constexpr uint16_t kGenerationMask = (1u << Registry::kGenerationBits) - 1;
// Reuse freed slots only once this many wait, so a slot's next generation comes late.
constexpr uint32_t kReuseAfter = 1024;
constexpr uint32_t kNoSlot = UINT32_MAX;

// Wraps within 11 bits and skips 0: 5 gives 6, while 2047 + 1 masks to 0 and becomes 1. Skipping 0
// keeps the id of slot 0 from becoming 0, the absent value.
uint16_t NextGeneration(uint16_t g) {
    g = static_cast<uint16_t>((g + 1) & kGenerationMask);
    return g == 0 ? 1 : g;
}
}  // namespace

int32_t MakeId(uint32_t slot, uint16_t generation) {
    // Slot 5 with generation 3 gives 3 * 1048576 + 5 = 3145733. The largest pair, generation 2047
    // and slot 1048575, gives 2147483647, so the sign bit is never set.
    return static_cast<int32_t>((static_cast<uint32_t>(generation & kGenerationMask) << Registry::kSlotBits) |
                                (slot & (Registry::kMaxSlots - 1)));
}

uint32_t IdSlot(int32_t id) { return static_cast<uint32_t>(id) & (Registry::kMaxSlots - 1); }

uint16_t IdGeneration(int32_t id) {
    return static_cast<uint16_t>((static_cast<uint32_t>(id) >> Registry::kSlotBits) & kGenerationMask);
}

// ---- Hold ----

Hold::Hold(Hold&& other) noexcept : registry_(other.registry_), entry_(other.entry_), id_(other.id_) {
    // The hold moves without a change to the entry's count, so the source must be emptied or its
    // destructor would drop the same hold again.
    other.registry_ = nullptr;
    other.entry_ = nullptr;
    other.id_ = 0;
}

Hold& Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        // Ends the hold this object had before taking the new one; if that was the last on a
        // closing entry, its descriptor is closed here and the PR_Close result is lost.
        release();
        registry_ = other.registry_;
        entry_ = other.entry_;
        id_ = other.id_;
        other.registry_ = nullptr;
        other.entry_ = nullptr;
        other.id_ = 0;
    }
    return *this;
}

bool Hold::markClosing() { return entry_ != nullptr && registry_->markClosing(entry_); }

void* Hold::attachObject(void* (*make)(), ReleaseFn release) {
    return entry_ != nullptr ? registry_->attachObject(entry_, make, release) : nullptr;
}

PRStatus Hold::release() {
    if (entry_ == nullptr) return PR_SUCCESS;
    Entry* e = entry_;
    // Cleared before drop, so a second release, or the destructor after an explicit one, finds an
    // empty hold and does not count down twice.
    entry_ = nullptr;
    id_ = 0;
    return registry_->drop(e);
}

// ---- Registry ----

Registry::Registry(uint32_t maxSlots)
    : maxSlots_(maxSlots == 0 || maxSlots > kMaxSlots ? kMaxSlots : maxSlots),
      chunks_(new std::atomic<Entry*>[(maxSlots_ + kChunkSlots - 1) / kChunkSlots]) {
    // Rounds up so a partly used last chunk has its pointer too: 1025 slots need (1025 + 1023) /
    // 1024 = 2.
    const uint32_t n = (maxSlots_ + kChunkSlots - 1) / kChunkSlots;
    for (uint32_t i = 0; i < n; ++i) chunks_[i].store(nullptr);
}

Registry::~Registry() {
    const uint32_t n = (maxSlots_ + kChunkSlots - 1) / kChunkSlots;
    for (uint32_t i = 0; i < n; ++i) delete[] chunks_[i].load();
}

Registry& Registry::global() {
    // Never destroyed: Java threads may still call natives while the process exits.
    static Registry* registry = new Registry();
    return *registry;
}

Entry* Registry::slotAt(uint32_t slot) const {
    if (slot >= maxSlots_) return nullptr;
    Entry* chunk = chunks_[slot / kChunkSlots].load(std::memory_order_acquire);
    return chunk == nullptr ? nullptr : &chunk[slot % kChunkSlots];
}

// The caller holds mutex_. Unused slots go first; the free queue serves once 1024 slots wait in it
// or no unused slot is left. With 10 freed and fresh_ below maxSlots_, the next slot is still a
// new one.
uint32_t Registry::takeSlotLocked() {
    const bool reuse = freeCount_ > 0 && (freeCount_ >= kReuseAfter || fresh_ >= maxSlots_);
    if (reuse) {
        uint32_t slot = freeHead_;
        Entry* e = slotAt(slot);
        freeHead_ = e->nextFree;
        if (--freeCount_ == 0) freeHead_ = freeTail_ = kNoSlot;
        return slot;
    }
    if (fresh_ >= maxSlots_) return kNoSlot;
    const uint32_t slot = fresh_;
    std::atomic<Entry*>& chunk = chunks_[slot / kChunkSlots];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
        Entry* fresh = new (std::nothrow) Entry[kChunkSlots];
        if (fresh == nullptr) return kNoSlot;
        for (uint32_t i = 0; i < kChunkSlots; ++i) {
            fresh[i].generation = 1;
            // Slot numbers are absolute: in the chunk that begins at slot 2048, element 3 gets
            // 2051.
            fresh[i].slot = slot - slot % kChunkSlots + i;
        }
        chunk.store(fresh, std::memory_order_release);
    }
    // Advanced only after the chunk exists, so a failed allocation leaves the same slot to be
    // tried by the next call.
    ++fresh_;
    return slot;
}

int32_t Registry::add(EntryKind kind, PRFileDesc* fd, void* object, ReleaseFn release) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t slot = takeSlotLocked();
    if (slot == kNoSlot) return 0;
    Entry* e = slotAt(slot);
    e->kind = kind;
    e->closing = false;
    e->holds = 0;
    e->poll = PRPollDesc{};
    e->poll.fd = fd;
    e->object = object;
    e->release = release;
    e->state.store(0, std::memory_order_relaxed);
    ++live_;
    return MakeId(slot, e->generation);
}

int32_t Registry::addDescriptor(EntryKind kind, PRFileDesc* fd) { return add(kind, fd, nullptr, nullptr); }

int32_t Registry::addObject(EntryKind kind, void* object, ReleaseFn release) {
    return add(kind, nullptr, object, release);
}

Hold Registry::acquire(int32_t id, EntryKind kind) {
    if (id <= 0 || kind == EntryKind::Free) return Hold();
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t slot = IdSlot(id);
    if (slot >= fresh_) return Hold();
    Entry* e = slotAt(slot);
    if (e == nullptr || e->generation != IdGeneration(id) || e->kind != kind || e->closing) return Hold();
    // Counted under the same lock as the closing check, so drop cannot free the entry between the
    // two.
    ++e->holds;
    return Hold(this, e, id);
}

bool Registry::markClosing(Entry* e) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (e->closing) return false;
    e->closing = true;
    return true;
}

void* Registry::attachObject(Entry* e, void* (*make)(), ReleaseFn release) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (e->object == nullptr) {
        e->object = make();
        e->release = e->object != nullptr ? release : nullptr;
    }
    return e->object;
}

PRStatus Registry::drop(Entry* e) {
    PRFileDesc* fd = nullptr;
    void* object = nullptr;
    ReleaseFn release = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With two holds on a closing entry, the first drop leaves 1 and returns; the second
        // reaches 0 and goes on. An entry not marked closing stays live at 0 holds.
        if (--e->holds > 0 || !e->closing) return PR_SUCCESS;
        fd = e->poll.fd;
        object = e->object;
        release = e->release;
        // Free the slot at the tail of the queue; its next id carries a new generation.
        e->kind = EntryKind::Free;
        e->closing = false;
        e->poll = PRPollDesc{};
        e->object = nullptr;
        e->release = nullptr;
        // Changed before the slot can be handed out again, so ids issued for the old entry no
        // longer match.
        e->generation = NextGeneration(e->generation);
        e->nextFree = kNoSlot;
        if (freeCount_ == 0) {
            freeHead_ = e->slot;
        } else {
            slotAt(freeTail_)->nextFree = e->slot;
        }
        freeTail_ = e->slot;
        ++freeCount_;
        --live_;
    }
    // Outside the lock: closing may take time (lingering sockets, SSL close notify). An object
    // attached to a descriptor entry goes first.
    if (release != nullptr) release(object);
    return fd != nullptr ? PR_Close(fd) : PR_SUCCESS;
}

uint32_t Registry::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
}

}  // namespace orvel
