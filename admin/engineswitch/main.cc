// engineswitch: the servlet engine page. Switches servlets and JSP on or off
// for the whole server and chooses the servlet thread pool.
#include <cstdio>
#include <cstring>
#include <string>

#include "adm.h"
#include "changes.h"
#include "escape.h"
#include "frame.h"
#include "kxapi.h"
#include "servlet_set.h"

namespace {

constexpr const char kChanged[] = "The configuration has been changed successfully.";
constexpr const char kNotModified[] = "The page was not modified.";

struct EngineState {
    bool servlets;
    bool jsp;
};

// A null last argument leaves the attribute out, so the unselected button is written without
// "checked".
void radio(const char* name, const char* value, bool checked) {
    std::fputs("   ", stdout);
    output_input("radio", name, value, checked ? "checked" : nullptr);
}

// Writes the pool selector. The options carry no VALUE, so a browser posts the visible text, and
// that text is what applyForm receives as threadpoolv. NONE is never marked SELECTED; it comes
// first, so a browser shows it when no other option is marked.
void threadPoolList() {
    std::fputs("<SELECT name=threadpoolv>", stdout);
    std::fputs("<OPTION>NONE\n", stdout);
    // With a pool in force the options are written with room for SELECTED, so one that is not
    // current still has a space: "<OPTION NAME=big >".
    const bool havePool = !admin::currentThreadPool().empty();
    const std::string current = admin::currentThreadPool();
    for (const auto& name : admin::threadPools()) {
        // Called with a null buffer, this returns a newly allocated string that is released at the
        // end of the pass. The result may be null, which the printf calls turn into an empty name.
        char* escaped = INTutil_uri_escape(nullptr, name.c_str());
        const std::string shown = admin::htmlEscape(name);
        if (havePool)
            std::printf("<OPTION NAME=%s %s>%s\n", escaped ? escaped : "", name == current ? "SELECTED" : "",
                        shown.c_str());
        else
            std::printf("<OPTION NAME=%s>%s\n", escaped ? escaped : "", shown.c_str());
        INTsystem_free(escaped);
    }
    std::fputs("</SELECT>", stdout);
}

// The callbacks hold s by reference and run while the template is rendered, one for each marker
// name.
void showPage(AdmConfig* config, const EngineState& s) {
    admin::renderTemplate(open_html_file("engineswitch.html"), config,
                          {
                              {"SERVLET_OFF", [&](const char*) { radio("servletOn", "0", !s.servlets); }},
                              {"SERVLET_ON", [&](const char*) { radio("servletOn", "1", s.servlets); }},
                              {"JSP_OFF", [&](const char*) { radio("jspOn", "0", !s.jsp); }},
                              {"JSP_ON", [&](const char*) { radio("jspOn", "1", s.jsp); }},
                              {"THREAD_POOL_LIST", [](const char*) { threadPoolList(); }},
                          });
    set_referer(config);
}

// A null pool means the form had no threadpoolv field, which counts as no choice.
bool isNone(const char* pool) { return !pool || std::strcmp(pool, "NONE") == 0; }

// A posted pool must be NONE or a pool that init.conf defines.
void checkPool(const char* pool) {
    if (isNone(pool)) return;
    // The name must match a defined pool exactly, because it goes into a directive in init.conf,
    // where a quote or blank in it would change the line.
    for (const auto& name : admin::threadPools())
        if (name == pool) return;
    report_error(3, "Thread pool", "No thread pool of that name is defined.");
}

// Compares the posted form with the state read at start and applies the difference. Every path
// ends in a success or an error page. Log texts are held until the directives have been edited, so
// a switch that fails to write logs nothing.
[[noreturn]] void applyForm(const EngineState& s) {
    post_begin(stdin);
    const char* servletOn =
        get_cgi_var("servletOn", "Activate / deactivate Servlets", "Please choose whether servlets are active.");
    const char* jspOn = get_cgi_var("jspOn", "Enable JSP", "Please choose whether JSP is enabled.");
    // Only the first character counts: "0" means off, "1" or other text means on.
    const bool wantServlets = servletOn[0] != '0';
    const bool wantJsp = jspOn[0] != '0';
    // The null names make this field optional, so pool may be null from here on.
    const char* pool = get_cgi_var("threadpoolv", nullptr, nullptr);

    if (!wantServlets) {
        // Turning the engine off ignores the posted JSP and pool values, since both settings go
        // with it.
        if (s.servlets) {
            admin::deleteServletDirectives();
            admin::holdChange("obj.conf",
                              "Servlet Engine deactivated.  JSP, thread pool, and servlet directory settings "
                              "will be lost.");
            admin::writeHeldChanges();
            return_success(kChanged);
        }
        if (!isNone(pool))
            report_error(3, "Thread pool", "Unable to set thread pool when servlets are disabled. ");
        if (wantJsp) report_error(3, "JSP", "Unable to set JSP when servlets are disabled.");
        return_success(kNotModified);
    }

    // Checked before the first edit, so an unknown pool leaves both files alone.
    checkPool(pool);
    const std::string current = admin::currentThreadPool();
    // A missing field changes nothing. With no current pool, "NONE" is no change and "big" is one;
    // with "big" in force, "big" is no change while "NONE" and "small" are.
    const bool poolChanges = pool && (current.empty() ? !isNone(pool) : current != pool);
    if (!s.servlets) {
        // The directory check only picks the log text; activation goes ahead either way.
        if (admin::servletDirectoryExists())
            admin::holdChange("obj.conf", "Servlet Engine activated.");
        else
            admin::holdChange("obj.conf",
                              "Servlet Engine activated.  A servlet directory is not currently specified.");
        admin::addServletDirectives();
        if (poolChanges) admin::holdChange("obj.conf", "Servlets thread pool set to %s.", pool);
    } else if (poolChanges) {
        // The engine is already on, so adding the directives again serves to put the new pool on
        // its load line.
        admin::addServletDirectives();
        admin::holdChange("obj.conf", "Servlets thread pool set to %s.", pool);
    } else if (wantJsp == s.jsp) {
        return_success(kNotModified);
    }
    // Independent of the branches above: a JSP change can come alone or together with an
    // activation or a new pool.
    if (wantJsp && !s.jsp) {
        admin::holdChange("obj.conf", "JSP enabled.");
        admin::addJSPBasedRules();
    } else if (!wantJsp && s.jsp) {
        admin::holdChange("obj.conf", "JSP disabled.  Legacy JSP directory settings will be lost.");
        admin::deleteJSPBasedRules();
    }
    admin::writeHeldChanges();
    return_success(kChanged);
}

}  // namespace

int main() {
    ADM_Init();
    const admin::Method method = admin::requestMethod();
    AdmConfig* config = get_adm_config();
    // Read before the form is handled, because applyForm needs the state from before its own
    // edits.
    const EngineState state{admin::servletLateInitLine() != nullptr, admin::jspRuleExists()};
    admin::printHeader();
    if (method == admin::Method::View) {
        showPage(config, state);
        // Must end the process here, or control would run on into applyForm.
        admin::endProcess(0);
    }
    applyForm(state);
}
