// The configuration store (a directory with empty domains.bin and domains.lck) and the two
// uninstall operations, which do nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "config_store.h"
#include "fileops.h"
#include "messages.h"
#include "writer_util.h"

using namespace provision_detail;

// Succeeds with null when the path already exists, so a second run keeps the file's contents.
// Otherwise an empty file is made, and a link as the last path component fails the open because of
// O_NOFOLLOW.
char* makeSectionRc(const char* directory, const char* name) {
    const std::string path = str(directory) + "/" + str(name);
    if (httpconf_exists(path.c_str())) return nullptr;
    if (path.size() > kMaxPath) {
        return httpconf_message("ERR_FILE_OPEN_WRITE", path, sys_text(ENAMETOOLONG));
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return httpconf_message("ERR_FILE_OPEN_WRITE", path, sys_text(errno));
    // A failed close is reported like a failed open, since some file systems deliver errors at
    // that point.
    if (close(fd) != 0) return httpconf_message("ERR_FILE_OPEN_WRITE", path, sys_text(errno));
    return nullptr;
}

char* CreateConfigStore(const char* directory) {
    const std::string dir = str(directory);
    if (int err = mkdir_p_errno(dir, 0755, nullptr, nullptr)) {
        return httpconf_message("ERR_MKDIR_FAILURE", dir, sys_text(err));
    }
    if (char* err = makeSectionRc(directory, "domains.bin")) return err;
    // Runs once domains.bin is in place; a failure here leaves domains.bin behind.
    return makeSectionRc(directory, "domains.lck");
}

int Uninstall() { return 0; }

int UninstallInstance(const char*, const char*) { return 0; }
