// ThreadSafe::strftime against glibc's strftime and date(1) in the C locale.
// Runs with TZ=Europe/Berlin (zone names CET and CEST).
#include <clocale>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kxtest.h"
#include "portkit/threadsafe.h"

namespace {

const long kFirst = -2208988800L;  // 1900-01-01 00:00:00 UTC
const long kLast = 4102444799L;    // 2099-12-31 23:59:59 UTC

// Every conversion whose meaning the two share.
const char kShared[] = "%a|%A|%b|%B|%h|%d|%e|%H|%I|%j|%k|%l|%M|%m|%n|%p|%R|%r|%S|%T|%t|%U|%W|%w|%Y|%y|%D|%x|%X|%%";

std::string ours(const char* fmt, const tm& t) {
    std::vector<char> buf(12 * std::strlen(fmt) + 1);
    int n = ThreadSafe::strftime(buf.data(), fmt, t);
    return std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

std::string glibc(const char* fmt, const tm& t) {
    char buf[1024];
    size_t n = ::strftime(buf, sizeof buf, fmt, &t);
    return std::string(buf, n);
}

struct Pair {
    const char* ours;
    const char* glibc;
};

// The Part's %C and %c have other names in glibc.
const Pair kPairs[] = {
    {kShared, kShared},
    {"%C", "%c"},
    {"%c", "%m/%d/%y %H:%M:%S"},
};

TEST(GlibcOracle, SeededDatesOver1900To2099) {
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C"));
    std::mt19937_64 rng(20261219);
    std::uniform_int_distribution<long> when(kFirst, kLast);
    int differences = 0;
    for (int i = 0; i < 20000; ++i) {
        long e = when(rng);
        tm utc, local;
        ASSERT_NE(nullptr, ThreadSafe::gmtime(&e, &utc));
        ASSERT_NE(nullptr, ThreadSafe::localtime(&e, &local));
        for (const tm* t : {&utc, &local})
            for (const Pair& p : kPairs) {
                std::string a = ours(p.ours, *t), b = glibc(p.glibc, *t);
                if (a != b && ++differences <= 5) ADD_FAILURE() << e << " " << p.ours << ": " << a << " vs " << b;
            }
    }
    EXPECT_EQ(0, differences);
}

// Zone names of local times, where tzname holds this zone's current pair.
TEST(GlibcOracle, ZoneNameOfLocalTimes) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<long> when(946684800L, 2145916800L);  // 2000-2037
    int seen[2] = {0, 0};
    for (int i = 0; i < 2000; ++i) {
        long e = when(rng);
        tm t;
        ThreadSafe::localtime(&e, &t);
        std::string z = ours("%Z", t);
        EXPECT_EQ(glibc("%Z", t), z) << e;
        EXPECT_EQ(t.tm_isdst > 0 ? "CEST" : "CET", z) << e;
        ++seen[t.tm_isdst > 0];
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    long e = 1782000000L;  // a summer instant, taken in UTC: not daylight time
    tm utc;
    ThreadSafe::gmtime(&e, &utc);
    EXPECT_EQ("CET", ours("%Z", utc));
    EXPECT_STREQ("CEST", ThreadSafe::timeZone());
}

TEST(DateOracle, SeededEpochs) {
    const char fmt[] = "%a %A %b %B %d %e %H %I %j %k %l %M %m %p %R %r %S %T %U %W %w %Y %y %D";
    std::mt19937_64 rng(99);
    std::uniform_int_distribution<long> when(kFirst, kLast);
    for (int i = 0; i < 24; ++i) {
        long e = when(rng);
        kxtest::RunResult r = kxtest::run({"/usr/bin/date", "-u", "-d", "@" + std::to_string(e), std::string("+") + fmt},
                                          "", {{"LC_ALL", "C"}});
        ASSERT_EQ(0, r.status) << r.err;
        tm t;
        ThreadSafe::gmtime(&e, &t);
        EXPECT_EQ(r.out, ours(fmt, t) + "\n") << e;
    }
}

// Random fields, in range or not, with an exactly sized heap buffer: under ASan any
// write past 12 characters per format character is caught.
TEST(OutputBound, RandomFieldsNeverOverrun) {
    const char conv[] = "aAbBhCcDxdeHIjklMmnpRrSTXtUWwYyZ%q";
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> any(INT32_MIN, INT32_MAX), small(-3, 400), pick(0, sizeof conv - 2),
        len(0, 12);
    for (int i = 0; i < 5000; ++i) {
        tm t;
        std::memset(&t, 0, sizeof t);
        int* fields[] = {&t.tm_sec, &t.tm_min, &t.tm_hour, &t.tm_mday, &t.tm_mon,
                         &t.tm_year, &t.tm_wday, &t.tm_yday, &t.tm_isdst};
        for (int* f : fields) *f = (i % 2) ? any(rng) : small(rng);
        std::string fmt;
        for (int k = len(rng); k > 0; --k) fmt += std::string("%") + conv[pick(rng)];
        if (i % 7 == 0) fmt += "%";  // a lone '%' at the end
        size_t bound = 12 * fmt.size();
        std::unique_ptr<char[]> buf(new char[bound + 1]);
        int n = ThreadSafe::strftime(buf.get(), fmt.c_str(), t);
        ASSERT_LE(static_cast<size_t>(n), bound) << fmt;
        if (n > 0) {
            ASSERT_EQ(static_cast<size_t>(n), std::strlen(buf.get())) << fmt;
        }
    }
}

}  // namespace
