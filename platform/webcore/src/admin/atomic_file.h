// atomic_file.h - whole-file replacement that a reader never sees half done.
//
// Every writer of the administration library (cp_file, the configuration
// editors, the key=value line buffer, the ACL file) replaces files through
// this one helper.
#ifndef WEBCORE_ADMIN_ATOMIC_FILE_H
#define WEBCORE_ADMIN_ATOMIC_FILE_H

#include <optional>
#include <string>
#include <vector>

namespace adm {

// Writes content to a temporary file in path's directory, fsyncs it and
// renames it over path. mode < 0 keeps the mode of an existing file (0644 for
// a new one); the owner and group of an existing file are always kept.
// Refused (false, path and any link target untouched): a symbolic link in
// path's place (ELOOP), an existing file the caller cannot open for writing,
// and one whose owner or group the caller cannot give the new file (EPERM).
// False (with errno set) when any step failed; the old file is then untouched
// and the temporary file removed.
bool atomicReplace(const std::string& path, const std::string& content, int mode = -1);

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> readWhole(const std::string& path);

// The file's lines without their line ends (LF, CR LF), or nothing when it
// cannot be opened.
std::optional<std::vector<std::string>> readLines(const std::string& path);

}  // namespace adm

#endif
