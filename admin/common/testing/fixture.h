// fixture.h - fresh server roots for administration-program tests.
//
// An AdminRoot is a server root R in a temporary directory, laid out as an
// installation: the programs in R/bin/https/admin/bin (links to build/bin),
// their list files, templates and icons in R/bin/https/admin/html and the
// message texts in R/lib/messages (copies of build/kit), the administration
// server in R/admin-server (config/cluster, logs, servers.lst "https:Stratoline",
// kx-admin.conf with both languages "en", and the installer's init.conf,
// obj.conf and ACL) and the link R/https-admserv -> admin-server. Instances
// are added with the installer's exact init.conf, obj.conf and ACL texts.
#ifndef ADMTEST_FIXTURE_H
#define ADMTEST_FIXTURE_H

#include <map>
#include <string>
#include <vector>

#include "cgi_driver.h"
#include "kxtest.h"

namespace admtest {

// One VSCLASS of server.xml with its VS ids; its object file is
// "<id>.obj.conf".
struct XmlClass {
    std::string id;
    std::vector<std::string> servers;
};

// The server.xml text of an instance: a server root element with one
// listener and the classes in order.
std::string serverXmlText(const std::vector<XmlClass>& classes, int port = 8080);

// The installer's texts (as an instance or the administration server is
// created), with R as server and domain root.
struct InstanceTexts {
    std::string serverName = "localhost";
    std::string user = "nobody";
    std::string dns = "off";       // "nolog" writes "DNS on" and iponly=1
    std::string security = "off";
    std::string languageLines;     // copied after the Security line
};
std::string instanceInitConf(const std::string& root, const std::string& serverId, const InstanceTexts& t);
std::string instanceObjConf(const std::string& root, const InstanceTexts& t);
std::string instanceAcl();
std::string adminInitConf(const std::string& root, const InstanceTexts& t);
std::string adminObjConf(const std::string& root, const std::string& hostPattern = "*.localdomain");
std::string adminAcl(const std::string& root, const std::string& adminName = "admin");
// Part of the installer's TempDir line: the domain root's hash.
unsigned hashString(const std::string& text);

class AdminRoot {
public:
    AdminRoot();
    AdminRoot(const AdminRoot&) = delete;
    AdminRoot& operator=(const AdminRoot&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }
    std::string binDir() const { return root_ + "/bin/https/admin/bin"; }
    std::string htmlDir() const { return root_ + "/bin/https/admin/html"; }

    // Writes R/<id>/config/{init.conf,obj.conf,generated.<id>.acl} and the
    // logs, bin, SessionData and ClassCache directories; returns the
    // instance directory.
    std::string addInstance(const std::string& id, const InstanceTexts& t = InstanceTexts());
    // Writes R/<id>/conf_bk/server.xml (and one object file per class).
    void writeServerXml(const std::string& id, const std::vector<XmlClass>& classes);
    // Writes R/admin-server/config/kx-admin.conf ("Name value" lines).
    void writeKxAdminConf(const std::map<std::string, std::string>& settings);
    // Writes R/admin-server/config/servers.lst.
    void writeServersLst(const std::string& text);
    // Writes the administration server's config files (init.conf, obj.conf, ACL).
    void addAdminServerConfig(const InstanceTexts& t = InstanceTexts());

    // A program of build/bin linked into R/bin/https/admin/bin; its path.
    std::string installProgram(const std::string& name);

    // The CGI environment of a console request for instance (and class).
    std::map<std::string, std::string> env(const std::string& instance, const std::string& cls = "") const;
    // Runs program (installed on first use) with request; the working
    // directory and ORLEN_ROOT are filled in, request.env comes on top.
    CgiResponse run(const std::string& program, CgiRequest request);

    // Lets every user read the tree (and pass its directories), writing
    // left to the owner: for runs as an unprivileged user that must fail
    // to write.
    void openForReading() const;
    // Makes the tree readable and writable by user (for Apache workers that
    // run as another user when the test runs as root).
    void shareWith(const std::string& user) const;

    // The change log of an instance (R/<id>/logs/changes), "" when absent.
    std::string changeLog(const std::string& instance) const;

private:
    kxtest::TempDir dir_;
    std::string root_;
};

}  // namespace admtest

#endif
