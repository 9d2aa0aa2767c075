// The obj.conf routing of an instance's ACL and the ACL file edits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aclapi.h"
#include "adm.h"
#include "grantdesk.h"
#include "kxapi.h"

namespace {

// 2 when the name holds "path=", '*' or '?', else 1.
int resourceType(const char* name) {
    return (std::strstr(name, "path=") || std::strpbrk(name, "*?")) ? 2 : 1;
}

std::string fromValue(const char* name, const char* dir) { return std::string("/") + name + "/" + dir + "/*"; }

}  // namespace

// Does not look for existing directives; modify_acl removes the old ones first. The counts 4 and 2
// are the numbers of strings that follow, names and values together.
void addacl_to_objconf(const char* name) {
    int type = resourceType(name);
    std::string admin = fromValue(name, "admin"), bin = fromValue(name, "bin");
    add_pblock(1, "default", "NameTrans", "assign-name", 4, "name", name, "from", admin.c_str());
    add_pblock(1, "default", "NameTrans", "assign-name", 4, "name", name, "from", bin.c_str());
    add_pblock(type, name, "PathCheck", "check-acl", 2, "acl", name);
    add_pblock(type, name, "PathCheck", "check-acl", 2, "acl", "admin-defaults");
    log_change("obj.conf", "Added ACL restriction to resource %s", name);
}

void removeacl_from_objconf(const char* name) {
    int type = resourceType(name);
    // Removes each check-acl of the object that has an acl parameter, whatever ACL it names. That
    // is how the "admin-defaults" line goes along with the instance's own.
    pblock** checks = list_pblocks(type, name, "PathCheck", "check-acl");
    for (int i = 0; checks && checks[i]; ++i)
        if (INTpblock_findval("acl", checks[i])) delete_pblock_byptr(type, name, "PathCheck", checks[i]);
    std::string admin = fromValue(name, "admin"), bin = fromValue(name, "bin");
    delete_pblock(1, "default", "NameTrans", "assign-name", "from", admin.c_str());
    delete_pblock(1, "default", "NameTrans", "assign-name", "from", bin.c_str());
    log_change("obj.conf", "Removed ACL restriction from resource %s", name);
}

// The text is parsed before it is written, so a syntax error leaves both files unchanged.
int modify_acl(const char* name, const char* text) {
    ACLListHandle* list = ACL_ParseString(nullptr, text);
    if (!list) report_error(3, "Error reading ACL", "A syntax error occurred while trying to parse your ACL.");
    ACL_ListDestroy(nullptr, list);
    if (ACL_FileSetAcl(nullptr, get_acl_file(), text, 1) < 0)
        report_error(2, "Unable to save ACL information.",
                     "An error occurred while trying to save the host information into the ACL file.");
    // Removing before adding keeps one set of directives however often the ACL is saved. Names
    // with `path=` get no routing.
    if (!std::strstr(name, "path=")) {
        removeacl_from_objconf(name);
        addacl_to_objconf(name);
    }
    log_change("generated.acl", "add or modify ACL: %s ", name);
    return 0;
}

int delete_acl(const char* name) {
    // The ACL is deleted first: if that fails, the error is reported and the obj.conf routing
    // stays in place.
    if (ACL_FileDeleteAcl(nullptr, get_acl_file(), name, 1) < 0) {
        std::string text = std::string("acl [") + name + "] is already turned off";
        report_error(3, "Unable to delete ACL information.", text.c_str());
    }
    if (!std::strstr(name, "path=")) removeacl_from_objconf(name);
    log_change("generated.acl", "deleted ACL for: %s ", name);
    return 0;
}
