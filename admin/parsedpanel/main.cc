// parsedpanel: turns server-parsed HTML on or off for the console's current
// resource, and chooses whether parsed pages may run commands and which
// files are parsed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adm.h"
#include "frame.h"
#include "kxapi.h"
#include "shtml.h"

namespace {

// Reads and writes the directives that make the server parse HTML for one resource. Both handlers
// first load the current state into the shared ShtmlConfig record through GetShtmlConfig.
// HandleGet turns it into checked radio buttons, while HandlePost overwrites it with the form's
// choices and passes it to AddShtmlDirectives or DeleteShtmlDirectives. The record has three
// parts: activated, execAllowed and parseMode, which is 0 for no ObjectType directive, 2 for one
// with exec-hack and 1 for one without.
constexpr const char MY_PAGE[] = "shtml.html";
constexpr const char SHTML_DLL[] = "libShtml.so";
constexpr const char SHTML_FUNCTIONS[] = "shtml_init,shtml_send";
constexpr const char SHTML_INIT_FN[] = "shtml_init";
constexpr const char SHTML_SERVICE_FN[] = "shtml_send";

// Serves as the key by which the ObjectType directive is found, added and deleted, so all these
// calls must use the same name.
constexpr const char kHackType[] = "shtml-hacktype";
constexpr const char kParsedType[] = "brontal-internal/parsed-html";

// "<ORLEN_ROOT><middle><SHTML_DLL>", or "" when ORLEN_ROOT is unset.
std::string libraryPath(const char* middle) {
    const char* root = std::getenv("ORLEN_ROOT");
    if (!root || !*root) return "";
    return std::string(root) + middle + SHTML_DLL;
}

ShtmlConfig* GetShtmlConfig(const char* resource, int type) {
    const std::string lib = libraryPath("/bin/https/lib/");
    pblock* load = get_specific_bron_init("load-modules", "shlib", lib.c_str());
    // The record is created once and then reused. Later calls overwrite its fields, so pointers
    // from earlier calls see the new resource's values.
    if (!ShtmlConfig::_gShtmlConfig) ShtmlConfig::_gShtmlConfig = new ShtmlConfig(load);
    ShtmlConfig* c = ShtmlConfig::_gShtmlConfig;
    pblock* service = grab_pblock(type, resource, "Service", SHTML_SERVICE_FN, nullptr, nullptr);
    // The presence of the Service directive is what counts as switched on; no separate flag is
    // stored.
    c->activated = service ? 1 : 0;
    if (service) {
        const char* opts = INTpblock_findval("opts", service);
        // Only the exact value "noexec" forbids commands; a directive without opts allows them.
        // With no Service directive the field is left alone, and the page looks at it only when
        // activated is 1.
        c->execAllowed = (opts && std::strcmp(opts, "noexec") == 0) ? 0 : 1;
    }
    pblock* hack = grab_pblock(type, resource, "ObjectType", kHackType, nullptr, nullptr);
    c->parseMode = !hack ? 0 : (INTpblock_findval("exec-hack", hack) ? 2 : 1);
    return c;
}

// Writes the directives for the record: 1, or 0 when ORLEN_ROOT is unset.
int AddShtmlDirectives(ShtmlConfig* config, int type, const char* resource) {
    const std::string lib = libraryPath("/lib/");
    // Leaves before the first change, so a missing root never results in half-written directives.
    if (lib.empty()) return 0;
    // The module is loaded for the whole server, so its two init entries are added only when no
    // entry names this library yet.
    if (!get_specific_bron_init("load-modules", "shlib", lib.c_str())) {
        // The number is the count of strings after it, names and values together: three pairs make
        // 6. It must be changed along with the list.
        set_bron_init("load-modules", "funcs", SHTML_FUNCTIONS, 6, "funcs", SHTML_FUNCTIONS, "shlib", lib.c_str(),
                      "NativeThread", "no");
        set_bron_init(SHTML_INIT_FN, nullptr, nullptr, 2, "LateInit", "yes");
    }
    // The old directive is removed before a new one is added, so repeated saves do not pile up.
    // With parseMode 0 none is added, and its absence is what GetShtmlConfig reads back as 0.
    delete_pblock(type, resource, "ObjectType", kHackType, nullptr, nullptr);
    if (config->parseMode == 2)
        add_pblock(type, resource, "ObjectType", kHackType, 2, "exec-hack", "t");
    else if (config->parseMode == 1)
        add_pblock(type, resource, "ObjectType", kHackType, 2, "exec-hack", "NONE");
    delete_pblock(type, resource, "Service", SHTML_SERVICE_FN, nullptr, nullptr);
    // Written for each active setting, since GetShtmlConfig takes this directive as the sign that
    // parsing is on.
    add_pblock(type, resource, "Service", SHTML_SERVICE_FN, 6, "type", kParsedType, "method", "(GET|HEAD)", "opts",
               config->execAllowed == 1 ? "NONE" : "noexec");
    return 1;
}

// Removes only this resource's two directives. The init entries stay, because other resources may
// still use the module.
void DeleteShtmlDirectives(ShtmlConfig* /*config*/, int type, const char* resource) {
    delete_pblock(type, resource, "ObjectType", kHackType, nullptr, nullptr);
    delete_pblock(type, resource, "Service", SHTML_SERVICE_FN, nullptr, nullptr);
}

void radio(const char* name, const char* value, bool checked) {
    std::fputs("   ", stdout);
    output_input("radio", name, value, checked ? "checked" : nullptr);
}

void HandleGet(struct UResourceBundle* /*bundle*/, const char* locale) {
    FILE* page = open_html_file_lang(MY_PAGE, locale);
    AdmConfig* config = get_adm_config();
    const char* resource = get_current_resource(config);
    const int type = get_current_restype(config);
    const ShtmlConfig* c = GetShtmlConfig(resource, type);
    // Each group checks one button at most: the shtml_on values split on activated first and then
    // on execAllowed, and the shtml_meth values on parseMode.
    admin::renderTemplate(
        page, config,
        {
            {"SHTML_OFF", [&](const char*) { radio("shtml_on", "0", c->activated == 0); }},
            {"SHTML_NOEXEC", [&](const char*) { radio("shtml_on", "1", c->activated == 1 && c->execAllowed == 0); }},
            {"SHTML_ON", [&](const char*) { radio("shtml_on", "2", c->activated == 1 && c->execAllowed == 1); }},
            {"USE_FNEXT", [&](const char*) { radio("shtml_meth", "0", c->parseMode == 0); }},
            {"USE_EXEC", [&](const char*) { radio("shtml_meth", "1", c->parseMode == 2); }},
            {"USE_ALL", [&](const char*) { radio("shtml_meth", "2", c->parseMode == 1); }},
        });
    set_referer(config);
}

void HandlePost(struct UResourceBundle* bundle) {
    AdmConfig* config = get_adm_config();
    const char* resource = get_current_resource(config);
    const int type = get_current_restype(config);
    ShtmlConfig* c = GetShtmlConfig(resource, type);
    post_begin(stdin);
    const char* on = get_cgi_var("shtml_on", get_resource_string_icu(bundle, "activate"),
                                 get_resource_string_icu(bundle, "specify-active"));
    const char* meth = get_cgi_var("shtml_meth", get_resource_string_icu(bundle, "shtml-method"),
                                   get_resource_string_icu(bundle, "how-to-parse"));
    // Only the first character counts, so "2" becomes 2. Any value other than 0 takes the
    // activating branch below.
    const int shtmlOn = on[0] - '0';
    const int shtmlMeth = meth[0] - '0';
    // Switching off also sets this to 1, but that path writes no Service directive, so the value
    // has no effect there.
    c->execAllowed = shtmlOn == 1 ? 0 : 1;
    // The form's numbers differ from parseMode: 0 stays 0, 1 becomes 2 and any other becomes 1.
    // HandleGet applies the same swap when it checks the buttons, so both must change together.
    c->parseMode = shtmlMeth == 0 ? 0 : (shtmlMeth == 1 ? 2 : 1);
    if (shtmlOn != 0) {
        c->activated = 1;
        if (!AddShtmlDirectives(c, type, resource))
            report_error(2, "Missing ORLEN_ROOT", "The installation root is not set; nothing was changed.");
        return_success_icu(bundle, "parsed-html-activated");
    }
    c->activated = 0;
    DeleteShtmlDirectives(c, type, resource);
    log_change("obj.conf", "%s %s", get_resource_string_icu(bundle, "deactivated"), log_curres(config));
    return_success_icu(bundle, "parsed-html-activated");
}

}  // namespace

int main() {
    ADM_Init();
    const admin::Method method = admin::requestMethod();
    char* locale = getServerLocale();
    struct UResourceBundle* bundle = get_icu_resource("newadmin", locale);
    // Both handlers, and the error report in HandlePost, write page text, so the header goes
    // first.
    admin::printHeader(true);
    if (method == admin::Method::View)
        HandleGet(bundle, locale);
    else
        HandlePost(bundle);
    close_icu_resource(bundle);
    admin::endProcess(0);
}
