// Creation of a server instance (installServer) and of the administration server
// (installAdmin), with the small operations around them: the domain directory, the root
// tests, chmodFile and the creation bundle's closing.
//
// Safety rules that hold for every step:
//  - every path below the domain root is reached from it one directory at a time without
//    following a link (confined.h), so a link swapped in for a directory of the tree during
//    the creation fails the step instead of leading the writes, copies, mode and owner
//    changes out of the tree; directories are changed through their own descriptors;
//  - config and config/backup are 0700 and every file under them is created 0600 from the
//    start (the final mode walk still runs);
//  - only directories this creation made are given to the service user.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "backups.h"
#include "confined.h"
#include "creation.h"
#include "encodings.h"
#include "fileops.h"
#include "messages.h"
#include "out_file.h"
#include "record.h"
#include "unique_fd.h"
#include "writer_util.h"
#include "writers.h"

using namespace provision_detail;

namespace {

// C++ does not expand the ${...} parts. They travel as literal text in the generator's arguments.
const char kLibraryPath[] = "${SERVER_ROOT}/lib:${LD_LIBRARY_PATH}";
const char kJreRuntimeLibPath[] =
    "${JAVA_HOME}/jre/lib/sparc/server:${JAVA_HOME}/jre/lib/sparc:"
    "${JAVA_HOME}/jre/lib/sparc/native_threads";
// Longest decimal mtime a line of backups.conf can hold.
constexpr size_t kMtimeDigits = 20;

// Filled by find_user. The zero defaults are also root's ids, so the fields may be used only after
// find_user returned true.
struct User {
    uid_t uid = 0;
    gid_t gid = 0;
};

// False for an empty name, an unknown user or a failed lookup alike, and `out` is then unchanged.
// The two ids are copied out because the strings of `pw` point into the local buffer.
bool find_user(const char* name, User& out) {
    if (is_empty(name)) return false;
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* result = nullptr;
    for (;;) {
        int rc = getpwnam_r(name, &pw, buf.data(), buf.size(), &result);
        // ERANGE means that the entry did not fit, so the lookup is repeated with twice the room:
        // 16384 bytes, then 32768, and so on.
        if (rc == ERANGE) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // getpwnam_r reports an unknown user as return code 0 with a null result, so both must be
        // tested.
        if (rc != 0 || !result) return false;
        out.uid = pw.pw_uid;
        out.gid = pw.pw_gid;
        return true;
    }
}

UniqueFd open_directory(const std::string& path) { return confined::openDirectory(path); }

char* mkdir_failure(const std::string& dir, int err) {
    return httpconf_message("ERR_MKDIR_FAILURE", dir, sys_text(err));
}

// Makes the directory when it is missing, then sets its mode through a descriptor (result
// not consulted). A link or a non-directory in its place fails with ERR_MKDIR_FAILURE.
char* ensure_directory(const std::string& dir, mode_t mode, bool* made = nullptr,
                       UniqueFd* keep = nullptr) {
    if (made) *made = false;
    struct stat st;
    if (confined::statEntry(dir, &st) != 0) {
        if (errno != ENOENT) return mkdir_failure(dir, errno);
        if (confined::makeDirectory(dir, mode) != 0) return mkdir_failure(dir, errno);
        if (made) *made = true;
    }
    UniqueFd fd = open_directory(dir);
    if (!fd.ok()) return mkdir_failure(dir, errno);
    (void)fchmod(fd.get(), mode);
    if (keep) *keep = std::move(fd);
    return nullptr;
}

// The ownership rule for one directory this creation made: nothing when the real user is
// the service user, else fchown to the user.
char* give_directory(int fd, const std::string& dir, const char* user) {
    // The lookup comes before the comparison of ids, so an unknown user is an error even where no
    // change of owner would be needed.
    User u;
    if (!find_user(user, u)) return httpconf_message("ERR_GET_USER_NAME", str(user));
    if (getuid() == u.uid) return nullptr;
    if (fchown(fd, u.uid, u.gid) != 0) return httpconf_message("ERR_CHANGE_OWNER", dir, sys_text(errno));
    return nullptr;
}

// Makes the path with its missing parents and gives the new directories to the user. With /a
// present and /a/b/c asked for, /a/b and /a/b/c change owner while /a keeps its own. When nothing
// had to be made, the user is not looked up, so an unknown name passes.
char* domain_directory(const char* path, const char* user, bool remove_on_failure) {
    const std::string dir = str(path);
    std::vector<std::string> created;
    std::string failed;
    char* err = nullptr;
    if (int e = mkdir_p_errno(dir, 0755, &created, &failed)) {
        err = mkdir_failure(failed, e);
    } else {
        User u;
        if (!created.empty() && !find_user(user, u)) {
            err = httpconf_message("ERR_GET_USER_NAME", str(user));
        } else if (!created.empty() && getuid() != u.uid) {
            for (const std::string& d : created) {
                UniqueFd fd = open_directory(d);
                // When the open fails, || skips fchown, so errno still belongs to the call that
                // failed.
                if (!fd.ok() || fchown(fd.get(), u.uid, u.gid) != 0) {
                    err = httpconf_message("ERR_CHANGE_OWNER", d, sys_text(errno));
                    break;
                }
            }
        }
    }
    if (err && remove_on_failure) {
        // Goes backwards through the list so that children are removed before their parents; rmdir
        // refuses a directory that is not empty, so anything filled meanwhile stays. The message
        // in `err` is complete by now, and changes to errno here do no harm.
        for (auto it = created.rbegin(); it != created.rend(); ++it) rmdir(it->c_str());
    }
    return err;
}

// Builds the command text for error messages. Words are not quoted, so one containing a space
// looks like two; the generator itself gets the separate words.
std::string join(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) {
        if (!line.empty()) line += ' ';
        line += w;
    }
    return line;
}

// One run of the script generator; true on success. A wait that found no child status
// (ECHILD, for example with SIGCHLD ignored) counts only when the script was written.
bool run_generator(const std::vector<std::string>& words) {
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    int rc = runCommand(argv.data());
    if (rc == 0) return true;
    if (rc != -2) return false;
    struct stat st;
    return confined::statEntry(words.back(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The values make_scripts puts into the generator's arguments. An instance and the administration
// server differ in `dir`; the other fields come straight from the configuration.
struct Scripts {
    std::string perl, generator, templates, root, dir, id, installConfigRoot, javaHome;
};

// The four generator runs: start, stop, restart, rotate.
char* make_scripts(const Scripts& s) {
    const std::string bin = s.dir + "/bin/";
    // The order is interpreter, generator, NAME=value settings, template and output path. The
    // output has to stay last because run_generator inspects the last word. A failed run ends the
    // sequence and leaves the scripts made before it.
    std::vector<std::string> start = {s.perl, s.generator,
                                      "ROOT=" + s.root, "BIN=tesvadd-wdog", "SUBDIR=" + s.dir,
                                      "NAME=https", std::string("LD_LIBRARY_PATH=") + kLibraryPath,
                                      "JAVA_HOME=" + s.javaHome,
                                      std::string("JRE_RUNTIME_LIBPATH=") + kJreRuntimeLibPath,
                                      "INSTALL_CONFIG_ROOT=" + s.installConfigRoot,
                                      s.templates + "/start", bin + "startserv"};
    // Start and rotate add the joined command to their message; stop and restart report the server
    // directory alone.
    if (!run_generator(start)) return httpconf_message("ERR_CREATE_STARTSERV", s.dir, join(start));

    std::vector<std::string> stop = {s.perl, s.generator, "ROOT=" + s.root, "SUBDIR=" + s.dir,
                                     "INSTANCE=" + s.id, "NAME=https", s.templates + "/stop",
                                     bin + "stopserv"};
    if (!run_generator(stop)) return httpconf_message("ERR_CREATE_STOPSERV", s.dir);

    std::vector<std::string> restart = {s.perl, s.generator, "SUBDIR=" + s.dir,
                                        s.templates + "/restart", bin + "restartserv"};
    if (!run_generator(restart)) return httpconf_message("ERR_CREATE_RESTARTSERV", s.dir);

    std::vector<std::string> rotate = {s.perl, s.generator, "ROOT=" + s.root, "SUBDIR=" + s.dir,
                                       std::string("LD_LIBRARY_PATH=") + kLibraryPath,
                                       "INSTALL_CONFIG_ROOT=" + s.installConfigRoot,
                                       s.templates + "/rotate", bin + "rotatelogs"};
    if (!run_generator(rotate)) {
        return httpconf_message("ERR_CREATE_MESG", bin + "rotatelogs", join(rotate));
    }
    return nullptr;
}

// `generator` is built from `templates`, so that field must be set first.
Scripts scripts_for(const server_config_s* r, const std::string& dir) {
    Scripts s;
    s.perl = str(r->perl_home) + "/perl";
    s.root = str(r->server_root);
    s.templates = template_dir(r);
    s.generator = s.templates + "/makeScript";
    s.dir = dir;
    s.id = str(r->server_id);
    s.installConfigRoot = str(r->install_config_root);
    s.javaHome = str(r->java_home);
    return s;
}

// The backups tree of a creation: loaded by open(), written by done(), and discarded
// without writing when the creation ends before done().
class TreeHolder {
public:
    TreeHolder() = default;
    ~TreeHolder() {
        if (tree_) {
            tree_->state = 1;  // unchanged: released without writing the index
            instADM_bk_done(tree_);
        }
    }
    TreeHolder(const TreeHolder&) = delete;
    TreeHolder& operator=(const TreeHolder&) = delete;
    ADM_bkTree* get() const { return tree_; }

    // Creates the empty index and loads it as a writable tree.
    char* open(const server_config_s* r, const std::string& index) {
        int fd = confined::openFile(index, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        if (fd < 0 || close(fd) != 0) return write_failure(index, errno);
        tree_ = instADM_bk_initTree(r->server_root, index.c_str(), 0);
        if (!tree_) return get_resource_string_icu(rBundle, "ERR_CREATE_BACKUP_TREE");
        return nullptr;
    }
    // Writes the index and releases the tree.
    char* done() {
        ADM_bkTree* t = tree_;
        tree_ = nullptr;
        if (instADM_bk_done(t) != 0) return get_resource_string_icu(rBundle, "ERR_CREATE_BACKUP_TREE");
        return nullptr;
    }

private:
    ADM_bkTree* tree_ = nullptr;
};

// One step of a creation: null to go on, or the text that ends the creation.
using Step = std::function<char*()>;

// Runs the steps in order; the first text ends the run and is its result. The driver's
// ScopedBundle closes the creation bundle on every exit, so no step closes it itself.
char* run_steps(std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
        if (char* err = step()) return err;
    }
    return nullptr;
}

// The final mode walk over one of the server's trees.
char* chmod_tree_step(const std::string& dir) {
    if (chmodConfigDir(dir.c_str()) != 0) return get_resource_string_icu(rBundle, "ERR_CHMOD_CONFIG");
    return nullptr;
}

// As root, the whole server directory goes to the service user (result not consulted).
void give_tree(const std::string& dir, const char* user) {
    User u;
    if (geteuid() == 0 && find_user(user, u)) recursive_chown(dir.c_str(), u.uid, u.gid);
}

struct Copy {
    const char* source;  // in T
    const char* target;  // relative to the server directory
};

// Works in list order and stops at the first failure, leaving the earlier copies in place. The
// target directories must exist, and a source may be listed twice, as mime.types is for config and
// config/backup.
char* copy_files(const server_config_s* r, const std::string& dir, const std::vector<Copy>& copies) {
    const std::string T = template_dir(r);
    for (const Copy& c : copies) {
        std::string source = T + "/" + c.source;
        std::string target = dir + "/" + c.target;
        if (char* err = httpconf_copy(source.c_str(), target.c_str(), 0600)) return err;
    }
    return nullptr;
}

char* write_dbswitch(const server_config_s* r, const std::string& dir) {
    const std::string path = dir + "/config/dbswitch.conf";
    OutFile out;
    if (!out.open(path)) return get_resource_string_icu(rBundle, "ERR_CREATE_DBSWITCH_CONF");
    // CreateDbswitch returns nothing, so a failed write can be noticed only through finish()
    // below.
    CreateDbswitch(out.stream(), r->ldap_url, r->ldap_base_dn, r->ldap_bind_dn,
                   r->ldap_bind_password);
    if (int err = out.finish()) return write_failure(path, err);
    return nullptr;
}

// Opening and finishing both report through write_failure with the path, so a caller can pass the
// message on unchanged.
char* write_text_file(const std::string& path, const std::string& text) {
    OutFile out;
    if (!out.open(path)) return write_failure(path, errno);
    out.write(text);
    if (int err = out.finish()) return write_failure(path, err);
    return nullptr;
}

// The administrator password file "name:{SHA}digest", no line end.
char* write_admpw(const server_config_s* r, const std::string& path) {
    OutFile out;
    if (!out.open(path)) return get_resource_string_icu(rBundle, "ERR_CREATE_ADMPW");
    char* encoded = https_sha1_pw_enc(r->admin_password);
    if (!encoded) return get_resource_string_icu(rBundle, "ERR_CREATE_ADMPW");
    out.print("%s:%s", str(r->admin_name).c_str(), encoded);
    std::free(encoded);
    if (int e = out.finish()) return write_failure(path, e);
    return nullptr;
}

// Expects the keyfile copy in config/backup to be in place. The description must end in a line
// feed: the instance passes an absolute path, the administration server the relative
// "config/keyfile".
char* register_keyfile(ADM_bkTree* tree, const std::string& dir, const char* description) {
    std::string copy = dir + "/config/backup/keyfile";
    if (instADM_bk_addFile(tree, nullptr, copy.c_str(), description, nullptr) != 0) {
        return get_resource_string_icu(rBundle, "ERR_KEYFILE_BACKUP");
    }
    return nullptr;
}

// A registration the creation makes: the store name, the copy and the description.
struct Registration {
    std::string name, copy, description;
};

// Null when every path under `dir` that the creation builds, and every line of its
// backups index, fits kMaxPath; else ERR_MKDIR_FAILURE {dir, "File name too long"}.
char* check_lengths(const std::string& dir, const std::vector<std::string>& paths,
                    const std::vector<Registration>& registrations) {
    size_t longest = 0;
    for (const std::string& p : paths) longest = std::max(longest, dir.size() + p.size());
    for (const Registration& g : registrations) {
        // Length of a stored version's path, where the 2 stands for the dot and a one-digit
        // version. For the directory /srv/https-a (12) and keyfile (7) that is 12 + 15 + 7 + 2 =
        // 36.
        longest = std::max(longest, dir.size() + std::strlen("/config/backup/") + g.name.size() + 2);
        // Length of the index line, with room for the longest mtime. For the same keyfile: name 7
        // + 1, path 12 + 22, then 3 + 20 + 1, description 27 + 1, together 94. The description
        // often makes this the longest value, since it repeats the directory.
        size_t line = g.name.size() + 1 + dir.size() + g.copy.size() + 3 + kMtimeDigits + 1 +
                      g.description.size() + 1;
        longest = std::max(longest, line);
    }
    // One limit serves for paths and index lines, so comparing the single longest value is enough.
    if (longest > kMaxPath) return mkdir_failure(dir, ENAMETOOLONG);
    return nullptr;
}

}  // namespace

// Removes the directories it made when a later step fails, so a failed call can be repeated from
// the same start. The last argument is ignored.
char* create_domain_directory(const char* path, const char* user, int) {
    return domain_directory(path, user, true);
}

// Same work, but directories made before a failure stay in place.
char* _create_domain_directory(const char* path, const char* user, int) {
    return domain_directory(path, user, false);
}

// Tests the effective id, so a set-user-ID process counts as root. give_directory compares the
// real id instead.
int is_root_user() { return geteuid() == 0 ? 1 : 0; }

// The flag must be exactly 1; other non-zero values give 0 even for root.
int is_root_install(int flag) { return flag == 1 && geteuid() == 0 ? 1 : 0; }

char* chmodFile(const char* path, mode_t mode) {
    const std::string p = str(path);
    UniqueFd fd(confined::openFile(p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.ok() || fchmod(fd.get(), mode) != 0) {
        return httpconf_message("ERR_CHMOD_FILE", p, sys_text(errno));
    }
    return nullptr;
}

// Closes the message bundle and passes the text through. The argument is evaluated before the
// call, so a message looked up in the same expression is still read from the open bundle. No
// message may be looked up after this.
char* icu_error_string(char* text) {
    close_installer_icu_resource(rBundle);
    rBundle = nullptr;
    return text;
}

char* installServer(server_config_s* r, int) {
    ScopedBundle bundle(rBundle, r->server_root, kHttpconfPackage);
    if (r->installing_pkgs[0] == 0 && r->create_instance == 0) return nullptr;
    // Everything below the domain root is reached without following a link.
    confined::ConfinedRoot confine(str(r->domain_root));

    const std::string I = instance_dir(r);
    const std::string id = str(r->server_id);
    const std::string cfg = "/config/", bk = "/config/backup/";
    TreeHolder tree;
    char* err = run_steps({
        [&] { return sanity_check(r, 0); },
        [&] {
            return check_lengths(
                I,
                {"/applications/lifecycle-modules", cfg + "generated." + id + ".acl.tmpXXXXXX",
                 cfg + "genwork." + id + ".acl.tmpXXXXXX", cfg + id + "-obj.conf"},
                {{id + ".acl", cfg + "genwork." + id + ".acl", I + cfg + "generated." + id + ".acl"},
                 {"init.conf", bk + "init.conf", I + cfg + "init.conf"},
                 {"obj.conf", bk + "obj.conf", I + cfg + "obj.conf"},
                 {id + "-obj.conf", bk + id + "-obj.conf", I + cfg + id + "-obj.conf"},
                 {"server.xml", bk + "server.xml", I + cfg + "server.xml"},
                 {"tarnwell-acc.xml", bk + "tarnwell-acc.xml", I + cfg + "tarnwell-acc.xml"},
                 {"keyfile", bk + "keyfile", I + cfg + "keyfile"}});
        },
        // Step 4: the instance directory; only a directory made here is given to the user.
        [&]() -> char* {
            bool made = false;
            UniqueFd fd;
            if (char* e = ensure_directory(I, 0755, &made, &fd)) return e;
            if (!made) return nullptr;
            char* e = give_directory(fd.get(), I, r->user);
            if (e) {
                fd.close();
                confined::removeDirectory(I);
            }
            return e;
        },
        [&]() -> char* {
            const struct {
                const char* rel;
                mode_t mode;
            } dirs[] = {{"/config", 0700},       {"/config/backup", 0700},
                        {"/logs", 0755},         {"/lib", 0755},
                        {"/bin", 0755},          {"/applications", 0755},
                        {"/applications/j2ee-apps", 0755}, {"/applications/j2ee-modules", 0755},
                        {"/applications/lifecycle-modules", 0755}};
            for (const auto& d : dirs) {
                if (char* e = ensure_directory(I + d.rel, d.mode)) return e;
            }
            return nullptr;
        },
        [&] { return make_scripts(scripts_for(r, I)); },
        [&] { return chownlogs(I.c_str(), r->user); },
        [&] { return tree.open(r, I + "/config/backup/backups.conf"); },
        [&] { return create_brontal(r, tree.get()); },
        [&] { return create_obj(r, tree.get()); },
        [&] { return create_serverXmlWithTemplate(r, tree.get()); },
        [&] { return create_appClientXmlWithTemplate(r, tree.get()); },
        [&] { return chownacl(I.c_str(), r->server_id, r->user); },
        [&] { return copy_files(r, I, {{"certmap.conf", "config/certmap.conf"}}); },
        [&] { return write_dbswitch(r, I); },
        [&] {
            return copy_files(r, I,
                              {{"mime.types", "config/mime.types"},
                               {"mime.types", "config/backup/mime.types"},
                               {"default-web.xml", "config/default-web.xml"},
                               {"login.conf", "config/login.conf"},
                               {"server.policy", "config/server.policy"},
                               {"keyfile", "config/keyfile"},
                               {"keyfile", "config/backup/keyfile"}});
        },
        [&] { return register_keyfile(tree.get(), I, (I + "/config/keyfile\n").c_str()); },
        [&] { return make_homepage(r); },
        [&] { return tree.done(); },
        [&] { return chmod_tree_step(I + "/config"); },
        [&] { return chmod_tree_step(I + "/applications"); },
    });
    if (err) return err;
    give_tree(I, r->user);
    return nullptr;
}

char* installAdmin(server_config_s* r) {
    ScopedBundle bundle(rBundle, r->server_root, kHttpconfPackage);
    if (r->installed_pkgs[0] != 0) return nullptr;
    // Everything below the domain root is reached without following a link.
    confined::ConfinedRoot confine(str(r->domain_root));

    const std::string D = str(r->domain_root);
    const std::string A = admin_dir(r);
    const std::string cfg = "/config/", bk = "/config/backup/";
    TreeHolder tree;
    char* err = run_steps({
        [&] { return sanity_check(r, 0); },
        [&] {
            return check_lengths(
                A,
                {cfg + "generated.admin-server.acl.tmpXXXXXX", cfg + "genwork.admin-server.acl.tmpXXXXXX",
                 bk + "obj.conf.template", cfg + "pbooksearchprefs.conf", cfg + "admin-denymsg.html"},
                {{"admin-server.acl", cfg + "genwork.admin-server.acl", A + cfg + "generated.admin-server.acl"},
                 {"init.conf", bk + "init.conf", A + cfg + "init.conf"},
                 {"obj.conf", bk + "obj.conf", A + cfg + "obj.conf"},
                 {"userclass.obj.conf", bk + "userclass.obj.conf", A + cfg + "userclass.obj.conf"},
                 {"server.xml", bk + "server.xml", A + cfg + "server.xml"},
                 {"keyfile", bk + "keyfile", "config/keyfile"}});
        },
        [&] { return create_domain_directory(r->domain_root, r->user, 0); },
        [&]() -> char* {
            for (const auto& d : {std::make_pair("", 0755), std::make_pair("/config", 0700),
                                  std::make_pair("/config/backup", 0700)}) {
                if (char* e = ensure_directory(A + d.first, static_cast<mode_t>(d.second))) return e;
            }
            return nullptr;
        },
        [&] { return copy_files(r, A, {{"certmap.conf", "config/certmap.conf"}}); },
        [&] { return write_dbswitch(r, A); },
        [&]() -> char* {
            for (const char* d : {"/logs", "/bin"}) {
                if (char* e = ensure_directory(A + d, 0755)) return e;
            }
            return nullptr;
        },
        [&] { return make_scripts(scripts_for(r, A)); },
        [&] { return chownlogs(A.c_str(), r->user); },
        [&] { return write_admpw(r, D + "/admin-server/config/admpw"); },
        [&] { return tree.open(r, D + "/admin-server/config/backup/backups.conf"); },
        [&] { return create_admin_brontal(r, tree.get()); },
        [&] { return create_admin_obj(r, tree.get()); },
        [&] { return create_userclass_obj(r, tree.get()); },
        [&] { return create_admin_serverXmlWithTemplate(r, tree.get()); },
        [&] { return chownacl(A.c_str(), r->server_id, r->user); },
        [&] { return create_admin_denymsg((A + "/config/admin-denymsg.html").c_str()); },
        [&] {
            return copy_files(r, A,
                              {{"obj.conf.template", "config/backup/obj.conf.template"},
                               {"template.acl", "config/backup/template.acl"},
                               {"mime.types", "config/mime.types"},
                               {"mime.types", "config/backup/mime.types"},
                               {"pbook.conf", "config/pbook.conf"},
                               {"pbook-language.conf", "config/pbook-language.conf"},
                               {"pbook-orgperson.conf", "config/pbook-orgperson.conf"},
                               {"pbookfilter.conf", "config/pbookfilter.conf"},
                               {"pbooksearchprefs.conf", "config/pbooksearchprefs.conf"}});
        },
        [&] {
            return write_text_file(A + "/config/schedulerd.conf",
                                   "ConfFile " + A + "/config/scheduler.conf\nDir /tmp\nStatus on\n");
        },
        [&] { return write_text_file(A + "/config/scheduler.conf", "\n"); },
        [&] {
            return copy_files(r, A,
                              {{"default-web.xml", "config/default-web.xml"},
                               {"login.conf", "config/login.conf"},
                               {"server.policy.admin", "config/server.policy"},
                               {"keyfile", "config/keyfile"},
                               {"keyfile", "config/backup/keyfile"}});
        },
        [&] { return register_keyfile(tree.get(), A, "config/keyfile\n"); },
        [&] { return make_homepage(r); },
        [&] { return tree.done(); },
        [&] { return chmod_tree_step(A + "/config"); },
    });
    if (err) return err;
    give_tree(A, r->user);
    return nullptr;
}
