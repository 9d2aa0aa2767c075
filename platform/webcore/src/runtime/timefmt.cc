// Time texts, cached per thread for the current second.
#include "runtime/timefmt.h"

#include <cstdio>
#include <ctime>

namespace kxcore {

namespace {

void put2(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

const std::string& logTime() {
    thread_local time_t last = 0;
    thread_local std::string text;
    time_t now = std::time(nullptr);
    if (now != last) {
        struct tm tm;
        localtime_r(&now, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%d/%b/%Y:%H:%M:%S %z", &tm);
        text = buf;
        last = now;
    }
    return text;
}

// The calendar is computed here rather than with gmtime_r, which takes the
// C library's time-zone lock on every call.
std::string httpDate(long long epochSeconds) {
    static const char days[] = "ThuFriSatSunMonTueWed";  // from 1 Jan 1970, a Thursday
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    long long day = epochSeconds / 86400, secs = epochSeconds % 86400;
    if (secs < 0) {
        secs += 86400;
        --day;
    }
    // Civil date from the day count (proleptic Gregorian, 400-year eras).
    long long z = day + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    unsigned mday = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    unsigned mon = static_cast<unsigned>(mp < 10 ? mp + 2 : mp - 10);  // 0 = January
    long long year = yoe + era * 400 + (mon <= 1 ? 1 : 0);
    unsigned wday = static_cast<unsigned>(((day % 7) + 7) % 7);
    unsigned hh = static_cast<unsigned>(secs / 3600), mm = static_cast<unsigned>(secs / 60 % 60),
             ss = static_cast<unsigned>(secs % 60);
    if (year < 0 || year > 9999) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "%.3s, %02u %.3s %04lld %02u:%02u:%02u GMT", days + 3 * wday, mday,
                      months + 3 * mon, year, hh, mm, ss);
        return buf;
    }
    char b[29];  // "Sat, 19 Dec 2026 03:07:14 GMT"
    b[0] = days[3 * wday];
    b[1] = days[3 * wday + 1];
    b[2] = days[3 * wday + 2];
    b[3] = ',';
    b[4] = ' ';
    put2(b + 5, mday);
    b[7] = ' ';
    b[8] = months[3 * mon];
    b[9] = months[3 * mon + 1];
    b[10] = months[3 * mon + 2];
    b[11] = ' ';
    put2(b + 12, static_cast<unsigned>(year / 100));
    put2(b + 14, static_cast<unsigned>(year % 100));
    b[16] = ' ';
    put2(b + 17, hh);
    b[19] = ':';
    put2(b + 20, mm);
    b[22] = ':';
    put2(b + 23, ss);
    b[25] = ' ';
    b[26] = 'G';
    b[27] = 'M';
    b[28] = 'T';
    return std::string(b, sizeof b);
}

const std::string& httpDateNow() {
    thread_local time_t last = 0;
    thread_local std::string text;
    time_t now = std::time(nullptr);
    if (now != last) {
        text = httpDate(now);
        last = now;
    }
    return text;
}

}  // namespace kxcore
