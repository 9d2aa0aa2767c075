// Time texts, cached per thread for the current second.
#include "runtime/timefmt.h"

#include <cstdio>
#include <ctime>

namespace kxcore {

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

void httpDateInto(long long epochSeconds, char (&out)[kHttpDateSize]) {
    time_t t = static_cast<time_t>(epochSeconds);
    struct tm tm;
    gmtime_r(&t, &tm);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string httpDate(long long epochSeconds) {
    char buf[kHttpDateSize];
    httpDateInto(epochSeconds, buf);
    return buf;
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

std::string httpDateNow() { return httpDateNowText(); }

}  // namespace kxcore
