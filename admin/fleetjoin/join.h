// join.h - the cluster join: the form, the transfer and its three parts.
#ifndef FLEETJOIN_JOIN_H
#define FLEETJOIN_JOIN_H

#include <string>

#include "cladmin.h"

// R/admin-server/config/cluster.
const std::string& CLUSTER_BASE();
// The message database text of id in the administration language.
const char* jtext(int id);

// The form page (fleetjoin.html).
void CL_presentAddForm();
// The join of a posted remote administration server; ends the request on errors.
void CL_processAddForm();
// The servers.lst section: new products into product.db and their directories.
void GetProductList(CLRequest* req, CLBuffer* buf, const char* protocol, const char* host, int port);
// The servers-instance.lst section: member directories with their adminURL.
void GetServerListing(CLRequest* req, CLBuffer* buf, const char* protocol, const char* host, int port);
// The product sections: clctrl.html pages and help pages not yet present.
void GetClusterControl(CLRequest* req, CLBuffer* buf);

#endif
