// changes.h - change-log lines held back until their change is on disk.
//
// A page that writes several edits formats each change-log line as it makes
// the edit and writes the lines only once every file of the request was
// written: a save that fails (and ends in its error page) logs nothing.
#ifndef ADMIN_COMMON_CHANGES_H
#define ADMIN_COMMON_CHANGES_H

namespace admin {

// Formats one change-log line (as log_change would) and keeps it.
void holdChange(const char* label, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes the kept lines with log_change, in the order they were kept, and
// forgets them.
void writeHeldChanges();

}  // namespace admin

#endif
