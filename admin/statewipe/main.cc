// statewipe: deletes the version files of an instance's stored session data
// and class cache; the server starts afresh from them at its next start.
#include <prerror.h>
#include <prio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adm.h"
#include "frame.h"

namespace {

// "<root>/<instance>/<dir>/Version" in a 1024-byte buffer. An unset root
// or instance, or a path that does not fit, ends the request (type 2); an
// instance that is no plain name is refused as input (type 3).
void versionPath(char* buf, size_t size, const char* root, const char* instance, const char* dir) {
    if (!root || !*root) report_error(2, "ORLEN_ROOT", "The installation root is not set; nothing was deleted.");
    if (!instance || !*instance) report_error(2, "SERVER_NAMES", "The server instance is not set; nothing was deleted.");
    if (std::strchr(instance, '/') || std::strcmp(instance, ".") == 0 || std::strcmp(instance, "..") == 0)
        report_error(3, "Instance", "The instance is not known.");
    int n = std::snprintf(buf, size, "%s/%s/%s/Version", root, instance, dir);
    if (n < 0 || static_cast<size_t>(n) >= size) report_error(2, dir, "The path of the version file is too long.");
}

// Deletes a version file; one that is already gone counts as deleted.
void deleteVersion(const char* path) {
    if (PR_Delete(path) == PR_SUCCESS) return;
    const PRErrorCode e = PR_GetError();
    if (e == PR_FILE_NOT_FOUND_ERROR) return;
    const char* text = PR_ErrorToString(e, PR_LANGUAGE_I_DEFAULT);
    report_error(2, path, text && *text ? text : "The file could not be deleted.");
}

}  // namespace

int main() {
    ADM_Init();
    const admin::Method method = admin::requestMethod();
    AdmConfig* config = get_adm_config();
    admin::printHeader();
    if (method == admin::Method::View) {
        admin::renderTemplate(open_html_file("statewipe.html"), config,
                              {
                                  {"SESSION_VER",
                                   [](const char*) {
                                       std::fputs("   ", stdout);
                                       output_input("checkbox", "SESSION_RM", "0", nullptr);
                                   }},
                                  {"CLASS_VER",
                                   [](const char*) {
                                       std::fputs("   ", stdout);
                                       output_input("checkbox", "CLASS_RM", "0", nullptr);
                                   }},
                              });
        set_referer(config);
        admin::endProcess(0);
    }
    post_begin(stdin);
    const char* root = std::getenv("ORLEN_ROOT");
    const char* instance = std::getenv("SERVER_NAMES");
    const char* session = get_cgi_var("SESSION_RM", nullptr, nullptr);
    const char* classes = get_cgi_var("CLASS_RM", nullptr, nullptr);
    if (!session && !classes) return_success("No changes made");
    // Both paths are checked before the first delete.
    char sessionPath[1024], classPath[1024];
    if (session) versionPath(sessionPath, sizeof sessionPath, root, instance, "SessionData");
    if (classes) versionPath(classPath, sizeof classPath, root, instance, "ClassCache");
    if (session) deleteVersion(sessionPath);
    if (classes) deleteVersion(classPath);
    return_success("Success : The changes will take effect only after a server restart");
}
