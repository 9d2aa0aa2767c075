// state.h - the administration library's process state (one CGI request per process).
#ifndef WEBCORE_ADMIN_STATE_H
#define WEBCORE_ADMIN_STATE_H

#include <string>
#include <utility>
#include <vector>

#include "adm.h"

struct AdmConfig {
    char* root;        // R, or NULL
    char* srvname;     // SN, or NULL
    char* classname;   // CLASS_NAME, or NULL
    char* confdir;     // R/<SN>/config, or NULL
    char* resource;    // the current resource
};

namespace adm {

struct State {
    bool initialised = false;
    bool headerSent = false;
    AdmConfig config{};
    // "Name value" lines of kx-admin.conf, in file order.
    std::vector<std::pair<std::string, std::string>> settings;
    std::string fakeReferer;
    bool haveFakeReferer = false;
    // A warning block that waits for the page body (see output.h).
    std::string pendingWarning;
    bool templateBodySeen = false;
};

// The process's state, created on first use and never destroyed.
State& state();
// ADM_Init's work, run at most once.
void ensureInit();
// Remembers a block that lives until the process exits, so that it stays
// reachable (leak checkers see it as owned); returns its slot.
size_t retain(void* block);
// Replaces the block of a slot after it was reallocated.
void reretain(size_t slot, void* block);
// A copy of text that lives until the process exits (NULL stays NULL).
char* keep(const char* text);
char* keep(const std::string& text);
// Splits a "Name value" line: the first word and the rest after its blanks,
// trailing blanks dropped. False for blank lines and '#' comments.
bool splitSetting(const std::string& line, std::string& name, std::string& value);
// Flushes standard output and error and ends the process at once.
[[noreturn]] void endProcess(int status);

}  // namespace adm

#endif
