// Time texts, cached per thread for the current second.
#include "runtime/timefmt.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace kxcore {

// Turns seconds since 1970 into the local time text of the logs and the GMT date of HTTP headers.
// The two functions that return a buffer format again only when the second has changed. Buffer and
// last second are thread_local, so no lock is needed, but a caller that keeps the text must copy
// it, as logTime does.
const char* logTimeText() {
    thread_local time_t last = 0;
    thread_local char text[64];
    time_t now = std::time(nullptr);
    if (now != last) {
        struct tm tm;
        localtime_r(&now, &tm);
        std::strftime(text, sizeof text, "%d/%b/%Y:%H:%M:%S %z", &tm);
        last = now;
    }
    return text;
}

std::string logTime() { return logTimeText(); }

namespace {

// Writes the last two digits of v without a terminator: 7 gives "07".
void put2(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

// The calendar is computed here rather than with gmtime_r, which takes the
// C library's time-zone lock on every call.
void httpDateInto(long long epochSeconds, char (&out)[kHttpDateSize]) {
    static const char days[] = "ThuFriSatSunMonTueWed";  // from 1 Jan 1970, a Thursday
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    long long day = epochSeconds / 86400, secs = epochSeconds % 86400;
    // Division truncates toward zero, so times before 1970 need a step back: -1 becomes day -1,
    // second 86399, which is 23:59:59 on 31 Dec 1969.
    if (secs < 0) {
        secs += 86400;
        --day;
    }
    // Civil date from the day count (proleptic Gregorian, 400-year eras).
    long long z = day + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    // Years here start on 1 March, which puts the leap day last; the divisions take out the leap
    // days before dividing by 365.
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Five months from March span 153 days. For 19 Dec, doy is 293, mp is 9, mday is 293 - 275 + 1
    // = 19 and mon is 11.
    long long mp = (5 * doy + 2) / 153;
    unsigned mday = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    unsigned mon = static_cast<unsigned>(mp < 10 ? mp + 2 : mp - 10);  // 0 = January
    // January and February close the March-based year, so they belong to the next calendar year.
    long long year = yoe + era * 400 + (mon <= 1 ? 1 : 0);
    unsigned wday = static_cast<unsigned>(((day % 7) + 7) % 7);
    unsigned hh = static_cast<unsigned>(secs / 3600), mm = static_cast<unsigned>(secs / 60 % 60),
             ss = static_cast<unsigned>(secs % 60);
    // The fixed layout below has room for four year digits only.
    if (year < 0 || year > 9999) {
        std::snprintf(out, sizeof out, "%.3s, %02u %.3s %04lld %02u:%02u:%02u GMT", days + 3 * wday, mday,
                      months + 3 * mon, year, hh, mm, ss);
        return;
    }
    char* b = out;  // "Sat, 19 Dec 2026 03:07:14 GMT"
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
    // Five bytes: the terminating null is copied too.
    std::memcpy(b + 25, " GMT", 5);
}

const char* httpDateNowText() {
    thread_local time_t last = 0;
    thread_local char text[kHttpDateSize];
    time_t now = std::time(nullptr);
    if (now != last) {
        httpDateInto(now, text);
        last = now;
    }
    return text;
}

}  // namespace kxcore
