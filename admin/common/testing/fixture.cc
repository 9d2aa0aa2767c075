// Fresh server roots with the installer's texts.
#include "fixture.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace admtest {

namespace fs = std::filesystem;

// Builds throwaway server roots: free functions compose the configuration texts from a root path
// and an InstanceTexts, and AdminRoot writes them to disk under a temporary directory. The
// constructor lays out the administration server, and addInstance and writeServerXml add instances
// below the same root. Programs are linked in on demand, so run() can be called without installing
// first. The two permission methods walk the tree as it stands, so they belong after the files and
// links they should cover have been created.
unsigned hashString(const std::string& text) {
    unsigned h = 0;
    // Going through signed char gives bytes from 0x80 up the same sign-extended value on every
    // platform, whatever the signedness of plain char: 0xE9 enters as 0xFFFFFFE9. For "ab" the
    // hash is 97 after the first step and 3107 (0xc23) after the second.
    for (char c : text) h = (h << 5) ^ h ^ static_cast<unsigned>(static_cast<int>(static_cast<signed char>(c)));
    return h;
}

// Ids are inserted as they stand, so they must already be valid inside an XML attribute. The
// listener id ls1 has to match the connections value of each VS line. A class c1 with server a
// refers to c1.obj.conf, and a serves as both the VS id and its urlhosts.
std::string serverXmlText(const std::vector<XmlClass>& classes, int port) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<server>\n";
    x += "  <LS id=\"ls1\" ip=\"127.0.0.1\" port=\"" + std::to_string(port) + "\" security=\"off\"/>\n";
    for (const auto& c : classes) {
        x += "  <VSCLASS id=\"" + c.id + "\" objectfile=\"" + c.id + ".obj.conf\">\n";
        for (const auto& s : c.servers) x += "    <VS id=\"" + s + "\" connections=\"ls1\" urlhosts=\"" + s + "\"/>\n";
        x += "  </VSCLASS>\n";
    }
    return x + "</server>\n";
}

// The value "nolog" is not written out but becomes "DNS on"; what sets it apart from a plain "on"
// is the iponly=1 that instanceObjConf adds.
static std::string dnsLine(const std::string& dns) { return dns == "nolog" ? "DNS on\n" : "DNS " + dns + "\n"; }

// The format must take a string first and an unsigned second, in that order. Results longer than
// 4095 characters are cut to fit the buffer.
static std::string format(const char* fmt, const std::string& a, unsigned n = 0) {
    char buf[4096];
    std::snprintf(buf, sizeof buf, fmt, a.c_str(), n);
    return buf;
}

// These percent signs belong to the server's log format, so the text is appended directly; passed
// through format() they would be read as printf conversions.
static const char kFlexInit[] =
    "\nInit fn=flex-init access=\"$accesslog\" format.access=\"%Ses->client.ip% - %Req->vars.auth-user% "
    "[%SYSDATE%] \\\"%Req->reqpb.clf-request%\\\" %Req->srvhdrs.clf-status% %Req->srvhdrs.content-length%\"\n";

// The first line loads the library and lists init-j2ee among its functions, the second calls that
// function, so the two must keep this order.
static std::string j2eeLines(const std::string& root) {
    return "Init fn=\"load-modules\" shlib=\"" + root +
           "/lib/libj2eeplugin.so\" funcs=\"init-j2ee,ntrans-j2ee,service-j2ee,error-j2ee\" "
           "shlib_flags=\"(global|now)\"\nInit fn=\"init-j2ee\" LateInit=yes\n";
}

std::string instanceInitConf(const std::string& root, const std::string& id, const InstanceTexts& t) {
    const std::string inst = root + "/" + id;
    std::string s = "OrlenRoot " + root + "\nServerID " + id + "\nServerName " + t.serverName + "\n";
    s += "PidLog " + inst + "/logs/pid\nUser " + t.user + "\n" + dnsLine(t.dns) + "Security " + t.security + "\n";
    // Copied verbatim, so non-empty language lines must end with their own newline or RqThrottle
    // would join the last of them.
    s += t.languageLines;
    s += "RqThrottle 128\nStackSize 131072\n";
    // The hash is taken from the root, not the instance directory, so instances of one root share
    // the suffix and differ by id. A hash of 0xc23 is padded to 00000c23.
    s += format("TempDir /tmp/%s-%08x\n", id, hashString(root));
    s += kFlexInit;
    s += "Init fn=stats-init\n";
    s += j2eeLines(root);
    return s;
}

std::string instanceObjConf(const std::string& root, const InstanceTexts& t) {
    std::string s = "\n<Object name=\"default\">\n";
    s += "AuthTrans fn=\"match-browser\" browser=\"*MSIE*\" ssl-unclean-shutdown=\"true\"\n";
    s += "NameTrans fn=\"ntrans-j2ee\" name=\"j2ee\"\n";
    // The name given here selects the zq-internal object at the end of this text, whose check-acl
    // in turn names an ACL from instanceAcl(); the three spellings have to agree.
    s += "NameTrans fn=pfx2dir from=/ty-icons dir=\"" + root + "/lib/icons\" name=\"zq-internal\"\n";
    s += "NameTrans fn=document-root root=\"$docroot\"\n";
    s += "PathCheck fn=unix-uri-clean\nPathCheck fn=\"check-acl\" acl=\"default\"\nPathCheck fn=find-pathinfo\n";
    s += "PathCheck fn=find-index index-names=\"index.html,home.html\"\n";
    s += "ObjectType fn=type-by-extension\nObjectType fn=force-type type=text/plain\n";
    s += "Service method=(GET|HEAD) type=brontal-internal/imagemap fn=imagemap\n";
    s += "Service method=(GET|HEAD) type=brontal-internal/directory fn=index-common\n";
    s += "Service method=(GET|HEAD|POST) type=*~brontal-internal/* fn=send-file\n";
    s += "Error fn=\"error-j2ee\"\n";
    // The std::string around the first literal is needed because two character pointers cannot be
    // added.
    s += std::string("AddLog fn=flex-log name=\"access\"") + (t.dns == "nolog" ? " iponly=1" : "") + "\n";
    s += "</Object>\n\n";
    s += "<Object name=\"j2ee\">\nObjectType fn=force-type type=text/html\nService fn=\"service-j2ee\" method=\"*\" "
         "\n</Object>\n\n";
    s += "<Object name=\"cgi\">\nObjectType fn=force-type type=brontal-internal/cgi\n";
    s += "Service fn=send-cgi user=\"$user\" group=\"$group\" chroot=\"$chroot\" dir=\"$dir\" nice=\"$nice\"\n";
    s += "</Object>\n\n";
    s += "<Object name=\"zq-internal\">\nPathCheck fn=\"check-acl\" acl=\"zq-internal\"\n</Object>\n\n";
    return s;
}

// Defines the two ACLs, default and zq-internal, that the check-acl lines of instanceObjConf refer
// to by name.
std::string instanceAcl() {
    return "version 3.0;\nacl \"default\";\nauthenticate (user, group) {\n"
           "  prompt = \"Corvane Application Server\";\n};\n"
           "allow (read, list, execute,info) user = \"anyone\";\nallow (write, delete) user = \"all\";\n\n"
           "acl \"zq-internal\";\nallow (read, list, execute,info) user = \"anyone\";\n"
           "deny (write, delete) user = \"anyone\";\n\n";
}

// Takes server name, user, DNS and security from the same struct as an instance, but languageLines
// has no effect here.
std::string adminInitConf(const std::string& root, const InstanceTexts& t) {
    const std::string a = root + "/admin-server";
    std::string s = "#ServerRoot " + a + "\nOrlenRoot " + root + "\nServerID admin-server\nServerName " + t.serverName +
                    "\n";
    s += "PidLog " + a + "/logs/pid\nUser " + t.user + "\nAdminUsers " + a + "/config/admpw\n";
    s += dnsLine(t.dns) + "Security " + t.security + "\n";
    s += "RqThrottleMin 8\nRqThrottle 32\nThreadIncrement 4\nStackSize 131072\n";
    s += format("TempDir /tmp/%s-%08x\n", "admin-server", hashString(root));
    s += kFlexInit;
    s += j2eeLines(root);
    // The text ends without a newline, unlike instanceInitConf, so anything appended to it must
    // start with one.
    s += "Init fn=\"init-cgi\" cgistub-path=\"" + root + "/lib/Cgistub\"";
    return s;
}

// The admpwfile path must stay the same as the AdminUsers path in adminInitConf, since both name
// the one password file. hostPattern limits hosts by name only; admip stays "*".
std::string adminObjConf(const std::string& root, const std::string& hostPattern) {
    const std::string a = root + "/admin-server";
    std::string s = "\n<Object name=\"default\">\n";
    s += "AuthTrans fn=\"match-browser\" browser=\"*MSIE*\" ssl-unclean-shutdown=\"true\"\n"
         "NameTrans fn=\"ntrans-j2ee\" name=\"j2ee\"\n";
    s += "NameTrans fn=\"admin-uri2path\" root=\"/admin\"\nPathCheck fn=\"admin-check-admpw\" admpwfile=\"" + a +
         "/config/admpw\" admdns=\"" + hostPattern + "\" admip=\"*\" final=true\n";
    s += "PathCheck fn=find-pathinfo\nPathCheck fn=\"unix-uri-clean\"\nPathCheck fn=find-index index-names=\"index.html\"\n"
         "ObjectType fn=\"type-by-extension\"\nObjectType fn=\"force-type\"  type=\"brontal-internal/cgi\"\n"
         "Service fn=\"send-cgi\" type=\"brontal-internal/cgi\"\n"
         "Service fn=\"imagemap\" method=\"GET\" type=\"brontal-internal/imagemap\"\n"
         "Service fn=\"send-file\" method=\"GET\"\n";
    s += "Error fn=\"error-j2ee\"\n";
    s += "Error fn=\"admin-error\" reason=\"server error\"\nAddLog fn=\"flex-log\" name=\"access\"\n</Object>\n\n";
    s += "<Object name=\"j2ee\">\nObjectType fn=force-type type=text/html\nService fn=\"service-j2ee\" method=\"*\" "
         "\n</Object>\n\n";
    s += "<Object name=\"zq-internal\">\nPathCheck fn=\"check-acl\" acl=\"zq-internal\"\n</Object>\n\n";
    return s;
}

std::string adminAcl(const std::string& root, const std::string& adminName) {
    const std::string c = root + "/admin-server/config";
    return "version 3.0;\nacl \"admin-defaults\";\nauthenticate(user, group)  {\n    method=\"basic\";\n"
           "    database=\"default\";\n};\ndeny with file=\"" +
           c + "/admin-denymsg.html\";\nallow absolute (all) user=\"" + adminName + "\";\n\nallow (all) user=\"*\";\n\n";
}

// root_ is built from dir_, so dir_ must stay declared first in the class. The directories come
// before the copies because each copy needs an existing parent: making binDir() also creates the
// parent of htmlDir(), and lib must exist before lib/messages. Likewise config/cluster brings the
// config directory that the later writes use.
AdminRoot::AdminRoot() : dir_("admroot"), root_(dir_.path() + "/root") {
    kxtest::makeDirs(binDir());
    kxtest::makeDirs(root_ + "/lib");
    kxtest::makeDirs(root_ + "/admin-server/config/cluster");
    kxtest::makeDirs(root_ + "/admin-server/logs");
    const std::string kit = kxtest::buildDir() + "/kit";
    fs::copy(kit + "/bin/https/admin/html", htmlDir(), fs::copy_options::recursive);
    fs::copy(kit + "/lib/messages", root_ + "/lib/messages", fs::copy_options::recursive);
    // The link target is relative, so it resolves next to the link, inside this root.
    fs::create_directory_symlink("admin-server", root_ + "/https-admserv");
    writeServersLst("https:Stratoline\n");
    writeKxAdminConf({{"DefaultLanguage", "en"}, {"AdminLanguage", "en"}});
    addAdminServerConfig();
}

std::string AdminRoot::addInstance(const std::string& id, const InstanceTexts& t) {
    const std::string inst = root_ + "/" + id;
    // Creating config/backup also creates config, which the three files below are written to.
    for (const char* sub : {"config/backup", "logs", "bin", "SessionData", "ClassCache"})
        kxtest::makeDirs(inst + "/" + sub);
    kxtest::writeFile(inst + "/config/init.conf", instanceInitConf(root_, id, t));
    kxtest::writeFile(inst + "/config/obj.conf", instanceObjConf(root_, t));
    kxtest::writeFile(inst + "/config/generated." + id + ".acl", instanceAcl());
    return inst;
}

// Writes the same text, with the default port, to conf_bk and config. Both directories are made
// here, so it works without a prior addInstance.
void AdminRoot::writeServerXml(const std::string& id, const std::vector<XmlClass>& classes) {
    const std::string inst = root_ + "/" + id;
    kxtest::makeDirs(inst + "/conf_bk");
    kxtest::makeDirs(inst + "/config");
    kxtest::writeFile(inst + "/conf_bk/server.xml", serverXmlText(classes));
    kxtest::writeFile(inst + "/config/server.xml", serverXmlText(classes));
    for (const auto& c : classes) {
        std::string obj = inst + "/config/" + c.id + ".obj.conf";
        // An object file that is already there is kept, so a test's own version survives a second
        // call. New ones use default InstanceTexts, not those passed to addInstance.
        if (!kxtest::fileExists(obj)) kxtest::writeFile(obj, instanceObjConf(root_, InstanceTexts()));
    }
}

// The text holds just the settings passed in, in key order, so a caller changing one language must
// pass the other as well.
void AdminRoot::writeKxAdminConf(const std::map<std::string, std::string>& settings) {
    std::string text;
    for (const auto& [k, v] : settings) text += k + " " + v + "\n";
    kxtest::writeFile(root_ + "/admin-server/config/kx-admin.conf", text);
}

void AdminRoot::writeServersLst(const std::string& text) {
    kxtest::writeFile(root_ + "/admin-server/config/servers.lst", text);
}

void AdminRoot::addAdminServerConfig(const InstanceTexts& t) {
    const std::string c = root_ + "/admin-server/config";
    kxtest::makeDirs(c + "/backup");
    kxtest::writeFile(c + "/init.conf", adminInitConf(root_, t));
    kxtest::writeFile(c + "/obj.conf", adminObjConf(root_));
    kxtest::writeFile(c + "/generated.admin-server.acl", adminAcl(root_));
}

std::string AdminRoot::installProgram(const std::string& name) {
    const std::string target = binDir() + "/" + name;
    // The check allows repeated calls for one program, since create_symlink throws when the link
    // already exists.
    if (!kxtest::fileExists(target)) fs::create_symlink(kxtest::buildDir() + "/bin/" + name, target);
    return target;
}

// Empty names leave their variable out altogether instead of setting it to an empty string.
std::map<std::string, std::string> AdminRoot::env(const std::string& instance, const std::string& cls) const {
    std::map<std::string, std::string> e{{"ORLEN_ROOT", root_}};
    if (!instance.empty()) e["SERVER_NAMES"] = instance;
    if (!cls.empty()) e["CLASS_NAME"] = cls;
    return e;
}

// The request is a copy, so the caller's object stays unchanged. Its program and workDir are
// overwritten, while an ORLEN_ROOT set by the caller wins over the fixture's.
CgiResponse AdminRoot::run(const std::string& program, CgiRequest request) {
    request.program = installProgram(program);
    request.workDir = binDir();
    if (!request.env.count("ORLEN_ROOT")) request.env["ORLEN_ROOT"] = root_;
    return runCgi(request);
}

void AdminRoot::openForReading() const {
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(root_.c_str(), 0755);
    // The iterator yields what lies below root_ but not root_ itself, hence the separate chmod
    // above.
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
        // Changing permissions follows links, so without this skip the linked programs in the
        // build directory would be altered too.
        if (e.is_symlink()) continue;
        fs::perms add = fs::perms::group_read | fs::perms::others_read;
        if (e.is_directory()) add |= fs::perms::group_exec | fs::perms::others_exec;
        fs::permissions(e.path(), add, fs::perm_options::add);
    }
}

// An unknown user leaves the tree untouched and is not reported.
void AdminRoot::shareWith(const std::string& user) const {
    struct passwd* pw = ::getpwnam(user.c_str());
    if (!pw) return;
    // The temporary directory above the root must be passable.
    ::chmod(dir_.path().c_str(), 0755);
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
        // lchown changes a link itself and not its target, so the built programs keep their owner.
        // An entry that fails is passed over and the walk goes on.
        if (::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) continue;
    }
    if (::lchown(root_.c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
}

// An absent log and an empty one both give "", so callers cannot tell them apart.
std::string AdminRoot::changeLog(const std::string& instance) const {
    std::string p = root_ + "/" + instance + "/logs/changes";
    return kxtest::fileExists(p) ? kxtest::readFile(p) : std::string();
}

}  // namespace admtest
