// grantdesk: the distributed-administration ACL page. GET (and HEAD) shows
// the list page; POST creates, edits, saves or deletes an instance's ACL, or
// adds a rule to it. Posted values are checked before they reach the ACL
// file: no text is appended raw, and every rule lands in its instance's ACL.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aclapi.h"
#include "adm.h"
#include "escape.h"
#include "frame.h"
#include "grantdesk.h"
#include "kxapi.h"

namespace {

// Selected on the list page when the query string names no instance, and the one name for which
// programList reads a different index file.
const char kAdmserv[] = "https-admserv";
// Shown when checkQuotable refuses a value, so its wording has to list the same characters as the
// set tested there.
const char kBadChars[] = "The value may not contain a double quote, ';', '\\' or a line break.";

// An unset ORLEN_ROOT becomes an empty string, because constructing a std::string from a null
// pointer is undefined.
std::string root() {
    const char* r = std::getenv("ORLEN_ROOT");
    return r ? r : "";
}

// Reads the server list anew on each call. The names are copied into strings, and the loop accepts
// both a null array and the null entry that ends it.
std::vector<std::string> installedServers() {
    char** prefixes = nullptr;
    char** titles = nullptr;
    read_server_lst(&prefixes, &titles);
    std::vector<std::string> out;
    char** names = list_installed_servers(prefixes);
    for (int i = 0; names && names[i]; ++i) out.push_back(names[i]);
    return out;
}

// Compares whole names, so a value that only contains or resembles an installed name is refused.
bool installed(const std::string& name) {
    auto all = installedServers();
    return std::find(all.begin(), all.end(), name) != all.end();
}

// Tells whether the ACL file already defines name. A failed read of the name list counts as "no
// such ACL".
bool hasAcl(const char* name) {
    char** names = nullptr;
    if (ACL_FileGetNameList(nullptr, get_acl_file(), &names) != 0) return false;
    bool found = false;
    // The loop does not stop at a match, because each name has to be freed as well as compared.
    for (int i = 0; names[i]; ++i) {
        if (std::strcmp(names[i], name) == 0) found = true;
        std::free(names[i]);
    }
    std::free(names);
    return found;
}

// A value that goes into ACL text between double quotes.
void checkQuotable(const char* value, const char* title) {
    // A double quote would end the quoted string and let the rest of the value be read as further
    // ACL syntax: `x" or user="*` would become a second condition. Null passes, which lets
    // optional fields such as program be checked without a test at the call. Callers go on to use
    // the value, so they rely on report_error not returning.
    if (value && std::strpbrk(value, "\";\\\r\n")) report_error(3, title, kBadChars);
}

// The posted instance (or ACL name): quotable and installed.
void checkInstance(const char* value, const char* title) {
    checkQuotable(value, title);
    // The character check does not stop a value such as `../x`; this one does, since it is not in
    // the server list. Later code puts the name into ACL text and obj.conf directives and depends
    // on this test having passed.
    if (!value || !installed(value)) report_error(3, "Server Instance", "Choose a server instance to add to.");
}

// Joins the category labels of the instance's product with commas. The product is the part of the
// name before the first '-': `https-inst1` reads bin/https/httpadmin/html/index.lst, while the
// administration server reads admin/html/index.lst. A name without '-' is used whole. If the file
// can't be opened the list is empty, not an error.
std::string programList(const char* instance) {
    std::string inst = instance;
    std::string product = inst.substr(0, inst.find('-'));
    std::string path = root() + "/bin/" + product +
                       (inst == kAdmserv ? "/admin/html/index.lst" : "/httpadmin/html/index.lst");
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return "";
    std::string out;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        // Only lines with this prefix and a comma count. The label is all that follows the first
        // comma, so `--Category:x,Users` gives `Users`; the line ending is stripped so that it
        // does not end up inside the list.
        if (std::strncmp(line, "--Category:", 11) != 0) continue;
        const char* comma = std::strchr(line, ',');
        if (!comma) continue;
        std::string label = comma + 1;
        while (!label.empty() && (label.back() == '\n' || label.back() == '\r')) label.pop_back();
        // The comma goes before each label but the first, so the list has no leading or trailing
        // separator.
        out += (out.empty() ? "" : ",") + label;
    }
    std::fclose(f);
    return out;
}

// "var NAME=\"value\";\n" with the value kept byte for byte.
void jsVar(const char* name, const std::string& value) {
    // The value stands inside a script string, so it is escaped first; a raw quote or line break
    // in an ACL would end the string early.
    std::printf("var %s=\"%s\";\n", name, admin::jsStringEscape(value).c_str());
}

// Joins the lines into one JavaScript alert, then calls js_open_referer. The lines are not
// escaped, so callers must pass fixed text without apostrophes or backslashes. successForm changes
// only the spacing of the script that is printed, not what it does.
void alertAndReturn(const std::vector<const char*>& lines, bool successForm) {
    std::string msg;
    // This puts a backslash and an 'n' between the lines, not a line break: the browser turns the
    // pair into one, whereas a real line break inside the quotes would be a script error.
    for (size_t i = 0; i < lines.size(); ++i) msg += (i ? "\\n" : "") + std::string(lines[i]);
    if (successForm)
        std::printf("<SCRIPT LANGUAGE=JavaScript>alert( '%s');\n</SCRIPT>\n", msg.c_str());
    else
        std::printf("<SCRIPT LANGUAGE=JavaScript>alert('%s')\n;</SCRIPT>\n", msg.c_str());
    js_open_referer();
}

// Builds the starting ACL of an instance. Both names are placed between quotes as they are, so the
// caller must have passed them through checkQuotable. Rules added later by addRule follow this
// text.
std::string createdAcl(const char* instance, const char* group) {
    std::string r = root();
    std::string s = std::string("acl \"") + instance + "\";\n\nauthenticate(user, group)  {\n    method=\"basic\";\n" +
                    "    database=\"default\";\n    prompt=\"Web Server Administration\";\n};\n\n" + "deny with file=\"" +
                    r + "/httpacl/admin-denymsg.html\";\n\n# Turn off the defaults for this instance.\n" +
                    "deny (all) user=\"anyone\";\ndeny absolute (all) group != \"" + group + "\";\n\n";
    return s;
}

// Shows the edit form, first creating the ACL if the instance has none; repeating the request
// therefore does not add a second one. The group is needed only for that creation. The page gets
// the text as ACL_Decompose writes it, which may be spaced differently from the text in the file.
[[noreturn]] void editPage(AdmConfig* config, const char* instance, const char* group) {
    if (!hasAcl(instance)) {
        // The group comes from the ACL file and not from the form, so post has not checked it. It
        // is about to be put between quotes.
        checkQuotable(group, "Missing administration group");
        if (ACL_FileSetAcl(nullptr, get_acl_file(), createdAcl(instance, group).c_str(), 1) < 0)
            report_error(3, "Can't create ACL file", "Can't create ACL file");
    }
    char* text = nullptr;
    ACLListHandle* list = nullptr;
    // The order inside the condition matters: text is parsed only after the read has succeeded,
    // and list is set only by that parse.
    if (ACL_FileGetAcl(nullptr, get_acl_file(), instance, &text, 0) < 0 || !(list = ACL_ParseString(nullptr, text)))
        report_error(3, "No ACL file", "Instance must have a file to edit.");
    std::free(text);
    char* canonical = nullptr;
    if (ACL_Decompose(nullptr, &canonical, list) < 0) report_error(3, "No ACL file", "Instance must have a file to edit.");
    std::string aclText = canonical;
    // The text from ACL_Decompose goes back through INTsystem_free, the text from ACL_FileGetAcl
    // through free. The copy in aclText is what the template handlers use after both are gone.
    INTsystem_free(canonical);
    ACL_ListDestroy(nullptr, list);
    // The handlers capture locals by reference, so they must run before this function ends the
    // process.
    admin::renderTemplate(open_html_file("grantdeskedit.html"), config,
                          {{"ACL_DATA",
                            [&](const char*) {
                                jsVar("resource_type", "Server");
                                jsVar("resource_name", instance);
                                jsVar("aclparam", aclText);
                                writeProgList(stdout, instance);
                            }},
                           {"INSTANCE", [&](const char*) {
                                std::printf("var instance='%s';\n", admin::jsStringEscape(instance).c_str());
                            }}});
    admin::endProcess(0);
}

// An edited ACL must define exactly the one ACL it is saved as: the names
// are read from the canonical text, where each ACL opens a line `acl "NAME";`.
void checkEditedAcl(const char* aclname, const char* text) {
    ACLListHandle* list = ACL_ParseString(nullptr, text);
    if (!list) report_error(3, "Error reading ACL", "A syntax error occurred while trying to parse your ACL.");
    char* canonical = nullptr;
    int count = 0;
    bool named = false;
    if (ACL_Decompose(nullptr, &canonical, list) == 0) {
        std::string all = canonical;
        INTsystem_free(canonical);
        // Walks the canonical text line by line. A last line without a line break is taken up to
        // the end of the text, and stepping past that end stops the loop.
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(at, end - at);
            // The opening `acl "` takes 5 characters and the closing `";` takes 2. For `acl
            // "https-inst1";`, 18 characters long, the name is the 11 characters from position 5.
            // The length test keeps size() - 7 from wrapping round on a shorter line.
            if (line.rfind("acl \"", 0) == 0 && line.size() >= 7) {
                ++count;
                if (line.substr(5, line.size() - 7) == aclname) named = true;
            }
            at = end + 1;
        }
    }
    ACL_ListDestroy(nullptr, list);
    // If decomposing failed, count is still 0 and the text is refused here too. Two ACLs are
    // refused even when one of them has the right name.
    if (count != 1 || !named)
        report_error(3, "Error reading ACL", "The ACL text must define exactly the ACL of the instance it is saved for.");
}

// Stores the posted text, or deletes the ACL when no acl field was posted, then copies obj.conf to
// the backup directory and tells the user to restart.
[[noreturn]] void save(const char* aclname, const char* acl) {
    if (acl) {
        // Must come before modify_acl, which checks only that the text parses and would store an
        // ACL of another name under this request.
        checkEditedAcl(aclname, acl);
        modify_acl(aclname, acl);
    } else {
        delete_acl(aclname);
    }
    std::string r = root();
    std::string bk = r + "/https-admserv/conf_bk";
    // The copy is taken after the change, so the backup holds the obj.conf with the new routing,
    // not the one before it.
    if (!file_exists(bk.c_str())) create_dir(bk.c_str(), 0755);
    cp_file((r + "/https-admserv/config/obj.conf").c_str(), (bk + "/obj.conf").c_str(), 0644);
    alertAndReturn({"Administrative configuration changes require shutdown. ",
                    "After saving your changes, you must shutdown your",
                    "admin server and start it up again for the changes", "to take effect. ",
                    "Your administrative configuration has been changed."},
                   false);
    admin::endProcess(0);
}

[[noreturn]] void addRule(const char* instance, const char* aclDir) {
    const char* dirtype = get_cgi_var("dirtype", "Allow or Deny", "Please choose to allow or deny access.");
    const char* usertype = get_cgi_var("usertype", "User type", "Please choose a user type for this ACL.");
    const char* target = get_cgi_var("target", "User or Group", "Please enter the user or group to restrict.");
    const char* program = get_cgi_var("program", nullptr, nullptr);
    if (std::strcmp(dirtype, "allow") != 0 && std::strcmp(dirtype, "deny") != 0)
        report_error(3, "Allow or Deny", "Please choose to allow or deny access.");
    if (std::strcmp(usertype, "user") != 0 && std::strcmp(usertype, "group") != 0)
        report_error(3, "User type", "Please choose a user type for this ACL.");
    checkQuotable(target, "User or Group");
    checkQuotable(program, "Program");
    if (!aclDir) return_failure(3, "Activate distributed admin", "Activate distributed admin first.");
    std::string line = std::string(dirtype) + "(all) " + usertype + "=\"" + target + "\"";
    if (program) {
        // What is stored is the compressed list ("a," becomes "(a|)"): that is what must be valid.
        char* compressed = compress_and_replace(program);
        if (INTshexp_valid(compressed) == -2)
            report_error(3, "Program not valid", "The program list you have entered is not a valid wildcard expression.");
        line += std::string(" and program=\"") + compressed + "\"";
        std::free(compressed);
    }
    line += ";\n";
    char* current = nullptr;
    if (ACL_FileGetAcl(nullptr, get_acl_file(), instance, &current, 0) < 0)
        report_error(3, "No ACL file", "Instance must have a file to edit.");
    std::string text = current;
    std::free(current);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += line;
    ACLListHandle* list = ACL_ParseString(nullptr, text.c_str());
    if (!list) report_error(3, "Error reading ACL", "A syntax error occurred while trying to parse your ACL.");
    ACL_ListDestroy(nullptr, list);
    if (ACL_FileSetAcl(nullptr, get_acl_file(), text.c_str(), 1) < 0)
        report_error(2, "Unable to save ACL information.",
                     "An error occurred while trying to save the host information into the ACL file.");
    alertAndReturn({"Success!", "Adm conf. changes require shutdown.  After saving your changes, you",
                    " must shutdown your admin server and start it up ", "again for the changes to take effect.",
                    " Your administrative configruation has been changed."},
                   true);
    admin::endProcess(0);
}

// Checks what the three kinds of request have in common, then hands over to one of them; none of
// them returns. The form must be read by post_begin before the first get_cgi_var.
[[noreturn]] void post(AdmConfig* config) {
    const char* aclDir = get_kxadm_var("CorvaAclDir");
    post_begin(stdin);
    const char* instance = get_cgi_var("instance", "Server Instance", "Choose a server instance to add to.");
    checkInstance(instance, "Server Instance");
    char* found = getAdminGroup();
    // Required for saving, deleting and adding rules as well, though only editPage uses the name.
    if (!found) return_failure(3, "Missing administration group", "Activate Distributed Admin first.");
    static const std::string group = found;  // lives to the end of the process, which pages end at any point
    std::free(found);
    // Cancel shows the edit page again with the stored ACL, dropping what was typed. This is
    // tested before "edited", so it wins if a form sends both.
    if (get_cgi_bool("edit") || get_cgi_var("cancel", nullptr, nullptr)) editPage(config, instance, group.c_str());
    if (get_cgi_bool("edited")) {
        const char* aclname = get_cgi_var("aclname", "Server Instance", "Choose a server instance to add to.");
        // aclname is a separate field from instance, so it needs its own check before it selects
        // the ACL to change.
        checkInstance(aclname, "ACL name");
        save(aclname, get_cgi_var("acl", nullptr, nullptr));
    }
    addRule(instance, aclDir);
}

void listPage(AdmConfig* config) {
    const char* query = std::getenv("QUERY_STRING");
    std::string selected = kAdmserv;
    char** groups = nullptr;
    if (query && std::strchr(query, '-')) {
        selected = query;
        groups = scan_tech((root() + "/bin/https/admin/html/pgmgrps.lst").c_str());
    }
    std::string page;  // the page's instance, when the selected one is installed
    admin::renderTemplate(
        open_html_file("grantdesk.html"), config,
        {{"INSTANCE_SELECTOR",
          [&](const char*) {
              std::fputs("<SELECT name=instance onChange=\"reload_data()\">\n", stdout);
              for (const auto& name : installedServers()) {
                  std::string n = admin::htmlEscape(name);
                  std::printf("<OPTION value=\"%s\" %s>%s\n", n.c_str(), name == selected ? "selected" : "",
                              n.c_str());
                  if (name == selected) page = name;
              }
              std::fputs("</SELECT>", stdout);
              if (!page.empty())
                  std::printf("<TYPE=hidden name=instname value=\"%s\">", admin::htmlEscape(page).c_str());
          }},
         {"BUTTON_VALUE",
          [&](const char*) {
              bool has = !page.empty() && hasAcl(page.c_str());
              std::printf("value=\"%s\" onClick=\"form.edit.value=1; submit();\">\n", has ? "Edit ACL" : "Create ACL");
          }},
         {"ACL_TEXT",
          [&](const char*) {
              if (page.empty()) return;
              FILE* f = std::fopen((root() + "/httpacl/" + page + ".acl").c_str(), "r");
              if (!f) return;
              // The lines HTML-escaped inside PRE: they show as in XMP, and none can end the element.
              std::fputs("<H2>Current ACL</H2>\n<PRE>\n", stdout);
              char line[1024];
              while (std::fgets(line, sizeof line, f)) std::fputs(admin::htmlEscape(line).c_str(), stdout);
              std::fclose(f);
              std::fputs("</PRE>\n", stdout);
          }},
         {"PROGRAM_SELECTOR", [&](const char*) {
              if (!groups) return;
              std::fputs("<SELECT name=pgmlist>\n", stdout);
              for (int i = 0; groups[i]; ++i) {
                  if (std::strncmp(groups[i], "--Group:", 8) != 0) continue;
                  const char* comma = std::strchr(groups[i], ',');
                  if (!comma) continue;
                  std::string name(static_cast<const char*>(groups[i] + 8), comma);
                  std::printf("<OPTION value=\"%s\">%s\n", admin::htmlEscape(comma + 1).c_str(),
                              admin::htmlEscape(name).c_str());
              }
              std::fputs("</SELECT>\n", stdout);
          }}});
    set_referer(config);
}

// Skips blanks; then matches word (case ignored); advances p.
bool word(const char*& p, const char* w) {
    while (*p == ' ' || *p == '\t') ++p;
    // No blank is required after the word, so `(all)` can be matched as three separate words. On a
    // mismatch p has still moved past the blanks, though not past any other text.
    size_t n = std::strlen(w);
    if (strncasecmp(p, w, n) != 0) return false;
    p += n;
    return true;
}

// `group != "NAME"` at p: the name as a new string, or NULL.
char* groupClause(const char* p) {
    // The name runs from the first quote to the next one, blanks included. Without a closing quote
    // there is no result. The caller frees the string.
    if (!word(p, "group") || !word(p, "!=") || !word(p, "\"")) return nullptr;
    const char* end = std::strchr(p, '"');
    if (!end) return nullptr;
    return strndup(p, static_cast<size_t>(end - p));
}

}  // namespace

// Accepts `deny absolute (all) (group != "admins")`, or the same line broken after `(all)`. The
// line createdAcl writes, with `group` straight after `(all)` and no parenthesis, is not accepted,
// so it is not taken for the activation line.
char* isGroupLine(const char* line, FILE* file) {
    const char* p = line;
    if (!word(p, "deny") || !word(p, "absolute") || !word(p, "(") || !word(p, "all") || !word(p, ")")) return nullptr;
    // A copy is tried first, so that p still stands after `(all)` when no parenthesis follows.
    const char* rest = p;
    if (word(rest, "(")) return groupClause(rest);
    while (*p == ' ' || *p == '\t') ++p;
    if (*p && *p != '\n' && *p != '\r') return nullptr;
    char next[1024];
    // Reading the continuation takes it from the file, so the caller's loop goes on with the line
    // after it. It must start with `group` in its first column.
    if (!file || !std::fgets(next, sizeof next, file)) return nullptr;
    return strncasecmp(next, "group", 5) == 0 ? groupClause(next) : nullptr;
}

// Returns the group of the first matching line in the file; the caller frees it. An unreadable
// file is reported as an error, while a file without such a line gives NULL.
char* getAdminGroup() {
    const char* path = get_acl_file();
    FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (!f) report_error(0, path ? path : "ACL file", "Could not read file.");
    char line[1024];
    char* group = nullptr;
    while (!group && std::fgets(line, sizeof line, f)) group = isGroupLine(line, f);
    std::fclose(f);
    return group;
}

void writeProgList(FILE* out, const char* instance) {
    // An instance whose index file can't be opened gets an empty list, so the script variable is
    // defined in either case.
    std::fprintf(out, "var programList=\"%s\";\n", admin::jsStringEscape(programList(instance)).c_str());
}

// The header goes out before either handler runs, because both of them, and their error reports,
// write page content straight to the output.
int main() {
    ADM_Init();
    admin::Method method = admin::requestMethod();
    AdmConfig* config = get_adm_config();
    admin::printHeader();
    if (method == admin::Method::View)
        listPage(config);
    else
        post(config);
    admin::endProcess(0);
}
