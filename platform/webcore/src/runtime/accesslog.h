// accesslog.h - access logs: flex-init (Init), flex-log (AddLog) and the line writer.
#ifndef KX_RUNTIME_ACCESSLOG_H
#define KX_RUNTIME_ACCESSLOG_H

#include <string>

#include "kxapi.h"

namespace kxcore {

// Defines log name at path with format (the common format when empty); the
// file is opened with O_APPEND. False with err.
bool defineAccessLog(const std::string& name, const std::string& path, const std::string& format,
                     std::string& err);
bool accessLogDefined(const std::string& name);
// Writes the lines flex-log asked for, unless an AddLog directive aborted.
void writeAccessLines(Session* sn, Request* rq);
// Closes every access log.
void closeAccessLogs();
// Expands a flex format for one request (exposed for tests).
std::string formatAccessLine(const std::string& format, Session* sn, Request* rq);

int flexInit(pblock* pb, Session* sn, Request* rq);
int flexLog(pblock* pb, Session* sn, Request* rq);

extern const char* const kCommonLogFormat;

}  // namespace kxcore

#endif
