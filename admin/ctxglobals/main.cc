// ctxglobals: four servlet-engine properties of one instance - the servlets
// started with the engine (servlets.properties) and the global reload
// interval, session manager and its parameters (contexts.properties).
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
#include "fileparser.h"
#include "frame.h"
#include "keyvalue.h"

namespace {

constexpr int kProperties = 4;
constexpr int kReload = 1;

const char* const propertyNames[kProperties] = {"servlets.startup", "context.global.reloadInterval",
                                                "context.global.sessionmgr",
                                                "context.global.sessionmgr.initArgs"};
const char* const kServletsFile = "servlets.properties";
const char* const kContextsFile = "contexts.properties";

struct Property {
    const char* file;
    const char* directive;
    const char* size;
    const char* setText;
    const char* clearedText;
};
const Property properties[kProperties] = {
    {kServletsFile, "STARTUP_SERVLETS", "size=50", "Startup servlets set to %s.", "Startup servlets cleared."},
    {kContextsFile, "RELOAD_INT", "size=5", "Reload interval set to %s.", "Reload interval set to default."},
    {kContextsFile, "SESSION_MGR", "size=50", "Global session manager set to %s.", "Global session manager cleared."},
    {kContextsFile, "SESSION_ARGS", "size=50", "Global session manager parameters set to %s.",
     "Global session manager parameters cleared."},
};

FileParser* servProps = nullptr;
FileParser* ctxProps = nullptr;
bool servUsable = false, ctxUsable = false;  // the file can be read and written
char* OrigValues[kProperties];
const char* NewValues[kProperties];

int propertyIndex(const char* name) {
    for (int i = 0; i < kProperties; ++i)
        if (std::strcmp(name, propertyNames[i]) == 0) return i;
    return -1;
}

// Opens and loads a properties file of the configuration directory. A file
// that does not exist yet loads empty and counts as usable when its
// directory is writable; *usable tells whether a save may go on.
FileParser* createParser(const char* name, bool* usable = nullptr) {
    const char* dir = get_conf_dir(0);
    const std::string path = std::string(dir ? dir : "") + "/" + name;
    FileParser* parser = new FileParser();
    bool ok = dir && parser->openFile(path.c_str(), "r+") == 0;
    struct stat st;
    if (!ok && dir && stat(path.c_str(), &st) != 0 && errno == ENOENT) ok = access(dir, W_OK | X_OK) == 0;
    parser->skipComments(0);
    parser->readFile();
    if (usable) *usable = ok;
    return parser;
}

int loadProperties(FileParser* parser, int first, int last) {
    parser->resetIndex(0);
    char* value = nullptr;
    while (char* name = admin::nextSetting(*parser, &value)) {
        const int i = propertyIndex(name);
        if (i >= first && i <= last) {
            std::free(OrigValues[i]);  // a later line wins
            OrigValues[i] = value;
        } else {
            std::free(value);
        }
        std::free(name);
    }
    return 0;
}

// The change-log line of one property, held back until its file is written;
// a reload interval that is not all digits ends the request.
void log_message(const char* name, const char* value) {
    const int i = propertyIndex(name);
    if (value) {
        if (i == kReload && !all_numbers(value))
            report_error(3, "Reload Interval", "Reload interval must be a positive number.");
        admin::holdChange(properties[i].file, properties[i].setText, value);
    } else {
        admin::holdChange(properties[i].file, "%s", properties[i].clearedText);
    }
}

// One edit of the buffer: mode 1 adds the property next to the first global
// property (or at the end), 2 deletes every line of it, 3 replaces its first
// line and deletes the later ones. Then the change-log line.
int updateProperty(FileParser* parser, int mode, const char* name, const char* value) {
    parser->resetIndex(0);
    const std::string line = std::string(name) + "=" + (value ? value : "") + "\n";
    std::string buf = line;
    char* lines[1] = {&buf[0]};
    bool replaced = false;
    char* foundValue = nullptr;
    while (char* found = admin::nextSetting(*parser, &foundValue)) {
        std::free(foundValue);
        const bool global = propertyIndex(found) >= 0;
        const bool same = std::strcmp(found, name) == 0;
        std::free(found);
        if (mode == 1 && global) break;
        if (mode == 2 && same) parser->deleteLines(1);
        if (mode == 3 && same) {
            if (replaced) {
                parser->deleteLines(1);
            } else {
                parser->replaceCurrentLine(line.c_str());
                replaced = true;
            }
        }
    }
    if (mode == 1) parser->insertLines(lines, 1, 3);
    log_message(name, value);
    return 0;
}

int updateProperties(FileParser* parser, int first, int last) {
    int changed = 0;
    for (int i = first; i <= last; ++i) {
        const char* posted = NewValues[i];
        const char* read = OrigValues[i];
        if (posted && read && std::strcmp(posted, read) == 0) continue;
        if (!posted && !read) continue;
        updateProperty(parser, posted ? (read ? 3 : 1) : 2, propertyNames[i], posted);
        changed = 1;
    }
    return changed;
}

// Writes the file, then the change-log lines of its edits.
void writeOrFail(FileParser* parser, const char* file) {
    if (parser->writeFile() != 0) report_error(0, file, "Write failed");
    admin::writeHeldChanges();
}

}  // namespace

int main() {
    ADM_Init();
    const admin::Method method = admin::requestMethod();
    AdmConfig* config = get_adm_config();
    for (int i = 0; i < kProperties; ++i) {
        OrigValues[i] = nullptr;
        NewValues[i] = nullptr;
    }
    admin::printHeader();
    ctxProps = createParser(kContextsFile, &ctxUsable);
    servProps = createParser(kServletsFile, &servUsable);
    loadProperties(servProps, 0, 0);
    loadProperties(ctxProps, 1, 3);
    if (method == admin::Method::View) {
        if (const char* query = std::getenv("QUERY_STRING")) {
            std::vector<char> copy(query, query + std::strlen(query) + 1);
            get_begin(copy.data());
            get_cgi_var("servSelect", nullptr, nullptr);
        }
        std::vector<admin::Directive> table;
        for (int i = 0; i < kProperties; ++i)
            table.push_back({properties[i].directive, [i](const char*) {
                                 output_input("text", propertyNames[i], OrigValues[i], properties[i].size);
                             }});
        admin::renderTemplate(open_html_file("ctxglobals.html"), config, table);
        set_referer(config);
        admin::endProcess(0);
    }
    post_begin(stdin);
    if (!servUsable) report_error(0, kServletsFile, "Open Failed");
    if (!ctxUsable) report_error(0, kContextsFile, "Open Failed");
    for (int i = 0; i < kProperties; ++i) {
        NewValues[i] = get_cgi_var(propertyNames[i], nullptr, nullptr);
        admin::refuseLineBreak(NewValues[i], propertyNames[i]);
    }
    // Every value a save writes is checked before the first edit or log line.
    const char* reload = NewValues[kReload];
    if (reload && !(OrigValues[kReload] && std::strcmp(reload, OrigValues[kReload]) == 0) && !all_numbers(reload))
        report_error(3, "Reload Interval", "Reload interval must be a positive number.");
    const int servChanged = updateProperties(servProps, 0, 0);
    if (servChanged) writeOrFail(servProps, kServletsFile);
    const int ctxChanged = updateProperties(ctxProps, 1, 3);
    if (ctxChanged) writeOrFail(ctxProps, kContextsFile);
    if (servChanged || ctxChanged) return_success("Global servlet attributes were successfully modified.");
    return_success("Global servlet attributes were not modified.");
}
