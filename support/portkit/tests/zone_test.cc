// ThreadSafe's zone names against `date +%Z`, while other threads convert dates across
// the zone's rule changes. Each CTest entry runs this program under one TZ value.
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kxtest.h"
#include "portkit/threadsafe.h"

namespace {

const long kYear1900 = -2208988800L + 86400L * 180;  // mid-1900, under the zones' oldest rules
const long kYear2000 = 946684800L;
const long kYear2038 = 2145916800L;

// Instants spread over 2000-2037 at uneven hours, so both sides of every transition
// of the current rules are met.
std::vector<long> currentRuleInstants() {
    std::vector<long> out;
    for (long t = kYear2000 + 3600; t < kYear2038; t += 9L * 86400 + 7 * 3600 + 1) out.push_back(t);
    return out;
}

// `date +%Z` for each instant, under the test's TZ.
std::vector<std::string> dateZoneNames(const std::vector<long>& instants) {
    std::ostringstream input;
    for (long t : instants) input << "@" << t << "\n";
    kxtest::RunResult r = kxtest::run({"/bin/date", "-f", "-", "+%Z"}, input.str());
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    EXPECT_EQ(instants.size(), names.size());
    return names;
}

// %Z of the local time at when, formatted as "<%Z>" (room for 46 characters);
// "<failed>" when strftime returns 0.
std::string formatZone(long when) {
    tm t;
    ThreadSafe::localtime(&when, &t);
    char buf[12 * 4 + 1];
    int n = ThreadSafe::strftime(buf, "<%Z>", t);
    if (n < 2) return "<failed>";
    return std::string(buf + 1, n - 2);
}

// The names `date` gives under the current rules: standard, and daylight saving when
// the zone has it (else the standard name again).
struct ZoneNames {
    std::string standard, daylight;
};

ZoneNames currentZoneNames() {
    std::vector<long> instants = currentRuleInstants();
    std::vector<std::string> names = dateZoneNames(instants);
    ZoneNames z;
    for (size_t i = 0; i < instants.size() && i < names.size(); ++i) {
        tm t;
        ThreadSafe::localtime(&instants[i], &t);
        (t.tm_isdst > 0 ? z.daylight : z.standard) = names[i];
    }
    if (z.daylight.empty()) z.daylight = z.standard;
    return z;
}

// First in the file, so the one-time zone set-up happens here: a 1900 date is converted
// before it (the C library's names are then those of 1900), and threads keep converting
// 1900 and 2027 dates while eight others format %Z. No name may come from 1900.
TEST(ZoneNames, FormattingWhileOtherThreadsConvert) {
    const ZoneNames expected = currentZoneNames();
    tm old;
    ThreadSafe::localtime(&kYear1900, &old);

    const long k2027[] = {1798761600L + 3600, 1798761600L + 190 * 86400L};  // January and July 2027
    bool stop = false;
    std::vector<std::thread> converters;
    for (int i = 0; i < 4; ++i)
        converters.emplace_back([&stop, &k2027, i] {
            while (!__atomic_load_n(&stop, __ATOMIC_ACQUIRE)) {
                tm t;
                ThreadSafe::localtime(&kYear1900, &t);
                ThreadSafe::localtime(&k2027[i % 2], &t);
                ThreadSafe::gmtime(&kYear1900, &t);
            }
        });
    std::vector<std::set<std::string>> seen(8);
    std::vector<std::thread> formatters;
    for (int i = 0; i < 8; ++i)
        formatters.emplace_back([&seen, &k2027, i] {
            char buf[12 * 32 + 1];
            for (int k = 0; k < 3000; ++k) {
                int n = ThreadSafe::strftimeNow(buf, "%d/%b/%Y:%H:%M:%S %Z", 1);
                if (n > 21) seen[i].insert(std::string(buf + 21, n - 21));
                else seen[i].insert("<failed>");
                seen[i].insert(formatZone(k2027[k % 2]));
                seen[i].insert(ThreadSafe::timeZone());
            }
        });
    for (auto& f : formatters) f.join();
    __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    for (auto& c : converters) c.join();

    const std::set<std::string> allowed{expected.standard, expected.daylight};
    for (const auto& names : seen)
        for (const std::string& name : names) EXPECT_EQ(1u, allowed.count(name)) << "\"" << name << "\"";
    EXPECT_EQ(expected.daylight, ThreadSafe::timeZone());
}

// Every instant of 2000-2037 gets date's name, also right after a 1900 date was converted.
TEST(ZoneNames, MatchDateUnderTheCurrentRules) {
    std::vector<long> instants = currentRuleInstants();
    std::vector<std::string> names = dateZoneNames(instants);
    ASSERT_EQ(instants.size(), names.size());
    int differences = 0;
    for (size_t i = 0; i < instants.size(); ++i) {
        tm old;
        ThreadSafe::localtime(&kYear1900, &old);
        std::string ours = formatZone(instants[i]);
        if (ours != names[i] && ++differences <= 5)
            ADD_FAILURE() << "@" << instants[i] << ": ours \"" << ours << "\", date \"" << names[i] << "\"";
    }
    EXPECT_EQ(0, differences);
    // A UTC time names the standard zone (tm_isdst is 0).
    tm utc;
    ThreadSafe::gmtime(&kYear2000, &utc);
    char buf[25];
    int n = ThreadSafe::strftime(buf, "%Z", utc);
    if (n > 0) {
        EXPECT_EQ(currentZoneNames().standard, std::string(buf, n));
    }
}

// A name longer than the output bound (12 characters per format character) fails the
// call with 0 instead of being cut; with room to spare it is written whole.
TEST(ZoneNames, NameOverTheBoundFails) {
    const std::string name = currentZoneNames().standard;
    tm t;
    ThreadSafe::gmtime(&kYear2000, &t);
    char small[25];
    int n = ThreadSafe::strftime(small, "%Z", t);
    if (name.size() > 24) {
        EXPECT_EQ(0, n);
    } else {
        ASSERT_EQ(static_cast<int>(name.size()), n);
        EXPECT_EQ(name, std::string(small, n));
    }
    std::string wide(12 * 8 + 1, '\0');
    n = ThreadSafe::strftime(&wide[0], "%Z[]    ", t);
    ASSERT_GT(n, 0);
    EXPECT_EQ(name + "[]    ", std::string(wide.c_str(), n));
}

}  // namespace
