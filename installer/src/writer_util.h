// writer_util.h - helpers shared by the configuration writers and the creation drivers.
#ifndef PROVISION_WRITER_UTIL_H
#define PROVISION_WRITER_UTIL_H

#include <cstring>
#include <string>

#include "backups.h"
#include "fileops.h"
#include "messages.h"
#include "record.h"

namespace provision_detail {

inline std::string str(const char* s) { return s ? s : ""; }
inline bool is_empty(const char* s) { return !s || !*s; }
inline std::string sys_text(int err) { return std::strerror(err); }

// I = <domain_root>/<server_id>, A = <domain_root>/admin-server, T = the template directory.
inline std::string instance_dir(const server_config_s* r) {
    return str(r->domain_root) + "/" + str(r->server_id);
}
inline std::string admin_dir(const server_config_s* r) { return str(r->domain_root) + "/admin-server"; }
inline std::string template_dir(const server_config_s* r) {
    return str(r->server_root) + "/lib/install/templates";
}

inline char* write_failure(const std::string& path, int err) {
    return httpconf_message("ERR_FILE_WRITE", path, sys_text(err));
}

// Copies `live` to `copy` (0600) and registers the copy with the description
// "<described>\n"; ERR_CREATE_BACKUP {short_name} when the registration fails.
inline char* backup_and_register(ADM_bkTree* tree, const std::string& live, const std::string& copy,
                                 const std::string& described, const char* short_name) {
    if (char* err = httpconf_copy(live.c_str(), copy.c_str(), 0600)) return err;
    std::string description = described + "\n";
    if (instADM_bk_addFile(tree, nullptr, copy.c_str(), description.c_str(), nullptr) != 0) {
        return httpconf_message("ERR_CREATE_BACKUP", short_name);
    }
    return nullptr;
}

}  // namespace provision_detail

#endif
