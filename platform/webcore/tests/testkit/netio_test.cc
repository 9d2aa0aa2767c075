// INTnet_read/write/writev on the client socket with its read-ahead layer.
#include <gtest/gtest.h>
#include <prerror.h>
#include <prinrval.h>
#include <prthread.h>

#include <string>
#include <thread>

#include "kxapi.h"
#include "kxtestkit.h"

using kxtestkit::TestSession;

TEST(NetRead, NoWaitReturnsAtOnceWithNsprError) {
    TestSession s;
    char buf[16];
    PRIntervalTime t0 = PR_IntervalNow();
    // No data has been sent, so the read must fail at once. Either NSPR error is accepted, and the
    // 500 ms limit below tells an immediate return from a wait.
    EXPECT_LT(INTnet_read(s.sn()->csd, buf, sizeof buf, NET_NOWAIT), 0);
    EXPECT_TRUE(PR_GetError() == PR_WOULD_BLOCK_ERROR || PR_GetError() == PR_IO_TIMEOUT_ERROR);
    EXPECT_LT(PR_IntervalToMilliseconds(PR_IntervalNow() - t0), 500u);
}

TEST(NetRead, SecondsTimeoutWaitsForData) {
    TestSession s;
    // The data comes 100 ms after the thread starts, so the read has to wait for it. The time-out
    // of 5 counts in seconds; taken as milliseconds it would run out first.
    std::thread later([&] {
        PR_Sleep(PR_MillisecondsToInterval(100));
        s.sendFromClient("late");
    });
    char buf[16];
    int n = INTnet_read(s.sn()->csd, buf, sizeof buf, 5);
    later.join();
    // A negative n must not reach the string constructor, where it would turn into a huge length.
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "late");
}

TEST(NetRead, EndOfStreamKeepsPresetError) {
    TestSession s;
    s.shutdownClient();
    char buf[16];
    // End of stream returns 0 and is no error, so the read must leave the thread's error codes
    // alone. The preset pair makes any overwrite visible.
    PR_SetError(PR_CONNECT_RESET_ERROR, 42);
    EXPECT_EQ(INTnet_read(s.sn()->csd, buf, sizeof buf, 5), 0);
    EXPECT_EQ(PR_GetError(), PR_CONNECT_RESET_ERROR);
    EXPECT_EQ(PR_GetOSError(), 42);
}

// Bytes the core read past a header come first and make PR_Poll report readable.
TEST(ReadAhead, BufferedBytesFirstThenSocket) {
    TestSession s;
    s.preload("BUFFERED");
    s.sendFromClient("SOCKET");
    PRPollDesc pd = {s.sn()->csd, PR_POLL_READ, 0};
    ASSERT_EQ(PR_Poll(&pd, 1, PR_INTERVAL_NO_WAIT), 1);
    EXPECT_TRUE(pd.out_flags & PR_POLL_READ);
    char buf[64];
    // The first read takes 3 of the 8 buffered bytes. The next has room for 64 but gets just the
    // remaining "FERED": one read does not join buffered and socket bytes.
    int n = INTnet_read(s.sn()->csd, buf, 3, NET_NOWAIT);
    EXPECT_EQ(std::string(buf, n), "BUF");
    n = INTnet_read(s.sn()->csd, buf, sizeof buf, NET_NOWAIT);
    EXPECT_EQ(std::string(buf, n), "FERED");
    std::string rest;
    // The socket bytes may come late or in pieces, so they are collected until 6 have arrived,
    // with at most 50 polls of 100 ms, about 5 s.
    for (int i = 0; i < 50 && rest.size() < 6; ++i) {
        pd.out_flags = 0;
        if (PR_Poll(&pd, 1, PR_MillisecondsToInterval(100)) != 1) continue;
        n = INTnet_read(s.sn()->csd, buf, sizeof buf, NET_NOWAIT);
        if (n > 0) rest.append(buf, n);
    }
    EXPECT_EQ(rest, "SOCKET");
}

TEST(ReadAhead, PollWithoutBufferedBytesWaitsForSocket) {
    TestSession s;
    PRPollDesc pd = {s.sn()->csd, PR_POLL_READ, 0};
    // With an empty buffer the layer must not report readable; 0 means the poll timed out.
    EXPECT_EQ(PR_Poll(&pd, 1, PR_MillisecondsToInterval(50)), 0);
    s.sendFromClient("x");
    pd.out_flags = 0;
    EXPECT_EQ(PR_Poll(&pd, 1, PR_SecondsToInterval(5)), 1);
}

TEST(NetWrite, WriteAndWritevSendEverything) {
    TestSession s;
    std::string big(300000, 'a');
    // Each 1000th byte becomes a letter that steps through A to Z, so a lost or swapped block
    // shows in the comparison. At 27000 the step is 27, and 27 % 26 = 1 gives 'B'.
    for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('A' + (i / 1000) % 26);
    std::string got;
    // The client reads in parallel because 300000 bytes may not fit the socket buffers, and the
    // write would then wait for a reader that has not started.
    std::thread reader([&] { got = s.readAtClient(5000); });
    EXPECT_EQ(INTnet_write(s.sn()->csd, big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
    // The empty element in the middle must neither stop the write nor count: 4 + 0 + 3 = 7.
    PRIOVec iov[3] = {{const_cast<char*>("one,"), 4}, {const_cast<char*>(""), 0}, {const_cast<char*>("two"), 3}};
    EXPECT_EQ(INTnet_writev(s.sn()->csd, iov, 3), 7);
    reader.join();
    EXPECT_EQ(got, big + "one,two");
}

TEST(NetWrite, FailureGivesMinusOne) {
    TestSession s;
    // Closing the sending side makes the next write fail without involving the client.
    PR_Shutdown(s.sn()->csd, PR_SHUTDOWN_SEND);
    EXPECT_EQ(INTnet_write(s.sn()->csd, "x", 1), -1);
    PRIOVec iov[1] = {{const_cast<char*>("x"), 1}};
    EXPECT_EQ(INTnet_writev(s.sn()->csd, iov, 1), -1);
}
