// timefmt.h - the time texts of logs and response headers.
#ifndef KX_RUNTIME_TIMEFMT_H
#define KX_RUNTIME_TIMEFMT_H

#include <string>

namespace kxcore {

// "19/Dec/2026:03:07:14 +0000", local time (log lines, %SYSDATE%).
const std::string& logTime();
// "Sat, 19 Dec 2026 03:07:14 GMT" (Date, Last-Modified); the Now forms are
// the calling thread's text for the current second.
std::string httpDate(long long epochSeconds);
const std::string& httpDateNow();

}  // namespace kxcore

#endif
