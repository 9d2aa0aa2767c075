// sectionrc.cc - KXConfigElem, KXSectionRc and the section reading functions.
#include "sectionrc.h"

#include <prio.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>

#include "kxsupport.h"

namespace {

// Longest line: 8190 characters plus the NUL.
const std::streamsize kLineBuffer = 8191;

const char kHeaderDelims[] = "[] \t\n";

enum ReadResult { LINE, END, TOO_LONG };

// Reads one line into buf. A last line without newline still counts.
ReadResult readLine(std::istream& in, char* buf) {
    // getline stores up to 8190 characters and the NUL, and it looks for end of file and the
    // newline before it checks the room, so a line of exactly 8190 characters still succeeds.
    in.getline(buf, kLineBuffer);
    if (!in.fail()) return LINE;
    // Failure with neither end of file nor a read error means the buffer filled before the
    // newline; a read error is reported the same way, so that callers do not take it for a normal
    // end.
    if (in.bad() || !in.eof()) return TOO_LONG;
    return END;
}

// A heap copy of s, or NULL when memory fails.
char* copyText(const char* s) {
    size_t n = std::strlen(s) + 1;
    char* copy = new (std::nothrow) char[n];
    if (copy != NULL) std::memcpy(copy, s, n);
    return copy;
}

// Splits "name=value" into trimmed name and value; false when malformed.
bool splitPair(const char* line, KXString& name, KXString& value) {
    // The first '=' splits the line, so "url = a=b" gives the name "url" and keeps "a=b" whole.
    const char* eq = std::strchr(line, '=');
    if (eq == NULL) return false;
    name.clear();
    value.clear();
    if (name.append(line, static_cast<size_t>(eq - line)) != 0 || value.append(eq + 1) != 0) return false;
    name.strip(' ', KXString::STRIP_BOTH);
    // Stripping '=' before blanks matters: in "key = = v" the rest is " = v", whose leading blank
    // protects the second '=', and the value becomes "= v".
    value.strip('=', KXString::STRIP_LEADING);
    value.strip(' ', KXString::STRIP_BOTH);
    return name.length() > 0;
}

bool skippedBodyLine(const char* line) {
    // isspace is undefined for negative values, which bytes above 127 give where char is signed.
    unsigned char first = static_cast<unsigned char>(line[0]);
    return first == '\0' || std::isspace(first) || first == ';' || first == '#';
}

}  // namespace

KXConfigElem::KXConfigElem(const char* n, const char* v) : name(copyText(n)), value(copyText(v)) {}

KXConfigElem::~KXConfigElem() {
    delete[] name;
    delete[] value;
}

int config_find_section(std::istream& stream, const char* section) {
    char line[kLineBuffer];
    char text[kLineBuffer + 1];
    for (;;) {
        if (readLine(stream, line) != LINE) return -1;
        if (line[0] != '[') continue;
        // A new string for each header, so that the text of an earlier one is not left in front of
        // it.
        KXString header;
        header.useStatic(text, sizeof text);
        if (header.append(line) != 0) return -1;
        KXTokenizer tokens(header, kHeaderDelims);
        const char* name = tokens.next();
        if (name == NULL) return -1;
        // A NULL section matches no header, and the search then runs on until it fails with -1.
        if (section != NULL && std::strcmp(name, section) == 0) return 0;
    }
}

int config_read_section(std::istream& stream, GenericList& list) {
    char line[kLineBuffer];
    char nameText[kLineBuffer + 1];
    char valueText[kLineBuffer + 1];
    KXString name;
    KXString value;
    name.useStatic(nameText, sizeof nameText);
    value.useStatic(valueText, sizeof valueText);
    for (;;) {
        switch (readLine(stream, line)) {
            case END: return 0;
            case TOO_LONG: return -1;
            case LINE: break;
        }
        if (line[0] == '[') return 0;
        if (skippedBodyLine(line)) continue;
        if (!splitPair(line, name, value)) return -1;
        KXConfigElem* elem = new (std::nothrow) KXConfigElem(name.data(), value.data());
        // The list owns elem only once append returns 0; until then it is deleted here, along with
        // whichever copy succeeded.
        if (elem == NULL || elem->name == NULL || elem->value == NULL || list.append(elem) != 0) {
            delete elem;
            return -1;
        }
    }
}

KXSectionRc::KXSectionRc() : list(new GenericList()) {}

KXSectionRc::~KXSectionRc() {
    clearList();
    delete list;
}

int KXSectionRc::read_config(const char* file, const char* section) {
    if (file == NULL || PR_Access(file, PR_ACCESS_READ_OK) != PR_SUCCESS) return -1;
    std::ifstream in(file);
    if (!in.is_open()) return -1;
    clearList();
    if (config_find_section(in, section) != 0) return -1;
    return config_read_section(in, *list);
}

char* KXSectionRc::get_value(const char* name) {
    if (name == NULL) return NULL;
    // The 16-bit index suffices for 65,535 pairs: i stops at 65535, before it could wrap to 0.
    for (PRUint16 i = 0; i < list->count(); ++i) {
        KXConfigElem* elem = static_cast<KXConfigElem*>(list->get(i));
        if (std::strcmp(elem->name, name) == 0) return elem->value;
    }
    return NULL;
}

void KXSectionRc::print_config() {
    for (PRUint16 i = 0; i < list->count(); ++i) {
        KXConfigElem* elem = static_cast<KXConfigElem*>(list->get(i));
        std::cout << elem->name << " = " << elem->value << '\n';
    }
    std::cout.flush();
}

// The pairs are deleted through their real type, so that their destructor frees both texts; flush
// must follow, or the list would keep dangling pointers.
void KXSectionRc::clearList() {
    for (PRUint16 i = 0; i < list->count(); ++i) delete static_cast<KXConfigElem*>(list->get(i));
    list->flush();
}
