// The layers through NSPR's own calls against real things: a sparse file past 2 GiB,
// nginx on loopback, a lower layer that counts its closes, and a std::string model.
#include <fcntl.h>
#include <prerror.h>
#include <prio.h>
#include <prnetdb.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "kxnginx.h"
#include "kxtest.h"
#include "portkit/nsprlayer.h"

namespace {

// ---- a lower layer that counts its closes ----
int closes = 0;

// Nothing lies below the stub, so there is no lower close to forward to. The descriptor's own
// destructor frees it, which leaves the count as the lasting trace of the close.
PRStatus countingClose(PRFileDesc* fd) {
    ++closes;
    fd->dtor(fd);
    return PR_SUCCESS;
}

// Both statics are set up on the first call and reused. The stub keeps a pointer to the method
// table, so the table has to outlive each descriptor, and PR_GetUniqueIdentity would register a
// fresh identity on every call.
PRFileDesc* countingStub() {
    static PRIOMethods methods = [] {
        // The default table is copied by value and changed in one slot, since NSPR shares the
        // original between users.
        PRIOMethods m = *PR_GetDefaultIOMethods();
        m.close = countingClose;
        return m;
    }();
    static PRDescIdentity id = PR_GetUniqueIdentity("portkit-test-counting");
    return PR_CreateIOLayerStub(id, &methods);
}

TEST(LayerClose, LowerClosedExactlyOnce) {
    // The counter is shared by the whole file, so it starts from zero before each check.
    closes = 0;
    NsprDescriptor* one = new NsprDescriptor(countingStub());
    // The wrapper came from new and is not deleted here: closing its embedded descriptor is how a
    // test gives it up, together with what lies below.
    EXPECT_EQ(PR_SUCCESS, PR_Close(&one->desc));
    EXPECT_EQ(1, closes);

    closes = 0;  // a wrapper over a wrapper: the close travels down once
    NsprDescriptor* inner = new NsprDescriptor(countingStub());
    NsprDescriptor* outer = new NsprDescriptor(&inner->desc);
    // The lookup returns the object whose descriptor was passed in, although the layer below is an
    // NsprDescriptor too.
    EXPECT_EQ(outer, NsprDescriptor::getNsprDescriptor(&outer->desc));
    EXPECT_EQ(PR_SUCCESS, PR_Close(&outer->desc));
    EXPECT_EQ(1, closes);
}

// ---- a sparse file of 3 GiB ----
TEST(LayerFile, SparseFilePast2GiB) {
    kxtest::TempDir tmp("layers");
    std::string path = tmp / "sparse";
    // The LL makes the shift 64 bits wide. The result is 3221225472, above the 2147483647 that a
    // PRInt32 can hold.
    const PRInt64 size = 3LL << 30;
    int raw = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(raw, 0);
    // Extending the file this way sets its length without writing data, so the test needs no 3 GiB
    // of disk.
    ASSERT_EQ(0, ftruncate(raw, size));
    ::close(raw);
    PRFileDesc* file = PR_Open(path.c_str(), PR_RDWR, 0);
    ASSERT_NE(nullptr, file);
    NsprDescriptor* w = new NsprDescriptor(file);
    PRFileDesc* fd = &w->desc;

    PRFileInfo info;
    // NSPR keeps the last error per thread. Clearing it first proves that the code read afterwards
    // was set by this call and not left by an earlier one.
    PR_SetError(0, 0);
    EXPECT_EQ(PR_FAILURE, PR_GetOpenFileInfo(fd, &info));
    EXPECT_EQ(PR_FILE_TOO_BIG_ERROR, PR_GetError());
    // Even when it fails, the 32-bit call fills in the structure: the size is held at the largest
    // PRInt32 and the type is still right.
    EXPECT_EQ(2147483647, info.size);
    EXPECT_EQ(PR_FILE_FILE, info.type);
    PRFileInfo64 info64;
    ASSERT_EQ(PR_SUCCESS, PR_GetOpenFileInfo64(fd, &info64));
    EXPECT_EQ(size, info64.size);

    PR_SetError(0, 0);
    // From position 0 the whole 3221225472 bytes are available, which does not fit the 32-bit
    // result. The 64-bit call below reports the same amount without trouble.
    EXPECT_EQ(-1, PR_Available(fd));
    EXPECT_EQ(PR_FILE_TOO_BIG_ERROR, PR_GetError());
    EXPECT_EQ(size, PR_Available64(fd));
    PR_SetError(0, 0);
    EXPECT_EQ(-1, PR_Seek(fd, 0, PR_SEEK_END));
    EXPECT_EQ(PR_FILE_TOO_BIG_ERROR, PR_GetError());
    // A zero offset from the current position asks where the file stands without moving it.
    EXPECT_EQ(size, PR_Seek64(fd, 0, PR_SEEK_CUR)) << "a refused narrowing still moved the file";
    // Two bytes before the end is 3221225470. The write that follows fills exactly those two, so
    // the file does not grow and nothing is left to read after it.
    EXPECT_EQ(size - 2, PR_Seek64(fd, -2, PR_SEEK_END));
    EXPECT_EQ(2, PR_Write(fd, "ab", 2));
    EXPECT_EQ(0, PR_Available(fd));  // fits again
    // The 32-bit seek judges the resulting position and not the file's size: 100 fits, so it
    // succeeds on a file of 3 GiB.
    EXPECT_EQ(100, PR_Seek(fd, 100, PR_SEEK_SET));
    EXPECT_EQ(PR_SUCCESS, PR_Close(fd));
}

// ---- nginx over a wrapped TCP socket ----
TEST(LayerSocket, HttpToNginxWithPoll) {
    kxtest::Nginx nginx;
    std::string body(20000, 'x');
    // Each seventh byte becomes a letter: index 0 gives 'a', 7 gives 'h', 28 gives 'c'. The
    // pattern repeats after 182 bytes, so a lost or misplaced piece of the reply is likely to show
    // in the comparison, which a run of equal bytes would hide.
    for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
    kxtest::writeFile(nginx.docs() + "/page.txt", body);
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();

    PRFileDesc* sock = PR_NewTCPSocket();
    ASSERT_NE(nullptr, sock);
    NsprDescriptor* w = new NsprDescriptor(sock);
    PRFileDesc* fd = &w->desc;
    // The search starts at the wrapper and must reach the TCP socket, which proves that the layers
    // are linked.
    EXPECT_EQ(sock, PR_GetIdentitiesLayer(fd, PR_NSPR_IO_LAYER));
    PRNetAddr addr;
    ASSERT_EQ(PR_SUCCESS, PR_InitializeNetAddr(PR_IpAddrLoopback, static_cast<PRUint16>(nginx.port()), &addr));
    const PRIntervalTime timeout = PR_SecondsToInterval(10);
    ASSERT_EQ(PR_SUCCESS, PR_Connect(fd, &addr, timeout));
    // "Connection: close" has the server end the connection after its reply, and the read loop
    // relies on that end of stream. With the connection kept alive the last poll would run into
    // its timeout.
    std::string request = "GET /page.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    PRPollDesc pd = {fd, PR_POLL_WRITE, 0};
    ASSERT_EQ(1, PR_Poll(&pd, 1, timeout));
    ASSERT_EQ(static_cast<PRInt32>(request.size()), PR_Write(fd, request.data(), static_cast<PRInt32>(request.size())));

    std::string reply;
    // A body of 20000 bytes needs at least five reads of 4096. The bound keeps a connection that
    // never ends from looping forever.
    for (int rounds = 0; rounds < 1000; ++rounds) {
        // The descriptor was last used to poll for writing, so both flag fields are set again each
        // round.
        pd.in_flags = PR_POLL_READ;
        pd.out_flags = 0;
        ASSERT_EQ(1, PR_Poll(&pd, 1, timeout)) << "no data within the timeout";
        // The server's close may be reported as a hang-up, and the receive below then returns the
        // end of stream.
        ASSERT_TRUE(pd.out_flags & (PR_POLL_READ | PR_POLL_HUP));
        char buf[4096];
        PRInt32 n = PR_Recv(fd, buf, sizeof buf, 0, timeout);
        ASSERT_GE(n, 0) << PR_GetError();
        if (n == 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(0u, reply.find("HTTP/1.1 200")) << reply.substr(0, 200);
    size_t start = reply.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, start);
    // The body starts after the four bytes of the blank line that ends the headers.
    EXPECT_EQ(body, reply.substr(start + 4));
    EXPECT_EQ(PR_SUCCESS, PR_Close(fd));
}

// ---- a seeded operation sequence against a std::string model ----
TEST(LayerBuffer, SeededSequenceMatchesModel) {
    // A failure names its seed, and std::mt19937 yields the same sequence for a seed everywhere,
    // so a failing run can be repeated.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        // Ranges from -5 to 34, so that negative and zero initial capacities are covered too.
        const int initial = static_cast<int>(rng() % 40) - 5;
        // Seeds 4, 8, 12, 16 and 20 ask for no limit; the others get one between 200 and 3199, low
        // enough for writes to reach it.
        const int max = (seed % 4 == 0) ? 0 : 200 + static_cast<int>(rng() % 3000);
        const int limit = max < 1 ? 2147483646 : max;
        PRFileDesc* fd = PR_NewBuffer(initial, max);
        ASSERT_NE(nullptr, fd);
        NsprBuffer* b = static_cast<NsprBuffer*>(NsprDescriptor::getNsprDescriptor(fd));
        std::string model;
        // The model's position stays between 0 and the model's size. The string calls below depend
        // on that, since they throw on a start past the end.
        long pos = 0;
        for (int op = 0; op < 2000; ++op) {
            switch (rng() % 5) {
                case 0:
                case 1: {  // write
                    // Lengths run from -10 to 289, and anything below 1 must write nothing and
                    // return 0.
                    int n = static_cast<int>(rng() % 300) - 10;
                    std::string bytes(n > 0 ? n : 0, '\0');
                    for (char& c : bytes) c = static_cast<char>(rng());
                    // A write is cut to the room left: with a limit of 200 at position 150, 100
                    // bytes become 50, and at position 200 they become 0.
                    int expect = n < 1 ? 0 : static_cast<int>(std::min<long>(n, limit - pos));
                    ASSERT_EQ(expect, PR_Write(fd, bytes.data(), n)) << "seed " << seed << " op " << op;
                    // Overwrites what lies ahead of the position and appends the rest: 5 bytes at
                    // position 8 of a 10-byte model replace 2 and leave 13.
                    model.replace(pos, std::min<size_t>(expect, model.size() - pos), bytes.substr(0, expect));
                    pos += expect;
                    break;
                }
                case 2: {  // read
                    int n = static_cast<int>(rng() % 200);
                    std::string got(n, '\0');
                    // A read stops at the end of the contents: at position 8 of 10 bytes, a
                    // request for 5 gives 2.
                    int expect = static_cast<int>(std::min<long>(n, static_cast<long>(model.size()) - pos));
                    ASSERT_EQ(expect, PR_Read(fd, &got[0], n)) << "seed " << seed << " op " << op;
                    ASSERT_EQ(model.substr(pos, expect), got.substr(0, expect));
                    pos += expect;
                    break;
                }
                case 3: {  // seek
                    int whence = static_cast<int>(rng() % 3);
                    long off = static_cast<long>(rng() % 600) - 300;
                    long base = whence == 0 ? 0 : whence == 1 ? pos : static_cast<long>(model.size());
                    long target = base + off;
                    PRSeekWhence w = whence == 0 ? PR_SEEK_SET : whence == 1 ? PR_SEEK_CUR : PR_SEEK_END;
                    // The end itself is a valid target, one past it is not. A refused seek returns
                    // -1 and must leave the position alone, which the check after the switch
                    // confirms.
                    bool ok = target >= 0 && target <= static_cast<long>(model.size());
                    ASSERT_EQ(ok ? target : -1, PR_Seek(fd, static_cast<PRInt32>(off), w));
                    if (ok) pos = target;
                    break;
                }
                default: {  // text form: the text ends at the position, whose byte becomes NUL
                    if (model.empty()) {
                        ASSERT_STREQ("", static_cast<const char*>(*b));
                        break;
                    }
                    const char* text = *b;
                    // The random bytes can include NULs, so the contents are compared by length
                    // and not as a C string.
                    ASSERT_EQ(0, std::memcmp(model.data(), text, pos));
                    ASSERT_EQ('\0', text[pos]);
                    // Converting to text changes the buffer, so the model follows. At the end of
                    // the contents the NUL falls behind them and the model stays as it is.
                    if (pos < static_cast<long>(model.size())) model[pos] = '\0';
                    break;
                }
            }
            ASSERT_EQ(pos, PR_Seek(fd, 0, PR_SEEK_CUR));
        }
        EXPECT_EQ(PR_SUCCESS, PR_Close(fd));
    }
}

}  // namespace
