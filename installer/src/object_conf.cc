// Object configuration files: the instance's obj.conf (and its copy <id>-obj.conf), the
// administration server's obj.conf and userclass.obj.conf.
#include <cerrno>
#include <cstring>
#include <string>

#include "backups.h"
#include "fileops.h"
#include "out_file.h"
#include "record.h"
#include "writer_util.h"
#include "writers.h"

#ifndef PROVISION_ADMIN_HOST_PATTERN
#error "PROVISION_ADMIN_HOST_PATTERN must be set by the build"
#endif

// Writes the object configuration files of an instance and of the administration server. The three
// create functions each pass a lambda that prints the content to write_object_file, which opens
// the file, runs the lambda, finishes the file and then makes its backup and registration.
// create_obj adds a second copy named after the server id. Null means success; otherwise the
// message of the first failing step is returned, and later steps do not run.
const char kAdminHostPattern[] = PROVISION_ADMIN_HOST_PATTERN;

using namespace provision_detail;

namespace {

// Target of the NameTrans lines that carry name="j2ee"; the two names have to stay equal.
const char kJ2eeObject[] =
    "<Object name=\"j2ee\">\nObjectType fn=force-type type=text/html\n"
    "Service fn=\"service-j2ee\" method=\"*\" \n</Object>\n\n";
const char kZqInternalObject[] =
    "<Object name=\"zq-internal\">\nPathCheck fn=\"check-acl\" acl=\"zq-internal\"\n</Object>\n\n";
// create_obj spells out these same two lines itself, so a change here does not reach the
// instance's obj.conf.
const char kMatchBrowserLines[] =
    "AuthTrans fn=\"match-browser\" browser=\"*MSIE*\" ssl-unclean-shutdown=\"true\"\n"
    "NameTrans fn=\"ntrans-j2ee\" name=\"j2ee\"\n";

// Writes one object file with `print`, then its backup copy and registration.
template <typename Print>
char* write_object_file(ADM_bkTree* tree, const std::string& dir, const char* name, Print print) {
    const std::string path = dir + "/config/" + name;
    OutFile out;
    if (!out.open(path)) return write_failure(path, errno);
    print(out);
    if (int err = out.finish()) return write_failure(path, err);
    // Comes after finish, so that the backup is made from the complete file.
    return backup_and_register(tree, path, dir + "/config/backup/" + name, path, name);
}

// True when the package at index 3 is being installed now or was installed before, so a later run
// without it still counts it as present.
bool java_present(const server_config_s* r) { return r->installing_pkgs[3] || r->installed_pkgs[3]; }

}  // namespace

char* create_obj(const server_config_s* r, ADM_bkTree* tree) {
    const std::string I = instance_dir(r);
    const std::string id = str(r->server_id);
    char* err = write_object_file(tree, I, "obj.conf", [r](OutFile& out) {
        // Words such as $docroot and $user below are written out literally; nothing is substituted
        // here.
        out.print("\n<Object name=\"default\">\n");
        out.print("AuthTrans fn=\"match-browser\" browser=\"*MSIE*\" ssl-unclean-shutdown=\"true\"\n");
        out.print("NameTrans fn=\"ntrans-j2ee\" name=\"j2ee\"\n");
        // The name ties this mapping to the zq-internal object printed at the end, whose PathCheck
        // applies an ACL of the same name.
        out.print("NameTrans fn=pfx2dir from=/ty-icons dir=\"%s/lib/icons\" name=\"zq-internal\"\n",
                  str(r->server_root).c_str());
        out.print("NameTrans fn=document-root root=\"$docroot\"\n");
        out.print("PathCheck fn=unix-uri-clean\n");
        out.print("PathCheck fn=\"check-acl\" acl=\"default\"\n");
        out.print("PathCheck fn=find-pathinfo\n");
        out.print("PathCheck fn=find-index index-names=\"index.html,home.html\"\n");
        out.print("ObjectType fn=type-by-extension\n");
        out.print("ObjectType fn=force-type type=text/plain\n");
        out.print("Service method=(GET|HEAD) type=brontal-internal/imagemap fn=imagemap\n");
        out.print("Service method=(GET|HEAD) type=brontal-internal/directory fn=index-common\n");
        out.print("Service method=(GET|HEAD|POST) type=*~brontal-internal/* fn=send-file\n");
        out.print("Error fn=\"error-j2ee\"\n");
        // A dns value of "nolog" ends the line with name="access" iponly=1. With null or another
        // value the suffix is left out; null is tested first because strcmp does not accept it.
        out.print("AddLog fn=flex-log name=\"access\"%s\n",
                  r->dns && !std::strcmp(r->dns, "nolog") ? " iponly=1" : "");
        out.print("</Object>\n\n");
        out.print("%s", kJ2eeObject);
        out.print("<Object name=\"cgi\">\n");
        out.print("ObjectType fn=force-type type=brontal-internal/cgi\n");
        out.print("Service fn=send-cgi user=\"$user\" group=\"$group\" chroot=\"$chroot\" "
                  "dir=\"$dir\" nice=\"$nice\"\n");
        out.print("</Object>\n\n");
        out.print("%s", kZqInternalObject);
    });
    if (err) return err;

    const std::string live = I + "/config/obj.conf";
    const std::string named = I + "/config/" + id + "-obj.conf";
    // The named copy is taken from the finished live file, so both have the same content. For the
    // id web1 it is config/web1-obj.conf, and 0600 applies if the copy is newly created.
    if ((err = httpconf_copy(live.c_str(), named.c_str(), 0600))) return err;
    // Here the live file and the registered path differ: the live one comes first and the named
    // copy fourth, whereas write_object_file passes one path for both.
    return backup_and_register(tree, live, I + "/config/backup/" + id + "-obj.conf", named,
                               "obj.conf");
}

char* create_admin_obj(const server_config_s* r, ADM_bkTree* tree) {
    const std::string A = admin_dir(r);
    return write_object_file(tree, A, "obj.conf", [&A](OutFile& out) {
        out.print("\n<Object name=\"default\">\n");
        out.print("%s", kMatchBrowserLines);
        // The admdns value is left open at the end of this print. The next two prints supply the
        // host pattern and the closing quote, so the three must stay together and in this order.
        out.print("NameTrans fn=\"admin-uri2path\" root=\"/admin\"\nPathCheck "
                  "fn=\"admin-check-admpw\" admpwfile=\"%s/config/admpw\" admdns=\"",
                  A.c_str());
        // Printed through "%s" so that a percent sign in the build-supplied pattern is not read as
        // a format directive.
        out.print("%s", kAdminHostPattern);
        out.print("\" admip=\"*\" final=true\n");
        out.print("PathCheck fn=find-pathinfo\nPathCheck fn=\"unix-uri-clean\"\n"
                  "PathCheck fn=find-index index-names=\"index.html\"\n"
                  "ObjectType fn=\"type-by-extension\"\n"
                  "ObjectType fn=\"force-type\"  type=\"brontal-internal/cgi\"\n"
                  "Service fn=\"send-cgi\" type=\"brontal-internal/cgi\"\n"
                  "Service fn=\"imagemap\" method=\"GET\" type=\"brontal-internal/imagemap\"\n"
                  "Service fn=\"send-file\" method=\"GET\"\n");
        out.print("Error fn=\"error-j2ee\"\n");
        out.print("Error fn=\"admin-error\" reason=\"server error\"\n"
                  "AddLog fn=\"flex-log\" name=\"access\"\n</Object>\n\n");
        out.print("%s", kJ2eeObject);
        out.print("%s", kZqInternalObject);
    });
}

// Java support decides the content: without it, the icon mapping, the browser and j2ee lines and
// the j2ee object are all left out.
char* create_userclass_obj(const server_config_s* r, ADM_bkTree* tree) {
    const std::string A = admin_dir(r);
    const bool java = java_present(r);
    const std::string R = str(r->server_root);
    return write_object_file(tree, A, "userclass.obj.conf", [&](OutFile& out) {
        out.print("\n<Object name=\"default\">\n");
        // With a server root of /opt/s the icons are mapped to /opt/s/bin/https/user/icons. This
        // block and the one at the end share the same condition, because the NameTrans line
        // printed here refers to the j2ee object printed there.
        if (java) {
            out.print("NameTrans fn=\"pfx2dir\" from=\"/icons\" dir=\"%s/bin/https/user/icons\"\n",
                      R.c_str());
            out.print("%s", kMatchBrowserLines);
        }
        out.print("NameTrans fn=\"document-root\" root=\"%s/bin/https/webapps/user-app\"\n", R.c_str());
        out.print("PathCheck fn=find-pathinfo\nPathCheck fn=\"unix-uri-clean\"\n"
                  "ObjectType fn=\"type-by-extension\"\n"
                  "ObjectType fn=\"force-type\"  type=\"brontal-internal/cgi\"\n"
                  "Service fn=\"send-cgi\" type=\"brontal-internal/cgi\"\n"
                  "Service fn=\"imagemap\" method=\"GET\" type=\"brontal-internal/imagemap\"\n"
                  "Service fn=\"send-file\" method=\"GET\"\n"
                  "Error fn=\"admin-error\" reason=\"server error\"\n"
                  "AddLog fn=\"flex-log\" name=\"access\"\n</Object>\n\n");
        if (java) {
            // Differs from kJ2eeObject in that the Service line has no method, so the constant
            // cannot simply take its place.
            out.print("<Object name=\"j2ee\">\nObjectType fn=force-type type=text/html\n"
                      "Service fn=\"service-j2ee\"\n</Object>\n\n");
        }
    });
}
