// record.h - installation parameter record.
#ifndef PROVISION_RECORD_H
#define PROVISION_RECORD_H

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

#endif
