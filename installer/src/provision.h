// provision.h - internal interface of the installer's instance library (provision_core).
//
// Nothing here is exported from libprovision.so: the JNI unit is the only exported surface.
// Conventions:
//  - "text" results are heap UTF-8 texts (malloc) that the caller frees with free();
//    null means success.
//  - Paths are built in std::string; a path (or index line) longer than kMaxPath bytes is
//    refused with ENAMETOOLONG, never cut.
//  - Message texts come from the library-wide bundle handles below, for ICU's default locale.
#ifndef PROVISION_H
#define PROVISION_H

#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unicode/ures.h>
#include <unicode/utypes.h>

// ---------------------------------------------------------------------------------------
// Message bundles and error texts
// ---------------------------------------------------------------------------------------

// Longest path (and index-file line, line feed included) the library forms.
constexpr size_t kMaxPath = 1023;

// Fixed fallback texts.
extern const char kNullBundleText[];     // "Internal Error: Null Resource Bundle"
extern const char kMissingKeyPrefix[];   // "...for key:" (the key follows)
extern const char kTooManyArgsText[];    // "Error: Too many arguments to format"

// Package names of the two bundles.
extern const char kInstallConfigPackage[];  // "installConfig"
extern const char kHttpconfPackage[];       // "httpconf"

// Library-wide handles: "installConfig" (argument messages of the natives) and "httpconf"
// (messages of the creations and the operations they call). Null when closed.
extern UResourceBundle* resBundle;
extern UResourceBundle* rBundle;

// Opens "<server_root>/lib/messages/<package>" for the locale (null: ICU's default).
// Returns null when ICU reports a failure; fallback warnings count as success.
UResourceBundle* get_installer_icu_resource(const char* server_root, const char* package,
                                            const char* locale);
// Closes a bundle; null is accepted. The caller empties the handle that held it.
void close_installer_icu_resource(UResourceBundle* bundle);

// Opens a bundle into a library-wide handle for the lifetime of the object and empties
// the handle again on destruction (the handle is left null when the bundle cannot open).
// A bundle the handle already held is closed first, so scopes on one handle do not nest.
class ScopedBundle {
public:
    ScopedBundle(UResourceBundle*& handle, const char* server_root, const char* package);
    ~ScopedBundle();
    ScopedBundle(const ScopedBundle&) = delete;
    ScopedBundle& operator=(const ScopedBundle&) = delete;

private:
    UResourceBundle*& handle_;
};

// The key's text as heap UTF-8. Never null: a null bundle gives kNullBundleText, a missing
// key or an unconvertible text gives the missing-key text naming the key.
char* get_resource_string_icu(UResourceBundle* bundle, const char* key);

// The key's pattern formatted with exactly `count` UTF-8 arguments args[0..count-1]
// ({0} is the first). count > 5: kTooManyArgsText (the bundle is not consulted);
// count <= 0: null; null bundle or missing key: the texts of get_resource_string_icu.
// A placeholder beyond the arguments stays literal. A parse, format or conversion failure
// gives the missing-key text. locale null means ICU's default. Null arguments read as "".
char* get_and_format_message(int count, UResourceBundle* bundle, const char* locale,
                             const char* key, const char* const* args);

namespace provision_detail {
inline const char* message_arg(const char* s) { return s; }
inline const char* message_arg(const std::string& s) { return s.c_str(); }
}  // namespace provision_detail

// Same, with the arguments given directly (const char* or std::string); the count is
// always the number of arguments passed.
template <typename... Args>
char* get_and_format_message(UResourceBundle* bundle, const char* locale, const char* key,
                             const Args&... args) {
    const char* argv[] = {provision_detail::message_arg(args)..., nullptr};
    return get_and_format_message(static_cast<int>(sizeof...(Args)), bundle, locale, key,
                                  argv);
}

// Converts a NUL-terminated UTF-16 text to heap UTF-8; null when ICU reports a failure
// (for example an unpaired surrogate) or the text is null.
char* ucs2strToUTF8(const UChar* text);

// The key's UTF-16 text as the bundle holds it (valid until the bundle closes), or null.
const UChar* get_const_ucs2_resource_string_icu(UResourceBundle* bundle, const char* key);

// Converts the modified UTF-8 of JNI's GetStringUTFChars (a supplementary character as two
// 3-byte surrogates, NUL as C0 80) to standard UTF-8. Lone surrogates and malformed bytes
// become U+FFFD. Null gives "".
std::string modified_utf8_to_utf8(const char* text);

// Formats a key of the "httpconf" handle for ICU's default locale (shorthand of the above).
template <typename... Args>
char* httpconf_message(const char* key, const Args&... args) {
    return get_and_format_message(rBundle, nullptr, key, args...);
}

// ---------------------------------------------------------------------------------------
// File-system and user operations
// ---------------------------------------------------------------------------------------

// 1 when stat(path) succeeds, else 0.
int httpconf_exists(const char* path);

// Creates every missing directory of path with exactly `mode` (chmod after mkdir, so the
// umask does not matter); existing prefixes keep mode and owner. When `created` is given,
// the prefixes this call created are appended to it, outermost first.
// Failure: ERR_MKDIR_FAILURE {prefix, system text}.
char* httpconf_mkdir_p(const char* path, mode_t mode, std::vector<std::string>* created = nullptr);

// One level: mkdir unless the path exists (-1 when that fails), then chmod to mode, also
// on an existing directory. Returns 0, or -1 with errno.
int httpconf_mkdir(const char* path, mode_t mode);

// Copies a regular file. Sets the process umask to 022 (and leaves it so). The target is
// opened without following a link, created with `mode`, truncated when it exists (keeping
// its mode). copy_file: 0 or -1; a source that is not a regular file gives 0 and no target.
int copy_file(const char* source, const char* target, mode_t mode);
// The same with messages: ERR_FILE_OPEN_READ, ERR_IRREGULAR_FILE, ERR_FILE_OPEN_WRITE,
// ERR_FILE_READ {source, error} and ERR_FILE_COPY {target, source, error}.
char* httpconf_copy(const char* source, const char* target, mode_t mode);
// httpconf_copy that also sets the target's access and modification times to `mtime`
// through its descriptor before closing it.
char* httpconf_copy_with_mtime(const char* source, const char* target, mode_t mode, time_t mtime);

// -1: no such user; -2: running as root, a probe directory cannot be given to the user;
// 0 otherwise (also when the probe cannot be made, or when not root).
int tryuser(const char* user);
// tryuser as a message: ERR_UNKNOWN_USER {user}, the plain ERR_INVALID_USER, or null.
char* httpconf_checkuser(const char* user);

// Gives an absolute path and, for a directory, its entries (names of at most 128 bytes;
// links are changed themselves, never entered) to uid:gid, depth first, descending through
// directory descriptors opened O_NOFOLLOW. Returns the result of the top's own owner change
// (0 or -1); -1 for a null, empty or relative path.
int recursive_chown(const char* path, uid_t uid, gid_t gid);

// As root and for an existing user, recursive_chown of the directory; otherwise nothing.
// Always null.
char* chownDirectory(const char* user, const char* directory);
char* chownDir(const char* user, const char* directory);

// True when the process's real user differs from the entry's uid.
bool acting_on_behalf_of(const struct passwd* pw);

// Gives one file (the entry itself, never a link's target) to the user unless the real
// user already is that user. ERR_GET_USER_NAME {user} or ERR_CHANGE_OWNER {file, error}.
char* chownFile(const char* file, const char* user);
// As root: gives "<directory>/logs" to the user. Not root: null.
char* chownlogs(const char* directory, const char* user);
// As root: gives "<directory>/config/generated.<id>.acl" and then
// "<directory>/config/genwork.<id>.acl", each only when it exists. Not root: null.
char* chownacl(const char* directory, const char* server_id, const char* user);

// Callback of the mode walk (nftw signature): regular files 0600, directories 0700,
// links neither changed nor entered. Returns 0 to go on, non-zero to stop (a failed mode
// change, an unreadable status or directory).
int chmodConfigItem(const char* path, const struct stat* status, int kind, struct FTW* ftw);
// The same mode walk over the directory, relative to directory descriptors (each entry is
// changed through a descriptor opened O_NOFOLLOW, so a link swapped in is never followed):
// 0, or non-zero when it stopped.
int chmodConfigDir(const char* directory);

// Runs argv[0] (looked up on PATH when it holds no '/') with the argument vector as given
// (null-terminated, no shell) and the inherited environment, and waits for it.
// Returns the exit status 0-255; 128 + signal when a signal killed it; -1 with errno when
// it could not be started; -2 when the wait ended with ECHILD (no status to collect).
int runCommand(const char* const* argv);

// Probes whether a TCP port can be bound on an IPv4 address text (null or "": any).
// Returns 0 when the bind succeeds, -1 otherwise (also for a text that is not IPv4).
int trybind(const char* address, int port);

// ---------------------------------------------------------------------------------------
// Installation parameter record
// ---------------------------------------------------------------------------------------

// Number of package flags in setup/installed.pkg (order: vexcore, jre, jdk, java, ssjsdb,
// search, snmp, ssjs).
constexpr int kPackageCount = 8;

// The record that drives one creation. Texts are borrowed (owned by the caller, valid for
// the whole creation); an empty text field is null.
struct server_config_s {
    const char* icu_lib;
    const char* default_locale;
    const char* webservices_lib;
    const char* perl_home;
    const char* product_id;
    const char* product_name;
    const char* server_root;
    const char* domain_root;
    const char* server_name;
    const char* server_id;
    const char* port;
    const char* user;
    const char* admin_name;
    const char* admin_password;
    int installed_pkgs[kPackageCount];
    int installing_pkgs[kPackageCount];
    int create_instance;
    const char* java_home;
    const char* install_config_root;
    const char* locale;
    const char* dns;
    const char* mail_host;
    const char* security;
    const char* doc_root;
    const char* ldap_base_dn;
    const char* ldap_url;
    const char* ldap_bind_dn;
    const char* ldap_bind_password;
    const char* jms_port;
    const char* jms_user;
    const char* jms_password;
    const char* xbr_bin;
    const char* xbr_lib;
    const char* orb_port;
};

// Completes a record whose icu_lib, default_locale, webservices_lib, domain_root and
// server_name are set: product fields, server_root (leading blanks skipped), domain_root
// (the server-root text when null or ""), the package flags from
// "<server_root>/setup/installed.pkg" (0 when missing), and the fixed defaults.
void set_defaults(const char* server_root_text, const char* host_name, server_config_s* record);

// h = (h << 5) ^ h ^ c over the bytes taken as signed 8-bit values.
unsigned int hashstring(const char* text);

// Null when the record may be used, else an "httpconf" message: ERR_ILLEGAL_SERVER_ID
// (empty, ".", "..", "admin-server" for an instance, or a forbidden character: the 23 shell
// and path characters, ':', control bytes), then ERR_ILLEGAL_TEXT {field} for a record text
// that the configuration files cannot carry (a control byte in any text they hold; '"' or
// '\\' in the server root or the domain root, which stand inside quoted parameters; ':' in
// the domain root, which the backups index holds), then, unless is_admin, ERR_UNKNOWN_USER /
// ERR_INVALID_USER and ERR_DOC_ROOT (the document root must begin with '/').
char* sanity_check(const server_config_s* record, int is_admin);

// ---------------------------------------------------------------------------------------
// Backups store (config/backup/backups.conf and the version copies)
// ---------------------------------------------------------------------------------------

struct ADM_bkFile {
    std::string name;         // unique in the tree, never holds ':'
    std::string path;         // as registered
    std::string fullPath;     // path, or root "/" path when relative
    int version = 1;
    long mtime = 0;           // of fullPath when last copied
    bool hasDescription = false;
    std::string description;  // ends with its line feed when present
};

struct ADM_bkTagEntry {
    int file;
    int version;
};

struct ADM_bkTag {
    long time = 0;
    std::vector<ADM_bkTagEntry> entries;  // entry j belongs to file j
    std::string description;              // with its line feed
};

struct ADM_bkTree {
    int state = 0;        // 0 read-only, 1 writable and unchanged, >1 unsaved changes
    long diskQuota = 0;   // KB, 0 = none
    int maxTags = 0;      // 0 = none
    std::string root;
    std::string storeDir;
    int indexFd = -1;     // open for a writable tree until instADM_bk_done
    std::vector<ADM_bkFile> files;
    std::vector<ADM_bkTag> tags;  // oldest first
};

// Loads the index (opened read-write, never through a link). Null when it cannot be
// examined or opened, or cannot be read. A read-only tree closes the index after loading.
ADM_bkTree* instADM_bk_initTree(const char* root, const char* index_path, int read_only);

// Writes the index when the state is above 1, closes it and releases the tree (in every
// case). Returns 0, or the errno of the failed write, flush or close. Null tree: 0.
int instADM_bk_done(ADM_bkTree* tree);

// Registers a file, copies it to "<store>/<name>.1" (mode 0600, never through a link) and
// tags the store. Returns 0 (also when the same path is already registered) or an errno:
// 13 read-only tree; EINVAL for ':' or a line feed in the path, or a line feed in a
// description other than as its last character; ENAMETOOLONG for a path or index line over
// the limit; the errno of stat of the path (nothing registered); the errno of the copy (the
// file stays registered, no tag). A description without a final line feed gets one; a
// description that is only a line feed counts as none.
int instADM_bk_addFile(ADM_bkTree* tree, const char* name, const char* path,
                       const char* description, const char* tag_description);

// Index of the first file with exactly that name, or -1.
int instADM_bk_findFile(const ADM_bkTree* tree, const char* name);

// Creates "<directory>/<name>" (mode 0600, never through a link) holding the 3.0 head.
// Returns 0 or an errno.
int instADM_bk_newConfFile(const char* directory, const char* name);

// Replaces every ':' of the text by '_' in place.
void morrowify(char* text);

// ---------------------------------------------------------------------------------------
// Backup versions, expiry, restore and commit (maintenance; no creation calls these)
// ---------------------------------------------------------------------------------------

// A new version of every file and one tag (time now), then expiry. Returns 0 or an errno:
// 13 for a read-only tree; the stat errno of a file that is gone, or the errno of a failed
// version copy, at once (earlier files keep their new versions, no tag). Null tree: -1.
int instADM_bk_doBackups(ADM_bkTree* tree, const char* description);

// Loads the index writable, instADM_bk_doBackups, instADM_bk_done. -1 when the index cannot
// be loaded; else the result of doBackups, or when that is 0 the result of done.
int instADM_bk_makeBackups(const char* index_path, const char* root, const char* description);

// Expiry by space (quota), then by tag count (limit), for a writable tree.
void instADM_bk_expire(ADM_bkTree* tree);
void instADM_bk_setQuota(ADM_bkTree* tree, long kb);
void instADM_bk_setMaxTags(ADM_bkTree* tree, int count);

// Copies version `version` of file `index` over its full path (never through a link).
// Returns 0 or an errno (EINVAL for an index out of range).
int instADM_bk_restoreFile(ADM_bkTree* tree, int index, int version);

typedef void (*ADM_bkRestoreCallback)(void* user_data, ADM_bkTree* tree, int index, int version);

// Restores every file to the versions of one tag: nothing (0) when there are no tags or the
// time is later than the newest tag; otherwise the last tag, among all but the newest,
// whose time is at or before `time`, else the oldest tag. Returns 1 when a restore failed
// and on_failure is given, else 0. Either callback may be null.
int instADM_bk_restoreToTime(ADM_bkTree* tree, long time, ADM_bkRestoreCallback on_failure,
                             ADM_bkRestoreCallback on_success, void* user_data);

// Copies each registered file that has a description to the place it names (an absolute
// description as it stands, a relative one against the tree's root; its line feed dropped)
// with mode 0644, and sets that file's times to the recorded mtime. Stops with -1 at the
// first failure (earlier files stay committed); -1 for a null tree; else 0.
// Note: a relative description resolves against the tree's root, so the administration
// store's "config/keyfile" would be committed to <root>/config/keyfile. Nothing calls this.
int instADM_commitBackups(ADM_bkTree* tree);

// ---------------------------------------------------------------------------------------
// Configuration writers (init.conf, ACL files, refusal page, object files, templates)
// ---------------------------------------------------------------------------------------
//
// Every writer returns null or an "httpconf" text. Files are created 0600 and never written
// through a link; a failed write, flush or close gives ERR_FILE_WRITE {path, error}. Copies
// into config are made with mode 0600 and registered in the backups tree with a null name
// and the live path plus "\n" as description (ERR_CREATE_BACKUP {short name} on failure).

// Instance <I>/config/init.conf (language lines copied from the administration server's
// init.conf), the ACL file generated.<id>.acl and its working copy genwork.<id>.acl
// (written only when missing, through a temporary file), the backup copy of init.conf.
char* create_brontal(const server_config_s* record, ADM_bkTree* tree);
// The same for the administration server (<A>/config).
char* create_admin_brontal(const server_config_s* record, ADM_bkTree* tree);
// The refusal page at path. A page that cannot be opened is skipped (null); a failed
// write gives ERR_FILE_WRITE.
char* create_admin_denymsg(const char* path);

// The administration host pattern written as admdns (set at build time).
extern const char kAdminHostPattern[];

// <I>/config/obj.conf, its copy <id>-obj.conf and both backup copies.
char* create_obj(const server_config_s* record, ADM_bkTree* tree);
// <A>/config/obj.conf and <A>/config/userclass.obj.conf with their backup copies.
char* create_admin_obj(const server_config_s* record, ADM_bkTree* tree);
char* create_userclass_obj(const server_config_s* record, ADM_bkTree* tree);

// server.xml (instance, 18 tokens), server.xml (administration, 20 tokens) and
// tarnwell-acc.xml (5 tokens) from the templates under <R>/lib/install/templates. Every value
// is written XML-escaped ('&', '<', '>', '"'), except the message-service user and password,
// which the templates hold in CDATA exactly as given. A failed replacement gives
// ERR_CREATE_MESG {target, the replacer's text}.
char* create_serverXmlWithTemplate(const server_config_s* record, ADM_bkTree* tree);
char* create_admin_serverXmlWithTemplate(const server_config_s* record, ADM_bkTree* tree);
char* create_appClientXmlWithTemplate(const server_config_s* record, ADM_bkTree* tree);

// Fills a document root without home.html/index.html with the pages of docs.lst from the
// template directory chosen by the locale (pages 0644); a created document root is given
// to the user when running as root.
char* make_homepage(const server_config_s* record);

// ---------------------------------------------------------------------------------------
// Password file and directory-binding encodings
// ---------------------------------------------------------------------------------------

// "{SHA}" + base64(SHA-1(password)) as a heap text (free), or null for a null password or
// when NSS cannot hash (a private NSS context is opened and shut down around the hash).
char* https_sha1_pw_enc(const char* password);
// 0 when SHA-1(password) equals the decoded `encoded` (the part after {SHA}), else 1.
int https_sha1_pw_cmp(const char* password, const char* encoded);
// Base64 of `length` bytes into out, folded as LDIF when line_used >= 0 (lines of at most
// 77 characters, continuation lines start with a blank), none for -1. NUL-terminated;
// returns the characters written.
int ldif_base64_encode(const unsigned char* bytes, char* out, int length, int line_used);
// Decodes whole four-character groups; -1 for a length not a multiple of four or a
// character that is neither '=' nor base64. Returns the bytes written.
int ldif_base64_decode(const char* text, unsigned char* out);
// Standard base64, '=' fill, no folding, NUL-terminated; returns its length (0 for length <= 0).
int do_uuencode(const unsigned char* bytes, char* out, int length);
// Appends the LDAP-URL escaped form of text (%XX for every byte but [-./0-9@A-Z_a-z]) to
// the NUL-terminated text in out (room: 3 bytes per input byte). Nothing when either is null.
void escape_ldap_uri(char* out, const char* text);
// Writes dbswitch.conf to the stream; null and "" count alike. Write errors show on the
// stream (the caller checks its close).
void CreateDbswitch(FILE* stream, const char* ldap_url, const char* ldap_base_dn,
                    const char* ldap_bind_dn, const char* ldap_bind_password);
// "a, b" gives "(a|b)", a list without ',' gives itself without blanks; null gives null.
char* make_shexp(const char* list);
// crypt(3) with a random two-character salt (text owned by the C library), and its check.
char* pw_enc(const char* password);
int pw_cmp(const char* password, const char* encrypted);

// Writers no creation calls (1 success, 0 failure).
int CreateAdminAdmpwFile();
int CopyAdminAdmpwFile(const char* domain_root, const char* directory);
int CreateAdminKxAdminConfFile(const char* server_root, const char* server_name, const char* port,
                               const char* user, const char* hosts, const char* addresses,
                               const char* backups);
int CreateAdminServersLstFile(const char* domain_root);
int CreateAdminLogsDirectory(const char* domain_root);
int CreateLdapDefaultSwitch(const char* root);

// ---------------------------------------------------------------------------------------
// Configuration store
// ---------------------------------------------------------------------------------------

// The store directory (missing parts 0755) with empty domains.bin and domains.lck.
// ERR_MKDIR_FAILURE {directory, error} or ERR_FILE_OPEN_WRITE {file, error}.
char* CreateConfigStore(const char* directory);
// Creates the empty file <directory>/<name> unless it exists.
char* makeSectionRc(const char* directory, const char* name);
int Uninstall();
int UninstallInstance(const char* a, const char* b);

// ---------------------------------------------------------------------------------------
// Instance and administration-server creation
// ---------------------------------------------------------------------------------------

// Creates the missing directories of path (0755) and gives those this call created (only
// those) to the user, unless the real user is that user. On failure the created ones are
// removed again, deepest first, when empty. ERR_MKDIR_FAILURE, ERR_GET_USER_NAME {user},
// ERR_CHANGE_OWNER {dir, error}.
char* create_domain_directory(const char* path, const char* user, int flag);
// The same, keeping what was created on failure.
char* _create_domain_directory(const char* path, const char* user, int flag);
int is_root_user();
int is_root_install(int flag);
// Changes the mode through a descriptor (a link is refused): ERR_CHMOD_FILE {path, error}.
char* chmodFile(const char* path, mode_t mode);
// Closes the creation bundle (rBundle) and hands the text back.
char* icu_error_string(char* text);

// Creates the server instance <D>/<server_id>; null or a text (see the creation steps).
char* installServer(server_config_s* record, int flag);
// Creates the administration server <D>/admin-server; null or a text.
char* installAdmin(server_config_s* record);

// Errno-returning core of httpconf_mkdir_p: 0, or the errno of the failed prefix (named
// in *failed when given).
int mkdir_p_errno(const std::string& path, mode_t mode, std::vector<std::string>* created,
                  std::string* failed);

#endif
