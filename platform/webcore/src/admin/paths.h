// paths.h - the one place that turns instance, class and file names into paths.
//
// R is ORLEN_ROOT and SN is SERVER_NAMES, both read when a path is asked for.
// A name that is empty, "." or "..", or that holds '/', addresses no directory:
// every call that takes one fails. Failures are an empty optional.
#ifndef WEBCORE_ADMIN_PATHS_H
#define WEBCORE_ADMIN_PATHS_H

#include <optional>
#include <string>

namespace adm::paths {

// True when name can be one path component of an instance, class or file.
bool validName(const char* name);

// R, or nothing when ORLEN_ROOT is unset or empty.
std::optional<std::string> root();
// SN, or nothing when SERVER_NAMES is unset or empty.
std::optional<std::string> serverName();

// The root that getServerConfigPath uses: ADMSERV_ROOT less a trailing
// "/admin-server/config" when it is set and ends so, else R.
std::optional<std::string> configRoot();

// <base>/<name>, or nothing when name is not a valid component.
std::optional<std::string> child(const std::string& base, const char* name);

// R/<name>/config and R/<name>/logs.
std::optional<std::string> instanceConfigDir(const char* name);
std::optional<std::string> instanceLogDir(const char* name);

// R/admin-server/config (the administration server's configuration).
std::optional<std::string> adminConfigDir();
// R/admin-server/config/<file> for the administration server's own files.
std::optional<std::string> adminConfigFile(const char* file);
// R/<SN>/logs/changes, or R/admin-server/logs/changes when SN is unset.
std::optional<std::string> changeLog();
// R/lib/messages/<name>.
std::optional<std::string> messageFile(const char* name);

// "../html/<name>" and "../html/<dir>/<name>", relative to the working directory.
std::optional<std::string> htmlFile(const char* name);
std::optional<std::string> htmlFileIn(const char* dir, const char* name);

// The current instance's configuration files: R/<SN>/config/init.conf,
// R/<SN>/config/obj.conf, or R/<SN>/config/<cls>.obj.conf when cls is
// non-NULL and not empty, and R/<SN>/config/<file>. Nothing when SN, R or a
// non-empty cls is not a valid name, or when <cls>.obj.conf is longer than a
// file name may be (NAME_MAX).
std::optional<std::string> initConf();
std::optional<std::string> objectFile(const char* cls);
std::optional<std::string> instanceConfigFile(const char* file);

// Copies text into buf when it fits with its NUL; else buf becomes "" (when
// size allows) and the result is false.
bool copyOut(const std::optional<std::string>& text, char* buf, int size);

}  // namespace adm::paths

#endif
