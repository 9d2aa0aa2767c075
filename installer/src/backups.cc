// The backups store: the index file backups.conf (reader and writer), registration of
// configuration files and their first version copies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backups_impl.h"
#include "confined.h"
#include "messages.h"
#include "unique_fd.h"

namespace bk {

// Holds the index as a tree in memory: instADM_bk_initTree parses it, instADM_bk_addFile registers
// a file, copies it as version 1 and adds a tag, and instADM_bk_done writes the index back if
// something changed. The tree's state steers this: 0 is read-only, 1 is writable and unchanged,
// and higher values mean changes to save. Tags refer to files by their position in the vector, so
// registered files must keep their order. Adding and closing return 0 or an errno value.
bool writable(const ADM_bkTree* tree) { return tree && tree->state > 0; }

// Lifts the state from 1 to 2 on the first change, which is what makes instADM_bk_done write the
// index. Call it on writable trees alone, since it would turn a read-only 0 into a writable 1.
void countChange(ADM_bkTree* tree) { ++tree->state; }

// Version 3 of a.conf in store /b gives /b/a.conf.3. The index is not checked, so it must be a
// valid position in files.
std::string versionPath(const ADM_bkTree* tree, int index, int version) {
    return tree->storeDir + "/" + tree->files[static_cast<size_t>(index)].name + "." +
           std::to_string(version);
}

int copyFile(const std::string& from, const std::string& to) {
    if (from.size() > kMaxPath || to.size() > kMaxPath) return ENAMETOOLONG;
    UniqueFd in(confined::openFile(from, O_RDONLY | O_NOCTTY));
    if (!in.ok()) return errno;
    UniqueFd out(confined::openFile(to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
    if (!out.ok()) return errno;
    char block[1024];
    for (;;) {
        ssize_t got = read(in.get(), block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) break;
        if (write_all(out.get(), block, static_cast<size_t>(got)) != 0) return errno;
    }
    if (out.close() != 0) return errno;
    if (in.close() != 0) return errno;
    return 0;
}

// Records the current version of every registered file in vector order, the order readTagLine
// insists on when the index is loaded again. It does not count a change itself; instADM_bk_addFile
// has done so by then.
void tag(ADM_bkTree* tree, long time, const std::string& description) {
    ADM_bkTag t;
    t.time = time;
    t.description = description.empty() ? "\n" : description;
    for (size_t i = 0; i < tree->files.size(); ++i) {
        t.entries.push_back({static_cast<int>(i), tree->files[i].version});
    }
    tree->tags.push_back(std::move(t));
}

// Forces the text into one line with its line feed, since the index is split at line feeds. "a"
// becomes "a\n", null becomes "\n", and "a\nb" gives EINVAL because its line feed is not last.
int normaliseDescription(const char* text, std::string& out) {
    out = text ? text : "";
    size_t lf = out.find('\n');
    if (lf != std::string::npos && lf + 1 != out.size()) return EINVAL;
    if (lf == std::string::npos) out += '\n';
    return 0;
}

}  // namespace bk

namespace {

enum class Part { Settings, Files, Tags };

// With root /srv, conf/x becomes /srv/conf/x, while /etc/x stays as it is.
std::string fullPathOf(const std::string& root, const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : root + "/" + path;
}

// The store directory: the index path up to its last '/' (the path's last character not
// examined); "." when that '/' is the first character or there is none.
std::string storeDirOf(const std::string& index) {
    // Below two characters, size() - 2 would wrap around to a huge unsigned value.
    if (index.size() < 2) return ".";
    // /a/backups.conf gives /a. In /a/ the final slash is passed over and the one found is at 0,
    // so the result is ".".
    size_t slash = index.rfind('/', index.size() - 2);
    if (slash == std::string::npos || slash == 0) return ".";
    return index.substr(0, slash);
}

std::string rtrimBlanks(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

bool equalsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Lines without '=' and unknown keys are ignored. A value that is no number reads as 0, which
// formatIndex treats as not set and leaves out.
void readSetting(ADM_bkTree* tree, const std::string& line) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    std::string key = rtrimBlanks(line.substr(0, eq));
    long value = std::strtol(line.c_str() + eq + 1, nullptr, 10);
    if (equalsNoCase(key, "diskquota")) tree->diskQuota = value;
    else if (equalsNoCase(key, "maxtags")) tree->maxTags = static_cast<int>(value);
}

// name:path:version:mtime:description (the description keeps its line feed). A line with
// fewer than four ':' is skipped.
void readFileLine(ADM_bkTree* tree, const std::string& line) {
    // Holds the first four colons; later ones belong to the description. "a:conf/a:2:100:x:y"
    // gives version 2, mtime 100 and description "x:y" with its line feed.
    size_t cut[4];
    size_t from = 0;
    for (size_t& c : cut) {
        c = line.find(':', from);
        if (c == std::string::npos) return;
        from = c + 1;
    }
    ADM_bkFile f;
    f.name = line.substr(0, cut[0]);
    f.path = line.substr(cut[0] + 1, cut[1] - cut[0] - 1);
    f.fullPath = fullPathOf(tree->root, f.path);
    f.version = std::atoi(line.substr(cut[1] + 1, cut[2] - cut[1] - 1).c_str());
    f.mtime = std::atol(line.substr(cut[2] + 1, cut[3] - cut[2] - 1).c_str());
    std::string rest = line.substr(cut[3] + 1);
    if (rest.empty() || rest.back() != '\n') rest += '\n';
    // A lone line feed stands for no description, the form fileLine writes in that case.
    if (rest != "\n") {
        f.hasDescription = true;
        f.description = rest;
    }
    tree->files.push_back(std::move(f));
}

// time:name/version:...::description. A line without "::", or whose entries are not the
// registered files 0..k-1 in order, is skipped.
void readTagLine(ADM_bkTree* tree, const std::string& line) {
    size_t end = line.find("::");
    if (end == std::string::npos) return;
    size_t first = line.find(':');
    ADM_bkTag t;
    t.time = std::atol(line.substr(0, first).c_str());
    // In "100:a/2:b/1::note" first is 3 and end is 11, so entries is "a/2:b/1". In "100::note"
    // both are 3, and the tag is kept without entries.
    std::string entries = first < end ? line.substr(first + 1, end - first - 1) : std::string();
    size_t pos = 0;
    while (first < end && pos <= entries.size()) {
        size_t colon = entries.find(':', pos);
        std::string entry = entries.substr(pos, colon == std::string::npos ? std::string::npos
                                                                           : colon - pos);
        // The name ends at the first slash and the version follows the last, so "a/x/3" reads as
        // file a, version 3.
        size_t firstSlash = entry.find('/');
        size_t lastSlash = entry.rfind('/');
        if (firstSlash == std::string::npos) return;
        std::string name = entry.substr(0, firstSlash);
        int index = instADM_bk_findFile(tree, name.c_str());
        // The file's index must equal the number of entries read so far. An unregistered name
        // gives -1 and fails the same test; either way the whole tag is dropped.
        if (index != static_cast<int>(t.entries.size())) return;
        t.entries.push_back({index, std::atoi(entry.c_str() + lastSlash + 1)});
        if (colon == std::string::npos) break;
        pos = colon + 1;
    }
    t.description = line.substr(end + 2);
    if (t.description.empty() || t.description.back() != '\n') t.description += '\n';
    tree->tags.push_back(std::move(t));
}

void parseIndex(ADM_bkTree* tree, const std::string& text) {
    Part part = Part::Settings;
    size_t pos = text.find('\n');  // the first line is skipped, whatever it holds
    if (pos == std::string::npos) return;
    ++pos;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // The line keeps its line feed, so an empty line is exactly "\n". A last line without one
        // runs to the end of the text.
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos
                                                                    : nl - pos + 1);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (line == "\n") {
            // The first empty line ends the settings and the second ends the files; among the
            // tags, empty lines are skipped.
            if (part == Part::Settings) part = Part::Files;
            else if (part == Part::Files) part = Part::Tags;
            continue;
        }
        switch (part) {
        case Part::Settings: readSetting(tree, line); break;
        case Part::Files: readFileLine(tree, line); break;
        case Part::Tags:
            // The end mark stops the reading. This matters because flush does not shorten the
            // file: after a shorter rewrite, old text may remain behind the mark and must not be
            // parsed.
            if (line[0] == '-') return;
            readTagLine(tree, line);
            break;
        }
    }
}

int readAll(int fd, std::string& out) {
    char block[4096];
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return 0;
        out.append(block, static_cast<size_t>(got));
    }
}

// The inverse of readFileLine. The description carries the line feed that ends the line, so a file
// without one still needs the lone "\n".
std::string fileLine(const ADM_bkFile& f) {
    return f.name + ":" + f.path + ":" + std::to_string(f.version) + ":" +
           std::to_string(f.mtime) + ":" + (f.hasDescription ? f.description : "\n");
}

std::string formatIndex(const ADM_bkTree* tree) {
    std::string out = "backups.conf:Version 4.0\n";
    if (tree->diskQuota) out += "DiskQuota=" + std::to_string(tree->diskQuota) + "\n";
    if (tree->maxTags) out += "MaxTags=" + std::to_string(tree->maxTags) + "\n";
    out += "\n";
    for (const ADM_bkFile& f : tree->files) out += fileLine(f);
    out += "\n";
    for (const ADM_bkTag& t : tree->tags) {
        out += std::to_string(t.time) + ":";
        for (const ADM_bkTagEntry& e : t.entries) {
            out += tree->files[static_cast<size_t>(e.file)].name + "/" +
                   std::to_string(e.version) + ":";
        }
        // Each entry already ends in ':', so this one completes the "::" that readTagLine looks
        // for: time 100 with a at version 2 gives "100:a/2::" and then the description. Without
        // entries, the colon after the time does the same job.
        out += ":" + t.description;
    }
    out += "--EOF--\n";
    return out;
}

// Rewrites the index in place from its first byte (without truncating it).
int flush(ADM_bkTree* tree) {
    std::string text = formatIndex(tree);
    // Loading read the descriptor to its end, so without this seek the new text would be appended
    // to the old.
    if (lseek(tree->indexFd, 0, SEEK_SET) < 0) return errno;
    if (write_all(tree->indexFd, text.data(), text.size()) != 0) return errno;
    return 0;
}

}  // namespace

// The colon separates fields in the index, so a name containing one would shift the fields after
// it. Works in place and accepts null.
void morrowify(char* text) {
    for (char* p = text; p && *p; ++p) {
        if (*p == ':') *p = '_';
    }
}

ADM_bkTree* instADM_bk_initTree(const char* root, const char* index_path, int read_only) {
    if (!index_path || std::strlen(index_path) > kMaxPath) return nullptr;
    struct stat st;
    if (confined::statPath(index_path, &st) != 0) return nullptr;
    UniqueFd fd(confined::openFile(index_path, O_RDWR | O_NOFOLLOW));
    if (!fd.ok()) return nullptr;
    std::string text;
    if (readAll(fd.get(), text) != 0) return nullptr;
    auto* tree = new ADM_bkTree;
    tree->state = read_only ? 0 : 1;
    tree->root = root ? root : "";
    tree->storeDir = storeDirOf(index_path);
    parseIndex(tree, text);
    if (!read_only) tree->indexFd = fd.release();
    return tree;
}

// Ends the tree's life: it is deleted even when an error is returned, so the pointer must not be
// used again. Null is accepted and gives 0.
int instADM_bk_done(ADM_bkTree* tree) {
    if (!tree) return 0;
    int rc = 0;
    if (tree->indexFd >= 0) {
        if (tree->state > 1) rc = flush(tree);
        // The descriptor is closed even after a failed flush, and a close error is reported just
        // when there is no earlier one to keep.
        if (close(tree->indexFd) != 0 && rc == 0) rc = errno;
    }
    delete tree;
    return rc;
}

// The match is exact, including case. The returned position is what tag entries store; -1 stands
// for no match or a null argument.
int instADM_bk_findFile(const ADM_bkTree* tree, const char* name) {
    if (!tree || !name) return -1;
    for (size_t i = 0; i < tree->files.size(); ++i) {
        if (tree->files[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

int instADM_bk_addFile(ADM_bkTree* tree, const char* name, const char* path,
                       const char* description, const char* tag_description) {
    if (!tree || !path) return EINVAL;
    if (!bk::writable(tree)) return EACCES;
    if (std::strpbrk(path, ":\n")) return EINVAL;
    std::string desc, tagDesc;
    if (bk::normaliseDescription(description, desc) != 0) return EINVAL;
    if (bk::normaliseDescription(tag_description, tagDesc) != 0) return EINVAL;
    const bool hasDesc = desc != "\n";

    std::string full = fullPathOf(tree->root, path);
    if (full.size() > kMaxPath) return ENAMETOOLONG;
    struct stat st;
    if (confined::statPath(full, &st) != 0) return errno;

    std::string base;
    if (name) {
        base = name;
    } else {
        const char* slash = std::strrchr(path, '/');
        base = slash ? slash + 1 : path;
    }
    morrowify(&base[0]);
    std::string candidate = base;
    for (int clash = 1;; ++clash) {
        int existing = instADM_bk_findFile(tree, candidate.c_str());
        if (existing < 0) break;
        if (tree->files[static_cast<size_t>(existing)].path == path) return 0;
        candidate = base + "." + std::to_string(clash);
        morrowify(&candidate[0]);
    }

    ADM_bkFile f;
    f.name = candidate;
    f.path = path;
    f.fullPath = full;
    f.version = 1;
    f.mtime = static_cast<long>(st.st_mtime);
    f.hasDescription = hasDesc;
    if (hasDesc) f.description = desc;
    std::string copy = tree->storeDir + "/" + candidate + ".1";
    if (copy.size() > kMaxPath || fileLine(f).size() > kMaxPath) return ENAMETOOLONG;
    tree->files.push_back(std::move(f));
    bk::countChange(tree);

    if (int rc = bk::copyFile(full, copy)) return rc;
    struct stat cst;
    if (confined::statPath(copy, &cst) != 0) return errno;
    bk::tag(tree, static_cast<long>(cst.st_mtime), tagDesc);
    return 0;
}

int instADM_bk_newConfFile(const char* directory, const char* name) {
    std::string path = std::string(directory ? directory : "") + "/" + (name ? name : "");
    if (path.size() > kMaxPath) return ENAMETOOLONG;
    UniqueFd fd(confined::openFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
    if (!fd.ok()) return errno;
    static const char head[] = "backups.conf:Version 3.0\n\n";
    if (write_all(fd.get(), head, sizeof head - 1) != 0) return errno;
    if (fd.close() != 0) return errno;
    return 0;
}
