// mibdesk: the SNMP subagent control page. GET (and HEAD) shows whether the
// subagent runs; POST with ACTION START, STOP or RESTART acts on it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adm.h"
#include "frame.h"
#include "subagent.h"

namespace {

// Serves one page that either shows whether the subagent runs or acts on it. main reads the
// request method, loads the bundle and prints the header, then hands a View request to showStatus
// and the rest to act. Both write through a template whose STATUS_REPORT handler does the real
// work, so the subagent is queried or signalled while the page is being written. act settles the
// template and the function to run before any page output.
void showStatus(AdmConfig* config, UResourceBundle* bundle, const char* locale) {
    admin::renderTemplate(open_html_file_lang("mibdesk.html", locale), config,
                          {{"STATUS_REPORT", [&](const char*) {
                                char* text = get_resource_string_icu(bundle, httpagt_is_running() ? "snmp_on" : "snmp_off");
                                std::printf("<B>%s</B>\n", text);
                                std::free(text);
                                std::fflush(stdout);
                            }}});
    set_referer(config);
}

void act(AdmConfig* config, UResourceBundle* bundle, const char* locale) {
    post_begin(stdin);
    char* missingTitle = get_resource_string_icu(bundle, "missing_cmd");
    char* missingText = get_resource_string_icu(bundle, "sepc_start");
    // The two texts serve a request that has no ACTION field, so they are freed only after this
    // call.
    const char* action = get_cgi_var("ACTION", missingTitle, missingText);
    std::free(missingTitle);
    std::free(missingText);

    const char* tmpl = nullptr;
    // Lambdas without captures convert to this plain pointer type and drop the int results of
    // start and shutdown. The outcome reaches the user only through the texts those functions
    // print.
    void (*run)(UResourceBundle*) = nullptr;
    if (std::strcmp(action, "START") == 0) {
        tmpl = "snmpstart.html";
        run = [](UResourceBundle* b) { httpagt_start(b); };
    } else if (std::strcmp(action, "STOP") == 0) {
        tmpl = "snmpstop.html";
        run = [](UResourceBundle* b) { httpagt_shutdown(b); };
    } else if (std::strcmp(action, "RESTART") == 0) {
        tmpl = "snmprestart.html";
        run = httpagt_restart;
    } else {
        report_error(3, action, get_resource_string_icu(bundle, "not_cmd"));
    }
    admin::renderTemplate(open_html_file_lang(tmpl, locale), config, {{"STATUS_REPORT", [&](const char*) {
                                                                            run(bundle);
                                                                            std::fflush(stdout);
                                                                        }}});
}

}  // namespace

int main() {
    ADM_Init();
    admin::Method method = admin::requestMethod();
    AdmConfig* config = get_adm_config();
    const char* locale = getServerLocale();
    UResourceBundle* bundle = get_icu_resource("newadmin1", locale);
    // The header has to go out before either branch, since both write body text straight to
    // stdout.
    admin::printHeader(true);
    if (method == admin::Method::View)
        showStatus(config, bundle, locale);
    else
        act(config, bundle, locale);
    close_icu_resource(bundle);
    admin::endProcess(0);
}
