// Result pages: error, success and warning, each with its marker comment.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "adm.h"
#include "admin/output.h"
#include "admin/state.h"

namespace {

// Turns the outcome of a request into HTML on standard output. The exported error and success
// calls end in errorPage and successPage, which both open with pageStart, close with pageEnd and
// leave through endProcess with status 1 or 0, so they do not return to their caller. Warnings let
// the request go on: report_warning gathers blocks in the shared state until a page starts or the
// template body has begun. The shared headerSent flag lets these calls skip a header that has
// already gone out.
const char* typeLabel(int type) {
    switch (type) {
    case 0: return "File error";
    case 2: return "System error";
    case 3: return "Input error";
    case 8: return "Not modified";
    default: return "Error";
    }
}

void headerIfNeeded() {
    adm::State& s = adm::state();
    if (!s.headerSent) {
        std::fputs("Content-type: text/html\n\n", stdout);
        s.headerSent = true;
    }
}

void pageStart(const char* marker, const char* title) {
    headerIfNeeded();
    std::fputs(marker, stdout);
    std::fputs("\n<HTML>\n<HEAD><TITLE>", stdout);
    adm::putHtml(stdout, title);
    std::fputs("</TITLE></HEAD>\n<BODY BGCOLOR=\"#ffffff\">\n", stdout);
    // Warnings gathered before the page existed are flushed here because the BODY tag is now open
    // and the page's own text has not started.
    adm::flushPendingWarning();
}

void pageEnd() { std::fputs("</BODY>\n</HTML>\n", stdout); }

// An http(s) or relative referer; anything with another scheme is not used.
bool usableReferer(const char* url) {
    if (!url || !*url) return false;
    if (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0) return true;
    // Without an http or https prefix, a colon is accepted only after a '/', '?' or '#'. In
    // "page?x=a:b" the '?' is at 4 and the colon at 8, so it passes; in "mailto:x" the colon at 6
    // comes before the end at 8, so it fails.
    size_t colon = std::strcspn(url, ":");
    return url[colon] == '\0' || colon > std::strcspn(url, "/?#");
}

[[noreturn]] void errorPage(int type, const char* title, const char* detail) {
    char marker[64];
    std::snprintf(marker, sizeof marker, "<!-- adm-result: error %d -->", type);
    pageStart(marker, typeLabel(type));
    std::fputs("<H2>", stdout);
    adm::putHtml(stdout, typeLabel(type));
    std::fputs("</H2>\n", stdout);
    if (title) {
        std::fputs("<P><B>", stdout);
        adm::putHtml(stdout, title);
        std::fputs("</B></P>\n", stdout);
    }
    std::fputs("<P>", stdout);
    adm::putHtml(stdout, detail);
    std::fputs("</P>\n<P><A HREF=\"javascript:history.back()\">Back</A></P>\n", stdout);
    pageEnd();
    adm::endProcess(1);
}

[[noreturn]] void successPage(const char* text) {
    const adm::State& s = adm::state();
    pageStart("<!-- adm-result: success -->", "Success");
    std::fputs("<H2>Success!</H2>\n<P>", stdout);
    adm::putHtml(stdout, text);
    std::fputs("</P>\n", stdout);
    // A fake referer in the state wins over HTTP_REFERER even when it is empty; an empty one then
    // fails usableReferer and the script link is written.
    const char* link = s.haveFakeReferer ? s.fakeReferer.c_str() : std::getenv("HTTP_REFERER");
    if (usableReferer(link)) {
        std::fputs("<P><A HREF=\"", stdout);
        adm::putHtml(stdout, link);
        std::fputs("\">OK</A></P>\n", stdout);
    } else {
        std::fputs("<P><A HREF=\"javascript:void(0)\" onClick=\"if (top.admReferer) location.href = "
                   "top.admReferer; else history.back(); return false;\">OK</A></P>\n",
                   stdout);
    }
    pageEnd();
    adm::endProcess(0);
}

}  // namespace

extern "C" {

void report_error(int type, const char* title, const char* detail) { errorPage(type, title, detail); }

void return_failure(int type, const char* title, const char* detail) { errorPage(type, title, detail); }

void return_success(const char* text) { successPage(text); }

void report_error_icu(struct UResourceBundle* b, int type, const char* file, const char* key) {
    char* detail = get_resource_string_icu(b, key);
    errorPage(type, file, detail);
}

void return_success_icu(struct UResourceBundle* b, const char* key) {
    char* text = get_resource_string_icu(b, key);
    successPage(text);
}

void report_warning(int type, const char* title, const char* detail) {
    std::string block = "<!-- adm-result: warning " + std::to_string(type) + " -->\n";
    block += "<TABLE BORDER=1 CELLPADDING=4 CELLSPACING=0><TR><TD BGCOLOR=\"#ffffcc\"><B>Warning:</B> ";
    if (title) block += "<B>" + adm::htmlEscaped(title) + "</B><BR>";
    block += adm::htmlEscaped(detail) + "</TD></TR></TABLE>\n";
    adm::State& s = adm::state();
    headerIfNeeded();
    // Appending keeps several warnings in call order until the flush.
    s.pendingWarning += block;
    // A page whose template body has begun shows the warning at once.
    if (s.templateBodySeen) adm::flushPendingWarning();
}

}  // extern "C"
