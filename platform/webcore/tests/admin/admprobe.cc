// admprobe: a CGI program that runs one administration-library scenario,
// chosen by ADMPROBE, so that tests see the library exactly as programs do.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adm.h"

namespace {

// Null means unset. Several scenarios use this as a switch, so a variable set to the empty string
// still counts as present.
const char* env(const char* name) { return std::getenv(name); }

// The fallback stands in only for an unset variable; an empty value is returned as empty.
std::string envOr(const char* name, const char* fallback) {
    const char* v = env(name);
    return v ? v : fallback;
}

// Prints name=[value] (or name=NULL) for each name of ADMPROBE_FIELDS.
void printFields() {
    std::string names = envOr("ADMPROBE_FIELDS", "");
    size_t start = 0;
    // An empty list prints nothing. With "a,b" the first round takes one character up to the comma
    // and moves start to 2; the second finds no comma, takes the rest and leaves the loop.
    while (start <= names.size() && !names.empty()) {
        size_t comma = names.find(',', start);
        std::string n = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Without a title and detail the field is optional, and a missing or empty one comes back
        // as null. With them, as in the "required" scenario, the library ends the request instead.
        const char* v = get_cgi_var(n.c_str(), nullptr, nullptr);
        if (v)
            std::printf("%s=[%s] bool=%d\n", n.c_str(), v, get_cgi_bool(n.c_str()));
        else
            std::printf("%s=NULL bool=%d\n", n.c_str(), get_cgi_bool(n.c_str()));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

// Copies a template to standard output and closes it. A line for which parse_line returns 0 has
// been dealt with by the library and is not printed again; FIELD is this program's own directive,
// and the rest is copied as it stands.
void renderTemplate(FILE* f) {
    // A longer template line arrives in several pieces. They join up again in the output because
    // nothing is added between them.
    char line[1024];
    AdmConfig* config = get_adm_config();
    int n = 0;
    while (next_html_line(f, line)) {
        if (parse_line(line, config) == 0) continue;
        if (directive_is(line, "FIELD")) {
            // The value holds a quote, angle brackets, an ampersand and an apostrophe so that the
            // output shows how each is escaped; the last argument goes into the tag as it is.
            output_input("text", "f", "a\"<b>&'c", "size=5");
            std::fputc('\n', stdout);
        } else {
            std::fputs(line, stdout);
        }
        // Lines consumed by parse_line skip this count, so the warning comes after the first line
        // this loop printed itself, not after the first line of the template.
        if (++n == 1 && env("ADMPROBE_WARN_AFTER_FIRST")) report_warning(8, nullptr, "late warning");
    }
    std::fclose(f);
}

}  // namespace

// Runs one scenario per process. The library's ending calls leave the process with their own
// status, so the 0 at the bottom is reached only by scenarios that don't end that way, and 2 marks
// an unknown name.
int main() {
    ADM_Init();
    const std::string what = envOr("ADMPROBE", "");
    if (what == "post") {
        LA_StartHtml(1, 0);
        post_begin(stdin);
        printFields();
    } else if (what == "get") {
        LA_StartHtml(1, 0);
        get_begin(const_cast<char*>(env("QUERY_STRING")));
        printFields();
    } else if (what == "required") {
        LA_StartHtml(1, 0);
        post_begin(stdin);
        // Giving a title and detail makes the field required: a missing or empty one ends the
        // process with an error page here, so the print below has a value.
        const char* v = get_cgi_var("a", "Title <A>", "Detail & A");
        std::printf("a=[%s]\n", v);
    } else if (what == "error") {
        // No header is printed before this call, so the error page has to bring its own. An unset
        // title or detail is passed as null.
        report_error(std::atoi(envOr("ADMPROBE_TYPE", "3").c_str()), env("ADMPROBE_TITLE"), env("ADMPROBE_DETAIL"));
    } else if (what == "failure") {
        LA_StartHtml(1, 0);
        return_failure(2, "t", "d");
    } else if (what == "success") {
        // Must come before return_success, which builds the link from it and does not return.
        if (const char* url = env("ADMPROBE_FAKE")) set_fake_referer(url);
        return_success(envOr("ADMPROBE_TEXT", "done").c_str());
    } else if (what == "warning-success") {
        // The header is written by hand, so the library has to be told; otherwise the success page
        // would print a second one. Both warnings come before there is a page body and are held
        // until the success page has one.
        std::fputs("Content-type: text/html\n\n", stdout);
        adm_note_header_sent();
        report_warning(8, nullptr, "dir <x> missing");
        report_warning(8, "Title", "second");
        return_success("added");
    } else if (what == "template") {
        LA_StartHtml(1, 0);
        // Reported before the template is opened, so the warning has to wait for the template's
        // body, or for the error page if the template can't be opened.
        if (env("ADMPROBE_WARN")) report_warning(8, "Heads up", "no such rule");
        const char* locale = env("ADMPROBE_LOCALE");
        // A template that cannot be opened ends the process with an error page, which is why f
        // goes on without a test.
        FILE* f = locale ? open_html_file_lang(envOr("ADMPROBE_NAME", "").c_str(), locale)
                         : open_html_file(envOr("ADMPROBE_NAME", "").c_str());
        renderTemplate(f);
        set_referer(get_adm_config());
    } else if (what == "referer") {
        LA_StartHtml(1, 0);
        if (const char* url = env("ADMPROBE_FAKE")) set_fake_referer(url);
        js_open_referer();
    } else if (what == "msg") {
        // The last number has no text, which shows what the library gives for an unknown message.
        for (int n : {2583, 2594, 99999}) std::printf("%d=[%s]\n", n, get_msg(n));
    } else if (what == "icu") {
        struct UResourceBundle* b = get_icu_resource(envOr("ADMPROBE_BUNDLE", "").c_str(), envOr("ADMPROBE_LOCALE", "en").c_str());
        std::printf("bundle=%s\n", b ? "open" : "NULL");
        // Called even when the bundle is null: the library then returns an error text instead of
        // null, and the caller frees the result in both cases.
        char* text = get_resource_string_icu(b, envOr("ADMPROBE_KEY", "").c_str());
        std::printf("text=[%s]\n", text);
        std::free(text);
        // Ends the process, so with both switches set the success call below is not reached; the
        // bundle is closed here only when neither is set.
        if (env("ADMPROBE_ERROR")) report_error_icu(b, 0, "kxfc.conf", envOr("ADMPROBE_KEY", "").c_str());
        if (env("ADMPROBE_SUCCESS")) return_success_icu(b, envOr("ADMPROBE_KEY", "").c_str());
        close_icu_resource(b);
    } else if (what == "log") {
        int rc = log_change(envOr("ADMPROBE_LABEL", "obj.conf").c_str(), "%s %d", envOr("ADMPROBE_TEXT", "").c_str(), 7);
        std::printf("rc=%d\n", rc);
    } else if (what == "config") {
        AdmConfig* c = get_adm_config();
        std::printf("resource=[%s] type=%d curres=[%s]\n", get_current_resource(c), get_current_restype(c), log_curres(c));
        std::printf("locale=[%s] admin=[%s] var=[%s]\n", getServerLocale(), GetAdminLanguage(),
                    get_kxadm_var("CorvaAclDir") ? get_kxadm_var("CorvaAclDir") : "NULL");
    } else if (what == "stdin") {
        // ADM_Init ran above: standard input is still all there.
        std::string in;
        // Kept as an int so that EOF stays distinct from a byte of value 255.
        int c;
        while ((c = std::getchar()) != EOF) in += static_cast<char>(c);
        std::printf("stdin=[%s]\n", in.c_str());
    } else if (what == "ending") {
        // One ending call, with or without a header printed first; the text
        // after it must never appear.
        const std::string call = envOr("ADMPROBE_CALL", "");
        // Shows whether an ending call adds a second header once one has been marked as sent.
        if (env("ADMPROBE_HEADER")) {
            LA_StartHtml(1, 0);
            std::fputs("BEFORE-THE-CALL\n", stdout);
        }
        struct UResourceBundle* b = get_icu_resource("newadmin2", "en");
        // At most one of these comparisons matches, and a matching call does not return. A name
        // that matches none falls through to the last print, so a misspelt call fails the test.
        if (call == "report_error") report_error(2, "t", "d");
        if (call == "return_failure") return_failure(3, NULL, "d");
        if (call == "return_success") return_success("ok");
        if (call == "report_error_icu") report_error_icu(b, 0, "kxfc.conf", "open-failed");
        if (call == "return_success_icu") return_success_icu(b, "cache-config-success");
        if (call == "js_open_referer") js_open_referer();
        std::fputs("AFTER-THE-CALL\n", stdout);
    } else {
        std::printf("unknown scenario\n");
        return 2;
    }
    return 0;
}
