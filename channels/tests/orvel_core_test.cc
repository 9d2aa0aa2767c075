// Tests of liborvel's JVM-free core: handle registry, message form, time-outs, addresses,
// buffers and the blocking socket model.
#include <gtest/gtest.h>
#include <prerror.h>
#include <prinit.h>
#include <prio.h>
#include <prmem.h>
#include <prnetdb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messages.h"
#include "netio.h"
#include "registry.h"

using namespace orvel;

namespace {

// Exercises the parts of the library that need no JVM, with real NSPR sockets where a descriptor
// matters. Registry tests add entries whose release function raises this shared counter, which
// shows exactly when the last hold lets an entry go; tests that read it set it to zero first. It
// is atomic because one test releases entries from several threads. The remaining tests check
// message, time-out, address and buffer rules against fixed expectations, then run a loopback
// connection.
std::atomic<int> g_released{0};
void CountRelease(void*) { ++g_released; }

// The counter's own address serves as the object, so a test can compare object() with &g_released.
// CountRelease ignores the pointer and frees nothing.
int32_t AddCounted(Registry& r, EntryKind kind = EntryKind::SslRecord) {
    return r.addObject(kind, &g_released, CountRelease);
}

// Closes an object entry the way the natives do: hold, mark closing, end the hold.
bool CloseId(Registry& r, int32_t id, EntryKind kind) {
    Hold h = r.acquire(id, kind);
    if (!h || !h.markClosing()) return false;
    // With no other holder, the release function has run by the time this returns true; otherwise
    // it waits for the last hold.
    h.release();
    return true;
}

}  // namespace

TEST(Registry, IdsArePositiveAndNameOneEntryOfOneKind) {
    // With 64 slots, slot 40 below is in range but unused, and slot 100 is out of range.
    Registry r(64);
    const int32_t a = r.addDescriptor(EntryKind::Connected, nullptr);
    const int32_t b = AddCounted(r);
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_TRUE(r.acquire(a, EntryKind::Connected));
    EXPECT_TRUE(r.acquire(b, EntryKind::SslRecord));

    struct Case {
        const char* what;
        int32_t id;
        EntryKind kind;
    } cases[] = {
        {"zero", 0, EntryKind::Connected},
        {"negative", -a, EntryKind::Connected},
        {"wrong kind: connected as listening", a, EntryKind::Listening},
        {"wrong kind: record as connected", b, EntryKind::Connected},
        {"slot never handed out", MakeId(40, 1), EntryKind::Connected},
        {"slot beyond the registry", MakeId(100, 1), EntryKind::Connected},
        {"stale generation", MakeId(IdSlot(a), static_cast<uint16_t>(IdGeneration(a) + 1)), EntryKind::Connected},
        {"free kind", a, EntryKind::Free},
    };
    // The cases vary slot, generation and kind separately, so a registry that skipped one of these
    // checks would fail here by name.
    for (const Case& c : cases) EXPECT_FALSE(r.acquire(c.id, c.kind)) << c.what;
}

TEST(Registry, ClosedIdIsRefusedAndDoubleCloseFindsNothing) {
    Registry r(16);
    g_released = 0;
    const int32_t id = AddCounted(r);
    EXPECT_TRUE(CloseId(r, id, EntryKind::SslRecord));
    EXPECT_EQ(g_released, 1);
    EXPECT_FALSE(r.acquire(id, EntryKind::SslRecord));
    EXPECT_FALSE(CloseId(r, id, EntryKind::SslRecord));
    // Still 1: the refused close must not run the release function again.
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(r.size(), 0u);
}

TEST(Registry, LastHoldReleasesAClosingEntry) {
    Registry r(16);
    g_released = 0;
    const int32_t id = AddCounted(r);
    Hold blocked = r.acquire(id, EntryKind::SslRecord);  // a call still working on it
    ASSERT_TRUE(blocked);
    EXPECT_TRUE(CloseId(r, id, EntryKind::SslRecord));
    EXPECT_EQ(g_released, 0) << "released under a holder";
    EXPECT_FALSE(r.acquire(id, EntryKind::SslRecord)) << "a closing entry is found";
    // The older hold keeps its object usable although new acquires are refused.
    EXPECT_EQ(blocked.object(), &g_released);
    blocked.release();
    EXPECT_EQ(g_released, 1);
    // A second mark on the same entry reports that another close came first.
    const int32_t other = AddCounted(r);
    Hold h1 = r.acquire(other, EntryKind::SslRecord);
    Hold h2 = r.acquire(other, EntryKind::SslRecord);
    EXPECT_TRUE(h1.markClosing());
    EXPECT_FALSE(h2.markClosing());
}

TEST(Registry, ClosingADescriptorEntryClosesTheDescriptor) {
    Registry r(16);
    // A real socket is needed because ending the last hold closes it, and release() below hands
    // back the status.
    PRFileDesc* fd = PR_OpenTCPSocket(PR_AF_INET);
    ASSERT_NE(fd, nullptr);
    const int32_t id = r.addDescriptor(EntryKind::Listening, fd);
    Hold h = r.acquire(id, EntryKind::Listening);
    EXPECT_EQ(h.fd(), fd);
    EXPECT_TRUE(h.markClosing());
    EXPECT_EQ(h.release(), PR_SUCCESS);
    EXPECT_EQ(r.size(), 0u);
}

TEST(Registry, ObjectAttachedToADescriptorEntryIsMadeOnceAndReleasedWithIt) {
    Registry r(16);
    PRFileDesc* fd = PR_OpenTCPSocket(PR_AF_INET);
    ASSERT_NE(fd, nullptr);
    const int32_t id = r.addDescriptor(EntryKind::Listening, fd);
    static std::atomic<int> made{0};
    made = 0;
    g_released = 0;
    auto make = []() -> void* {
        ++made;
        return &g_released;
    };
    {
        Hold first = r.acquire(id, EntryKind::Listening);
        Hold second = r.acquire(id, EntryKind::Listening);
        EXPECT_EQ(first.attachObject(make, CountRelease), &g_released);
        EXPECT_EQ(second.attachObject(make, CountRelease), &g_released);
        EXPECT_EQ(made.load(), 1);
        EXPECT_TRUE(first.markClosing());
        EXPECT_EQ(first.release(), PR_SUCCESS);
        EXPECT_EQ(g_released.load(), 0) << "released while another hold lives";
    }
    EXPECT_EQ(g_released.load(), 1);
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(Hold().attachObject(make, CountRelease), nullptr);
    // A make() that gives nothing leaves the entry without object; a later call tries again.
    const int32_t other = r.addDescriptor(EntryKind::Listening, PR_OpenTCPSocket(PR_AF_INET));
    Hold h = r.acquire(other, EntryKind::Listening);
    EXPECT_EQ(h.attachObject([]() -> void* { return nullptr; }, CountRelease), nullptr);
    EXPECT_EQ(h.attachObject(make, CountRelease), &g_released);
    EXPECT_TRUE(h.markClosing());
    h.release();
    EXPECT_EQ(g_released.load(), 2);
}

TEST(Registry, FullRegistryAddsNothingAndFreedSlotsComeBackFirstInFirstOut) {
    Registry r(4);
    std::vector<int32_t> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(AddCounted(r));
    EXPECT_EQ(AddCounted(r), 0) << "no free slot";
    // Slot 2 is freed before slot 0 on purpose: first-in first-out gives back 2 then 0, while
    // reuse by lowest slot or by latest freed would both give 0 then 2.
    ASSERT_TRUE(CloseId(r, ids[2], EntryKind::SslRecord));
    ASSERT_TRUE(CloseId(r, ids[0], EntryKind::SslRecord));
    const int32_t first = AddCounted(r);
    const int32_t second = AddCounted(r);
    EXPECT_EQ(IdSlot(first), IdSlot(ids[2]));
    EXPECT_EQ(IdSlot(second), IdSlot(ids[0]));
    EXPECT_NE(first, ids[2]) << "a reused slot carries a new generation";
    EXPECT_FALSE(r.acquire(ids[2], EntryKind::SslRecord));
    EXPECT_TRUE(r.acquire(first, EntryKind::SslRecord));
}

TEST(Registry, GenerationsWrapWithoutZeroAndIdsStayPositive) {
    // A single slot makes every add reuse it, so the ids can differ in their generation alone.
    Registry r(1);
    int32_t id = AddCounted(r);
    std::set<uint16_t> generations;
    // 5000 rounds run through the 2047 distinct generations more than twice, so the wrap is
    // crossed and must produce neither a zero nor a new value.
    for (int i = 0; i < 5000; ++i) {
        ASSERT_GT(id, 0);
        ASSERT_NE(IdGeneration(id), 0);
        generations.insert(IdGeneration(id));
        ASSERT_TRUE(CloseId(r, id, EntryKind::SslRecord));
        id = AddCounted(r);
    }
    EXPECT_EQ(generations.size(), 2047u);
}

TEST(Registry, ManyThreadsAddHoldAndClose) {
    // Each thread has at most one live entry at a time, so 16384 slots leave ample room for 8
    // threads and an add cannot fail for lack of space.
    Registry r(1 << 14);
    g_released = 0;
    constexpr int kThreads = 8, kRounds = 5000;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // Threads only count failures, and the main thread checks the count after the joins.
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                const int32_t id = AddCounted(r);
                Hold h = r.acquire(id, EntryKind::SslRecord);
                if (!h || h.object() != &g_released) ++failures;
                // h still holds the entry, so this close only marks it. The acquire on the next
                // line must fail already, while the release waits until h ends with the round.
                if (!CloseId(r, id, EntryKind::SslRecord)) ++failures;
                if (r.acquire(id, EntryKind::SslRecord)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // Every hold ended inside its round, so after the joins exactly 8 x 5000 = 40000 releases are
    // due.
    EXPECT_EQ(g_released, kThreads * kRounds);
    EXPECT_EQ(r.size(), 0u);
}

TEST(Messages, CodeColonTextWithoutBlank) {
    EXPECT_EQ(CreateNewErrorMessage(-5994, MsgText(Msg::BcSendSize)),
              "-5994:TCPBlockingChannel.JNI_sendNative(): Invalid Data Size");
    EXPECT_EQ(CreateNewErrorMessage(-5990, MsgText(Msg::BcRecvTimeout)),
              "-5990:TCPBlockingChannel.JNI_RecvNative: IO Timed out");
    const std::string longText(5000, 'x');
    // INT32_MIN is written as a subtraction because 2147483648 does not fit an int. The 5000
    // characters show that long texts are not cut.
    EXPECT_EQ(CreateNewErrorMessage(-2147483647 - 1, longText.c_str()), "-2147483648:" + longText);
    EXPECT_EQ(CreateNewErrorMessage(0, nullptr), "0:");
}

TEST(TimeOuts, ConnectReceiveAndAcceptLimits) {
    // Zero is where the two limits part: a connect or receive does not wait at all, while an
    // accept waits without limit.
    struct Case {
        int64_t ms;
        PRIntervalTime wait;    // connect, recvNative, recvBANative
        PRIntervalTime accept;  // acceptNative
    } cases[] = {
        {-5, PR_INTERVAL_NO_TIMEOUT, PR_INTERVAL_NO_TIMEOUT},
        {-1, PR_INTERVAL_NO_TIMEOUT, PR_INTERVAL_NO_TIMEOUT},
        {0, PR_INTERVAL_NO_WAIT, PR_INTERVAL_NO_TIMEOUT},
        {1, PR_MillisecondsToInterval(1), PR_MillisecondsToInterval(1)},
        {50, PR_MillisecondsToInterval(50), PR_MillisecondsToInterval(50)},
        {INT32_MAX, PR_MillisecondsToInterval(INT32_MAX), PR_MillisecondsToInterval(INT32_MAX)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WaitLimit(static_cast<int32_t>(c.ms)), c.wait) << c.ms;
        EXPECT_EQ(AcceptLimit(c.ms), c.accept) << c.ms;
    }
    EXPECT_EQ(WaitLimit(INT32_MIN), PR_INTERVAL_NO_TIMEOUT);
    // Large accept limits are clamped to no limit instead of wrapping to "no wait".
    EXPECT_EQ(AcceptLimit(int64_t{1} << 31), PR_INTERVAL_NO_TIMEOUT);
    // The low 32 bits of this value are all zero, so a plain narrowing would turn a very long
    // limit into none.
    EXPECT_EQ(AcceptLimit(int64_t{1} << 32), PR_INTERVAL_NO_TIMEOUT);
    EXPECT_EQ(AcceptLimit(INT64_MIN), PR_INTERVAL_NO_TIMEOUT);
}

TEST(Addresses, NumericTextsAndPorts) {
    PRNetAddr a;
    ASSERT_TRUE(ParseNetAddr("::1", 8080, &a));
    EXPECT_EQ(a.raw.family, PR_AF_INET6);
    // The address stores its port in network byte order, and NetAddrPort gives it back in host
    // order.
    EXPECT_EQ(a.ipv6.port, PR_htons(8080));
    EXPECT_EQ(NetAddrPort(a), 8080);

    ASSERT_TRUE(ParseNetAddr("127.0.0.1", 65535, &a));
    EXPECT_EQ(a.raw.family, PR_AF_INET);
    EXPECT_EQ(a.inet.port, PR_htons(65535));
    // One byte per part: 127 is 0x7f, followed by 0, 0 and 1.
    EXPECT_EQ(PR_ntohl(a.inet.ip), 0x7f000001u);
    ASSERT_TRUE(ParseNetAddr("0.0.0.0", 0, &a));
    EXPECT_EQ(NetAddrPort(a), 0);

    // Ports fail just outside 0 to 65535, and "localhost" fails because only numeric texts are
    // accepted, without a name lookup.
    struct Bad {
        const char* text;
        int port;
    } bad[] = {{nullptr, 80}, {"127.0.0.1", 70000}, {"127.0.0.1", -1}, {"::1", 65536},
               {"not-an-address", 80}, {"", 80}, {"localhost", 80}};
    for (const Bad& b : bad) {
        // Clearing the error first proves that this call set it, not the case before.
        PR_SetError(0, 0);
        EXPECT_FALSE(ParseNetAddr(b.text, b.port, &a)) << (b.text ? b.text : "(null)") << " " << b.port;
        EXPECT_EQ(PR_GetError(), PR_INVALID_ARGUMENT_ERROR) << (b.text ? b.text : "(null)");
    }
}

TEST(Buffers, TransferBufferSizes) {
    // Up to 4096 no buffer is allocated and the result is null. From 4097 the exact size is given,
    // until 65536 caps it: 65537 still yields 65536.
    struct Case {
        int size, allocated;
    } cases[] = {{-1, 0}, {0, 0}, {4096, 0}, {4097, 4097}, {65536, 65536}, {65537, 65536}, {1 << 24, 65536}};
    for (const Case& c : cases) {
        int allocated = -1;
        char* buf = NewTransferBuffer(c.size, &allocated);
        EXPECT_EQ(allocated, c.allocated) << c.size;
        EXPECT_EQ(buf != nullptr, c.allocated > 0) << c.size;
        if (buf) {
            // Writing the whole reported size lets a memory checker notice an allocation smaller
            // than claimed.
            std::memset(buf, 0, allocated);
            PR_Free(buf);
        }
    }
    EXPECT_EQ(CancelIO(nullptr, PR_IO_TIMEOUT_ERROR), 0);
}

TEST(Sockets, BlockingSocketKeepsNsprModelAndHonoursTimeOuts) {
    OwnedSocket listener(NewTCPSocket(PR_AF_INET, false));
    ASSERT_TRUE(listener);
    PRSocketOptionData opt;
    opt.option = PR_SockOpt_Nonblocking;
    ASSERT_EQ(PR_GetSocketOption(listener.get(), &opt), PR_SUCCESS);
    // NSPR applies time-outs only to sockets in its blocking mode, so the waits tested below
    // depend on this.
    EXPECT_FALSE(opt.value.non_blocking);
    opt.option = PR_SockOpt_Reuseaddr;
    ASSERT_EQ(PR_GetSocketOption(listener.get(), &opt), PR_SUCCESS);
    EXPECT_TRUE(opt.value.reuse_addr);

    PRNetAddr addr;
    // Port 0 avoids clashes with ports in use. PR_GetSockName then overwrites addr with the port
    // chosen, which the client connects to.
    ASSERT_TRUE(ParseNetAddr("127.0.0.1", 0, &addr));
    ASSERT_EQ(PR_Bind(listener.get(), &addr), PR_SUCCESS);
    ASSERT_EQ(PR_Listen(listener.get(), 4), PR_SUCCESS);
    ASSERT_EQ(PR_GetSockName(listener.get(), &addr), PR_SUCCESS);

    OwnedSocket client(NewTCPSocket(PR_AF_INET, false));
    // One thread can play both sides because the system completes the connection from the listen
    // queue before PR_Accept is called.
    ASSERT_EQ(PR_Connect(client.get(), &addr, PR_SecondsToInterval(5)), PR_SUCCESS);
    PRNetAddr peer;
    OwnedSocket server(PR_Accept(listener.get(), &peer, PR_SecondsToInterval(5)));
    ASSERT_TRUE(server);

    // A silent peer: a 50 ms receive limit fires, with NSPR's time-out code.
    char buf[16];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PR_Recv(client.get(), buf, sizeof buf, 0, WaitLimit(50)), -1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(PR_GetError(), PR_IO_TIMEOUT_ERROR);
    // The lower bound leaves 10 ms for coarse timers, and the upper one catches a limit that is
    // ignored or far too long.
    EXPECT_GE(ms.count(), 40);
    EXPECT_LT(ms.count(), 300);

    // An accept limit fires the same way when no client comes.
    const auto acceptStart = std::chrono::steady_clock::now();
    // The only client has already been accepted, so the queue is empty and the full 100 ms must
    // pass.
    EXPECT_EQ(PR_Accept(listener.get(), &peer, AcceptLimit(100)), nullptr);
    EXPECT_EQ(PR_GetError(), PR_IO_TIMEOUT_ERROR);
    EXPECT_GE(std::chrono::steady_clock::now() - acceptStart, std::chrono::milliseconds(90));
}
