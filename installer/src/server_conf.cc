// Server configuration files: init.conf of an instance and of the administration server,
// the ACL files with their working copies, and the administration server's refusal page.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "backups.h"
#include "confined.h"
#include "messages.h"
#include "out_file.h"
#include "record.h"
#include "unique_fd.h"
#include "writer_util.h"
#include "writers.h"

using namespace provision_detail;

namespace {

// The ACL text for instances. It holds nothing specific to one of them, so it is a constant,
// unlike the administration server's text, which is built from the record. create_brontal passes
// it to write_acl_files, which uses it only when the generated file does not exist yet.
const char kInstanceAcl[] =
    "version 3.0;\n"
    "acl \"default\";\n"
    "authenticate (user, group) {\n"
    "  prompt = \"Corvane Application Server\";\n};\n"
    "allow (read, list, execute,info) "
    "user = \"anyone\";\n"
    "allow (write, delete) "
    "user = \"all\";\n"
    "\n"
    "acl \"zq-internal\";\n"
    "allow (read, list, execute,info) "
    "user = \"anyone\";\n"
    "deny (write, delete) "
    "user = \"anyone\";\n"
    "\n";

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

bool missing(const std::string& path) {
    struct stat st;
    return confined::statEntry(path, &st) != 0 && errno == ENOENT;
}

// Writes `text` to path through a temporary file. A file that cannot be created is
// skipped (null); a failed write is reported and leaves nothing at path.
char* write_new_file(const std::string& path, const std::string& text) {
    OutFile out;
    if (!out.openTemporary(path)) return nullptr;
    out.write(text);
    if (int err = out.finish()) return write_failure(path, err);
    return nullptr;
}

// Reads a whole small file; false when it cannot be opened or read.
bool read_file(const std::string& path, std::string& text) {
    int fd = confined::openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    std::unique_ptr<FILE, FileCloser> f(fd >= 0 ? fdopen(fd, "r") : nullptr);
    if (!f) {
        if (fd >= 0) close(fd);
        return false;
    }
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f.get())) > 0) text.append(block, n);
    return !std::ferror(f.get());
}

// The generated ACL file and its working copy, each written only when missing, then the
// registration of the working copy (its result is not looked at).
char* write_acl_files(ADM_bkTree* tree, const std::string& generated, const std::string& working,
                      const std::string& text, const std::string& name) {
    if (missing(generated)) {
        if (char* err = write_new_file(generated, text)) return err;
    }
    // The working copy is taken from the generated file on disk, not from text, because that file
    // may have existed before and differ from text. If it cannot be read, no working copy is
    // written, yet the registration below still takes place.
    if (missing(working)) {
        std::string copy;
        if (read_file(generated, copy)) {
            if (char* err = write_new_file(working, copy)) return err;
        }
    }
    // The description doubles as the commit target: instADM_commitBackups strips the final
    // newline, takes a text starting with a slash as an absolute path and copies the registered
    // file there. The working copy is thus committed over the generated file.
    std::string description = generated + "\n";
    instADM_bk_addFile(tree, name.c_str(), working.c_str(), description.c_str(), nullptr);
    return nullptr;
}

// Far above any real administration init.conf; a larger file counts as missing.
constexpr off_t kLanguageFileLimit = 1 << 20;

// Reads the administration server's init.conf for its language lines. Only a regular file
// is read, never through a link, and never a FIFO or device that would block or never end:
// anything else counts as a missing file (false, nothing read). A read error gives its
// errno in *err.
bool read_language_source(const std::string& path, std::string& text, int* err) {
    UniqueFd fd(confined::openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLanguageFileLimit) {
        return false;
    }
    char block[4096];
    for (;;) {
        ssize_t got = read(fd.get(), block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return true;
        }
        if (got == 0) return true;
        text.append(block, static_cast<size_t>(got));
        if (static_cast<off_t>(text.size()) > kLanguageFileLimit) {  // grew while read
            text.clear();
            return false;
        }
    }
}

// Prints each piece of the administration server's init.conf (a line, or 254 characters
// of a longer one, as fgets into 255 bytes cuts it) once per language keyword it holds.
// A file that is missing or not a regular file prints nothing.
char* copy_language_lines(OutFile& out, const std::string& admin_init) {
    std::string text;
    int err = 0;
    if (!read_language_source(admin_init, text, &err)) return nullptr;
    if (err) return httpconf_message("ERR_FILE_READ", admin_init, sys_text(err));
    constexpr size_t kPiece = 254;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        size_t len = std::min(kPiece, (nl == std::string::npos ? text.size() : nl + 1) - at);
        // As a C text, the piece ends at a NUL byte it may hold.
        std::string piece = text.substr(at, len).c_str();
        at += len;
        for (const char* word : {"ClientLanguage", "AdminLanguage", "DefaultLanguage"}) {
            if (piece.find(word) != std::string::npos) out.print("%s", piece.c_str());
        }
    }
    return nullptr;
}

// The value nolog is written as DNS on; other values are written as they are, so off gives DNS
// off.
void print_dns(OutFile& out, const server_config_s* r) {
    if (r->dns && !std::strcmp(r->dns, "nolog")) {
        out.print("DNS on\n");
    } else {
        out.print("DNS %s\n", str(r->dns).c_str());
    }
}

// The three prints build a single load-modules line followed by the init-j2ee line. With
// server_root /opt/s the library path becomes /opt/s/lib/libj2eeplugin.so. Both init.conf writers
// call this.
void print_plugin_lines(OutFile& out, const server_config_s* r) {
    out.print("Init fn=\"load-modules\" shlib=\"%s/", str(r->server_root).c_str());
    out.print("lib/libj2eeplugin");
    out.print(".so\" funcs=\"init-j2ee,ntrans-j2ee,service-j2ee,error-j2ee\" "
              "shlib_flags=\"(global|now)\"\nInit fn=\"init-j2ee\" LateInit=yes\n");
}

}  // namespace

// Writes the instance's init.conf from top to bottom, creating the ACL files on the way, then
// backs it up and registers it. Returns null on success, else the first message. The config
// directory must exist already, as nothing here creates it.
char* create_brontal(const server_config_s* r, ADM_bkTree* tree) {
    const std::string I = instance_dir(r);
    const std::string id = str(r->server_id);
    const std::string path = I + "/config/init.conf";
    OutFile out;
    if (!out.open(path)) return write_failure(path, errno);
    out.print("OrlenRoot %s\n", str(r->server_root).c_str());
    out.print("ServerID %s\n", id.c_str());
    out.print("ServerName %s\n", str(r->server_name).c_str());
    out.print("PidLog %s/logs/pid\n", I.c_str());
    out.print("User %s\n", str(r->user).c_str());
    print_dns(out, r);
    out.print("Security %s\n", str(r->security).c_str());

    // An error here or in the language lines returns before finish, so init.conf is neither
    // completed nor registered. ACL files written by then stay in place.
    if (char* err = write_acl_files(tree, I + "/config/generated." + id + ".acl",
                                    I + "/config/genwork." + id + ".acl", kInstanceAcl,
                                    id + ".acl")) {
        return err;
    }
    // The language settings are taken over from the administration server's init.conf, so that
    // file has to be written first for an instance to get them; without it the lines are simply
    // left out.
    if (char* err = copy_language_lines(out, str(r->domain_root) + "/admin-server/config/init.conf")) {
        return err;
    }

    out.print("RqThrottle %d\n", 128);
    out.print("StackSize %u\n", 131072u);
    // The hash keeps equal ids in different domains apart. Id web1 with domain root /a gives
    // /tmp/web1-000005ae. The value must stay stable, since a change to hashstring would move the
    // directory of a configuration written again.
    out.print("TempDir /tmp/%s-%08x\n", id.c_str(), hashstring(r->domain_root));
    // The text is a print format, so each literal percent sign is doubled. The last field is
    // passed as an argument instead and therefore has single ones; the file gets the same line as
    // in create_admin_brontal.
    out.print("\nInit fn=flex-init access=\"$accesslog\" format.access=\"%%Ses->client.ip%% - "
              "%%Req->vars.auth-user%% [%%SYSDATE%%] \\\"%%Req->reqpb.clf-request%%\\\" "
              "%%Req->srvhdrs.clf-status%% %s\"\n",
              "%Req->srvhdrs.content-length%");
    out.print("Init fn=stats-init\n");
    print_plugin_lines(out, r);
    // The file is finished before the backup step, which works on it by path and needs the
    // complete contents.
    if (int err = out.finish()) return write_failure(path, err);

    return backup_and_register(tree, path, I + "/config/backup/init.conf", I + "/config/init.conf",
                               "init.conf");
}

// Follows the same course as create_brontal, but under the administration directory, with lower
// throttle values, an AdminUsers line and an ACL that names the administrator. It copies no
// language lines, being itself the source of those.
char* create_admin_brontal(const server_config_s* r, ADM_bkTree* tree) {
    const std::string A = admin_dir(r);
    const std::string C = A + "/config";
    const std::string path = C + "/init.conf";
    OutFile out;
    if (!out.open(path)) return write_failure(path, errno);
    out.print("#ServerRoot %s\nOrlenRoot %s\n", A.c_str(), str(r->server_root).c_str());
    out.print("ServerID %s\n", str(r->server_id).c_str());
    out.print("ServerName %s\n", str(r->server_name).c_str());
    out.print("PidLog %s/logs/pid\nUser %s\n", A.c_str(), str(r->user).c_str());
    out.print("AdminUsers %s/config/admpw\n", A.c_str());
    print_dns(out, r);
    out.print("Security %s\n", str(r->security).c_str());

    // The deny line refers by full path to admin-denymsg.html in the same config directory.
    // create_admin_denymsg writes such a page, but to the path its caller gives, so the two must
    // agree. admin_name goes into the quoted user value as it is.
    std::string acl =
        "version 3.0;\nacl \"admin-defaults\";\nauthenticate(user, group)  {\n"
        "    method=\"basic\";\n    database=\"default\";\n};\n"
        "deny with file=\"" + C + "/admin-denymsg.html\";\n"
        "allow absolute (all) user=\"" + str(r->admin_name) + "\";\n\n"
        "allow (all) user=\"*\";\n\n";
    if (char* err = write_acl_files(tree, C + "/generated.admin-server.acl",
                                    C + "/genwork.admin-server.acl", acl, "admin-server.acl")) {
        return err;
    }

    out.print("RqThrottleMin %d\n", 8);
    out.print("RqThrottle %d\n", 32);
    out.print("ThreadIncrement %d\n", 4);
    out.print("StackSize %u\n", 131072u);
    out.print("TempDir /tmp/%s-%08x\n", str(r->server_id).c_str(), hashstring(r->domain_root));
    out.print("\nInit fn=flex-init access=\"$accesslog\" format.access=\"%%Ses->client.ip%% - "
              "%%Req->vars.auth-user%% [%%SYSDATE%%] \\\"%%Req->reqpb.clf-request%%\\\" "
              "%%Req->srvhdrs.clf-status%% %%Req->srvhdrs.content-length%%\"\n");
    print_plugin_lines(out, r);
    // The last line of the file; it ends without a newline, so anything printed after it must
    // start with one.
    out.print("Init fn=\"init-cgi\" cgistub-path=\"%s/lib/Cgistub\"", str(r->server_root).c_str());
    if (int err = out.finish()) return write_failure(path, err);

    return backup_and_register(tree, path, C + "/backup/init.conf", A + "/config/init.conf",
                               "init.conf");
}

char* create_admin_denymsg(const char* path) {
    OutFile out;
    // A null path or a page that cannot be opened is not an error: the function returns null as on
    // success. Only a failure in finish is reported.
    if (!path || !out.open(path)) return nullptr;
    for (const char* text :
         {"<HTML>\n",
          "<BODY bgcolor=#C0C0C0 link=\"#0000EE\" vlink=\"#551A8B\" alink=\"FF0000\">\n",
          "<div align=center>\n", "<HR>\n", "<FONT size=+2>Permission Denied</FONT>\n", "<HR>\n",
          "</div>\n", "\n",
          "<p>You do not have permission to access this part of the admin server.</p>\n",
          "</BODY>\n"}) {
        out.print("%s", text);
    }
    if (int err = out.finish()) return write_failure(path, err);
    return nullptr;
}
