// cachedial: the file-cache settings of one instance, kept in kxfc.conf of
// its configuration directory: the cache switch, the file-transmission
// switch and the cache's size limits. Texts come from the "newadmin2" bundle.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adm.h"
#include "fileparser.h"
#include "frame.h"
#include "keyvalue.h"
#include "kxapi.h"

namespace {

constexpr int kSettings = 9;
constexpr int kCacheEnable = 0, kTransmit = 1;

const char* const optionsList[kSettings] = {"FileCacheEnable",     "TransmitFile",       "HashInitSize",
                                            "MaxAge",              "MediumFileSizeLimit", "SmallFileSizeLimit",
                                            "MediumFileSpace",     "SmallFileSpace",     "MaxFiles"};
const char* const defaultList[kSettings] = {"true", "false", "2049", "30", "537600",
                                            "2048", "10485760", "1048576", "1024"};
const char* const directives[kSettings] = {"FILE_CACHE_ENABLE",   "TRANSMIT_FILE",  "HASH_INIT_SIZE",
                                           "MAX_AGE",             "MED_FILE_SIZE_LIMIT", "SMALL_FILE_SIZE_LIMIT",
                                           "MED_FILE_SPACE",      "SMALL_FILE_SPACE", "MAX_FILES"};
// The bundle key of a labelled row's label and the row's end (nullptr: no row).
const char* const rowLabels[kSettings] = {nullptr, nullptr, nullptr, nullptr, "medium_file_size",
                                          "small_file_size", "medium_file_space", "small_file_space", nullptr};
const char* const rowEnds[kSettings] = {nullptr, nullptr, nullptr, nullptr, "</TR>\n", "\n</TR>", "\n</TR>\n",
                                        "\n</TR>\n", nullptr};
const char* const rowStart =
    "\n<TR><TD NOWRAP><FONT FACE=\"PrimaSans BT, Verdana, sans-serif\" SIZE=\"3\">\n\n<B>%s  </B></FONT></TD>\n\n"
    "<TD NOWRAP><FONT FACE=\"PrimaSans BT, Verdana, sans-serif\" SIZE=\"3\">\n";

const char* outfData[kSettings];  // shown values
const char* infData[kSettings];   // posted values
FileParser* fParser = nullptr;
const char* const kxfcConfFile = "kxfc.conf";
const char* const checked = "true";
const char* const unchecked = "false";
// Lines of other keys: gathered while reading, never written back.
char** unknownAttrsList = nullptr;
int unknownCount = 0;
int unknownCapacity = 0;

void keepUnknown(const char* line) { admin::keepLine(unknownAttrsList, unknownCount, unknownCapacity, line); }

// True when the system offers "sendfilev": in libsendfile.so, or else
// anywhere in the process's global symbol scope.
bool haveSendfilev() {
    if (void* lib = dlopen("libsendfile.so", RTLD_LAZY | RTLD_GLOBAL)) {
        const bool found = dlsym(lib, "sendfilev") != nullptr;
        dlclose(lib);
        return found;
    }
    return dlsym(RTLD_DEFAULT, "sendfilev") != nullptr;
}

// The defaults with the probe applied, then kxfc.conf's values (created
// empty when missing): 0, or -1 when the file cannot be opened.
int initFormData(int /*mode*/, char* /*unused*/, char* /*unused*/) {
    for (int i = 0; i < kSettings; ++i) outfData[i] = defaultList[i];
    if (haveSendfilev()) {
        outfData[kCacheEnable] = unchecked;
        outfData[kTransmit] = checked;
    }
    if (!fParser) {
        char dir[1024];
        if (getServerConfigPath(std::getenv("SERVER_NAMES"), 0, dir, sizeof dir) != 0) return -1;
        const std::string path = std::string(dir) + '/' + kxfcConfFile;
        struct stat st;
        if (INTsystem_stat(path.c_str(), &st) == -1) {
            if (FILE* f = std::fopen(path.c_str(), "w+")) std::fclose(f);
        }
        fParser = new FileParser();
        if (fParser->openFile(path.c_str(), "r") != 0) return -1;
        fParser->skipComments(0);
        fParser->readFile();
    }
    fParser->resetIndex(0);
    char* value = nullptr;
    const char* line = nullptr;
    while (char* name = admin::nextSetting(*fParser, &value, &line)) {
        int i = 0;
        while (i < kSettings && std::strcmp(name, optionsList[i]) != 0) ++i;
        if (i < kSettings) {
            outfData[i] = value;  // a later line of the key wins
            value = nullptr;
        } else {
            keepUnknown(line);
        }
        std::free(name);
        std::free(value);
    }
    return 0;
}

// Rebuilds the buffer: the comment lines stay, followed by the posted
// settings in table order. An unticked box is saved as "false".
int getFormInputData() {
    // A posted value that would break its line is refused before the buffer changes.
    for (int i = 0; i < kSettings; ++i)
        admin::refuseLineBreak(get_cgi_var(optionsList[i], nullptr, nullptr), optionsList[i]);
    const char comment = fParser->getCommentChar();
    fParser->resetIndex(0);
    while (const char* line = fParser->getNextLineFromBuf())
        if (*admin::skipSpace(line) != comment) fParser->deleteLines(1);
    for (int i = 0; i < kSettings; ++i) {
        const char* value = get_cgi_var(optionsList[i], nullptr, nullptr);
        const bool box = i == kCacheEnable || i == kTransmit;
        if (!value && !box) continue;
        if (!value) value = unchecked;
        if (box && std::strcmp(value, "1") == 0) value = checked;
        if (box && std::strcmp(value, "0") == 0) value = unchecked;
        infData[i] = value;
        std::string line = std::string(optionsList[i]) + "=" + value + "\n";
        char* lines[1] = {&line[0]};
        fParser->insertLines(lines, 1, 1);
    }
    return 1;
}

void printSetting(UResourceBundle* bundle, int i) {
    if (i == kCacheEnable || i == kTransmit) {
        output_input("checkbox", optionsList[i], "1", std::strcmp(outfData[i], checked) == 0 ? "checked" : nullptr);
        return;
    }
    if (!rowLabels[i]) {
        output_input("text", optionsList[i], outfData[i], "size=50");
        return;
    }
    char* label = get_resource_string_icu(bundle, rowLabels[i]);
    std::printf(rowStart, label ? label : "");
    output_input("text", optionsList[i], outfData[i], "size=50");
    std::fputs(rowEnds[i], stdout);
    std::free(label);
}

}  // namespace

int main() {
    ADM_Init();
    const admin::Method method = admin::requestMethod();
    AdmConfig* config = get_adm_config();
    const char* locale = getServerLocale();
    UResourceBundle* bundle = get_icu_resource("newadmin2", locale);
    for (int i = 0; i < kSettings; ++i) {
        outfData[i] = nullptr;
        infData[i] = nullptr;
    }
    admin::printHeader(true);
    if (initFormData(1, nullptr, nullptr) == -1) report_error_icu(bundle, 0, kxfcConfFile, "open-failed");
    if (method == admin::Method::View) {
        std::vector<admin::Directive> table;
        for (int i = 0; i < kSettings; ++i)
            table.push_back({directives[i], [bundle, i](const char*) { printSetting(bundle, i); }});
        table.push_back({"COPY_FILES", [](const char*) {}});
        table.push_back({"TEMP_DIR", [](const char*) {}});
        admin::renderTemplate(open_html_file_lang("cachedial.html", locale), config, table);
        set_referer(config);
        close_icu_resource(bundle);
        admin::endProcess(0);
    }
    post_begin(stdin);
    getFormInputData();
    if (fParser->writeFile() != 0) report_error(0, kxfcConfFile, "Write failed");
    return_success_icu(bundle, "cache-config-success");
}
