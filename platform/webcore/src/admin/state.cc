// Process state, ADM_Init and the configuration handle.
#include "admin/state.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/atomic_file.h"
#include "admin/paths.h"

namespace adm {

// Holds what the whole request shares: the configuration handle, the settings of kx-admin.conf,
// the output flags and the texts handed to C callers. ensureInit fills the configuration once, and
// the getters that need it call it themselves, so callers need no set-up order. Strings made by
// keep are recorded in an arena and stay valid until the process ends, so callers must not free
// them.
State& state() {
    static State* s = new State;
    return *s;
}

namespace {

std::vector<void*>& arena() {
    static auto* blocks = new std::vector<void*>;
    return *blocks;
}

}  // namespace

// The slot is the block's index. Blocks are never removed, so a slot stays valid for later
// reretain calls.
size_t retain(void* block) {
    arena().push_back(block);
    return arena().size() - 1;
}

void reretain(size_t slot, void* block) {
    if (slot < arena().size()) arena()[slot] = block;
}

char* keep(const char* text) {
    if (!text) return nullptr;
    char* copy = strdup(text);
    if (copy) retain(copy);
    return copy;
}

char* keep(const std::string& text) { return keep(text.c_str()); }

void endProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit runs no exit handlers or destructors and flushes no stdio buffers, hence the two
    // flushes above.
    _exit(status);
}

bool splitSetting(const std::string& line, std::string& name, std::string& value) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') return false;
    size_t end = line.find_first_of(" \t", start);
    name = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    value.clear();
    if (end != std::string::npos) {
        // Blanks inside the value are kept: "  Name  a b " gives "Name" and "a b". A name alone
        // gives an empty value and still succeeds.
        size_t v = line.find_first_not_of(" \t", end);
        if (v != std::string::npos) value = line.substr(v);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    }
    return true;
}

namespace {

// Reads kx-admin.conf: "Name value" lines; the value is the rest of the line
// after the blanks that follow the name, without its line end.
void readSettings(State& s) {
    auto path = paths::adminConfigFile("kx-admin.conf");
    if (!path) return;
    auto lines = readLines(*path);
    if (!lines) return;
    std::string name, value;
    for (const std::string& text : *lines)
        if (splitSetting(text, name, value)) s.settings.emplace_back(name, value);
}

}  // namespace

void ensureInit() {
    State& s = state();
    if (s.initialised) return;
    // Set before the work starts, so a failed lookup is not tried again and its field stays null.
    s.initialised = true;
    auto r = paths::root();
    auto sn = paths::serverName();
    s.config.root = r ? keep(*r) : nullptr;
    s.config.srvname = sn ? keep(*sn) : nullptr;
    const char* cls = std::getenv("CLASS_NAME");
    s.config.classname = (cls && *cls) ? keep(cls) : nullptr;
    // Without a server name there is no configuration directory, even when the root is known.
    auto dir = sn ? paths::instanceConfigDir(sn->c_str()) : std::nullopt;
    s.config.confdir = dir ? keep(*dir) : nullptr;
    const char* res = std::getenv("ADM_RESOURCE");
    s.config.resource = keep((res && *res) ? res : "default");
    readSettings(s);
}

}  // namespace adm

extern "C" {

void ADM_Init(void) { adm::ensureInit(); }

AdmConfig* get_adm_config(void) {
    adm::ensureInit();
    return &adm::state().config;
}

void adm_note_header_sent(void) { adm::state().headerSent = true; }

void LA_StartHtml(int, int) {
    std::fputs("Content-type: text/html\n\n", stdout);
    // Noting the header here stops a later result page from writing a second one.
    adm_note_header_sent();
}

char* get_kxadm_var(const char* name) {
    if (!name) return nullptr;
    adm::ensureInit();
    // The first line with the name wins, and each successful call makes a new copy that is kept
    // until exit.
    for (const auto& [n, v] : adm::state().settings)
        if (n == name) return adm::keep(v);
    return nullptr;
}

char* getServerLocale(void) {
    char* v = get_kxadm_var("DefaultLanguage");
    return v && *v ? v : adm::keep("en");
}

char* GetAdminLanguage(void) {
    char* v = get_kxadm_var("AdminLanguage");
    return v && *v ? v : adm::keep("en");
}

}  // extern "C"
