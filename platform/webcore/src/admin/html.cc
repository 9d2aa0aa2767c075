// Templates and HTML output: template files, the library's own directive,
// INPUT elements and the return-link scripts.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "adm.h"
#include "admin/output.h"
#include "admin/paths.h"
#include "admin/state.h"

namespace {

// Opens page templates, reads them line by line and writes markup to stdout. A page opens its
// template, loops over next_html_line and gives each line to parse_line, which prints a HEADER
// directive itself and returns 0, or returns 1 to leave the line to the caller. These steps also
// tell the pending-warning code how far the page has come, so a line should go through parse_line
// before it is printed. The return-link functions share the fake referer kept in the process
// state.
FILE* openTemplate(const std::optional<std::string>& path) {
    if (!path) return nullptr;
    return std::fopen(path->c_str(), "r");
}

const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// The txt="..." value of a HEADER directive: from the first quote after
// txt= to the last quote before the closing "-->".
bool headerText(const char* line, std::string& text) {
    const char* txt = std::strstr(line, "txt=\"");
    if (!txt) return false;
    txt += 5;
    const char* close = std::strstr(txt, "-->");
    // Scanning backwards from the close lets the text itself hold quotes: txt="a "b" c" gives a
    // "b" c. Without a "-->" the scan starts at the end of the line.
    const char* end = close ? close : txt + std::strlen(txt);
    while (end > txt && end[-1] != '"') --end;
    // No closing quote was found. An empty txt="" does not end up here, because end then stands
    // one past its quote.
    if (end == txt) return false;
    text.assign(txt, static_cast<size_t>(end - 1 - txt));
    return true;
}

}  // namespace

extern "C" {

FILE* open_html_file(const char* name) {
    FILE* f = openTemplate(adm::paths::htmlFile(name));
    if (!f) report_error(0, name, "Cannot open template");
    adm::noteTemplateOpened();
    return f;
}

// Goes from the most specific directory to the general one: for "de_AT" it tries ../html/de_AT,
// then ../html/de, then ../html.
FILE* open_html_file_lang(const char* name, const char* locale) {
    FILE* f = nullptr;
    if (locale && *locale) {
        f = openTemplate(adm::paths::htmlFileIn(locale, name));
        if (!f) {
            std::string lang(locale, std::strcspn(locale, "_-"));
            // Without a '_' or '-' the language equals the locale, and the same path would be
            // tried twice.
            if (lang != locale) f = openTemplate(adm::paths::htmlFileIn(lang.c_str(), name));
        }
    }
    if (!f) f = openTemplate(adm::paths::htmlFile(name));
    if (!f) report_error(0, name, "Cannot open template");
    adm::noteTemplateOpened();
    return f;
}

// The buffer must hold 1024 bytes. A longer template line arrives in pieces of up to 1023
// characters, each handled as a line of its own.
int next_html_line(FILE* f, char* line) {
    if (!f || !line) return 0;
    if (!std::fgets(line, 1024, f)) {
        line[0] = '\0';
        // The template is finished, so a warning that found no place in its body is printed now.
        adm::flushPendingWarning();
        return 0;
    }
    return 1;
}

int parse_line(char* line, AdmConfig*) {
    // Comes before the directive test so that a waiting warning appears ahead of whatever this
    // line prints.
    adm::noteTemplateLine(line);
    if (!line || !directive_is(line, "HEADER")) return 1;
    std::string text;
    // A HEADER without a quoted txt value is left to the caller like an ordinary line.
    if (!headerText(line, text)) return 1;
    std::printf("<TABLE BORDER=0 CELLPADDING=4 CELLSPACING=0 WIDTH=\"100%%\">\n"
                "<TR><TD BGCOLOR=\"#9999cc\"><FONT FACE=\"PrimaSans BT, Verdana, sans-serif\" SIZE=+1>%s"
                "</FONT></TD></TR>\n</TABLE>\n",
                text.c_str());
    return 0;
}

int directive_is(const char* line, const char* name) {
    if (!line || !name || !*name) return 0;
    const char* p = skipBlanks(line);
    if (std::strncmp(p, "<!--", 4) != 0) return 0;
    p = skipBlanks(p + 4);
    size_t n = std::strlen(name);
    if (std::strncmp(p, name, n) != 0) return 0;
    p += n;
    // The name must end here, so "HEADER" matches "<!-- HEADER txt=..." and "<!--HEADER-->" but
    // not "<!-- HEADERS -->". Case matters.
    return *p == ' ' || *p == '\t' || std::strncmp(p, "-->", 3) == 0;
}

void output_input(const char* type, const char* name, const char* value, const char* extra) {
    std::fputs("<INPUT TYPE=\"", stdout);
    adm::putHtml(stdout, type);
    std::fputs("\" NAME=\"", stdout);
    adm::putHtml(stdout, name);
    std::fputs("\" VALUE=\"", stdout);
    adm::putHtml(stdout, value);
    std::fputc('"', stdout);
    // Written as it is, since it carries further attributes; the caller has to escape any values
    // inside it.
    if (extra) {
        std::fputc(' ', stdout);
        std::fputs(extra, stdout);
    }
    std::fputs(">", stdout);
}

void set_referer(AdmConfig*) {
    // The address is kept on the top window, where it outlives this document and js_open_referer
    // can read it from a later page.
    std::fputs("<SCRIPT LANGUAGE=\"JavaScript\">top.admReferer = location.href;</SCRIPT>\n", stdout);
}

void set_fake_referer(const char* url) {
    adm::State& s = adm::state();
    // The flag is separate from the text, so an empty URL still counts as set and only null clears
    // it.
    s.haveFakeReferer = url != nullptr;
    s.fakeReferer = url ? url : "";
}

void js_open_referer(void) {
    const adm::State& s = adm::state();
    std::fputs("<SCRIPT LANGUAGE=\"JavaScript\">\n", stdout);
    // A fake referer takes precedence over the address kept in the browser; history.back() is used
    // only when neither exists.
    if (s.haveFakeReferer) {
        std::fputs("location.href = \"", stdout);
        adm::putJsString(stdout, s.fakeReferer.c_str());
        std::fputs("\";\n", stdout);
    } else {
        std::fputs("if (top.admReferer) location.href = top.admReferer;\nelse history.back();\n", stdout);
    }
    std::fputs("</SCRIPT>\n", stdout);
    adm::endProcess(0);
}

}  // extern "C"
