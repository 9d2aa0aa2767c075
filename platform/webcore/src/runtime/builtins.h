// builtins.h - the core's own server functions.
#ifndef KX_RUNTIME_BUILTINS_H
#define KX_RUNTIME_BUILTINS_H

#include "kxapi.h"

namespace kxcore {

int loadModules(pblock* pb, Session* sn, Request* rq);     // Init load-modules
int documentRoot(pblock* pb, Session* sn, Request* rq);    // NameTrans document-root
int assignName(pblock* pb, Session* sn, Request* rq);      // NameTrans assign-name
int typeByExtension(pblock* pb, Session* sn, Request* rq); // ObjectType type-by-extension
int forceType(pblock* pb, Session* sn, Request* rq);       // ObjectType force-type
int sendFile(pblock* pb, Session* sn, Request* rq);        // Service send-file
// Registers the functions of created instances (standins.cc): stats-init, init-cgi,
// match-browser, find-pathinfo, pfx2dir, unix-uri-clean, find-index, check-acl, and
// imagemap, index-common (501), and send-cgi.
void registerStandIns();

}  // namespace kxcore

#endif
