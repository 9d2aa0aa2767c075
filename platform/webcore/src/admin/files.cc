// File calls of the administration library.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adm.h"
#include "admin/atomic_file.h"
#include "admin/state.h"

extern "C" {

// Wraps file system operations for C callers, turning null paths and failed calls into plain
// return codes or a null list.
int file_exists(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

int cp_file(const char* from, const char* to, int mode) {
    if (!from || !to) return -1;
    // The source is read completely before the target is touched, so an unreadable source leaves
    // the target as it was.
    auto content = adm::readWhole(from);
    if (!content) return -1;
    return adm::atomicReplace(to, *content, mode) ? 0 : -1;
}

int create_dir(const char* path, int mode) {
    if (!path) return -1;
    return ::mkdir(path, static_cast<mode_t>(mode)) == 0 ? 0 : -1;
}

int delete_file(const char* path) {
    if (!path) return -1;
    return ::unlink(path) == 0 ? 0 : -1;
}

// Removes the files directly inside the directory, then the directory itself. A subdirectory is
// left alone and makes rmdir fail, by which time the files are already gone.
int remove_directory(const char* path) {
    if (!path) return -1;
    DIR* d = ::opendir(path);
    if (!d) return -1;
    std::vector<std::string> files;
    while (struct dirent* e = ::readdir(d)) {
        std::string full = std::string(path) + "/" + e->d_name;
        struct stat st;
        // lstat does not follow links, so a symbolic link to a directory counts as a file and only
        // the link is removed.
        if (::lstat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) files.push_back(full);
    }
    ::closedir(d);
    for (const auto& f : files) ::unlink(f.c_str());
    return ::rmdir(path) == 0 ? 0 : -1;
}

char** scan_tech(const char* path) {
    if (!path) return nullptr;
    auto lines = adm::readLines(path);
    if (!lines) return nullptr;
    // One slot more than there are lines stays null and ends the list.
    char** list = new_strlist(static_cast<int>(lines->size()) + 1);
    for (size_t i = 0; i < lines->size(); ++i) list[i] = adm::keep((*lines)[i]);
    return list;
}

}  // extern "C"
