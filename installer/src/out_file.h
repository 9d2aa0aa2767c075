// out_file.h - a configuration file written whole, with every write checked.
//
// The file is opened without following a link (a link in its place fails with ELOOP;
// below the creation's domain root no directory on the way is followed either, confined.h),
// created with the given mode (0600 by default) or truncated when it exists. Writes are
// buffered; the first failing write, flush or close is kept and reported by finish().
// In temporary mode the text goes to a fresh file beside the target, which finish()
// renames into place only when everything was written; an unfinished one is removed; both
// relative to the descriptor of the target's directory.
#ifndef PROVISION_OUT_FILE_H
#define PROVISION_OUT_FILE_H

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "unique_fd.h"

class OutFile {
public:
    OutFile() = default;
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    // Opens the target itself. false with errno when it cannot be opened.
    bool open(const std::string& path, mode_t mode = 0600);
    // Opens a temporary file in the target's directory (mode 0600). false with errno.
    bool openTemporary(const std::string& path);

    // printf-style text; a failure is remembered.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void write(const std::string& text);
    FILE* stream() const { return stream_; }

    // Flushes and closes (and, in temporary mode, renames into place). 0, or the errno of
    // the first failure; a failed temporary file is removed.
    int finish();

private:
    void remember(int err);
    FILE* stream_ = nullptr;
    std::string target_;  // the path; in temporary mode its name in dir_
    std::string temp_;    // non-empty in temporary mode until renamed or removed
    UniqueFd dir_;        // the target's directory in temporary mode
    int error_ = 0;
};

#endif
