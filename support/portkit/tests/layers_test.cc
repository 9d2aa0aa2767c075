// NsprDescriptor, NsprSink and NsprBuffer: NSPR I/O through layer objects.
#include <dlfcn.h>
#include <prerror.h>
#include <prmem.h>
#include <prio.h>
#include <prnetdb.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "kxtest.h"
#include "portkit/nsprlayer.h"

// ---- allocation that can be made to fail ----
// The test program's PR_Malloc and PR_Realloc take precedence over NSPR's for
// libportkit's calls; they fail while a test asks and forward to NSPR otherwise.
namespace {
// Atomic, since the functions below may be called from any thread while a test sets it.
std::atomic<bool> failAllocation{false};
}  // namespace

// The forced failure returns NULL and leaves NSPR's error code alone, so the
// PR_OUT_OF_MEMORY_ERROR that the tests look for has to come from the layer code.
extern "C" void* PR_Malloc(PRUint32 size) {
    if (failAllocation.load()) return NULL;
    using Fn = void* (*)(PRUint32);
    // RTLD_NEXT finds the next definition after this program's own, which is NSPR's. A plain call
    // by name would come straight back here. The static keeps the address after the first lookup.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "PR_Malloc"));
    return real(size);
}

extern "C" void* PR_Realloc(void* p, PRUint32 size) {
    // Like a failed realloc, this leaves the old block allocated and unchanged, so a buffer that
    // cannot grow can still keep its contents.
    if (failAllocation.load()) return NULL;
    using Fn = void* (*)(void*, PRUint32);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "PR_Realloc"));
    return real(p, size);
}

namespace {

// Makes PR_Malloc and PR_Realloc fail for its lifetime.
class NoMemory {
public:
    // The flag is a plain on/off switch, so these objects must not be nested: the inner one's end
    // would let allocation succeed again for the outer. Memory from new or malloc is not affected.
    NoMemory() { failAllocation = true; }
    ~NoMemory() { failAllocation = false; }
};

// Exposes the buffer's fields.
class ProbeBuffer : public NsprBuffer {
public:
    ProbeBuffer(int initial, int mx) : NsprBuffer(initial, mx) {}
    // The number of content bytes the buffer is set for. The block itself has one byte more, for
    // the NUL of the text form.
    int cap() const { return capacity; }
    int len() const { return length; }
    int pos() const { return position; }
    // The limit in force, which can differ from the constructor's argument: 0 turns into
    // 2147483646.
    int limit() const { return max; }
    // A buffer can have a capacity and no memory yet, because the block is not obtained before the
    // first write.
    bool allocated() const { return data != NULL; }
};

// Closes a descriptor at scope end unless released.
class Closer {
public:
    // Takes over the descriptor. Closing a wrapper also closes the layers below it, so a chain
    // gets one Closer, on its top.
    explicit Closer(PRFileDesc* fd) : fd_(fd) {}
    ~Closer() {
        if (fd_ != NULL) PR_Close(fd_);
    }
    PRFileDesc* release() {
        PRFileDesc* fd = fd_;
        fd_ = NULL;
        return fd;
    }

private:
    PRFileDesc* fd_;
};

// A buffer that must grow takes the larger of twice its capacity and the bytes needed: 0 becomes
// 10, then 20 when 13 are needed, then 63 because doubling would give just 40.
TEST(NsprBuffer, GrowthFollowsTheRules) {
    ProbeBuffer* b = new ProbeBuffer(0, 0);
    Closer close(&b->desc);
    // The limit for "none" is one below the largest int, so that capacity plus the terminating
    // byte still fits an int.
    EXPECT_EQ(2147483646, b->limit());
    EXPECT_FALSE(b->allocated());
    EXPECT_EQ(10, PR_Write(&b->desc, "0123456789", 10));
    EXPECT_EQ(10, b->cap());  // exactly 10 + 1 bytes
    EXPECT_EQ(3, PR_Write(&b->desc, "abc", 3));
    EXPECT_EQ(20, b->cap());  // doubled
    EXPECT_EQ(13, b->len());
    std::string big(50, 'z');
    EXPECT_EQ(50, PR_Write(&b->desc, big.data(), 50));
    EXPECT_EQ(63, b->cap());  // doubling (40) is not above 63 needed
}

// Covers the two places where memory can run out, the first allocation and a later growth. In
// both, capacity, length and position must stay as they were, so that the same write can be
// repeated.
TEST(NsprBuffer, WriteWithoutMemoryChangesNothing) {
    ProbeBuffer* b = new ProbeBuffer(4, 0);
    Closer close(&b->desc);
    {
        // The inner block ends the shortage before the checks and writes that follow.
        NoMemory none;
        PR_SetError(0, 0);
        EXPECT_EQ(-1, PR_Write(&b->desc, "abc", 3));
        EXPECT_EQ(PR_OUT_OF_MEMORY_ERROR, PR_GetError());
    }
    // The capacity of 4 is still just a plan here; no block was obtained.
    EXPECT_FALSE(b->allocated());
    EXPECT_EQ(4, b->cap());
    EXPECT_EQ(0, b->len());
    // The failed write left no lasting error state: the same call now succeeds and allocates for 4
    // bytes.
    ASSERT_EQ(3, PR_Write(&b->desc, "abc", 3));
    {
        NoMemory none;
        PR_SetError(0, 0);
        // Position 3 plus 5 bytes needs 8, so this goes through PR_Realloc and not PR_Malloc.
        EXPECT_EQ(-1, PR_Write(&b->desc, "defgh", 5));  // needs to grow past 4
        EXPECT_EQ(PR_OUT_OF_MEMORY_ERROR, PR_GetError());
    }
    EXPECT_EQ(4, b->cap());
    EXPECT_EQ(3, b->len());
    EXPECT_EQ(3, b->pos());
    // The old block survived the failed growth. The text form puts its NUL at position 3, inside
    // that block.
    EXPECT_STREQ("abc", static_cast<const char*>(*b));
    // The repeated write continues at position 3 and completes the text, so no byte was lost or
    // written twice.
    EXPECT_EQ(5, PR_Write(&b->desc, "defgh", 5));
    EXPECT_STREQ("abcdefgh", static_cast<const char*>(*b));
}

TEST(NsprBuffer, CapacityLimits) {
    // A negative initial capacity takes the limit, so -5 with 100 gives 100. One above the limit
    // is cut to it, so 200 gives 100. Limits of -1 and 2147483647 both stand for no limit of the
    // caller's and leave the 7 alone.
    const struct {
        int initial, max, capacity;
    } cases[] = {{-5, 100, 100}, {16, 20, 16}, {200, 100, 100}, {7, -1, 7}, {7, 2147483647, 7}};
    for (const auto& c : cases) {
        ProbeBuffer* b = new ProbeBuffer(c.initial, c.max);
        EXPECT_EQ(c.capacity, b->cap()) << c.initial << "/" << c.max;
        PR_Close(&b->desc);
    }
}

// A full buffer is no error: the write that reaches the limit is short, later ones return 0. A
// caller that loops until everything is written must therefore stop on 0 as well as on a negative
// result.
TEST(NsprBuffer, FullBufferWritesShortThenZero) {
    PRFileDesc* fd = PR_NewBuffer(16, 20);
    ASSERT_NE(nullptr, fd);
    Closer close(fd);
    std::string thirty(30, 'x');
    EXPECT_EQ(20, PR_Write(fd, thirty.data(), 30));
    EXPECT_EQ(0, PR_Write(fd, "y", 1));
    // Writing nothing also returns 0, so the result alone does not tell a full buffer from an
    // empty request.
    EXPECT_EQ(0, PR_Write(fd, "y", 0));
}

TEST(NsprBuffer, ReadSeekAndText) {
    PRFileDesc* fd = PR_NewBuffer(0, 0);
    Closer close(fd);
    // Before the first write the text form is an empty string and not NULL.
    EXPECT_STREQ("", static_cast<const char*>(*static_cast<NsprBuffer*>(NsprDescriptor::getNsprDescriptor(fd))));
    ASSERT_EQ(5, PR_Write(fd, "hello", 5));
    // Reads and writes share one position, so what was just written can be read after going back.
    EXPECT_EQ(0, PR_Seek(fd, 0, PR_SEEK_SET));
    char buf[16] = {0};
    EXPECT_EQ(5, PR_Read(fd, buf, 10));
    EXPECT_STREQ("hello", buf);
    EXPECT_EQ(0, PR_Read(fd, buf, 10));
    // The contents are 5 bytes long, so 5 is the last valid position. The next line shows that the
    // refusal did not move it.
    EXPECT_EQ(-1, PR_Seek(fd, 6, PR_SEEK_SET));
    EXPECT_EQ(5, PR_Seek(fd, 0, PR_SEEK_CUR));
    // Six bytes before the end of five would be position -1, which is refused as well.
    EXPECT_EQ(-1, PR_Seek(fd, -6, PR_SEEK_END));
    // 5 - 3 gives 2, and the 64-bit seek then goes on from there to 4.
    EXPECT_EQ(2, PR_Seek(fd, -3, PR_SEEK_END));
    EXPECT_EQ(4, PR_Seek64(fd, 2, PR_SEEK_CUR));
}

TEST(NsprBuffer, TextEndsAtPosition) {
    PRFileDesc* fd = PR_NewBuffer(0, 0);
    Closer close(fd);
    NsprBuffer* b = static_cast<NsprBuffer*>(NsprDescriptor::getNsprDescriptor(fd));
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(11, PR_Write(fd, "hello world", 11));
    EXPECT_STREQ("hello world", static_cast<char*>(*b));
    // Moving back shortens the text but not the contents: "hello" ends at position 5, and the
    // bytes after it can still be read.
    ASSERT_EQ(5, PR_Seek(fd, 5, PR_SEEK_SET));
    EXPECT_STREQ("hello", static_cast<const char*>(*b));
    char c = 'x';
    EXPECT_EQ(1, PR_Read(fd, &c, 1));
    EXPECT_EQ('\0', c);  // the text form overwrote the blank
}

TEST(NsprBuffer, WritevAndPrintf) {
    PRFileDesc* fd = PR_NewBuffer(0, 12);
    Closer close(fd);
    NsprBuffer* b = static_cast<NsprBuffer*>(NsprDescriptor::getNsprDescriptor(fd));
    EXPECT_EQ(7u, b->printf("%d-%s", 42, "abcd"));
    PRIOVec iov[3] = {{const_cast<char*>("AB"), 2}, {const_cast<char*>("CDEFG"), 5}, {const_cast<char*>("H"), 1}};
    // The 7 bytes from printf leave room for 5: "AB" fits whole, then "CDE" of the second piece,
    // and "H" is not reached.
    EXPECT_EQ(5, PR_Writev(fd, iov, 3, PR_INTERVAL_NO_TIMEOUT));  // short at the 12-byte limit
    // The text is 12 bytes, the full limit, and its NUL goes into the extra byte behind the
    // contents.
    EXPECT_STREQ("42-abcdABCDE", static_cast<const char*>(*b));
    EXPECT_EQ(0, PR_Writev(fd, iov, 0, PR_INTERVAL_NO_TIMEOUT));
    EXPECT_EQ(0, PR_Seek(fd, 0, PR_SEEK_SET));
    char buf[4] = {0};
    // On a buffer, receive and send work like read and write at the shared position.
    EXPECT_EQ(3, PR_Recv(fd, buf, 3, 0, PR_INTERVAL_NO_TIMEOUT));
    EXPECT_STREQ("42-", buf);
    // The receive left the position at 3, so "XY" replaces bytes 3 and 4. The text then ends at
    // position 5 although the contents are still 12 bytes long.
    EXPECT_EQ(2, PR_Send(fd, "XY", 2, 0, PR_INTERVAL_NO_TIMEOUT));
    EXPECT_STREQ("42-XY", static_cast<const char*>(*b));
}

// Output is reported as fully written and input as at its end. The gathered write returns the sum
// of its pieces, 30 + 12.
TEST(NsprSink, SwallowsEverything) {
    PRFileDesc* fd = PR_NewSink();
    ASSERT_NE(nullptr, fd);
    char data[100] = {0};
    EXPECT_EQ(100, PR_Write(fd, data, 100));
    EXPECT_EQ(0, PR_Read(fd, data, 100));
    EXPECT_EQ(7, PR_Send(fd, data, 7, 0, PR_INTERVAL_NO_TIMEOUT));
    EXPECT_EQ(0, PR_Recv(fd, data, 7, 0, PR_INTERVAL_NO_TIMEOUT));
    PRIOVec iov[2] = {{data, 30}, {data, 12}};
    EXPECT_EQ(42, PR_Writev(fd, iov, 2, PR_INTERVAL_NO_TIMEOUT));
    PR_SetError(0, 0);
    // Seeking and syncing are not swallowed. They fail as they do on an NsprDescriptor without a
    // lower layer.
    EXPECT_EQ(-1, PR_Seek(fd, 0, PR_SEEK_SET));
    EXPECT_EQ(PR_INVALID_METHOD_ERROR, PR_GetError());
    EXPECT_EQ(PR_FAILURE, PR_Sync(fd));
    EXPECT_EQ(PR_SUCCESS, PR_Close(fd));
}

TEST(NsprDescriptor, IdentityLookupAndMismatch) {
    kxtest::TempDir tmp("layers");
    PRFileDesc* plain = PR_Open((tmp / "f").c_str(), PR_RDWR | PR_CREATE_FILE, 0600);
    ASSERT_NE(nullptr, plain);
    // A descriptor that has no NsprDescriptor layer gives NULL, and so does NULL itself, so
    // callers can test the result without checking first.
    EXPECT_EQ(nullptr, NsprDescriptor::getNsprDescriptor(plain));
    EXPECT_EQ(nullptr, NsprDescriptor::getNsprDescriptor(NULL));
    PR_Close(plain);

    PRFileDesc* sink = PR_NewSink();
    Closer close(sink);
    NsprDescriptor* obj = NsprDescriptor::getNsprDescriptor(sink);
    ASSERT_NE(nullptr, obj);
    EXPECT_EQ(sink, &obj->desc);
    // The secret field leads from the C descriptor back to the C++ object.
    EXPECT_EQ(reinterpret_cast<PRFilePrivate*>(obj), sink->secret);
    EXPECT_STREQ("NsprDescriptor-$Revision: 1.1.2.1 $", PR_GetNameForIdentity(sink->identity));

    // A shallow copy on the stack that shares the sink's secret. It must not be closed, since the
    // sink still belongs to its Closer.
    PRFileDesc forged = *sink;  // our methods, another layer's identity
    forged.identity = PR_NSPR_IO_LAYER;
    PR_SetError(0, 0);
    // The entry point checks the identity before it uses the object, so a foreign descriptor is
    // refused although its secret is valid.
    EXPECT_EQ(-1, forged.methods->write(&forged, "x", 1));
    EXPECT_EQ(PR_INVALID_METHOD_ERROR, PR_GetError());
    // The refusal takes the form of each method's return type: NULL where a descriptor is
    // expected, -1 for counts and offsets.
    EXPECT_EQ(nullptr, forged.methods->accept(&forged, NULL, 0));
    EXPECT_EQ(-1, forged.methods->seek64(&forged, 0, PR_SEEK_SET));
    // These two slots are NULL, unlike accept above, which holds a function that refuses.
    EXPECT_EQ(nullptr, forged.methods->acceptread);
    EXPECT_EQ(nullptr, forged.methods->connectcontinue);
    EXPECT_EQ(PR_DESC_FILE, forged.methods->file_type);
}

TEST(NsprDescriptor, ForwardsToAFile) {
    kxtest::TempDir tmp("layers");
    std::string path = tmp / "data";
    PRFileDesc* file = PR_Open(path.c_str(), PR_RDWR | PR_CREATE_FILE, 0600);
    ASSERT_NE(nullptr, file);
    NsprDescriptor* layer = new NsprDescriptor(file);
    // The constructor links both ways, so the file knows the layer above it.
    EXPECT_EQ(&layer->desc, file->higher);
    PRFileDesc* fd = &layer->desc;
    // "count=7" with its newline is 8 bytes and "ok" with its newline is 3.
    EXPECT_EQ(11u, layer->printf("count=%d\nok\n", 7));
    EXPECT_EQ(PR_SUCCESS, PR_Sync(fd));
    PRFileInfo64 info64;
    ASSERT_EQ(PR_SUCCESS, PR_GetOpenFileInfo64(fd, &info64));
    EXPECT_EQ(11, info64.size);
    EXPECT_EQ(PR_FILE_FILE, info64.type);
    PRFileInfo info;
    ASSERT_EQ(PR_SUCCESS, PR_GetOpenFileInfo(fd, &info));
    EXPECT_EQ(11, info.size);
    EXPECT_EQ(0, PR_Seek(fd, 0, PR_SEEK_SET));
    EXPECT_EQ(11, PR_Available(fd));
    char buf[32] = {0};
    // One byte of the zeroed array is held back so that the result ends in a NUL.
    EXPECT_EQ(11, PR_Read(fd, buf, sizeof buf - 1));
    EXPECT_STREQ("count=7\nok\n", buf);
    PR_SetError(0, 0);
    EXPECT_EQ(PR_FAILURE, PR_Listen(fd, 5));  // the file's own refusal, passed through
    EXPECT_EQ(PR_SUCCESS, PR_Close(fd));       // closes the file too
    EXPECT_EQ("count=7\nok\n", kxtest::readFile(path));
}

TEST(NsprDescriptor, ForwardsToASocket) {
    PRFileDesc* listener = PR_NewTCPSocket();
    ASSERT_NE(nullptr, listener);
    Closer closeListener(listener);
    PRNetAddr addr;
    ASSERT_EQ(PR_SUCCESS, PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr));
    ASSERT_EQ(PR_SUCCESS, PR_Bind(listener, &addr));
    ASSERT_EQ(PR_SUCCESS, PR_Listen(listener, 4));
    // Binding to port 0 lets the system choose a free port. This call reads the chosen port back
    // into addr, which the connect below needs.
    ASSERT_EQ(PR_SUCCESS, PR_GetSockName(listener, &addr));

    PRFileDesc* sock = PR_NewTCPSocket();
    ASSERT_NE(nullptr, sock);
    NsprDescriptor* layer = new NsprDescriptor(sock);
    PRFileDesc* fd = &layer->desc;
    // Owns the wrapper and the socket under it, so sock gets no Closer of its own.
    Closer closeLayer(fd);
    PRIntervalTime timeout = PR_SecondsToInterval(10);
    // One thread is enough for both ends: the system completes the connection into the listen
    // queue before PR_Accept takes it out.
    ASSERT_EQ(PR_SUCCESS, PR_Connect(fd, &addr, timeout));
    PRFileDesc* peer = PR_Accept(listener, NULL, timeout);
    ASSERT_NE(nullptr, peer);
    Closer closePeer(peer);

    PRSocketOptionData opt;
    opt.option = PR_SockOpt_NoDelay;
    opt.value.no_delay = PR_TRUE;
    EXPECT_EQ(PR_SUCCESS, PR_SetSocketOption(fd, &opt));
    // Set to the opposite first, so that the true value checked below must have come from the
    // socket.
    opt.value.no_delay = PR_FALSE;
    EXPECT_EQ(PR_SUCCESS, PR_GetSocketOption(fd, &opt));
    EXPECT_TRUE(opt.value.no_delay);
    PRNetAddr mine, theirs;
    EXPECT_EQ(PR_SUCCESS, PR_GetSockName(fd, &mine));
    EXPECT_EQ(PR_SUCCESS, PR_GetPeerName(fd, &theirs));
    // Both ports are in network byte order and can be compared without conversion.
    EXPECT_EQ(addr.inet.port, theirs.inet.port);

    EXPECT_EQ(4, PR_Send(fd, "ping", 4, 0, timeout));
    char buf[8] = {0};
    EXPECT_EQ(4, PR_Recv(peer, buf, sizeof buf, 0, timeout));
    EXPECT_STREQ("ping", buf);
    EXPECT_EQ(4, PR_Send(peer, "pong", 4, 0, timeout));
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(4, PR_Recv(fd, buf, sizeof buf, 0, timeout));
    EXPECT_STREQ("pong", buf);
    PRPollDesc pd = {fd, PR_POLL_WRITE, 0};
    EXPECT_EQ(1, PR_Poll(&pd, 1, timeout));
    EXPECT_TRUE(pd.out_flags & PR_POLL_WRITE);
    EXPECT_EQ(PR_SUCCESS, PR_Shutdown(fd, PR_SHUTDOWN_SEND));
    // Shutting down the sending side reaches the peer as an end of stream, a receive of 0 bytes.
    EXPECT_EQ(0, PR_Recv(peer, buf, sizeof buf, 0, timeout));
}

// Reports sizes past 2 GiB, or throws from write.
class WideLayer : public NsprDescriptor {
public:
    // There is no layer below, so the overrides are the sole source of the values that NSPR's
    // calls report.
    WideLayer() : NsprDescriptor(NULL) {}
    PRInt64 available() override { return answer; }
    PRInt64 seek(PRInt64, PRSeekWhence) override { return answer; }
    // Fills in every field that the test reads after narrowing, with distinct times so that
    // mixed-up fields would show.
    PRStatus fileinfo(PRFileInfo64* info) override {
        info->type = PR_FILE_FILE;
        info->size = answer;
        info->creationTime = 11;
        info->modifyTime = 22;
        return PR_SUCCESS;
    }
    int write(const void*, int) override { throw std::runtime_error("broken"); }
    // Starts at 3221225472, too large for a PRInt32. Tests change it to play a failing layer.
    PRInt64 answer = 3LL << 30;
};

// The overrides work in 64 bits, and NSPR's 32-bit calls have to narrow their results. A value
// that does not fit becomes a failure with its own error code and is not cut to its low 32 bits.
TEST(NsprDescriptor, NarrowingReportsTooBig) {
    WideLayer* w = new WideLayer();
    PRFileDesc* fd = &w->desc;
    Closer close(fd);
    PR_SetError(0, 0);
    EXPECT_EQ(-1, PR_Available(fd));
    EXPECT_EQ(PR_FILE_TOO_BIG_ERROR, PR_GetError());
    EXPECT_EQ(3LL << 30, PR_Available64(fd));
    PR_SetError(0, 0);
    EXPECT_EQ(-1, PR_Seek(fd, 0, PR_SEEK_END));
    EXPECT_EQ(PR_FILE_TOO_BIG_ERROR, PR_GetError());
    EXPECT_EQ(3LL << 30, PR_Seek64(fd, 0, PR_SEEK_END));
    PRFileInfo info;
    // Cleared so that the size and time checked below must have been stored by the failing call.
    std::memset(&info, 0, sizeof info);
    PR_SetError(0, 0);
    EXPECT_EQ(PR_FAILURE, PR_GetOpenFileInfo(fd, &info));
    EXPECT_EQ(PR_FILE_TOO_BIG_ERROR, PR_GetError());
    EXPECT_EQ(2147483647, info.size);
    EXPECT_EQ(22, info.modifyTime);

    w->answer = -1;  // a failure from below passes through with its own error
    // Set beforehand to stand for the lower layer's error, which narrowing must not replace.
    PR_SetError(PR_IO_ERROR, 0);
    EXPECT_EQ(-1, PR_Available(fd));
    EXPECT_EQ(PR_IO_ERROR, PR_GetError());
    // Negative results are passed on as they are; -5 is not turned into -1.
    w->answer = -5;
    EXPECT_EQ(-5, PR_Seek(fd, 0, PR_SEEK_SET));

    PR_SetError(0, 0);
    // The call passes through NSPR's C code, which an exception must not cross. It is turned into
    // -1 and a general error code.
    EXPECT_EQ(-1, PR_Write(fd, "x", 1));  // the exception stays inside the entry point
    EXPECT_EQ(PR_UNKNOWN_ERROR, PR_GetError());
}

// An NsprDescriptor forwards what it does not override, so with nothing below it each of these
// calls is refused in its own return type. Closing is the exception and succeeds, as the object
// must still be disposed of.
TEST(NsprDescriptor, NoLowerLayerMeansInvalidMethod) {
    NsprDescriptor* bare = new NsprDescriptor(NULL);
    PRFileDesc* fd = &bare->desc;
    char c;
    PR_SetError(0, 0);
    EXPECT_EQ(-1, PR_Read(fd, &c, 1));
    EXPECT_EQ(PR_INVALID_METHOD_ERROR, PR_GetError());
    EXPECT_EQ(-1, PR_Available64(fd));
    EXPECT_EQ(PR_FAILURE, PR_Bind(fd, NULL));
    EXPECT_EQ(PR_SUCCESS, PR_Close(fd));
}

}  // namespace
