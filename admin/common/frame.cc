// The page frame: method rule, header, template loop and process end.
#include "frame.h"

#include <cstdlib>
#include <cstring>

namespace admin {

Method methodOf(const char* requestMethod) {
    if (!requestMethod) return Method::Refused;
    // The comparison is case-sensitive, so "get" is refused.
    if (std::strcmp(requestMethod, "GET") == 0 || std::strcmp(requestMethod, "HEAD") == 0) return Method::View;
    if (std::strcmp(requestMethod, "POST") == 0) return Method::Save;
    return Method::Refused;
}

bool requestIsGet() {
    const char* m = std::getenv("REQUEST_METHOD");
    return m && std::strcmp(m, "GET") == 0;
}

Method requestMethod() {
    const char* m = std::getenv("REQUEST_METHOD");
    Method result = methodOf(m);
    if (result == Method::Refused)
        report_error(3, (m && *m) ? m : "REQUEST_METHOD", "Only GET, HEAD and POST are supported.");
    return result;
}

void printHeader(bool utf8) {
    std::fputs(utf8 ? "Content-type: text/html; charset=UTF-8\n\n" : "Content-type: text/html\n\n", stdout);
    adm_note_header_sent();
}

void renderTemplate(FILE* tmpl, AdmConfig* config, const std::vector<Directive>& directives) {
    char line[1024];
    while (next_html_line(tmpl, line)) {
        // Zero means parse_line has dealt with the line, so nothing more is printed for it.
        if (parse_line(line, config) == 0) continue;
        const Directive* hit = nullptr;
        // The search stops at the first match, so table order decides when a line matches two
        // entries.
        for (const auto& d : directives) {
            if (directive_is(line, d.name)) {
                hit = &d;
                break;
            }
        }
        // The handler's output replaces the whole line, including any text around the directive.
        if (hit)
            hit->print(line);
        else
            std::fputs(line, stdout);
    }
    std::fclose(tmpl);
}

void endProcess(int status) {
    // std::exit does not destroy the caller's local objects, so whatever needs releasing must be
    // released before this call.
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace admin
