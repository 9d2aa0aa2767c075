// nsprlayer.cc - NsprDescriptor's method table and default forwarding, NsprSink, NsprBuffer.
#include "portkit/nsprlayer.h"

#include <prerror.h>
#include <prinit.h>
#include <prmem.h>
#include <prprf.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Lets a C++ object act as an NSPR I/O layer. NSPR calls an entry function in kMethods, the entry
// finds the object through the descriptor's secret field, and dispatch() runs the matching method
// on it. The base methods pass the call to the lower descriptor, while NsprSink discards what is
// written and NsprBuffer keeps it in memory. The layer identity held here is obtained once, by the
// first constructor, and it is what tells these descriptors from other layers in a stack. Closing
// a descriptor deletes its object.
PRDescIdentity classIdentity = PR_INVALID_IO_LAYER;  // set once, read atomically
PRCallOnceType identityOnce;

PRStatus PR_CALLBACK obtainIdentity() {
    PRDescIdentity id = PR_GetUniqueIdentity("NsprDescriptor-$Revision: 1.1.2.1 $");
    // Published with release order because identity() is also read on paths that do not go through
    // PR_CallOnce, such as objectOf() and getNsprDescriptor().
    __atomic_store_n(&classIdentity, id, __ATOMIC_RELEASE);
    return id == PR_INVALID_IO_LAYER ? PR_FAILURE : PR_SUCCESS;
}

PRDescIdentity identity() { return __atomic_load_n(&classIdentity, __ATOMIC_ACQUIRE); }

void invalidMethod() { PR_SetError(PR_INVALID_METHOD_ERROR, 0); }

// The object behind a descriptor NSPR called an entry with, or NULL (error set).
NsprDescriptor* objectOf(PRFileDesc* fd) {
    // The identity has to match before secret is cast: in another layer's descriptor that field
    // points to the layer's own private data. An identity that was never obtained is refused as
    // well, so that two invalid values do not count as a match.
    PRDescIdentity id = identity();
    if (fd == NULL || id == PR_INVALID_IO_LAYER || fd->identity != id) {
        invalidMethod();
        return NULL;
    }
    return reinterpret_cast<NsprDescriptor*>(fd->secret);
}

// Runs op on the object behind fd; fail when fd is not ours or op throws.
template <typename R, typename Op>
R dispatch(PRFileDesc* fd, R fail, Op op) {
    // R is deduced from fail alone, so callers cast it to the exact return type of the entry: a
    // plain -1 would make R an int and cut a 64-bit result short. self is not used after op,
    // because op may be close(), which deletes it.
    NsprDescriptor* self = objectOf(fd);
    if (self == NULL) return fail;
    try {
        return op(self);
    } catch (...) {
        // NSPR's C code is the caller, so an exception must end here and become an ordinary
        // failure with an error code.
        PR_SetError(PR_UNKNOWN_ERROR, 0);
        return fail;
    }
}

// A 64-bit result narrowed for a 32-bit entry: -1 with PR_FILE_TOO_BIG_ERROR when it
// does not fit; a -1 from below passes through with its error.
PRInt32 narrow(PRInt64 v) {
    // For example, 3000000000 lies above INT32_MAX (2147483647) and becomes -1 with the error set,
    // while 4096 and -1 are returned as they are.
    if (v < INT32_MIN || v > INT32_MAX) {
        PR_SetError(PR_FILE_TOO_BIG_ERROR, 0);
        return -1;
    }
    return static_cast<PRInt32>(v);
}

PRStatus PR_CALLBACK entryClose(PRFileDesc* fd) {
    // The object no longer exists once close() returns; only the status it gave back is passed on.
    return dispatch(fd, PR_FAILURE, [](NsprDescriptor* o) { return o->close(); });
}
PRInt32 PR_CALLBACK entryRead(PRFileDesc* fd, void* buf, PRInt32 amount) {
    return dispatch(fd, -1, [&](NsprDescriptor* o) { return o->read(buf, amount); });
}
PRInt32 PR_CALLBACK entryWrite(PRFileDesc* fd, const void* buf, PRInt32 amount) {
    return dispatch(fd, -1, [&](NsprDescriptor* o) { return o->write(buf, amount); });
}
PRInt32 PR_CALLBACK entryAvailable(PRFileDesc* fd) {
    // The 32-bit and 64-bit entries share the one virtual available(), so an override serves both;
    // only this one can fail because the count is too large.
    return dispatch(fd, -1, [](NsprDescriptor* o) { return narrow(o->available()); });
}
PRInt64 PR_CALLBACK entryAvailable64(PRFileDesc* fd) {
    return dispatch(fd, static_cast<PRInt64>(-1), [](NsprDescriptor* o) { return o->available(); });
}
PRStatus PR_CALLBACK entryFsync(PRFileDesc* fd) {
    return dispatch(fd, PR_FAILURE, [](NsprDescriptor* o) { return o->fsync(); });
}
PROffset32 PR_CALLBACK entrySeek(PRFileDesc* fd, PROffset32 offset, PRSeekWhence how) {
    // Only the answer is checked by narrow(). When the new offset is too large for 32 bits the
    // seek itself has already taken place, although the caller gets -1.
    return dispatch(fd, -1, [&](NsprDescriptor* o) { return narrow(o->seek(static_cast<PRInt64>(offset), how)); });
}
PROffset64 PR_CALLBACK entrySeek64(PRFileDesc* fd, PROffset64 offset, PRSeekWhence how) {
    return dispatch(fd, static_cast<PROffset64>(-1), [&](NsprDescriptor* o) { return o->seek(offset, how); });
}
PRStatus PR_CALLBACK entryFileInfo(PRFileDesc* fd, PRFileInfo* info) {
    return dispatch(fd, PR_FAILURE, [&](NsprDescriptor* o) {
        PRFileInfo64 wide;
        // Zeroed first so that a field which fileinfo() leaves alone reaches the caller as 0 and
        // not as stack contents.
        std::memset(&wide, 0, sizeof wide);
        PRStatus st = o->fileinfo(&wide);
        // On failure the caller's info is left untouched, and the error is the one fileinfo() left
        // behind.
        if (st != PR_SUCCESS) return st;
        info->type = wide.type;
        info->creationTime = wide.creationTime;
        info->modifyTime = wide.modifyTime;
        // A file of 5000000000 bytes gives PR_FAILURE, but type and both times are already filled
        // in and size holds INT32_MAX.
        if (wide.size > INT32_MAX) {
            info->size = INT32_MAX;
            PR_SetError(PR_FILE_TOO_BIG_ERROR, 0);
            return PR_FAILURE;
        }
        info->size = static_cast<PROffset32>(wide.size);
        return PR_SUCCESS;
    });
}
PRStatus PR_CALLBACK entryFileInfo64(PRFileDesc* fd, PRFileInfo64* info) {
    return dispatch(fd, PR_FAILURE, [&](NsprDescriptor* o) { return o->fileinfo(info); });
}
PRInt32 PR_CALLBACK entryWritev(PRFileDesc* fd, const PRIOVec* iov, PRInt32 size, PRIntervalTime timeout) {
    return dispatch(fd, -1, [&](NsprDescriptor* o) { return o->writev(iov, size, timeout); });
}
PRStatus PR_CALLBACK entryConnect(PRFileDesc* fd, const PRNetAddr* addr, PRIntervalTime timeout) {
    return dispatch(fd, PR_FAILURE, [&](NsprDescriptor* o) { return o->connect(addr, timeout); });
}
PRFileDesc* PR_CALLBACK entryAccept(PRFileDesc* fd, PRNetAddr* addr, PRIntervalTime timeout) {
    // The cast makes R a PRFileDesc*; a bare NULL would be deduced as some other type.
    return dispatch(fd, static_cast<PRFileDesc*>(NULL), [&](NsprDescriptor* o) { return o->accept(addr, timeout); });
}
PRStatus PR_CALLBACK entryBind(PRFileDesc* fd, const PRNetAddr* addr) {
    return dispatch(fd, PR_FAILURE, [&](NsprDescriptor* o) { return o->bind(addr); });
}
PRStatus PR_CALLBACK entryListen(PRFileDesc* fd, PRIntn backlog) {
    return dispatch(fd, PR_FAILURE, [&](NsprDescriptor* o) { return o->listen(backlog); });
}
PRStatus PR_CALLBACK entryShutdown(PRFileDesc* fd, PRIntn how) {
    return dispatch(fd, PR_FAILURE, [&](NsprDescriptor* o) { return o->shutdown(how); });
}
PRInt32 PR_CALLBACK entryRecv(PRFileDesc* fd, void* buf, PRInt32 amount, PRIntn flags, PRIntervalTime timeout) {
    return dispatch(fd, -1, [&](NsprDescriptor* o) { return o->recv(buf, amount, flags, timeout); });
}
PRInt32 PR_CALLBACK entrySend(PRFileDesc* fd, const void* buf, PRInt32 amount, PRIntn flags,
                              PRIntervalTime timeout) {
    return dispatch(fd, -1, [&](NsprDescriptor* o) { return o->send(buf, amount, flags, timeout); });
}
PRInt32 PR_CALLBACK entryRecvfrom(PRFileDesc* fd, void* buf, PRInt32 amount, PRIntn flags, PRNetAddr* addr,
                                  PRIntervalTime timeout) {
    return dispatch(fd, -1, [&](NsprDescriptor* o) { return o->recvfrom(buf, amount, flags, addr, timeout); });
}
PRInt32 PR_CALLBACK entrySendto(PRFileDesc* fd, const void* buf, PRInt32 amount, PRIntn flags,
                                const PRNetAddr* addr, PRIntervalTime timeout) {
    return dispatch(fd, -1, [&](NsprDescriptor* o) { return o->sendto(buf, amount, flags, addr, timeout); });
}
PRInt16 PR_CALLBACK entryPoll(PRFileDesc* fd, PRInt16 in_flags, PRInt16* out_flags) {
    // The failure value is -1 in the 16-bit type of the poll result, and out_flags is not written
    // when dispatch() refuses the descriptor.
    return dispatch(fd, static_cast<PRInt16>(-1), [&](NsprDescriptor* o) { return o->poll(in_flags, out_flags); });
}
PRInt32 PR_CALLBACK entryTransmitfile(PRFileDesc* sd, PRFileDesc* file, const void* headers, PRInt32 hlen,
                                      PRTransmitFileFlags flags, PRIntervalTime timeout) {
    // The object is looked up from sd, the socket; file is only an argument and may belong to any
    // layer.
    return dispatch(sd, -1,
                    [&](NsprDescriptor* o) { return o->transmitfile(file, headers, hlen, flags, timeout); });
}
PRStatus PR_CALLBACK entryGetsockname(PRFileDesc* fd, PRNetAddr* addr) {
    return dispatch(fd, PR_FAILURE, [&](NsprDescriptor* o) { return o->getsockname(addr); });
}
PRStatus PR_CALLBACK entryGetpeername(PRFileDesc* fd, PRNetAddr* addr) {
    return dispatch(fd, PR_FAILURE, [&](NsprDescriptor* o) { return o->getpeername(addr); });
}
PRStatus PR_CALLBACK entryGetsocketoption(PRFileDesc* fd, PRSocketOptionData* data) {
    return dispatch(fd, PR_FAILURE, [&](NsprDescriptor* o) { return o->getsocketoption(data); });
}
PRStatus PR_CALLBACK entrySetsocketoption(PRFileDesc* fd, const PRSocketOptionData* data) {
    return dispatch(fd, PR_FAILURE, [&](NsprDescriptor* o) { return o->setsocketoption(data); });
}
PRInt32 PR_CALLBACK entrySendfile(PRFileDesc* sd, PRSendFileData* data, PRTransmitFileFlags flags,
                                  PRIntervalTime timeout) {
    return dispatch(sd, -1, [&](NsprDescriptor* o) { return o->sendfile(data, flags, timeout); });
}

PRIOMethods makeMethods() {
    PRIOMethods m;
    // Entries that are not assigned below stay NULL.
    std::memset(&m, 0, sizeof m);
    // PR_GetDescType takes its answer from this field, so it reports a file for these descriptors
    // even when the lower one is a socket.
    m.file_type = PR_DESC_FILE;
    m.close = entryClose;
    m.read = entryRead;
    m.write = entryWrite;
    m.available = entryAvailable;
    m.available64 = entryAvailable64;
    m.fsync = entryFsync;
    m.seek = entrySeek;
    m.seek64 = entrySeek64;
    m.fileInfo = entryFileInfo;
    m.fileInfo64 = entryFileInfo64;
    m.writev = entryWritev;
    m.connect = entryConnect;
    m.accept = entryAccept;
    m.bind = entryBind;
    m.listen = entryListen;
    m.shutdown = entryShutdown;
    m.recv = entryRecv;
    m.send = entrySend;
    m.recvfrom = entryRecvfrom;
    m.sendto = entrySendto;
    m.poll = entryPoll;
    m.transmitfile = entryTransmitfile;
    m.getsockname = entryGetsockname;
    m.getpeername = entryGetpeername;
    m.getsocketoption = entryGetsocketoption;
    m.setsocketoption = entrySetsocketoption;
    m.sendfile = entrySendfile;
    return m;
}

// One table serves all the objects; what differs between them is reached through each descriptor's
// secret field.
const PRIOMethods kMethods = makeMethods();

// The lower descriptor when it has the method picked by member, else NULL (error set).
template <typename Fn>
PRFileDesc* lowerWith(const PRFileDesc& desc, Fn PRIOMethods::*member) {
    // Taking a pointer to a table member lets a single check cover methods of any signature. With
    // &PRIOMethods::seek64, for instance, a lower layer whose seek64 is NULL is treated like
    // having no lower layer at all.
    PRFileDesc* low = desc.lower;
    if (low == NULL || low->methods == NULL || low->methods->*member == NULL) {
        invalidMethod();
        return NULL;
    }
    return low;
}

}  // namespace

// ---- NsprDescriptor ----

NsprDescriptor::NsprDescriptor(PRFileDesc* lower) {
    // The first constructor obtains the identity and concurrent ones wait for it. If that fails,
    // construction still completes, but desc carries PR_INVALID_IO_LAYER and objectOf() turns down
    // each call made through it.
    PR_CallOnce(&identityOnce, obtainIdentity);
    desc.methods = &kMethods;
    // This is the way back from the C descriptor to the object, so the object must stay at its
    // address for as long as desc is in use.
    desc.secret = reinterpret_cast<PRFilePrivate*>(this);
    desc.lower = lower;
    desc.higher = NULL;
    desc.dtor = NULL;
    desc.identity = identity();
    // Links both directions by hand. lower should be the top of its stack, since its previous
    // higher link is overwritten.
    if (lower != NULL) lower->higher = &desc;
}

NsprDescriptor::~NsprDescriptor() {
    // Cuts the descriptor's ties to the object and its neighbours. The lower descriptor is neither
    // closed nor unlinked here; close() does that.
    desc.methods = NULL;
    desc.secret = NULL;
    desc.lower = NULL;
    desc.higher = NULL;
    desc.dtor = NULL;
    desc.identity = 0;
}

PRStatus NsprDescriptor::close() {
    // Stays PR_SUCCESS when there is no lower descriptor or it has no close method.
    PRStatus st = PR_SUCCESS;
    PRFileDesc* low = desc.lower;
    // The lower descriptor becomes the top of its stack before it closes: NSS's SSL
    // layer refuses to close while a layer sits above it.
    if (low != NULL && low->higher == &desc) low->higher = NULL;
    if (low != NULL && low->methods != NULL && low->methods->close != NULL) st = low->methods->close(low);
    // The object must have been made with new, and nothing may touch it after this line. It is
    // deleted even when the lower close failed; the status is kept in a local so that it can still
    // be returned.
    delete this;
    return st;
}

int NsprDescriptor::read(void* buf, int amount) {
    // The pattern of the forwarding methods below: the lower layer's table is called directly with
    // the lower descriptor, and its result and error pass through unchanged. Without a usable
    // lower method the result is the failure value with PR_INVALID_METHOD_ERROR.
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::read);
    return low ? low->methods->read(low, buf, amount) : -1;
}

int NsprDescriptor::write(const void* buf, int amount) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::write);
    return low ? low->methods->write(low, buf, amount) : -1;
}

PRInt64 NsprDescriptor::available() {
    // Asks for the 64-bit method even when the call came in through the 32-bit entry, so a lower
    // layer has to supply available64.
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::available64);
    return low ? low->methods->available64(low) : -1;
}

PRStatus NsprDescriptor::fsync() {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::fsync);
    return low ? low->methods->fsync(low) : PR_FAILURE;
}

PRInt64 NsprDescriptor::seek(PRInt64 offset, PRSeekWhence whence) {
    // As with available(), only seek64 of the lower layer is used, and entrySeek narrows the
    // result where needed.
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::seek64);
    return low ? low->methods->seek64(low, offset, whence) : -1;
}

PRStatus NsprDescriptor::fileinfo(PRFileInfo64* info) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::fileInfo64);
    return low ? low->methods->fileInfo64(low, info) : PR_FAILURE;
}

int NsprDescriptor::writev(const PRIOVec* iov, int size, PRIntervalTime timeout) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::writev);
    return low ? low->methods->writev(low, iov, size, timeout) : -1;
}

PRStatus NsprDescriptor::connect(const PRNetAddr* addr, PRIntervalTime timeout) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::connect);
    return low ? low->methods->connect(low, addr, timeout) : PR_FAILURE;
}

PRFileDesc* NsprDescriptor::accept(PRNetAddr* addr, PRIntervalTime timeout) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::accept);
    // The descriptor of the new connection is returned just as the lower layer made it; no
    // NsprDescriptor is put on top of it.
    return low ? low->methods->accept(low, addr, timeout) : NULL;
}

PRStatus NsprDescriptor::bind(const PRNetAddr* addr) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::bind);
    return low ? low->methods->bind(low, addr) : PR_FAILURE;
}

PRStatus NsprDescriptor::listen(int backlog) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::listen);
    return low ? low->methods->listen(low, backlog) : PR_FAILURE;
}

PRStatus NsprDescriptor::shutdown(int how) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::shutdown);
    return low ? low->methods->shutdown(low, how) : PR_FAILURE;
}

int NsprDescriptor::recv(void* buf, int amount, int flags, PRIntervalTime timeout) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::recv);
    return low ? low->methods->recv(low, buf, amount, flags, timeout) : -1;
}

int NsprDescriptor::send(const void* buf, int amount, int flags, PRIntervalTime timeout) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::send);
    return low ? low->methods->send(low, buf, amount, flags, timeout) : -1;
}

int NsprDescriptor::recvfrom(void* buf, int amount, int flags, PRNetAddr* addr, PRIntervalTime timeout) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::recvfrom);
    return low ? low->methods->recvfrom(low, buf, amount, flags, addr, timeout) : -1;
}

int NsprDescriptor::sendto(const void* buf, int amount, int flags, const PRNetAddr* addr,
                           PRIntervalTime timeout) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::sendto);
    return low ? low->methods->sendto(low, buf, amount, flags, addr, timeout) : -1;
}

PRInt16 NsprDescriptor::poll(PRInt16 in_flags, PRInt16* out_flags) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::poll);
    // The cast keeps both branches at the 16-bit result type of the lower poll method.
    return low ? low->methods->poll(low, in_flags, out_flags) : static_cast<PRInt16>(-1);
}

int NsprDescriptor::transmitfile(PRFileDesc* file, const void* headers, int hlen, PRTransmitFileFlags flags,
                                 PRIntervalTime timeout) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::transmitfile);
    return low ? low->methods->transmitfile(low, file, headers, hlen, flags, timeout) : -1;
}

PRStatus NsprDescriptor::getsockname(PRNetAddr* addr) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::getsockname);
    return low ? low->methods->getsockname(low, addr) : PR_FAILURE;
}

PRStatus NsprDescriptor::getpeername(PRNetAddr* addr) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::getpeername);
    return low ? low->methods->getpeername(low, addr) : PR_FAILURE;
}

PRStatus NsprDescriptor::getsocketoption(PRSocketOptionData* data) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::getsocketoption);
    return low ? low->methods->getsocketoption(low, data) : PR_FAILURE;
}

PRStatus NsprDescriptor::setsocketoption(const PRSocketOptionData* data) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::setsocketoption);
    return low ? low->methods->setsocketoption(low, data) : PR_FAILURE;
}

int NsprDescriptor::sendfile(PRSendFileData* data, PRTransmitFileFlags flags, PRIntervalTime timeout) {
    PRFileDesc* low = lowerWith(desc, &PRIOMethods::sendfile);
    return low ? low->methods->sendfile(low, data, flags, timeout) : -1;
}

NsprDescriptor* NsprDescriptor::getNsprDescriptor(PRFileDesc* fd) {
    if (fd == NULL) return NULL;
    PRDescIdentity id = identity();
    if (id == PR_INVALID_IO_LAYER) return NULL;
    // Searches the stack fd belongs to, so fd may be a different layer from the one wanted. NULL
    // means that no layer there has this class's identity.
    PRFileDesc* layer = PR_GetIdentitiesLayer(fd, id);
    return layer != NULL ? reinterpret_cast<NsprDescriptor*>(layer->secret) : NULL;
}

PRUint32 NsprDescriptor::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PRUint32 n = vprintf(format, args);
    va_end(args);
    return n;
}

// Formatting is left to NSPR, which writes the text to desc. It therefore comes back through
// entryWrite to the virtual write(), and an override sees printf output like other data.
PRUint32 NsprDescriptor::vprintf(const char* format, va_list args) { return PR_vfprintf(&desc, format, args); }

// ---- NsprSink ----

NsprSink::NsprSink() : NsprDescriptor(NULL) {}

// Zero reads as end of file, so a reader stops at once and buf is left untouched.
int NsprSink::read(void*, int) { return 0; }

// Claims the full amount as written, so callers do not retry a short write.
int NsprSink::write(const void*, int amount) { return amount; }

int NsprSink::writev(const PRIOVec* iov, int size, PRIntervalTime) {
    unsigned total = 0;  // wraps like the int sum would, without signed overflow
    // Entries of 3 and 5 bytes give 8, the count a complete write would report.
    for (int i = 0; i < size; ++i) total += static_cast<unsigned>(iov[i].iov_len);
    return static_cast<int>(total);
}

int NsprSink::recv(void*, int, int, PRIntervalTime) { return 0; }

int NsprSink::send(const void*, int amount, int, PRIntervalTime) { return amount; }

// ---- NsprBuffer ----

namespace {
// The largest limit a buffer can have. It is one below the int maximum because grow() allocates
// one byte more than the capacity, for the NUL of the string conversions.
const int kLargestMax = 2147483646;
// Shared by all buffers as the text of one that has no storage yet; callers must not write to it.
char emptyText[1] = {'\0'};
}  // namespace

NsprBuffer::NsprBuffer(int initial, int mx)
    : NsprDescriptor(NULL), data(NULL), length(0), capacity(0), position(0), max(mx) {
    // A limit below 1 means the largest one. With initial 10 and mx 0, max becomes 2147483646 and
    // capacity 10; with initial 50 and mx 20, initial does not fit and capacity becomes 20.
    if (max < 1 || max == 2147483647) max = kLargestMax;
    capacity = (initial >= 0 && initial <= max) ? initial : max;
}

NsprBuffer::~NsprBuffer() {
    if (data != NULL) PR_Free(data);
}

// Makes room for a write of n bytes as far as max allows; 0, or -1 with
// PR_OUT_OF_MEMORY_ERROR and nothing changed.
int NsprBuffer::grow(int n) {
    // Until the first write, capacity is only the size asked for and no memory is held. Position
    // is 0 then, as seek() cannot pass length, so n alone decides whether more is needed.
    if (data == NULL) {
        int cap = capacity > n ? capacity : n;
        if (cap > max) cap = max;
        char* fresh = static_cast<char*>(PR_Malloc(static_cast<PRUint32>(cap) + 1));
        if (fresh == NULL) {
            PR_SetError(PR_OUT_OF_MEMORY_ERROR, 0);
            return -1;
        }
        data = fresh;
        capacity = cap;
        return 0;
    }
    // Added in 64 bits, because position plus n can exceed the int range.
    long long needed = static_cast<long long>(position) + n;
    if (capacity < max && needed > capacity) {
        long long doubled = 2LL * capacity;
        long long cap;
        // Doubles unless that is too small, and max caps either choice. With capacity 16 and
        // position 10, writing 10 bytes needs 20 and gets 32, while writing 30 needs 40 and gets
        // 40; with max 24 both get 24.
        if (doubled > needed)
            cap = doubled < max ? doubled : max;
        else
            cap = needed < max ? needed : max;
        // The result goes into its own pointer because a failed PR_Realloc leaves the old block
        // valid, and data must keep pointing to it.
        char* bigger = static_cast<char*>(PR_Realloc(data, static_cast<PRUint32>(cap) + 1));
        if (bigger == NULL) {
            PR_SetError(PR_OUT_OF_MEMORY_ERROR, 0);
            return -1;
        }
        data = bigger;
        capacity = static_cast<int>(cap);
    }
    return 0;
}

int NsprBuffer::write(const void* buf, int amount) {
    if (amount < 1) return 0;
    if (grow(amount) != 0) return -1;
    // grow() succeeds even when max leaves too little room, so the amount is cut here. With max 8
    // and position 6, a write of 5 stores 2 and returns 2; a write at position 8 returns 0.
    int room = capacity - position;
    int n = amount > room ? room : amount;
    if (n <= 0) return 0;
    std::memcpy(data + position, buf, static_cast<size_t>(n));
    position += n;
    // Writing inside existing data overwrites it and leaves length alone; only a write that passes
    // the old end moves it. This keeps position at or below length, which read() relies on.
    if (length < position) length = position;
    return n;
}

int NsprBuffer::read(void* buf, int amount) {
    int left = length - position;
    int n = amount < left ? amount : left;
    // Covers the end of the data and a zero or negative amount. It also keeps memcpy away from a
    // NULL data, since length is 0 until something has been stored.
    if (n < 1) return 0;
    std::memcpy(buf, data + position, static_cast<size_t>(n));
    position += n;
    return n;
}

PRInt64 NsprBuffer::seek(PRInt64 offset, PRSeekWhence whence) {
    // Only the low 32 bits of the offset count, taken as a signed number: 0xffffffff is -1, and
    // 0x100000005 is 5.
    long long off = static_cast<PRInt32>(static_cast<PRUint32>(static_cast<PRUint64>(offset) & 0xffffffffu));
    long long target;
    switch (whence) {
        case PR_SEEK_SET: target = off; break;
        case PR_SEEK_CUR: target = position + off; break;
        case PR_SEEK_END: target = length + off; break;
        default: return -1;
    }
    // The end itself is allowed, but nothing beyond it, so no gap of unset bytes can arise. With
    // length 10, PR_SEEK_END and -3 give 7, while +1 is refused and the position stays where it
    // was.
    if (target < 0 || target > length) return -1;
    position = static_cast<int>(target);
    return position;
}

int NsprBuffer::writev(const PRIOVec* iov, int size, PRIntervalTime) {
    if (size < 1) return 0;
    int total = 0;
    for (int i = 0; i < size; ++i) {
        int n = write(iov[i].iov_base, iov[i].iov_len);
        // The failure is returned in place of the count, though bytes stored from earlier entries
        // stay in the buffer.
        if (n < 0) return n;
        total += n;
        // A short write means that max has been reached, so later entries are not tried and the
        // caller gets the bytes stored so far.
        if (n < iov[i].iov_len) return total;
    }
    return total;
}

// Flags and timeout have no meaning for memory; recv and send share the one position with read and
// write.
int NsprBuffer::recv(void* buf, int amount, int, PRIntervalTime) { return read(buf, amount); }

int NsprBuffer::send(const void* buf, int amount, int, PRIntervalTime) { return write(buf, amount); }

NsprBuffer::operator const char*() const {
    if (data == NULL) return emptyText;
    // The text ends at the current position and not at length, so after seeking back to 3 it is
    // the first three bytes, and the NUL replaces the byte stored there. The extra allocated byte
    // makes this fit when position equals capacity. The pointer holds only until a write
    // reallocates the block or the buffer is closed.
    data[position] = '\0';
    return data;
}

NsprBuffer::operator char*() {
    if (data == NULL) return emptyText;
    data[position] = '\0';
    return data;
}

// ---- factories ----

extern "C" PRFileDesc* PR_NewSink(void) {
    NsprSink* sink = new (std::nothrow) NsprSink();
    if (sink == NULL) {
        PR_SetError(PR_OUT_OF_MEMORY_ERROR, 0);
        return NULL;
    }
    // The caller sees only the embedded descriptor. Closing it runs entryClose and then close(),
    // which deletes the object.
    return &sink->desc;
}

extern "C" PRFileDesc* PR_NewBuffer(int initial, int max) {
    // No storage is allocated yet, so a shortage of memory for the contents shows up at the first
    // write and not here.
    NsprBuffer* buffer = new (std::nothrow) NsprBuffer(initial, max);
    if (buffer == NULL) {
        PR_SetError(PR_OUT_OF_MEMORY_ERROR, 0);
        return NULL;
    }
    return &buffer->desc;
}
