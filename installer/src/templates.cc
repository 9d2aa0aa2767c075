// XML configuration files from the installation's templates (server.xml of an instance and
// of the administration server, tarnwell-acc.xml) and the default home page.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backups.h"
#include "fileops.h"
#include "messages.h"
#include "record.h"
#include "token_replacer.h"
#include "writer_util.h"
#include "writers.h"

using namespace provision_detail;

namespace {

using TokenList = std::vector<std::pair<const char*, const char*>>;

// Values that go into the templates' CDATA sections exactly as the record holds them.
bool verbatim(const char* token) {
    return !std::strcmp(token, "JMS_SERVICE_USER_NAME") || !std::strcmp(token, "JMS_SERVICE_PASSWORD");
}

std::string xml_escape(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += *p;
        }
    }
    return out;
}

// Runs the replacement and then the backup copy and its registration.
char* write_from_template(ADM_bkTree* tree, const std::string& templ, const std::string& dir,
                          const char* name, const char* short_name, const TokenList& tokens) {
    const std::string target = dir + "/config/" + name;
    // The replacer keeps the value pointers: the escaped texts live until it is done.
    std::vector<std::string> escaped(tokens.size());
    // The thrown text lives in the replacer, so the replacer outlives the handler.
    TokenReplacer replacer(templ.c_str(), target.c_str());
    try {
        for (size_t i = 0; i < tokens.size(); ++i) {
            const char* value = tokens[i].second;
            if (value && !verbatim(tokens[i].first)) {
                escaped[i] = xml_escape(value);
                value = escaped[i].c_str();
            }
            replacer.add(tokens[i].first, value);
        }
        replacer.replace();
    } catch (const char* text) {
        return httpconf_message("ERR_CREATE_MESG", target, text);
    }
    return backup_and_register(tree, target, dir + "/config/backup/" + name, target, short_name);
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Reports an overlong path in the form of a copy error, without attempting the copy.
char* too_long_copy(const std::string& source, const std::string& target) {
    return httpconf_message("ERR_FILE_COPY", target, source, sys_text(ENAMETOOLONG));
}

}  // namespace

// The list only borrows the record's pointers, which suffices because they are used before the
// call returns. A field that is null leaves its token in the output: without java_home the file
// keeps %%%JAVA_HOME%%% literally. A new token in the template needs an entry here.
char* create_serverXmlWithTemplate(const server_config_s* r, ADM_bkTree* tree) {
    TokenList tokens = {
        {"FILE_PREFIX", "file:"},
        {"SERVER_ROOT", r->server_root},
        {"HTTP_PORT", r->port},
        {"SERVER_NAME", r->server_name},
        {"SERVER_ID", r->server_id},
        {"INSTANCE_ROOT", r->domain_root},
        {"DEFAULT_DOC_ROOT", r->doc_root},
        {"JMS_SERVICE_PORT", r->jms_port},
        {"JMS_SERVICE_USER_NAME", r->jms_user},
        {"JMS_SERVICE_PASSWORD", r->jms_password},
        {"JAVA_HOME", r->java_home},
        {"XBR_BIN", r->xbr_bin},
        {"XBR_LIB", r->xbr_lib},
        {"DEFAULT_LOCALE", r->default_locale},
        {"WEBSERVICES_LIB", r->webservices_lib},
        {"ORB_LISTENER1_PORT", r->orb_port},
        {"INSTALL_CONFIG_ROOT", r->install_config_root},
        {"JAVA_SEP", ":"},
    };
    return write_from_template(tree, template_dir(r) + "/server.xml.template", instance_dir(r),
                               "server.xml", "server.xml", tokens);
}

// Has the instance's tokens plus ICU_LIB and PERL_HOME, and uses its own template. The two lists
// are separate, so a token wanted in both files must be added to both.
char* create_admin_serverXmlWithTemplate(const server_config_s* r, ADM_bkTree* tree) {
    TokenList tokens = {
        {"FILE_PREFIX", "file:"},
        {"SERVER_ROOT", r->server_root},
        {"HTTP_PORT", r->port},
        {"SERVER_NAME", r->server_name},
        {"SERVER_ID", r->server_id},
        {"INSTANCE_ROOT", r->domain_root},
        {"DEFAULT_DOC_ROOT", r->doc_root},
        {"JMS_SERVICE_PORT", r->jms_port},
        {"JMS_SERVICE_USER_NAME", r->jms_user},
        {"JMS_SERVICE_PASSWORD", r->jms_password},
        {"XBR_BIN", r->xbr_bin},
        {"XBR_LIB", r->xbr_lib},
        {"WEBSERVICES_LIB", r->webservices_lib},
        {"ICU_LIB", r->icu_lib},
        {"DEFAULT_LOCALE", r->default_locale},
        {"PERL_HOME", r->perl_home},
        {"JAVA_HOME", r->java_home},
        {"JAVA_SEP", ":"},
        {"ORB_LISTENER1_PORT", r->orb_port},
        {"INSTALL_CONFIG_ROOT", r->install_config_root},
    };
    return write_from_template(tree, template_dir(r) + "/server.xml.template.admin", admin_dir(r),
                               "server.xml", "server.xml", tokens);
}

// This template gets five tokens only; any other name in it is copied through unchanged. The file
// name has a hyphen, while the short name handed to the backup step has an underscore.
char* create_appClientXmlWithTemplate(const server_config_s* r, ADM_bkTree* tree) {
    TokenList tokens = {
        {"SERVER_ROOT", r->server_root},
        {"SERVER_NAME", r->server_name},
        {"ORB_LISTENER1_PORT", r->orb_port},
        {"JAVA_SEP", ":"},
        {"FILE_PREFIX", "file:"},
    };
    return write_from_template(tree, template_dir(r) + "/tarnwell-acc.xml.template",
                               instance_dir(r), "tarnwell-acc.xml", "tarnwell_acc.xml", tokens);
}

// Fills the document root with the files named in docs.lst. Returns null when done or when there
// is nothing to do, else the message; files copied before a failure stay.
char* make_homepage(const server_config_s* r) {
    const std::string docroot = str(r->doc_root);
    std::vector<std::string> created;
    if (!httpconf_exists(docroot.c_str())) {
        if (char* err = httpconf_mkdir_p(docroot.c_str(), 0755, &created)) return err;
    }
    // Remembered for the end: only a document root made by this call changes its owner.
    const bool made = !created.empty();
    // Either page is enough to leave an existing site alone; nothing is copied then.
    for (const char* page : {"/home.html", "/index.html"}) {
        if (httpconf_exists((docroot + page).c_str())) return nullptr;
    }

    // The template directory: the whole locale, else its language part, else the plain one.
    std::string T = template_dir(r);
    // For ja_JP the candidates are T/ja_JP, then T/ja, then T itself. Plain en goes straight to T,
    // but en_US is looked up like any other locale. A locale without an underscore has no language
    // step.
    const std::string locale = str(r->locale);
    if (!locale.empty() && locale != "en") {
        std::string whole = T + "/" + locale;
        if (httpconf_exists(whole.c_str())) {
            T = whole;
        } else {
            size_t cut = locale.find('_');
            if (cut != std::string::npos) {
                std::string language = T + "/" + locale.substr(0, cut);
                if (httpconf_exists(language.c_str())) T = language;
            }
        }
    }

    const std::string list = T + "/docs.lst";
    if (list.size() > kMaxPath) {
        return httpconf_message("ERR_FILE_OPEN_READ", list, sys_text(ENAMETOOLONG));
    }
    std::unique_ptr<FILE, FileCloser> f(std::fopen(list.c_str(), "re"));
    if (!f) return httpconf_message("ERR_FILE_OPEN_READ", list, sys_text(errno));
    char line[1023];
    while (std::fgets(line, sizeof line, f.get())) {
        // Skips comments and blank lines. The test for an empty text also protects the line[len -
        // 1] access below, since a line starting with a NUL byte has length 0.
        if (line[0] == '\0' || line[0] == '#' || line[0] == '\n') continue;
        size_t len = std::strlen(line);
        // The last line of the list may lack a newline, so it is removed only if present.
        if (line[len - 1] == '\n') line[--len] = '\0';
        // The listed name is relative and is used under both directories: index.html goes from
        // T/index.html to the same name in the document root.
        const std::string source = T + "/" + line;
        const std::string target = docroot + "/" + line;
        if (source.size() > kMaxPath || target.size() > kMaxPath) {
            return too_long_copy(source, target);
        }
        if (char* err = httpconf_copy(source.c_str(), target.c_str(), 0644)) return err;
    }
    // fgets returns null at the end and on an error alike; without this test a broken read would
    // pass for a complete list.
    if (std::ferror(f.get())) return httpconf_message("ERR_FILE_READ", list, sys_text(errno));
    f.reset();

    if (!made) return nullptr;
    struct passwd* pw = nullptr;
    // Only root can give files away, so other users skip this step. An unknown or null user leaves
    // the ownership as it is, without an error. Only the document root is handed on, not parent
    // directories created with it.
    if (geteuid() == 0 && r->user && (pw = getpwnam(r->user)) != nullptr) {
        recursive_chown(docroot.c_str(), pw->pw_uid, pw->pw_gid);
    }
    return nullptr;
}
