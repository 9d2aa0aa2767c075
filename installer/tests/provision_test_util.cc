// Fixtures of the installer's tests.
#include "provision_test_util.h"

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

namespace ptest {

// Builds the directories, mounts, child processes and records that the installer's tests run
// against. Copying a kit, compiling a bundle or installing aborts the process on failure, so a
// test does not go on with a half-built fixture; the mount classes instead keep the outcome in ok_
// for the caller to check. One install prefix is shared: installedKit() fills it on first use, and
// CreationRoot and runInstallerDriver() both draw on it.
std::string kitDir() { return kxtest::buildDir() + "/kit"; }

std::string probeKitDir() {
    const char* p = std::getenv("PROVISION_PROBE_KIT");
    return p ? p : kxtest::buildDir() + "/installer/tests/probe-kit";
}

std::string take(char* text) {
    if (!text) return "<null>";
    std::string s(text);
    std::free(text);
    return s;
}

ServerRoot::ServerRoot(const std::string& kit) : dir_("provroot") {
    ::chmod(dir_.path().c_str(), 0755);
    kxtest::makeDirs(dir_ / "lib");
    // Only lib exists at this point: cp -R then creates lib/messages itself, while an existing
    // lib/messages would receive the copy one level down, as lib/messages/messages.
    auto r = kxtest::run({"/bin/cp", "-R", kit + "/lib/messages", dir_ / "lib/messages"});
    if (r.status != 0) {
        std::fprintf(stderr, "copying %s failed: %s\n", kit.c_str(), r.err.c_str());
        std::abort();
    }
}

void writeBundle(const std::string& root, const std::string& package,
                 const std::map<std::string, std::string>& texts) {
    std::string dir = root + "/lib/messages/" + package;
    kxtest::makeDirs(dir);
    std::string src = "root {\n";
    // Texts go in unescaped, so a quote or backslash in one must already be in genrb's escape
    // form. The pair K, hi becomes the line K { "hi" }.
    for (const auto& [k, v] : texts) src += "    " + k + " { \"" + v + "\" }\n";
    src += "}\n";
    kxtest::writeFile(dir + "/root.txt", src);
    const char* genrb = std::getenv("KX_GENRB");
    // Source and destination are the same directory, so root.res lands beside root.txt. The
    // explicit UTF-8 keeps non-ASCII texts independent of the caller's locale.
    auto r = kxtest::run({genrb ? genrb : "/usr/bin/genrb", "-q", "-e", "UTF-8", "-s", dir, "-d", dir, "root.txt"});
    if (r.status != 0) {
        std::fprintf(stderr, "genrb failed: %s\n", r.err.c_str());
        std::abort();
    }
}

std::string deepDir(const std::string& base, size_t longer_than) {
    kxtest::makeDirs(base);
    std::string path = base;
    // Each round adds 61 bytes: a slash, 59 times d and one letter. From a base of 10 bytes and a
    // limit of 100, the length goes 71, then 132, and the loop ends. A base already over the limit
    // is returned as it is.
    while (path.size() <= longer_than) {
        path += "/" + std::string(59, 'd') + static_cast<char>('a' + path.size() % 26);
        // Each level must be new: a second call with the same base and limit would meet EEXIST
        // here and abort.
        if (::mkdir(path.c_str(), 0755) != 0) {
            std::perror(path.c_str());
            std::abort();
        }
    }
    return path;
}

std::vector<std::string> listTree(const std::string& dir) {
    // Paths end in NUL rather than newline, so a file name that contains a newline stays one
    // entry.
    auto r = kxtest::run({"/usr/bin/find", dir, "-mindepth", "1", "-print0"});
    std::vector<std::string> out;
    size_t start = 0;
    while (start < r.out.size()) {
        size_t nl = r.out.find('\0', start);
        if (nl == std::string::npos) nl = r.out.size();
        out.push_back(r.out.substr(start, nl - start));
        start = nl + 1;
    }
    // find reports in directory order, which can differ between runs; sorting makes two listings
    // comparable.
    std::sort(out.begin(), out.end());
    return out;
}

ChildResult inChild(uid_t uid, gid_t gid, const std::function<std::string()>& fn) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        close(fds[0]);
        if (uid != static_cast<uid_t>(-1)) {
            // The order matters: once setresuid has given up root, the process may no longer
            // change its groups or gid. Real, effective and saved ids are all set, so the child
            // cannot switch back.
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(uid, uid, uid) != 0) {
                _exit(120);
            }
        }
        std::string out = fn();
        size_t off = 0;
        while (off < out.size()) {
            ssize_t n = write(fds[1], out.data() + off, out.size() - off);
            if (n <= 0) _exit(121);
            off += static_cast<size_t>(n);
        }
        // Leaves without running exit handlers or static destructors, which the child inherited
        // through fork. A plain exit could remove the prefix that installedKit() keeps for the
        // parent.
        _exit(0);
    }
    // The parent must drop its copy of the write end, or the read loop would not see end of file
    // after the child exits.
    close(fds[1]);
    ChildResult r;
    // The pipe is drained before waitpid: a child returning more than the pipe holds would block
    // in write while the parent waited for it.
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
    }
    // An exit with 3 gives 3, and a kill by signal 11 gives 139. Codes 120 and 121 come from
    // inChild itself: the identity change or the write to the pipe failed.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

bool isRoot() { return geteuid() == 0; }

// An unknown account gives -1, which inChild reads as a request to keep the current identity, so
// test for it before passing the result on.
uid_t uidOf(const char* user) {
    struct passwd* pw = getpwnam(user);
    return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

// Looks up a user, not a group: the result is that account's primary gid.
gid_t gidOf(const char* user) {
    struct passwd* pw = getpwnam(user);
    return pw ? pw->pw_gid : static_cast<gid_t>(-1);
}

TmpfsMount::TmpfsMount(const std::string& dir, int kib, bool readOnly) : dir_(dir) {
    ::mkdir(dir.c_str(), 0755);
    std::string opts = "size=" + std::to_string(kib) + "k,mode=0755";
    ok_ = ::mount("tmpfs", dir.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, opts.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
    // A plain umount fails while a file or working directory inside is still in use. The detach
    // then takes the mount out of the tree at once, so the directory below can be removed.
    if (ok_ && ::umount(dir_.c_str()) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
}

Ext4Mount::Ext4Mount(const std::string& image, const std::string& dir) : dir_(dir) {
    ::mkdir(dir.c_str(), 0755);
    // An early return leaves ok_ false, and the destructor then unmounts nothing.
    if (kxtest::run({"/usr/bin/truncate", "-s", "4M", image}).status != 0) return;
    if (kxtest::run({"/sbin/mkfs.ext4", "-q", "-b", "1024", "-F", image}).status != 0) return;
    ok_ = kxtest::run({"/bin/mount", "-o", "loop", image, dir}).status == 0;
}

Ext4Mount::~Ext4Mount() {
    if (ok_ && kxtest::run({"/bin/umount", dir_}).status != 0) kxtest::run({"/bin/umount", "-l", dir_});
}

// Each path is built from the one before it, so the members must stay declared in the order tmp,
// root, config, backup, index.
StoreLayout::StoreLayout()
    : root(tmp / "i"), config(root + "/config"), backup(config + "/backup"),
      index(backup + "/backups.conf") {
    kxtest::makeDirs(backup);
    kxtest::writeFile(index, "");
}

ADM_bkTree* StoreLayout::load(int readOnly) const {
    return instADM_bk_initTree(root.c_str(), index.c_str(), readOnly);
}

void setTimes(const std::string& path, time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    // Follows a symbolic link and changes its target, whereas statOf() reports on the link itself.
    if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) {
        std::fprintf(stderr, "utimensat %s: %s\n", path.c_str(), std::strerror(errno));
        std::abort();
    }
}

struct stat statOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "lstat %s: %s\n", path.c_str(), std::strerror(errno));
        std::abort();
    }
    return st;
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits: 0100644 gives 0644.
mode_t modeOf(const std::string& path) { return statOf(path).st_mode & 07777; }


// Since fs is declared after mnt, it is destroyed first, and the tmpfs is unmounted before its
// directory is removed. When the mount fails, neither the instance directory nor the record's
// roots are set, so call ok() first.
TmpfsInstance::TmpfsInstance(const std::string& serverRoot, int kib)
    : fs(mnt.path(), kib), I(mnt / "inst1") {
    if (!fs.ok()) return;
    kxtest::makeDirs(I + "/config/backup");
    kxtest::writeFile(I + "/config/backup/backups.conf", "");
    t.serverRoot = serverRoot;
    t.domainRoot = mnt.path();
}

ADM_bkTree* TmpfsInstance::tree() const {
    return instADM_bk_initTree(t.serverRoot.c_str(), (I + "/config/backup/backups.conf").c_str(), 0);
}

std::string serviceUser() {
    if (::geteuid() == 0) return "daemon";
    struct passwd* pw = ::getpwuid(::getuid());
    return pw ? pw->pw_name : "";
}

// The record borrows c_str() pointers from the string members. Call get() again after changing a
// member, and keep the TestRecord alive as long as the record is in use.
server_config_s* TestRecord::get() {
    rec = server_config_s{};
    rec.icu_lib = icuLib.c_str();
    rec.default_locale = locale.c_str();
    rec.webservices_lib = wsLib.c_str();
    rec.domain_root = domainRoot.c_str();
    // set_defaults() keeps the four fields filled above and resets others such as create_instance
    // and java_home, so the rest must be assigned after it. An empty domainRoot turns into the
    // server root here.
    set_defaults(serverRoot.c_str(), hostName.c_str(), &rec);
    rec.locale = locale.c_str();
    rec.server_id = serverId.c_str();
    rec.create_instance = 1;
    rec.perl_home = perlHome.c_str();
    rec.port = port.c_str();
    rec.user = user.c_str();
    rec.admin_name = adminName.c_str();
    rec.admin_password = adminPassword.c_str();
    rec.doc_root = docRoot.c_str();
    rec.java_home = javaHome.c_str();
    rec.jms_port = jmsPort.c_str();
    rec.jms_user = jmsUser.c_str();
    rec.jms_password = jmsPassword.c_str();
    rec.xbr_bin = xbrBin.c_str();
    rec.xbr_lib = xbrLib.c_str();
    rec.orb_port = orbPort.c_str();
    rec.install_config_root = installConfigRoot.c_str();
    rec.dns = dns.c_str();
    return &rec;
}


kxtest::RunResult runInstallerDriver(const std::vector<std::string>& args) {
    const char* java = std::getenv("PROVISION_JAVA");
    const char* jar = std::getenv("PROVISION_JAR");
    std::vector<std::string> argv = {java ? java : "java", "-Xcheck:jni",
                                     "-Djava.library.path=" + installedKit() + "/lib",
                                     "-cp", jar ? jar : "", "lumetra.kiv.installer.core.installConfig"};
    argv.insert(argv.end(), args.begin(), args.end());
    kxtest::RunResult r = kxtest::run(argv, "", {{"LC_ALL", "C.UTF-8"}}, std::chrono::seconds(120));
    r.out = withoutSignalNotices(r.out);
    return r;
}

std::string withoutSignalNotices(const std::string& out) {
    std::string kept;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        // The newline stays with its line, so kept lines join up exactly as they were, including a
        // last line without one.
        end = end == std::string::npos ? out.size() : end + 1;
        std::string line = out.substr(at, end - at);
        at = end;
        size_t text = line.find_first_not_of(" \t");
        // A line beginning with SIG is dropped only if it also holds ": " and "flags=", so
        // "SIGTERM received" is kept. The last two patterns allow indentation; the others must
        // start in the first column.
        bool notice = (line.rfind("Warning: SIG", 0) == 0 && line.find("handler modified") != std::string::npos) ||
                      line.rfind("Signal: SIG", 0) == 0 || line.rfind("Signal Handlers:", 0) == 0 ||
                      line.rfind("Consider using jsig library.", 0) == 0 ||
                      (text != std::string::npos && line.compare(text, 3, "***") == 0) ||
                      (text != std::string::npos && line.compare(text, 3, "SIG") == 0 &&
                       line.find(": ", text) != std::string::npos && line.find("flags=") != std::string::npos);
        if (!notice) kept += line;
    }
    return kept;
}

const std::string& installedKit() {
    // Kept for the process's lifetime and removed at its exit.
    static kxtest::TempDir prefix("prefix");
    // Runs once, on the first call. It installs into prefix, which must therefore be declared
    // before it.
    static const std::string path = [] {
        ::chmod(prefix.path().c_str(), 0755);
        const char* cmake = std::getenv("PROVISION_CMAKE");
        auto r = kxtest::run({cmake ? cmake : "cmake", "--install", kxtest::buildDir(), "--prefix",
                              prefix.path()},
                             "", {}, std::chrono::seconds(300));
        if (r.status != 0) {
            std::fprintf(stderr, "cmake --install failed: %s\n", r.err.c_str());
            std::abort();
        }
        return prefix.path();
    }();
    return path;
}

CreationRoot::CreationRoot(bool realBundles) : dir_("croot") {
    ::chmod(dir_.path().c_str(), 0755);
    kxtest::makeDirs(dir_ / "lib/install");
    kxtest::makeDirs(dir_ / "setup");
    // The flag selects only the messages; templates come from the installed kit in both cases, so
    // the first CreationRoot of a process triggers the install.
    const std::string messages = (realBundles ? installedKit() : probeKitDir()) + "/lib/messages";
    for (const auto& [from, to] : {std::make_pair(installedKit() + "/lib/install/templates",
                                                  dir_ / "lib/install/templates"),
                                   std::make_pair(messages, dir_ / "lib/messages")}) {
        auto r = kxtest::run({"/bin/cp", "-R", from, to});
        if (r.status != 0) {
            std::fprintf(stderr, "copying %s failed: %s\n", from.c_str(), r.err.c_str());
            std::abort();
        }
    }
}

FakePerl::FakePerl(const std::string& prelude) : dir_("fperl") {
    ::chmod(dir_.path().c_str(), 0755);
    std::string log = dir_ / "perl.log";
    // Runs under another account append to this log too. The mode is set again afterwards because
    // the umask may have cut it down on creation.
    kxtest::writeFile(log, "", 0666);
    ::chmod(log.c_str(), 0666);
    // The record is written and closed before the prelude, so a run that the prelude ends early is
    // still logged. Absolute paths to the real perl keep the script from starting itself.
    kxtest::writeFile(dir_ / "perl",
                      "#!/usr/bin/perl\n"
                      "open(my $log, '>>', '" + log + "') or die;\n"
                      "print $log join(\"\\0\", $0, @ARGV), \"\\n\";\n"
                      "close($log);\n" + prelude + "\n"
                      "exec('/usr/bin/perl', @ARGV) or exit 127;\n",
                      0755);
}

std::vector<std::vector<std::string>> FakePerl::runs() const {
    std::vector<std::vector<std::string>> out;
    std::string text = kxtest::readFile(dir_ / "perl.log");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> words;
        std::string rec = text.substr(start, end - start);
        size_t w = 0;
        // Splits one record at its NULs and keeps empty arguments: p, NUL, -e, NUL, NUL, x gives
        // p, -e, an empty word and x.
        for (;;) {
            size_t z = rec.find('\0', w);
            words.push_back(rec.substr(w, z == std::string::npos ? std::string::npos : z - w));
            if (z == std::string::npos) break;
            w = z + 1;
        }
        out.push_back(words);
        start = end + 1;
    }
    return out;
}

}  // namespace ptest
