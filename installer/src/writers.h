// writers.h - configuration writers (init.conf, ACL files, refusal page, object files, templates).
#ifndef PROVISION_WRITERS_H
#define PROVISION_WRITERS_H

#include "backups.h"
#include "record.h"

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

#endif
