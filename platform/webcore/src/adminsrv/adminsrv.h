// adminsrv.h - the server functions of the administration server's object file:
// admin-uri2path (the console's URL space), admin-check-admpw (password file and client
// host checks), admin-error (its error pages).
#ifndef KX_ADMINSRV_ADMINSRV_H
#define KX_ADMINSRV_ADMINSRV_H

#include <string>

#include "kxapi.h"

namespace kxcore {

// NameTrans admin-uri2path: maps the console's URLs onto the tree under OrlenRoot.
int adminUri2path(pblock* pb, Session* sn, Request* rq);
// PathCheck admin-check-admpw: basic authentication against admpwfile, host patterns.
int adminCheckAdmpw(pblock* pb, Session* sn, Request* rq);
// Error admin-error: the status page, with `reason` as its text for server errors.
int adminError(pblock* pb, Session* sn, Request* rq);

// The user of an admpw text ("user:{SHA}base64" lines) whose password is password; false
// when no line matches. Digests are compared in constant time.
bool admpwAccepts(const std::string& admpw, const std::string& user, const std::string& password);

// Registers the three functions.
void registerAdminServerFunctions();

}  // namespace kxcore

#endif
