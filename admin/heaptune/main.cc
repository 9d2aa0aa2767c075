// heaptune: the JVM settings of one instance, kept in jvm12.conf of its
// configuration directory: heap sizes, class GC, verbose mode, the JIT
// compiler, debugging, class path, extra options and a profiler.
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

constexpr int kSettings = 10;
constexpr int kSelectorFirst = 2, kSelectorLast = 5;
constexpr int kJit = 4, kDebug = 5, kOption = 7;

// Form field names and file keys, in processing order.
const char* const varNames[kSettings] = {"minHeapSize", "maxHeapSize", "enableClassGC", "verboseMode",
                                         "jitCompiler", "enableDebug", "classpath",     "option",
                                         "profiler",    "OPTITDIR"};
const char* const optionsList[kSettings] = {"jvm.minHeapSize", "jvm.maxHeapSize", "jvm.enableClassGC",
                                            "jvm.verboseMode", "java.compiler",   "jvm.enableDebug",
                                            "jvm.classpath",   "jvm.option",      "jvm.profiler",
                                            "OPTITDIR"};
const char* const yesNoDefault[3] = {"Yes", "No", "Default"};

// How each setting is shown and written.
struct Setting {
    const char* directive;
    const char* size;      // text fields; nullptr for selectors
    bool setActive;        // the line written when set is active
    const char* setValue;  // value of that line; nullptr: the form value
    bool defaultActive;    // the default line is active
    const char* defaultValue;
    const char* logText;
};
const Setting settings[kSettings] = {
    {"MIN_HEAP_SIZE", "size=10", true, nullptr, false, "1048576", "Minimum Heap Size set to %s."},
    {"MAX_HEAP_SIZE", "size=10", true, nullptr, false, "16777216", "Maximum Heap Size set to %s."},
    {"ENABLE_CLASS_GC", nullptr, true, "1", false, "0", "Enable Class GC set to %s."},
    {"VERBOSE_MODE", nullptr, true, "1", false, "1", "Verbose Mode set to %s."},
    {"JIT_COMPILER", nullptr, false, "NONE", true, "NONE", "Compiler set to %s."},
    {"ENABLE_DEBUG", nullptr, true, "1", false, "1", "Enable Debug set to %s."},
    {"CLASSPATH", "size=50", true, nullptr, false, ".", "Classpath set to %s."},
    {"OPTION", "size=50", true, nullptr, false, "Default", "Option set to %s."},
    {"PROFILER", "size=10", true, nullptr, false, "optimizeit", "Profiler set to %s."},
    {"OPTITDIR", "size=50", true, nullptr, false, "D:/App/IntuitiveSystems/OptimizeIt30", "OPTITDIR set to %s."},
};

// The option pieces that the debug setting owns.
bool debugOption(const std::string& piece) { return piece == "-Xrs" || piece == "-Xnoagent"; }

char* outfData[kSettings];       // values read from the file (NULL: none)
const char* infData[kSettings];  // posted values, selectors translated
const char* const jvmConfFile = "jvm12.conf";
FileParser* fParser = nullptr;
char** unknownAttrsList = nullptr;  // whole lines of other keys, line ends kept
int unknownCount = 0;
int unknownCapacity = 0;

void keepUnknown(const char* line) { admin::keepLine(unknownAttrsList, unknownCount, unknownCapacity, line); }

int keyIndex(const char* name) {
    for (int i = 0; i < kSettings; ++i)
        if (std::strcmp(name, optionsList[i]) == 0) return i;
    return -1;
}

// Loads jvm12.conf (mode 1 also fills outfData and the list of other keys):
// 0, -1 when it cannot be opened, -2 without the "[JVMConfig]" line.
int initFormData(int mode, char* /*unused*/, char* /*unused*/) {
    const char* dir = get_conf_dir(0);
    if (!dir) return -1;
    const std::string path = std::string(dir) + "/" + jvmConfFile;
    fParser = new FileParser();
    if (fParser->openFile(path.c_str(), "r") != 0) return -1;
    fParser->skipComments(0);
    fParser->readFile();
    if (!unknownAttrsList) {
        unknownCapacity = 20;
        unknownAttrsList = new_strlist(unknownCapacity);
    }
    fParser->resetIndex(0);
    StringParser sp;
    sp.setSeperator('=');
    const char comment = fParser->getCommentChar();
    bool section = false;
    while (const char* line = fParser->getNextLineFromBuf()) {
        const char* p = admin::skipSpace(line);
        if (!*p || *p == comment) continue;
        sp.setString(p);
        char *name = nullptr, *value = nullptr;
        if (!sp.getNVPair(&name, &value)) {
            if (std::strncmp(p, "[JVMConfig]", 11) == 0) section = true;
            continue;
        }
        const int i = keyIndex(name);
        if (mode == 1) {
            if (i < 0) {
                keepUnknown(line);
            } else if (i == kOption && debugOption(value)) {
                // "-Xrs" and "-Xnoagent" belong to the debug setting.
            } else if (!outfData[i]) {
                outfData[i] = value;
                value = nullptr;
            } else {
                const std::string joined = std::string(outfData[i]) + "," + value;
                std::free(outfData[i]);
                outfData[i] = strdup(joined.c_str());
            }
        }
        std::free(name);
        std::free(value);
    }
    return section ? 0 : -2;
}

// Removes every active line but the section line from the buffer.
int resetSectionRc() {
    const char comment = fParser->getCommentChar();
    fParser->resetIndex(0);
    while (const char* line = fParser->getNextLineFromBuf()) {
        const char* p = admin::skipSpace(line);
        if (*p != comment && std::strncmp(p, "[JVMConfig]", 11) != 0) fParser->deleteLines(1);
    }
    return 0;
}

// Setting values compare equal when both are NULL, "" or "Default" in any
// mix, or equal strings.
int u_strcmp(const char* a, const char* b) {
    auto blank = [](const char* s) { return !s || !*s || std::strcmp(s, "Default") == 0; };
    if (blank(a) && blank(b)) return 0;
    if (blank(a)) return -1;
    if (blank(b)) return 1;
    return std::strcmp(a, b);
}

// 1 and a change-log line when the values differ, else 0. The line is held
// back until jvm12.conf is written.
int log_message(int index, const char* oldValue, const char* newValue) {
    if (u_strcmp(oldValue, newValue) == 0) return 0;
    const char* shown = newValue ? newValue : "Default";
    if (index == 2 || index == 3 || index == kDebug) {
        shown = "Default";
        if (newValue && std::strcmp(newValue, "1") == 0) shown = "Yes";
        if (newValue && std::strcmp(newValue, "0") == 0) shown = "No";
    }
    admin::holdChange(jvmConfFile, settings[index].logText, shown);
    return 1;
}

std::string lineOf(bool active, const char* key, const std::string& value) {
    return std::string(active ? "" : "#") + key + "=" + value + "\n";
}

// Settings 0 to 5 replace the line that holds their key; the others replace
// an equal line, so that several option lines stand side by side.
void placeLine(int index, const std::string& line) {
    if (index <= kDebug)
        fParser->replaceLine(optionsList[index], line.c_str());
    else
        fParser->replaceLine(line.c_str());
}

// Debugging on: the debug line and the compiler switched off (unless the
// compiler was asked for), and the two debug options active. Off: all of
// them commented, the compiler only when the form asks for it on or default.
void debugRule(bool set) {
    if (set) {
        if (!(infData[kJit] && std::strcmp(infData[kJit], "0") == 0)) {
            fParser->replaceLine("jvm.enableDebug", "jvm.enableDebug=1\n");
            fParser->replaceLine("java.compiler", "java.compiler=NONE\n");
        }
        fParser->replaceLine("-Xrs", "jvm.option=-Xrs\n");
        fParser->replaceLine("-Xnoagent", "jvm.option=-Xnoagent\n");
        return;
    }
    fParser->replaceLine("jvm.enableDebug", "#jvm.enableDebug=1\n");
    const char* jit = get_cgi_var(varNames[kJit], nullptr, nullptr);
    if (jit && (std::strcmp(jit, "Default") == 0 || std::strcmp(jit, "Yes") == 0))
        fParser->replaceLine("java.compiler", "#java.compiler=NONE\n");
    fParser->replaceLine("-Xrs", "#jvm.option=-Xrs\n");
    fParser->replaceLine("-Xnoagent", "#jvm.option=-Xnoagent\n");
}

// One active jvm.option line per option. The value is cut only at a ','
// that starts the next option (",-"), so an option's own commas stay;
// empty pieces and the debug setting's pieces are skipped.
void optionRule(const std::string& value) {
    size_t start = 0;
    for (;;) {
        const size_t cut = value.find(",-", start);
        std::string piece = value.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        while (!piece.empty() && piece.back() == ',') piece.pop_back();
        while (!piece.empty() && piece.front() == ',') piece.erase(0, 1);
        if (!piece.empty() && !debugOption(piece)) fParser->replaceLine(lineOf(true, "jvm.option", piece).c_str());
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
}

// A posted text value that would break its line of the file is refused
// before anything changes; the selectors are translated, never written raw.
void refuseLineBreaks() {
    for (int i = 0; i < kSettings; ++i) {
        if (i >= kSelectorFirst && i <= kSelectorLast) continue;
        const std::string text = settings[i].logText;
        const std::string title = text.substr(0, text.find(" set to"));
        admin::refuseLineBreak(get_cgi_var(varNames[i], nullptr, nullptr), title.c_str());
    }
}

// Applies the posted form to the buffer: 1 when any setting changed.
int getFormInputData() {
    refuseLineBreaks();
    resetSectionRc();
    int changed = 0;
    for (int i = 0; i < kSettings; ++i) {
        const char* form = get_cgi_var(varNames[i], nullptr, nullptr);
        const bool selector = i >= kSelectorFirst && i <= kSelectorLast;
        bool no = false;
        infData[i] = form;
        if (selector) {
            const bool yes = form && std::strcmp(form, yesNoDefault[0]) == 0;
            no = form && std::strcmp(form, yesNoDefault[1]) == 0;
            infData[i] = yes ? (i == kJit ? "0" : "1") : no ? (i == kJit ? "NONE" : "0") : nullptr;
        }
        if (log_message(i, outfData[i], infData[i])) changed = 1;
        const Setting& s = settings[i];
        if (i == kDebug) {
            debugRule(infData[i] && std::strcmp(infData[i], "1") == 0);
        } else if (no || !infData[i]) {
            placeLine(i, lineOf(s.defaultActive, optionsList[i], s.defaultValue));
        } else if (!selector && std::strcmp(infData[i], "Default") == 0) {
            // neither an active nor a default line
        } else if (i == kOption) {
            optionRule(infData[i]);
        } else {
            placeLine(i, lineOf(s.setActive, optionsList[i], s.setValue ? s.setValue : infData[i]));
        }
    }
    if (unknownCount > 0) fParser->insertLines(unknownAttrsList, unknownCount, 1);
    return changed;
}

// One Yes/No/Default selector with the file value's word selected.
int optionSelector(const char* name, const char* fileValue) {
    const char* selected;
    if (std::strcmp(name, varNames[kJit]) == 0)
        selected = fileValue && std::strcmp(fileValue, "NONE") == 0 ? "No" : "Default";
    else if (!fileValue)
        selected = "Default";
    else if (std::strcmp(fileValue, "0") == 0)
        selected = "No";
    else if (std::strcmp(fileValue, "1") == 0)
        selected = "Yes";
    else
        selected = fileValue;
    std::printf("<SELECT NAME=%s>\n", name);
    for (const char* word : yesNoDefault) {
        std::fputs(std::strcmp(word, selected) == 0 ? "<OPTION SELECTED>\n" : "<OPTION>\n", stdout);
        std::printf("%s\n", word);
    }
    std::fputs("</SELECT><BR>\n", stdout);
    return 0;
}

}  // namespace

int main() {
    ADM_Init();
    const admin::Method method = admin::requestMethod();
    AdmConfig* config = get_adm_config();
    for (int i = 0; i < kSettings; ++i) {
        outfData[i] = nullptr;
        infData[i] = nullptr;
    }
    admin::printHeader();
    const int rc = initFormData(1, nullptr, nullptr);
    if (rc == -1) report_error(0, jvmConfFile, "Open Failed");
    if (rc == -2) report_error(0, jvmConfFile, "Invalid Format: [JVMConfig] tag not found");
    if (method == admin::Method::View) {
        std::vector<admin::Directive> directives;
        for (int i = 0; i < kSettings; ++i) {
            directives.push_back({settings[i].directive, [i](const char*) {
                                      if (settings[i].size)
                                          output_input("text", varNames[i], outfData[i] ? outfData[i] : "Default",
                                                       settings[i].size);
                                      else
                                          optionSelector(varNames[i], outfData[i]);
                                  }});
        }
        admin::renderTemplate(open_html_file("heaptune.html"), config, directives);
        set_referer(config);
        admin::endProcess(0);
    }
    post_begin(stdin);
    if (getFormInputData() != 1) report_error(8, nullptr, "The page was not modified.");
    if (fParser->writeFile() != 0) report_error(0, jvmConfFile, "Write failed");
    admin::writeHeldChanges();
    return_success("JVM config successfully modified");
}
