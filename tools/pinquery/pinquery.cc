// pinquery: lists the security tokens of a server instance that need a password before
// the instance starts, one line per token, so that a start script knows what to ask for.
//
//   pinquery <instance_name> <domain_root>
//
// It sets up the environment the administration library expects for the instance, asks
// the library whether the instance runs with security on, initialises NSS on the
// instance's database through the library and prints every token that needs a login.
// All output goes to standard output. Exit status 0 after listing (also when security is
// off), 1 for a wrong argument count or a failed set-up step.
#include <nss.h>
#include <pk11pub.h>
#include <secport.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adm.h"

namespace {

const size_t kPathSize = 1024;
const size_t kLineSize = 512;
const size_t kErrorSize = 1024;

// Prints one line and flushes it at once, so a calling script sees it immediately.
void say(const char* format, const char* arg) {
    std::printf(format, arg);
    std::fflush(stdout);
}

int failConfigDir(const char* instance) {
    say("Could not create config directory for instance %s\n", instance);
    return 1;
}

// Hands NAME=value to putenv in heap storage kept for the life of the process.
void setEnv(const char* name, const char* value) {
    std::string entry = std::string(name) + "=" + value;
    char* kept = strdup(entry.c_str());
    if (kept) putenv(kept);
}

// Formats one token's line: the token name for the internal token, else "slot:token".
void formatTokenLine(PK11SlotInfo* slot, char* line, size_t size) {
    const char* token = PK11_GetTokenName(slot);
    if (PK11_IsInternal(slot)) {
        std::snprintf(line, size, "%s", token);
    } else {
        std::snprintf(line, size, "%s:%s", PK11_GetSlotName(slot), token);
    }
}

// Prints every token NSS lists that needs a login and has its user PIN set.
void listTokensNeedingLogin() {
    PK11SlotList* tokens = PK11_GetAllTokens(CKM_INVALID_MECHANISM, PR_FALSE, PR_TRUE, nullptr);
    if (!tokens) return;
    PK11SlotListElement* first = PK11_GetFirstSafe(tokens);
    for (PK11SlotListElement* e = first; e; e = e->next) {
        if (!PK11_NeedLogin(e->slot) || PK11_NeedUserInit(e->slot)) continue;
        char line[kLineSize];
        formatTokenLine(e->slot, line, sizeof line);
        say("%s\n", line);
    }
    // PK11_GetFirstSafe took a reference on the first element; give it back.
    if (first) PK11_FreeSlotListElement(tokens, first);
    PK11_FreeSlotList(tokens);
}

// The steps after the argument check; returns the exit status.
int probe(const char* instance, const char* domainRoot) {
    ADM_Init();
    setEnv("SERVER_NAMES", instance);

    char adminConfig[kPathSize];
    int len = std::snprintf(adminConfig, sizeof adminConfig, "%s/admin-server/config", domainRoot);
    if (len < 0 || static_cast<size_t>(len) >= sizeof adminConfig) return failConfigDir(instance);
    setEnv("ADMSERV_ROOT", adminConfig);

    char configPath[kPathSize];
    if (getServerConfigPath(instance, 0, configPath, kPathSize - 1) != 0) return failConfigDir(instance);
    char configDir[kPathSize];
    len = std::snprintf(configDir, sizeof configDir, "%s/", configPath);
    if (len < 0 || static_cast<size_t>(len) >= sizeof configDir) return failConfigDir(instance);
    setEnv("CONFIG_DIR", configDir);
    setEnv("HTTP_KX_INTERACTIVE", "yes");

    if (make_conflist() != 1) {
        say("Could not make config list for instance %s\n", instance);
        return 1;
    }
    ADM_pc_quietly(1);
    int unusedA = 0;
    int unusedB = 0;
    if (ADM_pc_check_security_http(0, &unusedA, &unusedB) == 0) return 0;

    char* error = static_cast<char*>(PORT_Alloc(kErrorSize));
    if (!error || NSSInitAdmin(error, nullptr, nullptr) != 0) {
        // Without a readable database the token list says nothing; a start script must
        // not take that for "no password needed".
        say("Could not initialize NSS for instance %s\n", instance);
        if (error) PORT_Free(error);
        return 1;
    }
    PORT_Free(error);
    listTokensNeedingLogin();
    NSS_Shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        say("\nStart format:\n%s <instance_name> <domain_root>\n\n\n", argv[0]);
        return 1;
    }
    return probe(argv[1], argv[2]);
}
