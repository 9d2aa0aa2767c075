// IntervalTimer and ThreadSafe on a faked clock: the test runs under
// faketime -f '@2027-01-10 14:28:16' with TZ=UTC, where NSPR's interval clock starts
// 1,024 ms before it wraps.
#include <prinrval.h>
#include <prthread.h>

#include <string>

#include <gtest/gtest.h>

#include "portkit/sync.h"
#include "portkit/threadsafe.h"

namespace {

// First in the file: it must start before the interval clock wraps.
TEST(FakedClock, IntervalTimerAcrossTheWrap) {
    PRIntervalTime before = PR_IntervalNow();
    ASSERT_GT(before, 0xFFFFFFFFu - 1024u) << "not started under faketime";
    IntervalTimer timer(2);
    PR_Sleep(PR_MillisecondsToInterval(1300));
    PRIntervalTime after = PR_IntervalNow();
    ASSERT_LT(after, before) << "the interval clock did not wrap";
    EXPECT_EQ(0, timer.expired());
    PRIntervalTime left = timer.timeleft();
    EXPECT_GT(left, 0u);
    EXPECT_LE(left, PR_MillisecondsToInterval(700));
    PR_Sleep(left + PR_MillisecondsToInterval(20));
    EXPECT_EQ(1, timer.expired());
    EXPECT_EQ(0u, timer.timeleft());
}

TEST(FakedClock, CurrentTimeFixedSize) {
    char buf[30];
    ASSERT_EQ(29, ThreadSafe::CurrentTimeFixedSize(buf));
    std::string got(buf);
    // The faked clock runs on from its start; allow for the first test's sleeps.
    bool matched = false;
    for (int s = 16; s <= 26; ++s)
        if (got == "Sun, 10 Jan 2027 14:28:" + std::to_string(s) + " GMT") matched = true;
    EXPECT_TRUE(matched) << got;
}

TEST(FakedClock, NowInUtcZone) {
    char buf[64];
    ASSERT_GT(ThreadSafe::strftimeNow(buf, "%Y-%m-%d %Z", 1), 0);
    EXPECT_EQ("2027-01-10 UTC", std::string(buf));
    ASSERT_GT(ThreadSafe::strftimeNow(buf, "%A %B %j", 0), 0);
    EXPECT_EQ("Sunday January 010", std::string(buf));
    EXPECT_STREQ("UTC", ThreadSafe::timeZone());
}

}  // namespace
