// Time texts, cached per thread for the current second.
#include "runtime/timefmt.h"

#include <cstdio>
#include <ctime>

namespace kxcore {

// Formats times for logs and HTTP headers. logTime and httpDateNow each keep their last text per
// thread and rebuild it only when the second changes, so they need no lock and a repeated call
// costs just a copy.
std::string logTime() {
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

std::string httpDate(long long epochSeconds) {
    time_t t = static_cast<time_t>(epochSeconds);
    struct tm tm;
    gmtime_r(&t, &tm);
    // Fixed tables instead of strftime names keep the locale out of the header. Epoch 0 has
    // tm_wday 4 and tm_mon 0 and gives "Thu, 01 Jan 1970 00:00:00 GMT".
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string httpDateNow() {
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
