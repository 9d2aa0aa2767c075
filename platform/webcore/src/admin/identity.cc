// Identity and path calls: instance name, server lists, configuration,
// log and ACL locations.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adm.h"
#include "admin/atomic_file.h"
#include "admin/paths.h"
#include "admin/state.h"

namespace {

// Tells C callers which server instances exist and where their files lie, building the names
// through adm::paths. read_server_lst splits servers.lst into prefixes and titles,
// list_installed_servers matches prefixes against the directories under the root, and listServers
// chains the two. Strings and list entries are handed out through adm::keep, while the two calls
// that fill a caller's buffer also check that the directory exists.
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

char** toList(const std::vector<std::string>& items) {
    // The extra slot stays null. list_installed_servers depends on it when it walks the prefixes
    // without a count.
    char** list = new_strlist(static_cast<int>(items.size()) + 1);
    for (size_t i = 0; i < items.size(); ++i) list[i] = adm::keep(items[i]);
    return list;
}

}  // namespace

extern "C" {

char* get_srvname(int) {
    auto sn = adm::paths::serverName();
    return sn ? adm::keep(*sn) : nullptr;
}

char* get_conf_dir(int) {
    auto sn = adm::paths::serverName();
    if (!sn) return nullptr;
    auto dir = adm::paths::instanceConfigDir(sn->c_str());
    return dir ? adm::keep(*dir) : nullptr;
}

int read_server_lst(char*** prefixes, char*** titles) {
    std::vector<std::string> abbrs, names;
    if (auto path = adm::paths::adminConfigFile("servers.lst")) {
        // A file that cannot be read counts as an empty one, giving empty lists and a result of 0.
        for (const std::string& text : adm::readLines(*path).value_or(std::vector<std::string>())) {
            size_t colon = text.find(':');
            // Lines without a colon or with nothing before it are skipped. Only the first colon
            // splits, so "web:Main: east" gives the prefix "web" and the title "Main: east".
            if (colon == std::string::npos || colon == 0) continue;
            // Both vectors grow in the same step, so prefix i and title i belong together.
            abbrs.push_back(text.substr(0, colon));
            names.push_back(text.substr(colon + 1));
        }
    }
    if (prefixes) *prefixes = toList(abbrs);
    if (titles) *titles = toList(names);
    return static_cast<int>(abbrs.size());
}

char** list_installed_servers(char** prefixes) {
    std::vector<std::string> found;
    auto root = adm::paths::root();
    // Without a root or prefixes the result is an empty list.
    if (root && prefixes) {
        if (DIR* d = ::opendir(root->c_str())) {
            std::vector<std::string> entries;
            while (struct dirent* e = ::readdir(d)) entries.emplace_back(e->d_name);
            ::closedir(d);
            // readdir promises no order; sorting gives the same list on every call.
            std::sort(entries.begin(), entries.end());
            for (const auto& name : entries) {
                bool matches = false;
                for (char** p = prefixes; *p && !matches; ++p) {
                    std::string want = std::string(*p) + "-";
                    // Something must follow the dash: the prefix "web" matches "web-a" but neither
                    // "web-" nor "website".
                    matches = name.size() > want.size() && name.compare(0, want.size(), want) == 0;
                }
                if (!matches) continue;
                auto conf = adm::paths::instanceConfigDir(name.c_str());
                // A matching name is not enough; the entry must also hold a config directory to
                // count as an instance.
                if (conf && isDirectory(*conf)) found.push_back(name);
            }
        }
    }
    return toList(found);
}

char** listServers(void) {
    char** prefixes = nullptr;
    read_server_lst(&prefixes, nullptr);
    return list_installed_servers(prefixes);
}

int getServerConfigPath(const char* name, int, char* buf, int size) {
    // Starts from configRoot, which can differ from the root that getServerLogDirPath builds on.
    auto base = adm::paths::configRoot();
    std::optional<std::string> dir;
    if (base) {
        if (auto inst = adm::paths::child(*base, name)) dir = *inst + "/config";
    }
    // copyOut also fails when dir is empty, so the dereference below is reached only with a path
    // present.
    if (!adm::paths::copyOut(dir, buf, size)) return -1;
    if (!isDirectory(*dir)) {
        // The buffer already holds the path, so it is emptied again to keep a failed call from
        // leaving a usable-looking name.
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

int getServerLogDirPath(const char* name, char* buf, int size) {
    auto dir = adm::paths::instanceLogDir(name);
    if (!adm::paths::copyOut(dir, buf, size)) return -1;
    if (!isDirectory(*dir)) {
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

char* getInstanceCfgRoot(void) {
    auto r = adm::paths::root();
    // An unset root gives an empty string here, where get_conf_dir would return null.
    return adm::keep(r ? *r : std::string());
}

char* get_acl_file(void) {
    auto path = adm::paths::adminConfigFile("generated.admin-server.acl");
    return path ? adm::keep(*path) : nullptr;
}

}  // extern "C"
