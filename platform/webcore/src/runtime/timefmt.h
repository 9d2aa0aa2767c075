// timefmt.h - the time texts of logs and response headers.
#ifndef KX_RUNTIME_TIMEFMT_H
#define KX_RUNTIME_TIMEFMT_H

#include <string>

namespace kxcore {

// "19/Dec/2026:03:07:14 +0000", local time (log lines, %SYSDATE%).
std::string logTime();
// The same in the thread's own buffer, valid until the thread's next call.
const char* logTimeText();
// Writes epochSeconds as "Sat, 19 Dec 2026 03:07:14 GMT" (Date,
// Last-Modified) into out.
constexpr int kHttpDateSize = 64;
void httpDateInto(long long epochSeconds, char (&out)[kHttpDateSize]);
// The current one in the thread's own buffer, valid until the thread's next call.
const char* httpDateNowText();

}  // namespace kxcore

#endif
