// output.h - escaped output and the pending warning block of a page.
#ifndef WEBCORE_ADMIN_OUTPUT_H
#define WEBCORE_ADMIN_OUTPUT_H

#include <cstdio>
#include <string>

namespace adm {

// text with & < > " ' as character references (NULL gives "").
std::string htmlEscaped(const char* text);
// Writes htmlEscaped(text) to out.
void putHtml(FILE* out, const char* text);
// Writes text to out as the inside of a double-quoted JavaScript string.
void putJsString(FILE* out, const char* text);

// A warning block waits until the page has a body to hold it: the template
// loop prints it after the template's <BODY> line, a result page inside its
// own body. Both call this; it prints nothing when no warning waits.
void flushPendingWarning();
// Called with every template line before the program prints it: prints the
// waiting warning once the body has begun (or at the body's end).
void noteTemplateLine(const char* line);
// A new template starts: its body has not begun.
void noteTemplateOpened();

}  // namespace adm

#endif
