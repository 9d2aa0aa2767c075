// keyvalue.h - scanning the name=value files of the configuration pages.
#ifndef ADMIN_COMMON_KEYVALUE_H
#define ADMIN_COMMON_KEYVALUE_H

#include "fileparser.h"

namespace admin {

// text after its leading space characters (line feeds included).
const char* skipSpace(const char* text);

// The next setting line of the buffer from its cursor on: lines that after
// leading space characters are empty or begin with the comment character,
// and lines without '=', are passed over. Returns its name and sets *value
// (both malloc'ed, the caller's) and, when line is given, *line to the
// whole line as the buffer holds it (valid until the next scan step); NULL
// after the last line. The cursor stays on the line returned.
char* nextSetting(FileParser& parser, char** value, const char** line = nullptr);

// A list of lines of other keys, made with new_strlist(20) on first use
// and doubled through grow_strlist when it would fill; each entry a copy of its
// line, the list NULL-terminated.
void keepLine(char**& list, int& count, int& capacity, const char* line);

// True when text holds a byte below 0x20 other than tab: a CR, a LF or
// another control character that would break the line it is written into.
bool breaksLine(const char* text);

// Ends the request with report_error(3, title, "The value may not contain a
// line break or a control character.") when text (NULL: nothing) breaks a
// line. Pages call it on every posted value and name they will write, before
// they touch any file.
void refuseLineBreak(const char* text, const char* title);

}  // namespace admin

#endif
