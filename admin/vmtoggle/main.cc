// vmtoggle: switches Java (the servlet engine and JSP) for the whole server
// in init.conf and for each virtual-server class in its object file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adm.h"
#include "changes.h"
#include "escape.h"
#include "frame.h"
#include "kxapi.h"
#include "serverxml.h"
#include "servlet_set.h"

namespace {

// Reads the current Java state and the class list, then either prints the form or applies a posted
// one. getVSCLASS fills class_array and vsClasslistLength, which showPage and applyForm walk.
// addressClass has to run before a class's rules are read or changed, because classJavaOn and
// modifyAction at level 0 take no class and work on the object file addressed last. The limit of
// 512 sizes the arrays and caps the list, so a 513th class is neither shown nor switched.
constexpr size_t kMaxClasses = 512;

// The class ids of server.xml, in document order.
std::string class_array[kMaxClasses];
// Only the entries of class_array below this index are current.
int vsClasslistLength = 0;

void getVSCLASS() {
    listServers();
    // main and applyForm both call this function in a POST run. Without the reset the second call
    // would append the ids again and run past the array.
    vsClasslistLength = 0;
    const char* root = std::getenv("ORLEN_ROOT");
    const char* instance = std::getenv("SERVER_NAMES");
    const std::string path = admin::serverXmlPath(root ? root : "", instance ? instance : "");
    // With no path the list stays empty, the class loops do nothing, and the server level can
    // still be switched.
    if (path.empty()) return;
    for (const auto& id : admin::classIds(admin::readServerXml(path), kMaxClasses))
        class_array[vsClasslistLength++] = id;
}

// Points the object-file editors at a class's file.
void addressClass(const std::string& id) {
    // The 1 replaces an earlier value, which the loops need as they go from class to class. The
    // name must be set before init_osarray runs.
    setenv("CLASS_NAME", id.c_str(), 1);
    init_osarray();
}

void logActivation() {
    if (admin::servletDirectoryExists())
        admin::holdChange("obj.conf", "Servlet Engine activated.");
    else
        admin::holdChange("obj.conf",
                          "Servlet Engine activated.  A servlet directory is not currently specified.");
}

// One switch: level 1 is the server's init.conf, level 0 the object file
// addressed now. 1 when it changed something, 0 when it did nothing.
int modifyAction(pblock* servletLine, int enable, int level) {
    if (enable) {
        if (!servletLine) logActivation();
        if (level == 1) {
            admin::addServletDirectivesToBrontal();
            return 1;
        }
        admin::addServletNameTrans();
        admin::addJSPBasedRules();
        return 1;
    }
    if (!servletLine) return 0;
    if (level == 1) {
        admin::deleteServletInitLines();
    } else {
        delete_pblock(1, "default", "NameTrans", "KXServletNameTrans", nullptr, nullptr);
        admin::delete_translations("ServletByExt");
        delete_pblock(1, "default", "Service", "KXServletService", "type", admin::kJspType);
        admin::delete_translations("jsp092");
    }
    admin::holdChange("obj.conf",
                      "Servlet And JSP Engine deactivated.  JSP, thread pool, and servlet directory settings "
                      "will be lost.");
    return 1;
}

// Java counts as on for the addressed class only when both the name translation and the JSP rule
// are present.
bool classJavaOn() {
    return grab_pblock(1, "default", "NameTrans", "KXServletNameTrans", nullptr, nullptr) && admin::jspRuleExists();
}

void showPage(AdmConfig* config, bool serverOn) {
    std::fputs("<html>\n<head><title>Class of Virutal Servers Table</title></head>\n", stdout);
    std::fputs("<body bgcolor=\"#ffffff\">\n", stdout);
    std::fputs("<table width=100% border=0 cellpadding=4><tr><td bgcolor=\"#9999cc\">"
               "<font size=+1><b>Enable/Disable Java</b></font></td></tr></table>\n",
               stdout);
    std::fputs("<form method=POST ACTION=\"vmtoggle\">\n", stdout);
    std::printf("<INPUT type=CHECKBOX name=global-java-enabler value=1%s> <B>Enable Java Globally</B>\n",
                serverOn ? " checked" : "");
    std::fputs("<table border=1>\n<tr><th>Virtual Server Class</th><th>Enable/Disable Java</th></tr>\n", stdout);
    for (int i = 0; i < vsClasslistLength; ++i) {
        // The escaped id also goes into the field names. A browser decodes it before posting, so
        // applyForm can look the field up by the raw id.
        const std::string id = admin::htmlEscape(class_array[i]);
        const char* h = id.c_str();
        std::printf("<tr><td><A HREF=\"../class-%s/groupdeck\"  TARGET=\"sentry\">%s</A>\n", h, h);
        std::printf("<input TYPE=\"hidden\" value=\"%s\" name=\"id\">\n</td><td>", h);
        // With the server off the object files are not consulted, and each class box is shown
        // unticked.
        if (serverOn) {
            addressClass(class_array[i]);
            if (classJavaOn())
                std::printf("<INPUT type=CHECKBOX name=\"%s-java-enabler\" value=\"1\" checked>"
                            "<B>Enable Java for class %s</B>\n",
                            h, h);
            else
                std::printf("<INPUT type=CHECKBOX name=\"%s-java-enabler\" value=\"1\">"
                            "<B>Enable Java for class %s</B>\n",
                            h, h);
        } else {
            std::printf("<INPUT type=CHECKBOX name=\"%s-java-enabler\" value=\"1\" >Enable Java for class %s\n", h,
                        h);
        }
        std::printf("<input TYPE=\"hidden\" value=\"%s.obj.conf\" name=\"object\">\n</td></tr>\n", h);
    }
    std::fputs("</table>\n", stdout);
    std::fputs("<p><input type=submit value=\" OK \"> <input type=reset value=\" Reset \"></p>\n", stdout);
    std::fputs("</form>\n</body>\n</html>\n", stdout);
    set_referer(config);
}

// Keeps the class ids whose object file the editors can address and names
// each other one in a warning, so that a switch never stops half done.
void keepAddressableClasses() {
    int kept = 0;
    for (int i = 0; i < vsClasslistLength; ++i) {
        addressClass(class_array[i]);
        if (!class_array[i].empty() && obj_conf_addressed()) {
            class_array[kept++] = class_array[i];
            continue;
        }
        const std::string text = "The class \"" + class_array[i] +
                                 "\" addresses no configuration file; it was not switched.";
        report_warning(0, "server.xml", text.c_str());
    }
    vsClasslistLength = kept;
}

[[noreturn]] void applyForm(pblock* servletLine) {
    getVSCLASS();
    keepAddressableClasses();
    std::string fields[kMaxClasses];
    for (int i = 0; i < vsClasslistLength; ++i) fields[i] = class_array[i] + "-java-enabler";
    post_begin(stdin);
    const char* global = get_cgi_var("global-java-enabler", nullptr, nullptr);
    int last = 0;
    if (!global) {
        last = modifyAction(servletLine, 0, 1);
        for (int i = 0; i < vsClasslistLength; ++i) {
            addressClass(class_array[i]);
            last = modifyAction(servletLine, 0, 0);
        }
    } else {
        const int state = global[0] - '0';
        last = modifyAction(servletLine, state, 1);
        if (!servletLine) servletLine = admin::servletLateInitLine();
        for (int i = 0; i < vsClasslistLength; ++i) {
            addressClass(class_array[i]);
            if (get_cgi_var(fields[i].c_str(), nullptr, nullptr))
                last = modifyAction(servletLine, state, 0);
            else
                last = modifyAction(servletLine, 0, 0);
        }
    }
    admin::writeHeldChanges();
    if (last == 1) return_success("The configuration has been changed successfully.  Click \"Apply\" to effect the change. ");
    return_success("The page was not modified.");
}

}  // namespace

int main() {
    ADM_Init();
    const admin::Method method = admin::requestMethod();
    AdmConfig* config = get_adm_config();
    pblock* servletLine = admin::servletLateInitLine();
    const bool serverOn = servletLine != nullptr || admin::jspRuleExists();
    admin::printHeader();
    getVSCLASS();
    if (method == admin::Method::View) {
        showPage(config, serverOn);
        // The view must end here, as control would otherwise run on into applyForm.
        admin::endProcess(0);
    }
    applyForm(servletLine);
}
