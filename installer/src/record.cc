// The installation parameter record: defaults, the installed-package flags, the hash of the
// domain root and the record check run before a creation touches the disk.
#include "record.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fileops.h"
#include "messages.h"

namespace {

// Characters a server id must not hold besides ':' and control bytes.
const char kIllegalIdChars[] = "/ &;`'\"|*!?~<>^()[]{}$\\";

bool is_empty(const char* s) { return !s || !*s; }

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Every flag is zeroed first, so an overlong path, a file that does not open or an unreadable
// value leaves 0. A file holding 1:0:1 sets the first flags to 1, 0, 1; an item such as x is never
// consumed, so its flag and all later ones stay 0.
void read_installed_pkgs(const char* server_root, int flags[kPackageCount]) {
    for (int i = 0; i < kPackageCount; ++i) flags[i] = 0;
    std::string path = std::string(server_root) + "/setup/installed.pkg";
    if (path.size() > kMaxPath) return;
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "re"));
    if (!f) return;
    for (int i = 0; i < kPackageCount; ++i) {
        int value = 0;
        if (std::fscanf(f.get(), "%d:", &value) == 1) flags[i] = value;
    }
}

char* illegal_id(const std::string& what) {
    return httpconf_message("ERR_ILLEGAL_SERVER_ID", what);
}

// Returns null for an acceptable id, otherwise the message. A null id is judged as an empty one
// and refused; admin-server is refused only when create_instance is 1.
char* check_server_id(const server_config_s* record) {
    const char* id = record->server_id ? record->server_id : "";
    // Whole ids that would name the domain root, its parent, or the administration server.
    if (!*id || !std::strcmp(id, ".") || !std::strcmp(id, "..") ||
        (record->create_instance == 1 && !std::strcmp(id, "admin-server"))) {
        return illegal_id(id);
    }
    for (const char* p = id; *p; ++p) {
        // Unsigned, so that bytes from 0x80 up do not fall under the 0x20 test where char is
        // signed.
        unsigned char c = static_cast<unsigned char>(*p);
        if (std::strchr(kIllegalIdChars, c) || c == ':' || c < 0x20 || c == 0x7F) {
            return illegal_id(std::string(1, *p));
        }
    }
    return nullptr;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Which characters a record text may not hold, by where the writers put it.
enum TextRule {
    kLine = 1,    // a line of init.conf, an XML value: no control byte
    kQuoted = 2,  // inside a quoted parameter of init.conf or obj.conf: no '"' or '\\'
    kIndexed = 4  // part of the paths in backups.conf: no ':'
};

bool text_allowed(const char* text, int rules) {
    for (const char* p = text ? text : ""; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if ((rules & kLine) && is_control(c)) return false;
        if ((rules & kQuoted) && (c == '"' || c == '\\')) return false;
        if ((rules & kIndexed) && c == ':') return false;
    }
    return true;
}

// The texts that the writers put into init.conf, obj.conf, the ACL files, server.xml and
// tarnwell-acc.xml (the message-service user and password go into CDATA exactly as given,
// and the server id has its own check). ERR_ILLEGAL_TEXT {field} for the first that holds
// a character its place cannot carry.
char* check_record_texts(const server_config_s* r) {
    const struct {
        const char* field;
        const char* text;
        int rules;
    } texts[] = {
        {"server_root", r->server_root, kLine | kQuoted},
        {"domain_root", r->domain_root, kLine | kQuoted | kIndexed},
        {"server_name", r->server_name, kLine},
        {"port", r->port, kLine},
        {"user", r->user, kLine},
        {"doc_root", r->doc_root, kLine},
        {"default_locale", r->default_locale, kLine},
        {"icu_lib", r->icu_lib, kLine},
        {"webservices_lib", r->webservices_lib, kLine},
        {"perl_home", r->perl_home, kLine},
        {"java_home", r->java_home, kLine},
        {"jms_port", r->jms_port, kLine},
        {"xbr_bin", r->xbr_bin, kLine},
        {"xbr_lib", r->xbr_lib, kLine},
        {"orb_port", r->orb_port, kLine},
        {"install_config_root", r->install_config_root, kLine},
    };
    for (const auto& t : texts) {
        if (!text_allowed(t.text, t.rules)) return httpconf_message("ERR_ILLEGAL_TEXT", t.field);
    }
    return nullptr;
}

}  // namespace

// The record keeps the pointers it is given, so both texts must outlive it. domain_root is read
// before it is assigned, so the caller must have initialised it; a non-empty value is kept.
void set_defaults(const char* server_root_text, const char* host_name, server_config_s* record) {
    const char* root = server_root_text ? server_root_text : "";
    record->product_name = "Stratoline";
    record->product_id = "https";
    if (is_empty(record->domain_root)) record->domain_root = root;
    while (*root == ' ' || *root == '\t') ++root;
    record->server_root = root;
    record->server_name = host_name;
    record->port = "80";
    record->server_id = nullptr;
    record->user = nullptr;
    record->admin_name = nullptr;
    record->admin_password = nullptr;
    // Needs server_root, assigned above, to build the path of the package list.
    read_installed_pkgs(record->server_root, record->installed_pkgs);
    for (int i = 0; i < kPackageCount; ++i) record->installing_pkgs[i] = 0;
    record->create_instance = 0;
    record->java_home = nullptr;
    record->locale = nullptr;
    record->doc_root = nullptr;
    record->ldap_base_dn = nullptr;
    record->ldap_url = nullptr;
    record->ldap_bind_dn = nullptr;
    record->ldap_bind_password = nullptr;
    record->jms_port = nullptr;
    record->jms_user = nullptr;
    record->jms_password = nullptr;
    record->dns = "off";
    record->mail_host = "localhost";
    record->security = "off";
}

// Each step computes (h << 5) ^ h ^ c, and null hashes like an empty text, to 0. For "ab", h
// becomes 0x61, then 0xc20 ^ 0x61 ^ 0x62 = 0xc23. The signed char cast gives bytes from 0x80 up
// the same result on every platform.
unsigned int hashstring(const char* text) {
    unsigned int h = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        int c = static_cast<signed char>(*p);
        h = (h << 5) ^ h ^ static_cast<unsigned int>(c);
    }
    return h;
}

char* sanity_check(const server_config_s* record, int is_admin) {
    if (char* err = check_server_id(record)) return err;
    if (char* err = check_record_texts(record)) return err;
    if (is_admin) return nullptr;
    if (char* err = httpconf_checkuser(record->user)) return err;
    if (!record->doc_root || record->doc_root[0] != '/') {
        return get_resource_string_icu(rBundle, "ERR_DOC_ROOT");
    }
    return nullptr;
}
