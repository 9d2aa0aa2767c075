// provision_test_util.h - fixtures of the installer's tests: server roots with bundles,
// taking heap texts, umask scopes, children that drop to another user, scratch mounts.
#ifndef PROVISION_TEST_UTIL_H
#define PROVISION_TEST_UTIL_H

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kxtest.h"
#include "provision.h"

namespace ptest {

// The staged kit (build/kit) and the probe kit, whose texts are "KEY|{0}|{1}...".
std::string kitDir();
std::string probeKitDir();

// Takes a heap text from the library: its content, or "<null>" for null; frees it.
std::string take(char* text);

// A temporary server root holding lib/messages copied from a kit tree.
class ServerRoot {
public:
    explicit ServerRoot(const std::string& kit = probeKitDir());
    const std::string& path() const { return dir_.path(); }
    std::string operator/(const std::string& rel) const { return dir_ / rel; }

private:
    kxtest::TempDir dir_;
};

// Opens a server root's "httpconf" (or another package) into rBundle for the scope.
class HttpconfScope {
public:
    explicit HttpconfScope(const std::string& root, const char* package = kHttpconfPackage)
        : scope_(rBundle, root.c_str(), package) {}

private:
    ScopedBundle scope_;
};

// Compiles a one-locale (root) bundle of the given key/text pairs with genrb into
// <root>/lib/messages/<package>/root.res.
void writeBundle(const std::string& root, const std::string& package,
                 const std::map<std::string, std::string>& texts);

// Sets the umask for the scope and restores the earlier one.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

private:
    mode_t old_;
};

struct ChildResult {
    int status = -1;   // exit status of the child, 128+signal when killed
    std::string out;   // what the child's function returned
};

// Runs fn in a forked child that first drops to uid:gid (no supplementary groups) when
// uid is not -1; the child's return text comes back through a pipe.
ChildResult inChild(uid_t uid, gid_t gid, const std::function<std::string()>& fn);

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

bool isRoot();

// uid and gid of an existing account.
uid_t uidOf(const char* user);
gid_t gidOf(const char* user);

// A tmpfs of the given size (KiB) mounted on a fresh directory; unmounted on destruction.
class TmpfsMount {
public:
    TmpfsMount(const std::string& dir, int kib, bool readOnly = false);
    ~TmpfsMount();
    bool ok() const { return ok_; }
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
    bool ok_ = false;
};

// An ext4 image with 1024-byte blocks, loop-mounted on dir; unmounted on destruction.
class Ext4Mount {
public:
    Ext4Mount(const std::string& image, const std::string& dir);
    ~Ext4Mount();
    bool ok() const { return ok_; }

private:
    std::string dir_;
    bool ok_ = false;
};

// An instance directory <tmp>/i with config/backup and an empty index backups.conf in it,
// as the creations lay out a backups store.
struct StoreLayout {
    StoreLayout();
    kxtest::TempDir tmp{"store"};
    std::string root, config, backup, index;
    // Loads the index as a tree against root.
    ADM_bkTree* load(int readOnly = 0) const;
};

// Creates base (when missing) and base/ddd.../ddd... of 60-byte components until the path
// is longer than `longer_than` bytes (the kernel accepts it; only the library's own limit
// refuses it), and returns it.
std::string deepDir(const std::string& base, size_t longer_than = kMaxPath);

// Every path below dir (find -mindepth 1), sorted, to show that nothing was created.
std::vector<std::string> listTree(const std::string& dir);

// Sets a path's access and modification times.
void setTimes(const std::string& path, time_t t);

struct stat statOf(const std::string& path);     // lstat; aborts the test process on failure
mode_t modeOf(const std::string& path);           // permission bits (lstat)


// A filled installation record for the writer and creation tests. The texts live in the
// members; get() points the record at them (set_defaults first, then the entry fields).
// The account a creation gives its files to: "daemon" as root, else the caller itself (a
// non-root process can give files to nobody else).
std::string serviceUser();

struct TestRecord {
    std::string serverRoot, domainRoot, serverId = "inst1", user = serviceUser(), docRoot;
    std::string hostName = "host.example", port = "8080", locale = "en";
    std::string perlHome = "/usr/bin", javaHome = "/jh", icuLib = "/icu", wsLib = "/ws";
    std::string jmsPort = "7676", jmsUser = "jmsuser", jmsPassword = "jmspass";
    std::string xbrBin = "/xb", xbrLib = "/xl", orbPort = "3700", installConfigRoot = "/icr";
    std::string adminName = "admin", adminPassword = "secret", dns = "off";
    server_config_s rec{};
    server_config_s* get();
};


// An instance directory <mount>/inst1 with config/backup and an empty index on a small
// tmpfs (root only: check ok()), and a record whose domain root is the mount.
struct TmpfsInstance {
    TmpfsInstance(const std::string& serverRoot, int kib);
    bool ok() const { return fs.ok(); }
    ADM_bkTree* tree() const;  // the index loaded writable
    kxtest::TempDir mnt{"tmpfsinst"};
    TmpfsMount fs;
    std::string I;
    TestRecord t;
};

// The server root that `cmake --install` lays out, installed once per test process into a
// temporary prefix (PROVISION_CMAKE names cmake). Aborts when the install fails.
const std::string& installedKit();

// A JVM's output without the signal-chaining notices that -Xcheck:jni prints when a handler
// differs at one of its periodic checks ("Warning: SIGPIPE handler modified!", the "Signal
// Handlers:" table and its advice line). NSS start-up briefly changes SIGPIPE, and a check may land in that window.
std::string withoutSignalNotices(const std::string& out);

// Runs the Java installer driver (lumetra.kiv.installer.core.installConfig, from
// PROVISION_JAR on PROVISION_JAVA with -Xcheck:jni) against the installed kit's libraries,
// with args; its output without the signal notices.
kxtest::RunResult runInstallerDriver(const std::vector<std::string>& args);

// A server root for creations: the installed kit's lib/install/templates, message bundles
// (probe by default, or the real ones) and, optionally, setup/installed.pkg. Mode 0755 on
// the way, so that a child that dropped to another user can read it.
class CreationRoot {
public:
    explicit CreationRoot(bool realBundles = false);
    const std::string& path() const { return dir_.path(); }
    std::string operator/(const std::string& rel) const { return dir_ / rel; }
    std::string templates() const { return dir_ / "lib/install/templates"; }

private:
    kxtest::TempDir dir_;
};

// A directory holding an executable "perl" that logs its argument vector (argv[0] first,
// NUL-separated, one record per run ended by "\n") to "<dir>/perl.log", runs `prelude`
// (perl code that may exit), and then execs the real /usr/bin/perl with its arguments.
class FakePerl {
public:
    explicit FakePerl(const std::string& prelude = "");
    const std::string& home() const { return dir_.path(); }
    // The logged runs, each a vector of words.
    std::vector<std::vector<std::string>> runs() const;

private:
    kxtest::TempDir dir_;
};

}  // namespace ptest

#endif
