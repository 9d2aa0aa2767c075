// frame.h - the page frame every administration program runs on.
//
// ADM_Init, the method rule, the header, the template loop over a table of
// directives, and the end of the process.
#ifndef ADMIN_COMMON_FRAME_H
#define ADMIN_COMMON_FRAME_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "adm.h"

namespace admin {

// What a request asks for under the method rule.
enum class Method {
    View,     // "GET", and "HEAD", which is answered exactly like "GET"
    Save,     // "POST"
    Refused,  // any other method, or none
};

// The method rule applied to a REQUEST_METHOD value (NULL: none).
Method methodOf(const char* requestMethod);

// The method of this request; a refused one ends the request with
// report_error(3, <method or "REQUEST_METHOD">, "Only GET, HEAD and POST are
// supported.").
Method requestMethod();

// True only when the request's method is "GET" itself. A page's own GET links
// that change something (a removal link) act under GET alone: HEAD, which
// link checkers, prefetchers and monitors send, shows the page and changes
// nothing.
bool requestIsGet();

// Prints "Content-type: text/html\n\n" (with "; charset=UTF-8" on pages of
// bundle texts) and tells the library that the header is sent.
void printHeader(bool utf8 = false);

// One template directive: its upper-case name and what it prints.
struct Directive {
    const char* name;
    std::function<void(const char* line)> print;
};

// Copies the template to standard output: each line goes to parse_line;
// a line it hands back is answered by the first directive it matches
// (directive_is), or else copied as it is. The file is closed at the end.
void renderTemplate(FILE* tmpl, AdmConfig* config, const std::vector<Directive>& directives);

// Flushes standard output and ends the process with status.
[[noreturn]] void endProcess(int status);

}  // namespace admin

#endif
