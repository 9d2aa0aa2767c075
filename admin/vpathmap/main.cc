// vpathmap: maps virtual paths of one instance to servlet names, one rule
// per line of rules.properties; lists the rules, shows one for editing and
// sets or removes one rule per save.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adm.h"
#include "changes.h"
#include "escape.h"
#include "fileparser.h"
#include "frame.h"
#include "keyvalue.h"

namespace {

const char* const kRulesFile = "rules.properties";

// One rule, in file order.
struct Rule {
    char* path;
    char* servlet;
    Rule* next;
};

Rule* rulesCache_ptr = nullptr;
FileParser* ruleParser = nullptr;
bool ruleFileUsable = false;  // the file can be read and written
const Rule* shownRule = nullptr;  // the rule in the edit fields, set by RULES

// Opens and loads rules.properties and builds the rule list. A file that
// does not exist yet loads empty and is usable when its directory is
// writable.
int readRulesFile() {
    const char* dir = get_conf_dir(0);
    const std::string path = std::string(dir ? dir : "") + "/" + kRulesFile;
    if (!ruleParser) {
        ruleParser = new FileParser();
        ruleFileUsable = dir && ruleParser->openFile(path.c_str(), "r+") == 0;
        struct stat st;
        if (!ruleFileUsable && dir && stat(path.c_str(), &st) != 0 && errno == ENOENT)
            ruleFileUsable = access(dir, W_OK | X_OK) == 0;
        ruleParser->skipComments(0);
        ruleParser->readFile();
    }
    ruleParser->readFile();
    ruleParser->resetIndex(0);
    Rule** tail = &rulesCache_ptr;
    char* servlet = nullptr;
    while (char* name = admin::nextSetting(*ruleParser, &servlet)) {
        *tail = new Rule{name, servlet, nullptr};
        tail = &(*tail)->next;
    }
    return 0;
}

// Mode 1 removes the rule of path, mode 2 sets it to servlet: 1 when the
// buffer changed, 0 when there was nothing to change. The change-log line is
// held back until the file is written.
int updateRule(const char* path, const char* servlet, int mode) {
    ruleParser->resetIndex(0);
    char* value = nullptr;
    char* found = nullptr;
    while ((found = admin::nextSetting(*ruleParser, &value)) != nullptr) {
        if (std::strcmp(found, path) == 0) break;
        std::free(found);
        std::free(value);
        value = nullptr;
    }
    const std::string line = std::string(path) + "=" + servlet + "\n";
    int result = 1;
    if (!found) {
        if (mode == 1) report_error(3, "Remove", "The virtual path is not set.");
        admin::holdChange(kRulesFile, "Virtual path %s set to %s.", path, servlet);
        std::string buf = line;
        char* lines[1] = {&buf[0]};
        ruleParser->insertLines(lines, 1, 1);
    } else if (mode == 2) {
        if (std::strcmp(value, servlet) == 0) {
            result = 0;
        } else {
            admin::holdChange(kRulesFile, "Virtual path %s set to %s.", path, servlet);
            ruleParser->replaceCurrentLine(line.c_str());
        }
    } else {
        ruleParser->deleteLines(1);
        admin::holdChange(kRulesFile, "Virtual path %s removed.", path);
    }
    std::free(found);
    std::free(value);
    return result;
}

// True when the rule line of path reads back, through the same scan that
// builds the rule list, as a rule of that very path: not a comment (a
// leading '#'), not cut at an '=' inside the path, no blanks around it lost.
bool readsBack(const char* path, const char* servlet) {
    const std::string line = std::string(path) + "=" + servlet + "\n";
    const char* p = admin::skipSpace(line.c_str());
    if (!*p || *p == ruleParser->getCommentChar()) return false;
    StringParser sp;
    sp.setSeperator('=');
    sp.setString(p);
    char *name = nullptr, *value = nullptr;
    const bool same = sp.getNVPair(&name, &value) && std::strcmp(name, path) == 0;
    std::free(name);
    std::free(value);
    return same;
}

// The rule list as a selector (paths escaped), or the "no entries" text;
// chooses the rule shown for editing.
void printRules(const char* selected) {
    if (!rulesCache_ptr) {
        std::fputs("There are no entries in rules.properties file ", stdout);
    } else {
        std::fputs("<SELECT NAME=\"ruleSelect\"Onchange=\"updateView(this.form)\">\n", stdout);
        shownRule = rulesCache_ptr;
        bool matched = false;
        for (const Rule* r = rulesCache_ptr; r; r = r->next) {
            const bool pick = selected && std::strcmp(selected, r->path) == 0;
            if (pick && !matched) {
                shownRule = r;
                matched = true;
            }
            std::fputs(pick ? "<OPTION SELECTED>" : "<OPTION>", stdout);
            std::fputs(admin::htmlEscape(r->path).c_str(), stdout);
        }
        std::fputs("</SELECT>", stdout);
    }
    std::printf("<hr width=80%%>");
}

}  // namespace

int main() {
    ADM_Init();
    const admin::Method method = admin::requestMethod();
    AdmConfig* config = get_adm_config();
    admin::printHeader();
    readRulesFile();
    if (method == admin::Method::View) {
        const char* selected = nullptr;
        if (const char* query = std::getenv("QUERY_STRING")) {
            std::vector<char> copy(query, query + std::strlen(query) + 1);
            get_begin(copy.data());
            selected = get_cgi_var("ruleSelect", nullptr, nullptr);
        }
        admin::renderTemplate(
            open_html_file("vpathmap.html"), config,
            {
                {"RULES", [selected](const char*) { printRules(selected); }},
                {"RULE_NAME",
                 [](const char*) { output_input("text", "ruleName", shownRule ? shownRule->path : "", "size=40"); }},
                {"RULE_VALUE",
                 [](const char*) {
                     output_input("text", "ruleValue", shownRule ? shownRule->servlet : "", "size=40");
                 }},
            });
        set_referer(config);
        admin::endProcess(0);
    }
    post_begin(stdin);
    const char* path = get_cgi_var("ruleName", nullptr, nullptr);
    if (!path) report_error(3, "Virtual Path", "The virtual path must be specified.");
    const char* servlet = get_cgi_var("ruleValue", nullptr, nullptr);
    if (!servlet) report_error(3, "Servlet Name", "The servlet name must be specified.");
    admin::refuseLineBreak(path, "Virtual Path");
    admin::refuseLineBreak(servlet, "Servlet Name");
    const int mode = get_cgi_var("remove", nullptr, nullptr) ? 1 : 2;
    if (mode == 2 && !readsBack(path, servlet))
        report_error(3, "Virtual Path",
                     "The virtual path may not begin with '#', contain '=' or begin or end with a blank.");
    if (!ruleFileUsable) report_error(0, kRulesFile, "Open Failed");
    if (updateRule(path, servlet, mode) == 0) report_error(8, nullptr, "The page was not modified.");
    if (ruleParser->writeFile() != 0) report_error(0, kRulesFile, "Write failed");
    admin::writeHeldChanges();
    return_success("The rules.properties has been changed successfully");
}
