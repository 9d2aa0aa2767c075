// The administration library's path module: every file name is built here.
#include "admin/paths.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace adm::paths {

namespace {

// Builds the library's file names from environment variables and single name parts. Names supplied
// by callers are joined through child, which refuses empty names, "." and "..", and names with a
// slash. An unset variable or a refused name gives an empty optional, which each builder passes up
// instead of a partial path. copyOut carries the result into a C buffer.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset, so no path is built on an empty base.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

constexpr const char kAdminServer[] = "admin-server";

}  // namespace

// Accepts exactly one path component. Dots inside a longer name are fine: "a..b" passes.
bool validName(const char* name) {
    if (!name || !*name) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strchr(name, '/') == nullptr;
}

std::optional<std::string> root() { return env("ORLEN_ROOT"); }

std::optional<std::string> serverName() { return env("SERVER_NAMES"); }

std::optional<std::string> configRoot() {
    static const char kSuffix[] = "/admin-server/config";
    const size_t n = sizeof kSuffix - 1;
    if (auto a = env("ADMSERV_ROOT")) {
        // Only a value ending in the whole suffix is used: "/srv/admin-server/config" gives
        // "/srv". Otherwise root() decides.
        if (a->size() >= n && a->compare(a->size() - n, n, kSuffix) == 0) {
            std::string r = a->substr(0, a->size() - n);
            // The value was the suffix alone, so the tree starts at the top of the file system.
            if (r.empty()) r = "/";
            return r;
        }
    }
    return root();
}

std::optional<std::string> child(const std::string& base, const char* name) {
    if (!validName(name)) return std::nullopt;
    // Avoids a doubled slash: the base "/" and the name "x" give "/x".
    if (!base.empty() && base.back() == '/') return base + name;
    return base + "/" + name;
}

namespace {

// R/<name>/<sub>.
std::optional<std::string> instanceSubdir(const char* name, const char* sub) {
    auto r = root();
    if (!r) return std::nullopt;
    auto dir = child(*r, name);
    if (!dir) return std::nullopt;
    // sub is joined without a check because its callers pass only the fixed words "config" and
    // "logs".
    return *dir + "/" + sub;
}

}  // namespace

std::optional<std::string> instanceConfigDir(const char* name) { return instanceSubdir(name, "config"); }

std::optional<std::string> instanceLogDir(const char* name) { return instanceSubdir(name, "logs"); }

std::optional<std::string> adminConfigDir() { return instanceConfigDir(kAdminServer); }

std::optional<std::string> adminConfigFile(const char* file) {
    auto dir = instanceConfigDir(kAdminServer);
    if (!dir) return std::nullopt;
    return child(*dir, file);
}

std::optional<std::string> changeLog() {
    auto sn = serverName();
    // Without a server name the change log goes to the admin server's own log directory.
    auto dir = instanceLogDir(sn ? sn->c_str() : kAdminServer);
    if (!dir) return std::nullopt;
    return *dir + "/changes";
}

std::optional<std::string> messageFile(const char* name) {
    auto r = root();
    if (!r) return std::nullopt;
    return child(*r + "/lib/messages", name);
}

// Relative to the working directory, so templates are found only when the process runs in a
// directory beside html.
std::optional<std::string> htmlFile(const char* name) { return child("../html", name); }

std::optional<std::string> htmlFileIn(const char* dir, const char* name) {
    // Directory and file name are checked separately, so a locale holding a slash is refused here.
    auto d = child("../html", dir);
    if (!d) return std::nullopt;
    return child(*d, name);
}

std::optional<std::string> instanceConfigFile(const char* file) {
    auto sn = serverName();
    if (!sn) return std::nullopt;
    auto dir = instanceConfigDir(sn->c_str());
    if (!dir) return std::nullopt;
    return child(*dir, file);
}

std::optional<std::string> initConf() { return instanceConfigFile("init.conf"); }

std::optional<std::string> objectFile(const char* cls) {
    if (!cls || !*cls) return instanceConfigFile("obj.conf");
    if (!validName(cls)) return std::nullopt;
    const std::string name = std::string(cls) + ".obj.conf";
    if (name.size() > NAME_MAX) return std::nullopt;  // no file system could hold the name
    return instanceConfigFile(name.c_str());
}

bool copyOut(const std::optional<std::string>& text, char* buf, int size) {
    if (!buf || size <= 0) return false;
    // The size includes the closing NUL, so a path of 9 characters needs a size of 10. One that
    // does not fit gives an empty string, never a shortened path.
    if (!text || text->size() + 1 > static_cast<size_t>(size)) {
        buf[0] = '\0';
        return false;
    }
    std::memcpy(buf, text->c_str(), text->size() + 1);
    return true;
}

}  // namespace adm::paths
