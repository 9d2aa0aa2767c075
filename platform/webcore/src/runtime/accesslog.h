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
// On a thread that holds an AccessLineBuffering the lines are buffered;
// elsewhere each line is written at once.
void writeAccessLines(Session* sn, Request* rq);

// While alive, the calling thread's access lines are held in a buffer of
// whole lines, written when it reaches 64 KiB, at flushAccessLines() and when
// this object ends. Nested objects on one thread share the outer buffer.
class AccessLineBuffering {
public:
    AccessLineBuffering();
    ~AccessLineBuffering();
    AccessLineBuffering(const AccessLineBuffering&) = delete;
    AccessLineBuffering& operator=(const AccessLineBuffering&) = delete;

private:
    bool owner_ = false;
};
// Writes the calling thread's buffered lines (nothing when it buffers none).
void flushAccessLines();
// True when the calling thread holds lines not written yet.
bool accessLinesHeld();
// Closes every access log.
void closeAccessLogs();
// Expands a flex format for one request (exposed for tests).
std::string formatAccessLine(const std::string& format, Session* sn, Request* rq);

int flexInit(pblock* pb, Session* sn, Request* rq);
int flexLog(pblock* pb, Session* sn, Request* rq);

extern const char* const kCommonLogFormat;

}  // namespace kxcore

#endif
