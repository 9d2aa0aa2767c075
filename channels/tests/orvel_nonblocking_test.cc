// Tests of the non-blocking channels' readiness waits and time limits, on loopback sockets.
#include <gtest/gtest.h>
#include <prerror.h>
#include <prinit.h>
#include <prio.h>
#include <prnetdb.h>

#include <cstdint>
#include <cstring>

#include "netio.h"
#include "nonblocking_io.h"

using namespace orvel;

namespace {

// Pins down how millisecond limits become NSPR intervals, how address text is parsed, and how
// readiness waits behave on real loopback connections. The conversion and parsing tests stand
// alone, while the socket tests share a fixture that builds a fresh listener, client and accepted
// socket for each test. WaitReady's return value carries the outcome, 1 for ready and 0 for a
// time-out, and the poll descriptor it fills carries the flags.
TEST(NonBlockingAcceptLimit, KeepsTheWholeValue) {
    struct Row {
        int64_t ms;
        PRIntervalTime want;
    } rows[] = {
        {0, PR_INTERVAL_NO_WAIT},
        {1, PR_MillisecondsToInterval(1)},
        {500, PR_MillisecondsToInterval(500)},
        {INT32_MAX, PR_MillisecondsToInterval(INT32_MAX)},
        {int64_t{1} << 31, PR_INTERVAL_NO_TIMEOUT},
        {(int64_t{1} << 32) + 5, PR_INTERVAL_NO_TIMEOUT},  // not cut to its low 32 bits (5 ms)
        {-2, PR_INTERVAL_NO_TIMEOUT},
        {INT64_MIN, PR_INTERVAL_NO_TIMEOUT},
    };
    // INT32_MAX is the largest value still converted; 2^31 and above mean no limit, and so do
    // negatives such as -2, while 0 means do not wait.
    for (const Row& r : rows) EXPECT_EQ(r.want, NonBlockingAcceptLimit(r.ms)) << r.ms;
}

TEST(ParseNetAddr, Ipv6TextHasNoStaleScope) {
    PRNetAddr addr;
    // Filling the address with 0xff first makes a scope or flow field the parser left unwritten
    // show up as nonzero.
    std::memset(&addr, 0xff, sizeof addr);
    ASSERT_TRUE(ParseNetAddr("::1", 8080, &addr));
    EXPECT_EQ(PR_AF_INET6, addr.raw.family);
    EXPECT_EQ(0u, addr.ipv6.scope_id);
    EXPECT_EQ(0u, addr.ipv6.flowinfo);
    char text[64];
    ASSERT_EQ(PR_SUCCESS, PR_NetAddrToString(&addr, text, sizeof text));
    EXPECT_STREQ("::1", text);
}

// A non-blocking loopback listener with one client connected to it.
class AcceptedSocket : public ::testing::Test {
protected:
    void SetUp() override {
        listener_.reset(NewTCPSocket(PR_AF_INET, true));
        ASSERT_TRUE(listener_);
        PRNetAddr addr;
        // Port 0 lets the system pick a free port; PR_GetSockName below then overwrites addr with
        // the chosen one, which the client needs.
        ASSERT_TRUE(ParseNetAddr("127.0.0.1", 0, &addr));
        ASSERT_EQ(PR_SUCCESS, PR_Bind(listener_.get(), &addr));
        ASSERT_EQ(PR_SUCCESS, PR_Listen(listener_.get(), 4));
        ASSERT_EQ(PR_SUCCESS, PR_GetSockName(listener_.get(), &addr));
        client_.reset(NewTCPSocket(PR_AF_INET, false));
        ASSERT_TRUE(client_);
        // The listen backlog completes this connection before PR_Accept runs, so one thread can
        // play both sides.
        ASSERT_EQ(PR_SUCCESS, PR_Connect(client_.get(), &addr, PR_SecondsToInterval(5)));
        PRPollDesc pd;
        ASSERT_EQ(1, WaitReady(listener_.get(), PR_POLL_READ, PR_SecondsToInterval(5), &pd));
        EXPECT_NE(0, pd.out_flags & PR_POLL_READ);
        accepted_.reset(PR_Accept(listener_.get(), nullptr, PR_INTERVAL_NO_WAIT));
        ASSERT_TRUE(accepted_);
    }

    OwnedSocket listener_, client_, accepted_;
};

TEST_F(AcceptedSocket, ComesBackBlockingUntilSetNonBlocking) {
    char buf[16];
    // NSPR gives the accepted socket its non-blocking option off: an idle "no wait" receive
    // reports a time-out, not "would block".
    EXPECT_EQ(-1, PR_Recv(accepted_.get(), buf, sizeof buf, 0, PR_INTERVAL_NO_WAIT));
    EXPECT_EQ(PR_IO_TIMEOUT_ERROR, PR_GetError());
    ASSERT_TRUE(SetNonBlocking(accepted_.get()));
    EXPECT_EQ(-1, PR_Recv(accepted_.get(), buf, sizeof buf, 0, PR_INTERVAL_NO_WAIT));
    EXPECT_EQ(PR_WOULD_BLOCK_ERROR, PR_GetError());
}

TEST_F(AcceptedSocket, WaitReadyTimesOutThenSeesData) {
    PRPollDesc pd;
    const PRIntervalTime start = PR_IntervalNow();
    EXPECT_EQ(0, WaitReady(accepted_.get(), PR_POLL_READ, PR_MillisecondsToInterval(50), &pd));
    // Asking for 40 of the 50 ms leaves room for rounding in interval units.
    EXPECT_GE(PR_IntervalToMilliseconds(PR_IntervalNow() - start), 40u);
    EXPECT_EQ(0, WaitReady(accepted_.get(), PR_POLL_READ, PR_INTERVAL_NO_WAIT, &pd));
    ASSERT_EQ(3, PR_Send(client_.get(), "abc", 3, 0, PR_INTERVAL_NO_TIMEOUT));
    ASSERT_EQ(1, WaitReady(accepted_.get(), PR_POLL_READ, PR_SecondsToInterval(5), &pd));
    EXPECT_EQ(accepted_.get(), pd.fd);
    EXPECT_NE(0, pd.out_flags & PR_POLL_READ);
    EXPECT_EQ(1, WaitReady(accepted_.get(), PR_POLL_WRITE, PR_INTERVAL_NO_WAIT, &pd));
    EXPECT_NE(0, pd.out_flags & PR_POLL_WRITE);
}

}  // namespace
