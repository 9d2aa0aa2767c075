// keyvalue.cc - scanning the name=value files of the configuration pages.
#include "keyvalue.h"

#include <cctype>
#include <cstring>

#include "adm.h"

namespace admin {

const char* skipSpace(const char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    return text;
}

char* nextSetting(FileParser& parser, char** value, const char** line) {
    StringParser sp;
    sp.setSeperator('=');
    const char comment = parser.getCommentChar();
    while (const char* text = parser.getNextLineFromBuf()) {
        // Tests and parsing use p, without the indentation; text keeps the line as stored for the
        // caller.
        const char* p = skipSpace(text);
        if (!*p || *p == comment) continue;
        sp.setString(p);
        char* name = nullptr;
        if (!sp.getNVPair(&name, value)) continue;
        if (line) *line = text;
        return name;
    }
    return nullptr;
}

void keepLine(char**& list, int& count, int& capacity, const char* line) {
    if (!list) {
        capacity = 20;
        list = new_strlist(capacity);
    }
    // With capacity 20, the 19th line goes to slot 18 and the terminator to slot 19. For the 20th,
    // count is 19 and 19 + 1 >= 20, so the list first grows to 40.
    if (count + 1 >= capacity) {  // room for the line and the terminator
        capacity *= 2;
        list = grow_strlist(list, capacity);
    }
    list[count++] = strdup(line);
    list[count] = nullptr;
}

bool breaksLine(const char* text) {
    // Without the unsigned cast, bytes from 0x80 up, as in UTF-8 text, could be negative and count
    // as control characters.
    for (const char* p = text; p && *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 && *p != '\t') return true;
    return false;
}

void refuseLineBreak(const char* text, const char* title) {
    if (breaksLine(text)) report_error(3, title, "The value may not contain a line break or a control character.");
}

}  // namespace admin
