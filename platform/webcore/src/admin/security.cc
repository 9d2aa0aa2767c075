// The security probe's calls: the settings list of init.conf, the Security
// test and the read-only NSS start-up on the instance's database.
#include <nss.h>
#include <prerror.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "adm.h"
#include "admin/atomic_file.h"
#include "admin/paths.h"
#include "admin/state.h"

namespace {

// Answers questions about the instance's security set-up from two sources. make_conflist loads the
// settings of init.conf into one process-wide list, and ADM_pc_check_security_http looks only at
// that list, so it must be called after a successful make_conflist. NSSInitAdmin is independent of
// the list and opens the certificate database directly.
struct ConfList {
    bool made = false;
    std::vector<std::pair<std::string, std::string>> settings;
};

ConfList& conflist() {
    static ConfList* c = new ConfList;
    return *c;
}

// A settings line is "Name value": not blank, not a comment, not a directive
// ("Init fn=..."), and its name holds no '='.
bool parseSetting(const std::string& line, std::string& name, std::string& value) {
    if (!adm::splitSetting(line, name, value)) return false;
    return name.find('=') == std::string::npos && name != "Init";
}

std::optional<std::string> initConfPath() {
    const char* dir = std::getenv("CONFIG_DIR");
    // The file name is appended without a separator, so CONFIG_DIR has to end in '/' for the path
    // to fall inside that directory.
    if (dir && *dir) return std::string(dir) + "init.conf";
    auto sn = adm::paths::serverName();
    if (!sn) return std::nullopt;
    auto conf = adm::paths::instanceConfigDir(sn->c_str());
    if (!conf) return std::nullopt;
    return *conf + "/init.conf";
}

}  // namespace

extern "C" {

int make_conflist(void) {
    ConfList& c = conflist();
    // The old list is dropped before the read, so after a failed reload the Security test answers
    // 0 instead of using old settings.
    c.made = false;
    c.settings.clear();
    auto path = initConfPath();
    if (!path) return 0;
    auto lines = adm::readLines(*path);
    if (!lines) return 0;
    for (const std::string& text : *lines) {
        std::string name, value;
        if (parseSetting(text, name, value)) c.settings.emplace_back(name, value);
    }
    c.made = true;
    return 1;
}

void ADM_pc_quietly(int) {}

int ADM_pc_check_security_http(int, int* a, int* b) {
    if (a) *a = 0;
    if (b) *b = 0;
    const ConfList& c = conflist();
    if (!c.made) return 0;
    // The last Security line counts, as the server reads a repeated setting.
    const std::string* security = nullptr;
    for (const auto& [name, value] : c.settings)
        if (name == "Security") security = &value;
    return security && strcasecmp(security->c_str(), "on") == 0 ? 1 : 0;
}

int NSSInitAdmin(char* errbuf, const char* dir, const char* prefix) {
    // Messages are cut to this size, so a non-null errbuf must have room for 1024 bytes.
    const size_t kErrMax = 1024;
    std::string where;
    if (dir) {
        where = dir;
    } else if (const char* cd = std::getenv("CONFIG_DIR")) {
        where = cd;
        while (where.size() > 1 && where.back() == '/') where.pop_back();
    }
    // A dir of "" ends here too: CONFIG_DIR is consulted only when dir is null.
    if (where.empty()) {
        if (errbuf) std::snprintf(errbuf, kErrMax, "NSS initialization failed: no configuration directory");
        return -1;
    }
    const char* pfx = prefix ? prefix : "";
    std::string dbName = "sql:" + where;
    if (NSS_Initialize(dbName.c_str(), pfx, pfx, "secmod.db", NSS_INIT_READONLY) == SECSuccess) {
        if (errbuf) errbuf[0] = '\0';
        return 0;
    }
    if (errbuf) {
        // The error code is read before any other NSPR or NSS call can replace it.
        PRErrorCode err = PR_GetError();
        const char* name = PR_ErrorToName(err);
        std::snprintf(errbuf, kErrMax, "NSS initialization of %s failed: %s (%d)", dbName.c_str(),
                      name ? name : "unknown error", static_cast<int>(err));
    }
    return -1;
}

}  // extern "C"
