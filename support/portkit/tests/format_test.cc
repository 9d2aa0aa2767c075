// ThreadSafe: locale-free strftime, conversions and the zone set-up. Runs with TZ=EST5EDT.
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "portkit/threadsafe.h"

namespace {

// 2026-12-16 20:26:40 UTC, a Wednesday, tm_yday 349.
const long kSample = 1797452800L;

tm sampleTm() {
    tm t;
    ThreadSafe::gmtime(&kSample, &t);
    return t;
}

std::string format(const char* fmt, const tm& t) {
    // Sized by the rule of ThreadSafe::strftime. The 'X' fill holds no zero byte, so a '\0' found
    // later was written by the call. Use this helper only with formats that succeed, as a failed
    // call leaves no terminator.
    std::vector<char> buf(12 * std::strlen(fmt) + 1, 'X');
    int n = ThreadSafe::strftime(buf.data(), fmt, t);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf.data())) << fmt;
    return std::string(buf.data());
}

// First in the file: the one-time zone set-up raced from many threads.
TEST(ThreadSafe, ConcurrentFirstZoneSetUp) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates.
    std::vector<std::string> names(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &names] {
            tm t = sampleTm();
            // "%Z %C" has 5 characters, so 12 * 5 + 1 = 61 bytes are enough for it.
            char buf[128];
            for (int k = 0; k < 200; ++k) {
                ThreadSafe::strftime(buf, "%Z %C", t);
                ThreadSafe::CurrentTimeFixedSize(buf);
            }
            names[i] = ThreadSafe::timeZone();
        });
    // The names may be read only after every writer has been joined.
    for (auto& th : threads) th.join();
    // timeZone() returns the daylight name, so "EDT" is expected although the sample date is in
    // winter.
    for (const std::string& n : names) EXPECT_EQ("EDT", n);
}

TEST(ThreadSafe, Conversions) {
    tm t = sampleTm();
    // tm_year counts from 1900: 2026 - 1900 = 126.
    EXPECT_EQ(126, t.tm_year);
    EXPECT_EQ(349, t.tm_yday);
    EXPECT_EQ(3, t.tm_wday);
    tm local;
    ASSERT_NE(nullptr, ThreadSafe::localtime(&kSample, &local));
    EXPECT_EQ(15, local.tm_hour);  // EST is five hours behind
    EXPECT_EQ(0, local.tm_isdst);
}

struct FormatCase {
    const char* fmt;
    const char* expected;
};

TEST(ThreadSafe, SampleDate) {
    const FormatCase cases[] = {
        {"%a, %d %b %Y %H:%M:%S GMT", "Wed, 16 Dec 2026 20:26:40 GMT"},
        {"%j %U %W %w", "350 50 50 3"},
        {"%C", "Wed Dec 16 20:26:40 2026"},
        {"%c", "12/16/26 20:26:40"},
        {"%I %p", "08 PM"},
        {"%A %B %h", "Wednesday December Dec"},
        {"%D|%x|%R|%r|%T|%X", "12/16/26|12/16/26|20:26|08:26:40 PM|20:26:40|20:26:40"},
        {"%e %k %l %M %m %y", "16 20  8 26 12 26"},
        {"a%nb%tc", "a\nb\tc"},
        {"%q %% 100%", "q % 100%"},
        {"", ""},
    };
    // One date serves all rows. Its tm_yday of 349 gives "350" for %j, and hour 20 gives "08 PM".
    // The "%q %% 100%" row covers an unknown conversion, an escaped percent sign and a lone one at
    // the end.
    tm t = sampleTm();
    for (const FormatCase& c : cases) EXPECT_EQ(c.expected, format(c.fmt, t)) << c.fmt;
}

TEST(ThreadSafe, FieldCases) {
    tm t = sampleTm();
    t.tm_mday = 5;
    t.tm_hour = 7;
    // One-digit values show the padding: zeros for %d, blanks for %e, %k and %l.
    EXPECT_EQ("05  5  7  7", format("%d %e %k %l", t));
    t.tm_hour = 0;
    // Midnight and noon both print 12, and only %p tells them apart.
    EXPECT_EQ("12 AM", format("%I %p", t));
    t.tm_hour = 12;
    EXPECT_EQ("12 PM", format("%I %p", t));

    // 2026-01-05, a Monday, tm_yday 4
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_wday = 1;
    t.tm_yday = 4;
    // The first Sunday was 4 January and the first Monday is this day, so both counts have reached
    // week 1: (4 - 1 + 7) / 7 and (4 - 0 + 7) / 7.
    EXPECT_EQ("005 01 01 1", format("%j %U %W %w", t));

    // Values on both sides of each branch in %Y: 99 and 100, 199 and 200, 0 and -1. The last three
    // cover year 0, a negative year and one with five digits, which keeps its low four.
    const struct {
        int year;
        const char* expected;
    } years[] = {{99, "1999"}, {100, "2000"}, {0, "1900"}, {199, "2099"},
                 {200, "2100"}, {-1, "1899"}, {-1900, "0000"}, {-1901, "-001"}, {8100, "0000"}};
    for (const auto& y : years) {
        t.tm_year = y.year;
        EXPECT_EQ(y.expected, format("%Y", t)) << y.year;
    }
}

TEST(ThreadSafe, OutOfRangeNames) {
    tm t = sampleTm();
    t.tm_mon = 12;
    char buf[64];
    // Called directly, not through format(), because a failed call writes no terminator for the
    // helper to find.
    EXPECT_EQ(0, ThreadSafe::strftime(buf, "%d %B", t));
    EXPECT_EQ("??? ???", format("%b %h", t));
    // Starting from a fresh sample leaves the weekday as the only bad field.
    t = sampleTm();
    t.tm_wday = -1;
    EXPECT_EQ(0, ThreadSafe::strftime(buf, "%A", t));
    EXPECT_EQ("???", format("%a", t));
}

TEST(ThreadSafe, OutputStaysWithinBound) {
    tm t;
    std::memset(&t, 0, sizeof t);
    // The extremes would overflow plain int arithmetic in %j, %m, %U, %W and %Y, and give the
    // widest numbers to cut.
    for (int v : {INT_MIN, INT_MAX}) {
        t.tm_sec = t.tm_min = t.tm_hour = t.tm_mday = t.tm_mon = t.tm_year = t.tm_wday = t.tm_yday = v;
        // %A and %B are left out, since an out-of-range field would make them fail the call and
        // end the output early.
        const char* fmt = "%a%b%h%C%c%D%d%e%H%I%j%k%l%M%m%p%R%r%S%T%U%W%w%x%X%Y%y%Z%";
        size_t bound = 12 * std::strlen(fmt);
        // The 16 bytes after the permitted bound + 1 are a guard zone that must still hold '#'
        // afterwards.
        std::vector<char> buf(bound + 1 + 16, '#');
        int n = ThreadSafe::strftime(buf.data(), fmt, t);
        EXPECT_GT(n, 0);
        EXPECT_LE(static_cast<size_t>(n), bound);
        for (size_t i = bound + 1; i < buf.size(); ++i) ASSERT_EQ('#', buf[i]) << "written past the bound";
    }
}

TEST(ThreadSafe, ConvWritesExactlyWidth) {
    const struct {
        int number, width;
        char pad;
        const char* expected;
    } cases[] = {
        {5, 2, '0', "05"},       {5, 3, ' ', "  5"},    {0, 1, '0', "0"},
        {123456, 3, '0', "456"}, {-5, 3, '0', "-05"},   {-12345, 3, '0', "-45"},
        {-7, 1, '0', "-"},       {INT_MIN, 11, ' ', "-2147483648"}, {42, 0, '0', ""},
    };
    // The rows cover padding, digits cut from the left, and the sign, which takes the only
    // position in -7 at width 1. INT_MIN needs all 11 positions.
    for (const auto& c : cases) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        ThreadSafe::strftime_conv(buf, c.number, c.width, c.pad);
        // With width 0 the comparison is against an empty string, and the check of buf[w] then
        // proves that not even the first byte was touched.
        size_t w = c.width > 0 ? static_cast<size_t>(c.width) : 0;
        EXPECT_EQ(c.expected, std::string(buf, w)) << c.number << "/" << c.width;
        EXPECT_EQ('#', buf[w]) << "wrote past the width";
    }
}

TEST(ThreadSafe, ZoneNames) {
    tm t = sampleTm();
    t.tm_isdst = 0;
    EXPECT_EQ("EST", format("%Z", t));
    t.tm_isdst = 1;
    EXPECT_EQ("EDT", format("%Z", t));
    // -1 means "unknown" in the C library, and it selects the standard name here.
    t.tm_isdst = -1;
    EXPECT_EQ("EST", format("%Z", t));
    EXPECT_STREQ("EDT", ThreadSafe::timeZone());
}

TEST(ThreadSafe, CurrentTime) {
    // Exactly 29 characters and the terminator.
    char buf[30];
    time_t before = time(NULL);
    int n = ThreadSafe::CurrentTimeFixedSize(buf);
    time_t after = time(NULL);
    EXPECT_EQ(29, n);
    std::string got(buf);
    bool matched = false;
    // The clock may tick during the call, so any second from before to after is accepted.
    for (time_t s = before; s <= after; ++s) {
        tm t;
        gmtime_r(&s, &t);
        char want[64];
        ::strftime(want, sizeof want, "%a, %d %b %Y %H:%M:%S GMT", &t);  // C locale names
        if (got == want) matched = true;
    }
    EXPECT_TRUE(matched) << got;

    char local[64], utc[64];
    ThreadSafe::strftimeNow(local, "%H", 1);
    ThreadSafe::strftimeNow(utc, "%H", 0);
    // Adding 24 keeps the difference positive when the two dates differ: UTC 02 and local 21 give
    // (2 - 21 + 24) % 24 = 5.
    int diff = (std::atoi(utc) - std::atoi(local) + 24) % 24;
    // The offset is 4 hours in daylight time and 5 in standard time, so the test holds all year.
    EXPECT_TRUE(diff == 4 || diff == 5) << local << " vs " << utc;
}

TEST(ThreadSafe, StandardFormatIsReadAtEveryCall) {
    char* saved = ThreadSafe::standardTimeFormat;
    char custom[] = "%Y";
    ThreadSafe::standardTimeFormat = custom;
    char buf[64];
    EXPECT_EQ(4, ThreadSafe::CurrentTimeFixedSize(buf));
    // The pointer is shared by all tests and custom dies with this function, so it has to be put
    // back. The second call shows that the default is in use again.
    ThreadSafe::standardTimeFormat = saved;
    EXPECT_EQ(29, ThreadSafe::CurrentTimeFixedSize(buf));
}

}  // namespace
