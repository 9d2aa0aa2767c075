// fuzz_files.h - a scratch directory for fuzz targets whose entry reads files.
#ifndef KX_FUZZ_FILES_H
#define KX_FUZZ_FILES_H

#include <ftw.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace kxfuzz {

inline std::string& scratchPath() {
    static std::string dir;
    return dir;
}

// Removes the scratch directory and everything below it (at exit).
inline void removeScratch() {
    const std::string& dir = scratchPath();
    if (dir.empty()) return;
    nftw(dir.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

// One directory under TMPDIR per process, made on first use, removed at exit.
inline const std::string& scratchDir() {
    std::string& dir = scratchPath();
    if (dir.empty()) {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/kxfuzz.XXXXXX";
        KX_FUZZ_CHECK(mkdtemp(&tmpl[0]) != nullptr);
        dir = tmpl;
        std::atexit(removeScratch);
    }
    return dir;
}

// Writes data to scratchDir()/name (replacing it) and returns the path.
inline std::string writeScratch(const std::string& name, const std::string& data) {
    std::string path = scratchDir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    KX_FUZZ_CHECK(f != nullptr);
    KX_FUZZ_CHECK(std::fwrite(data.data(), 1, data.size(), f) == data.size());
    KX_FUZZ_CHECK(std::fclose(f) == 0);
    return path;
}

inline std::string readScratch(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// An instance "https-fz" below a server root in the scratch directory, as the
// administration programs see it (ORLEN_ROOT, SERVER_NAMES set, CLASS_NAME
// unset); returns its config directory.
inline const std::string& instanceConfigDir() {
    static const std::string dir = [] {
        std::string root = scratchDir() + "/root";
        for (const std::string& d : {root, root + "/https-fz", root + "/https-fz/config"}) mkdir(d.c_str(), 0755);
        setenv("ORLEN_ROOT", root.c_str(), 1);
        setenv("SERVER_NAMES", "https-fz", 1);
        unsetenv("CLASS_NAME");
        return root + "/https-fz/config";
    }();
    return dir;
}

// Runs a program's main with its standard output going to scratchDir()/out;
// returns main's result, the output in out.
template <typename Main>
int runCapturingStdout(Main main, std::vector<std::string> args, std::string& out) {
    std::string path = scratchDir() + "/out";
    std::fflush(stdout);
    int saved = dup(1);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    KX_FUZZ_CHECK(saved >= 0 && fd >= 0 && dup2(fd, 1) == 1);
    close(fd);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int rc = main(static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    out = readScratch(path);
    return rc;
}

}  // namespace kxfuzz

#endif
