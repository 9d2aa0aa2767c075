// errlog.h - the error log (logs/errors) behind INTlog_error.
#ifndef KX_RUNTIME_ERRLOG_H
#define KX_RUNTIME_ERRLOG_H

#include <string>

namespace kxcore {

// Opens path for appending (O_APPEND) as the error log. False with err.
bool openErrorLog(const std::string& path, std::string& err);
// Back to standard error.
void closeErrorLog();
// Writes one line as INTlog_error does, without a session.
void logLine(int degree, const char* source, const std::string& message);

}  // namespace kxcore

#endif
