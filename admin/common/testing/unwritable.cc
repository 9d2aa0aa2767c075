// Configuration files out of nobody's reach, and the check that they stayed so.
#include "unwritable.h"

#include <sys/stat.h>
#include <unistd.h>

#include "kxtest.h"

namespace admtest {

namespace {

// Puts a configuration file into a state that a program running as nobody should leave alone, then
// checks that it did. A test calls makeUnwritable, runs the page, and calls unwritableProblems
// with the same file, text and way. Both take owner and mode from expectedFor and the link's
// target from targetOf, so setup and check cannot drift apart.
constexpr uid_t kNobody = 65534;

// The target lies beside the config directory, not in it: init.conf of https-one becomes
// https-one/linked-init.conf.
std::string targetOf(InstancePage& page, const std::string& file) {
    return page.root().root() + "/" + page.instance() + "/linked-" + file;
}

struct Expected {
    uid_t owner;
    mode_t mode;
};

Expected expectedFor(Unwritable way) {
    switch (way) {
        case Unwritable::RootReadOnly: return {0, 0444};
        case Unwritable::RootWritable: return {0, 0666};
        case Unwritable::Link: return {kNobody, 0644};
        // The file itself stays writable for nobody here; it is the directory's mode that stands
        // in the way.
        case Unwritable::ReadOnlyDirectory: return {kNobody, 0644};
    }
    return {kNobody, 0644};
}

}  // namespace

const std::vector<UnwritableCase>& unwritableCases() {
    static const std::vector<UnwritableCase> cases = {
        {"a read-only file of root", Unwritable::RootReadOnly},
        {"a writable file of root", Unwritable::RootWritable},
        {"a symbolic link in the file's place", Unwritable::Link},
        {"a config directory nobody may not write", Unwritable::ReadOnlyDirectory},
    };
    return cases;
}

void makeUnwritable(InstancePage& page, const std::string& file, const std::string& text, Unwritable way) {
    const std::string path = page.configPath(file);
    ::chmod(page.configPath("").c_str(), 0755);
    ::unlink(path.c_str());
    const std::string real = way == Unwritable::Link ? targetOf(page, file) : path;
    kxtest::writeFile(real, text);
    if (way == Unwritable::Link) {
        ::unlink(path.c_str());
        if (::symlink(real.c_str(), path.c_str()) != 0) return;
    }
    // Must come before the owner and mode are set, since it makes the whole tree writable for
    // nobody and could undo them.
    page.root().shareWith("nobody");
    const Expected e = expectedFor(way);
    if (::chown(real.c_str(), e.owner, e.owner) != 0 || ::chmod(real.c_str(), e.mode) != 0) return;
    if (way == Unwritable::ReadOnlyDirectory) ::chmod(page.configPath("").c_str(), 0555);
}

std::string unwritableProblems(InstancePage& page, const std::string& file, const std::string& text, Unwritable way) {
    ::chmod(page.configPath("").c_str(), 0755);
    const std::string path = page.configPath(file);
    std::string problems;
    struct stat st;
    // lstat looks at the link itself, so a link replaced by a regular file is noticed.
    if (::lstat(path.c_str(), &st) != 0) return file + " is gone";
    if (S_ISLNK(st.st_mode) != (way == Unwritable::Link)) problems += file + " changed kind; ";
    const std::string real = way == Unwritable::Link ? targetOf(page, file) : path;
    if (::lstat(real.c_str(), &st) != 0) return problems + real + " is gone";
    const Expected e = expectedFor(way);
    if (st.st_uid != e.owner || st.st_gid != e.owner) problems += file + " changed owner; ";
    // The mask drops the file type bits, leaving permissions such as 0644 to compare.
    if ((st.st_mode & 07777) != e.mode) problems += file + " changed mode; ";
    const std::string now = kxtest::readFile(real);
    if (now != text) problems += file + " changed: " + now;
    return problems;
}

}  // namespace admtest
