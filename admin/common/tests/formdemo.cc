// formdemo: a form program on the page frame, for tests of the method rule
// through a real web server. GET and HEAD render a template; POST "saves":
// it creates the marker file R/formdemo.saved holding the posted field
// "name", then ends with a success page.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "adm.h"
#include "escape.h"
#include "frame.h"

int main() {
    ADM_Init();
    const admin::Method method = admin::requestMethod();
    AdmConfig* config = get_adm_config();
    if (method == admin::Method::View) {
        admin::printHeader();
        const char* name = std::getenv("FORMDEMO_NAME");
        std::vector<admin::Directive> table = {
            {"FIELD", [name](const char*) { output_input("text", "name", name, "size=20"); }},
        };
        admin::renderTemplate(open_html_file("formdemo.html"), config, table);
        set_referer(config);
        admin::endProcess(0);
    }
    post_begin(stdin);
    const char* name = get_cgi_var("name", "name", "The field is required.");
    const char* root = getInstanceCfgRoot();
    const std::string marker = std::string(root) + "/formdemo.saved";
    FILE* f = std::fopen(marker.c_str(), "w");
    if (!f) report_error(2, marker.c_str(), "Cannot write the marker file.");
    std::fputs(name, f);
    std::fclose(f);
    return_success("Saved.");
}
