// Escaped output helpers and the pending warning block.
#include "admin/output.h"

#include <strings.h>

#include <cstring>

#include "admin/state.h"

namespace adm {

// Escapes text for HTML and for script strings, and decides when a waiting warning block is
// printed. The warning sits in the process state as finished markup until flushPendingWarning
// writes it. noteTemplateOpened and noteTemplateLine record in the same state whether the body has
// begun, which picks the point between two template lines where the block goes.
std::string htmlEscaped(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p;
        }
    }
    return out;
}

void putHtml(FILE* out, const char* text) { std::fputs(htmlEscaped(text).c_str(), out); }

void putJsString(FILE* out, const char* text) {
    if (!text) return;
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '"' || c == '\'') {
            std::fputc('\\', out);
            std::fputc(c, out);
        } else if (c == '\n') {
            std::fputs("\\n", out);
        } else if (c == '\r') {
            std::fputs("\\r", out);
        } else if (c == '<' || c == '>' || c == '&' || c < 0x20) {
            // Written as a hex escape, '<' becoming \x3c, so that a "</SCRIPT>" inside the text
            // cannot end the script element around it.
            std::fprintf(out, "\\x%02x", c);
        } else if (c == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
                   (static_cast<unsigned char>(p[2]) == 0xA8 || static_cast<unsigned char>(p[2]) == 0xA9)) {
            // U+2028 and U+2029 end a line inside a script string in older engines.
            std::fputs(static_cast<unsigned char>(p[2]) == 0xA8 ? "\\u2028" : "\\u2029", out);
            // Skips the other two bytes of the three-byte character; the loop adds the last step.
            p += 2;
        } else {
            std::fputc(c, out);
        }
    }
}

namespace {

bool contains(const char* line, const char* word) {
    for (const char* p = line; *p; ++p)
        if (strncasecmp(p, word, std::strlen(word)) == 0) return true;
    return false;
}

}  // namespace

void flushPendingWarning() {
    State& s = state();
    if (s.pendingWarning.empty()) return;
    std::fputs(s.pendingWarning.c_str(), stdout);
    // Emptying the text makes the block appear once, although several places call this.
    s.pendingWarning.clear();
}

void noteTemplateOpened() { state().templateBodySeen = false; }

void noteTemplateLine(const char* line) {
    State& s = state();
    if (s.pendingWarning.empty() || !line) {
        // The body is tracked even while no warning waits, so that one raised later in the page is
        // printed at the next line.
        if (line && contains(line, "<BODY")) s.templateBodySeen = true;
        return;
    }
    // Tested before the flag is updated: the <BODY> line itself only sets the flag, and the
    // warning comes out with the following line, once the tag has been printed. A closing tag
    // prints it at once, as the last place still inside the body.
    if (s.templateBodySeen || contains(line, "</BODY") || contains(line, "</HTML")) flushPendingWarning();
    if (contains(line, "<BODY")) s.templateBodySeen = true;
}

}  // namespace adm
