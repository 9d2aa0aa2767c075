// ciphers: the cipher strength page. Sets the smallest secret-key size that
// clients of the console's current resource must use (PathCheck ssl-check)
// and the file sent to clients whose key is smaller.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adm.h"
#include "frame.h"
#include "kxapi.h"

namespace {

// Shows or changes the key-size requirement of the current resource. Before it looks at the
// method, main gathers the security options and the resource's two directives. A view passes both
// to the template; any other accepted method hands the directives to applyForm, which checks the
// form, edits the configuration, logs the change and ends the process. The pblock pointers found
// while reading are the ones later edited or deleted, so reading has to come first.
struct Capabilities {
    bool have168 = false, have128 = false, have56 = false;
};

// Options 1 and 2 each gate a group of other options, which count only while their gate is on. The
// results are nested: 168 implies 128, and 128 implies 56. With options 2 and 12 on, have168 is
// false and the other two are true. A null array gives all false; otherwise it is read up to index
// 22.
Capabilities capabilitiesOf(const int32_t* o) {
    Capabilities c;
    if (!o) return c;
    // Only the exact value 1 counts as on; other nonzero values count as off.
    auto on = [o](int i) { return o[i] == 1; };
    c.have168 = (on(2) && (on(13) || on(19))) || (on(1) && on(10));
    c.have128 = c.have168 || (on(2) && (on(11) || on(12))) || (on(1) && (on(4) || on(6) || on(8)));
    c.have56 = c.have128 || (on(2) && (on(14) || on(20) || on(21) || on(22))) || (on(1) && on(9));
    return c;
}

// A null pointer means that the resource lacks that directive. With neither present, size stays 0
// and the page ticks 40.
struct Requirement {
    pblock* sslCheck = nullptr;
    pblock* keyTooSmall = nullptr;
    int size = 0;
    std::string file;
};

// An ssl-check decides the size and the file. A key-toosmall directive counts as 128 only when
// there is no ssl-check, but its pointer is returned in both cases so that choosing 40 can remove
// it.
Requirement currentRequirement(const char* resource, int type) {
    Requirement r;
    r.keyTooSmall = grab_pblock(type, resource, "Service", "key-toosmall", nullptr, nullptr);
    r.sslCheck = grab_pblock(type, resource, "PathCheck", "ssl-check", nullptr, nullptr);
    if (r.sslCheck) {
        const char* size = INTpblock_findval("secret-keysize", r.sslCheck);
        const char* file = INTpblock_findval("bong-file", r.sslCheck);
        // A missing or non-numeric size becomes 0, which the page shows as 40.
        r.size = size ? std::atoi(size) : 0;
        r.file = file ? file : "";
    } else if (r.keyTooSmall) {
        r.size = 128;
    }
    return r;
}

void radio(const char* value, bool checked) { output_input("radio", "secenf", value, checked ? "checked" : nullptr); }

// The outer choices cover ranges and the middle ones exact sizes: 256 ticks 168, while 100 ticks
// nothing.
void showPage(AdmConfig* config, const char* locale, const Capabilities& cap, const Requirement& req) {
    admin::renderTemplate(open_html_file_lang("ciphers.html", locale), config,
                          {
                              {"HIDDEN_FIELDS",
                               [&](const char*) {
                                   output_input("hidden", "have168", cap.have168 ? "1" : "0", nullptr);
                                   output_input("hidden", "have128", cap.have128 ? "1" : "0", nullptr);
                                   output_input("hidden", "have56", cap.have56 ? "1" : "0", nullptr);
                               }},
                              {"SEC168_BIT", [&](const char*) { radio("168", req.size >= 168); }},
                              {"SEC128_BIT", [&](const char*) { radio("128", req.size == 128); }},
                              {"SEC56_BIT", [&](const char*) { radio("56", req.size == 56); }},
                              {"SEC40_BIT", [&](const char*) { radio("40", req.size <= 40); }},
                              {"FILE_NAME",
                               [&](const char*) { output_input("text", "filename", req.file.c_str(), "size=40"); }},
                          });
    set_referer(config);
}

[[noreturn]] void applyForm(struct UResourceBundle* b, AdmConfig* config, const char* resource, int type,
                            Requirement req) {
    post_begin(stdin);
    // Passing the two texts makes the field required: if it is missing, the process ends with an
    // error page built from them.
    const char* secenf = get_cgi_var("secenf", get_resource_string_icu(b, "security-selection"),
                                     get_resource_string_icu(b, "choose-tighter"));
    const char* filename = get_cgi_var("filename", get_resource_string_icu(b, "deny-with"),
                                       get_resource_string_icu(b, "deny-access"));
    bool offered = false;
    // The whole string must match because secenf itself is written into the directive. atoi alone
    // would accept any text that merely begins with 128.
    for (const char* size : {"168", "128", "56", "40"}) offered = offered || std::strcmp(secenf, size) == 0;
    if (!offered) report_error(3, "Key size", "Choose 168, 128, 56 or 40 bits.");
    const int bits = std::atoi(secenf);
    if (bits > 40) {
        // One editor call per case, so that a refused value leaves no half-made directive.
        const char* file = std::strcmp(filename, " ") == 0 ? "NONE" : filename;
        // An existing check is changed in place, so repeated saves keep a single directive. The 4
        // counts the strings that follow, two name and value pairs. The value NONE leaves
        // bong-file out.
        if (req.sslCheck)
            set_pblock_vals(req.sslCheck, 4, "secret-keysize", secenf, "bong-file", file);
        else
            add_pblock(type, resource, "PathCheck", "ssl-check", 4, "secret-keysize", secenf, "bong-file", file);
        log_change("obj.conf", "%s %s %s %d%s", get_resource_string_icu(b, "restricted"), log_curres(config),
                   get_resource_string_icu(b, "at-least"), bits, get_resource_string_icu(b, "keys"));
    } else {
        // A minimum of 40 is expressed by having neither directive. Each one found is removed with
        // its own log line; if there is none, nothing is logged and the save still succeeds.
        if (req.keyTooSmall) {
            delete_pblock_byptr(type, resource, "Service", req.keyTooSmall);
            log_change("obj.conf", "%s %s", get_resource_string_icu(b, "remove-key"), log_curres(config));
        }
        if (req.sslCheck) {
            delete_pblock_byptr(type, resource, "PathCheck", req.sslCheck);
            log_change("obj.conf", "%s %s", get_resource_string_icu(b, "remove-SSL"), log_curres(config));
        }
    }
    return_success_icu(b, "encryption-req-set");
}

}  // namespace

// The view branch ends the process, so applyForm is reached only by a save.
int main() {
    ADM_Init();
    const admin::Method method = admin::requestMethod();
    char* locale = getServerLocale();
    struct UResourceBundle* bundle = get_icu_resource("newadmin", locale);
    AdmConfig* config = get_adm_config();
    const char* resource = get_current_resource(config);
    const int type = get_current_restype(config);
    const Capabilities cap = capabilitiesOf(GetBrontalSecurityOptions());
    admin::printHeader(true);
    const Requirement req = currentRequirement(resource, type);
    if (method == admin::Method::View) {
        showPage(config, locale, cap, req);
        close_icu_resource(bundle);
        admin::endProcess(0);
    }
    applyForm(bundle, config, resource, type, req);
}
