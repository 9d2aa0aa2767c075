// kxsupport.cc - DynBuf, KXString, KXTokenizer, GenericList.
#include "kxsupport.h"

#include <cstdlib>
#include <cstring>
#include <new>

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to its source file.
const char EmptyString[] = "";

// ---- DynBuf ----

DynBuf::DynBuf() : data_(NULL), size_(0) {}

DynBuf::~DynBuf() { std::free(data_); }

// Never shrinks: a request up to the current size, 0 included, does nothing. Growth can move the
// block, so pointers from data() are stale afterwards. The old block stays valid if realloc fails.
int DynBuf::resize(size_t n) {
    if (n <= size_) return 0;
    char* bigger = static_cast<char*>(std::realloc(data_, n));
    if (bigger == NULL) return -1;
    data_ = bigger;
    size_ = n;
    return 0;
}

char* DynBuf::data() { return data_; }

const char* DynBuf::data() const { return data_; }

size_t DynBuf::size() const { return size_; }

// ---- KXString ----

KXString::KXString() : buf_(NULL), cap_(0), len_(0), dynamic_(false) {}

// dyn_ frees its own storage; a static buffer stays the caller's.
KXString::~KXString() {}

void KXString::useStatic(char* buf, size_t size) {
    // Storage already held by dyn_ is kept for a later switch.
    buf_ = buf;
    cap_ = buf != NULL ? size : 0;
    len_ = 0;
    dynamic_ = false;
    if (cap_ > 0) buf_[0] = '\0';
}

// Own storage of at least needed bytes holding the current text; 0 or -1 (unchanged).
int KXString::reserve(size_t needed) {
    // A static buffer goes on even when the text would fit, which is what switchToDynamic() relies
    // on.
    if (dynamic_ && needed <= cap_) return 0;
    size_t want = needed;
    // With 100 bytes held and 101 needed, 200 are requested; if that fails, the next line tries
    // exactly 101.
    if (dynamic_ && want < 2 * cap_) want = 2 * cap_;  // grow geometrically
    if (dyn_.resize(want) != 0 && dyn_.resize(needed) != 0) return -1;
    // Only the first switch copies; later growth keeps the content through realloc.
    if (!dynamic_) {
        if (len_ > 0) std::memcpy(dyn_.data(), buf_, len_);
        dyn_.data()[len_] = '\0';
        dynamic_ = true;
    }
    buf_ = dyn_.data();
    cap_ = dyn_.size();
    return 0;
}

int KXString::switchToDynamic() { return reserve(len_ + 1); }

int KXString::append(const char* text) { return text != NULL ? append(text, std::strlen(text)) : 0; }

int KXString::append(const char* text, size_t n) {
    if (n == 0) return 0;
    if (text == NULL) return -1;
    // Keeps len_ + n + 1 from wrapping around to a small number.
    if (n > static_cast<size_t>(-1) - len_ - 1) return -1;
    // In an 8-byte static buffer holding 5 characters, 2 more need 8 and fit; 3 more need 9 and
    // force the switch.
    size_t needed = len_ + n + 1;
    if (needed > cap_) {
        // text may lie inside our own storage, which reserve() can move
        bool inside = buf_ != NULL && text >= buf_ && text < buf_ + cap_;
        size_t offset = inside ? static_cast<size_t>(text - buf_) : 0;
        if (reserve(needed) != 0) return -1;
        if (inside) text = buf_ + offset;
    }
    // memmove, because text may overlap the destination when a string is appended to itself.
    std::memmove(buf_ + len_, text, n);
    len_ += n;
    buf_[len_] = '\0';
    return 0;
}

void KXString::strip(char ch, int where) {
    if (len_ == 0) return;
    // The end goes first, so "//a/" stripped of '/' on both sides becomes "//a" and then "a".
    if (where & STRIP_TRAILING) {
        while (len_ > 0 && buf_[len_ - 1] == ch) --len_;
        buf_[len_] = '\0';
    }
    if (where & STRIP_LEADING) {
        size_t skip = 0;
        while (skip < len_ && buf_[skip] == ch) ++skip;
        if (skip > 0) {
            std::memmove(buf_, buf_ + skip, len_ - skip);
            len_ -= skip;
            buf_[len_] = '\0';
        }
    }
}

void KXString::clear() {
    len_ = 0;
    if (cap_ > 0) buf_[0] = '\0';
}

size_t KXString::length() const { return len_; }

// buf_ is NULL before any storage is set, so an empty text must not return it.
const char* KXString::data() const { return len_ == 0 ? EmptyString : buf_; }

KXString::operator const char*() const { return data(); }

// ---- KXTokenizer ----

namespace {

char* copyText(const char* s) {
    size_t n = std::strlen(s) + 1;
    char* copy = new (std::nothrow) char[n];
    if (copy != NULL) std::memcpy(copy, s, n);
    return copy;
}

}  // namespace

// pos_ is initialised from text_, which works because the class declares text_ first. If that copy
// fails, next() returns NULL.
KXTokenizer::KXTokenizer(const KXString& s, const char* delims)
    : text_(copyText(s.data())), pos_(text_), delims_(copyText(delims != NULL ? delims : "")) {}

KXTokenizer::~KXTokenizer() {
    delete[] text_;
    delete[] delims_;
}

// strchr also matches the terminating NUL, so callers test for '\0' first.
bool KXTokenizer::isDelim(char c) const { return delims_ != NULL && std::strchr(delims_, c) != NULL; }

// "a,,b" with "," gives "a", "b", then NULL. If copying a new set fails, the result is NULL too,
// with position and old set unchanged.
const char* KXTokenizer::next(const char* delims) {
    if (delims != NULL) {
        char* fresh = copyText(delims);
        if (fresh == NULL) return NULL;
        delete[] delims_;
        delims_ = fresh;
    }
    if (pos_ == NULL) return NULL;
    while (*pos_ != '\0' && isDelim(*pos_)) ++pos_;
    if (*pos_ == '\0') return NULL;
    char* start = pos_;
    while (*pos_ != '\0' && !isDelim(*pos_)) ++pos_;
    // Ends the run in place and steps past the delimiter; at the end of the text pos_ stays on the
    // NUL.
    if (*pos_ != '\0') *pos_++ = '\0';
    return start;
}

// ---- GenericList ----

namespace {
const PRUint16 kMaxEntries = 65535;
}

GenericList::GenericList() : items_(NULL), count_(0), capacity_(0) {}

GenericList::~GenericList() { std::free(items_); }

PRUint16 GenericList::count() const { return count_; }

int GenericList::append(void* p) {
    if (count_ == kMaxEntries) return -1;
    if (count_ == capacity_) {
        unsigned want = capacity_ == 0 ? 16u : 2u * capacity_;
        // Doubling 32768 gives 65536, which would become 0 in the 16-bit capacity_.
        if (want > kMaxEntries) want = kMaxEntries;
        void** bigger = static_cast<void**>(std::realloc(items_, want * sizeof(void*)));
        if (bigger == NULL) return -1;
        items_ = bigger;
        capacity_ = static_cast<PRUint16>(want);
    }
    items_[count_++] = p;
    return 0;
}

void* GenericList::operator[](PRUint16 i) const { return get(i); }

void* GenericList::get(PRUint16 i) const { return i < count_ ? items_[i] : NULL; }

// The array and its capacity stay for reuse.
void GenericList::flush() { count_ = 0; }
