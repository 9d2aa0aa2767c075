// fleetjoin: the cluster join page. GET (and HEAD) shows the form, POST joins
// the instances of the named remote administration server.
#include <cstdlib>
#include <string>

#include "adm.h"
#include "frame.h"
#include "join.h"
#include "xpmsg.h"

int main() {
    ADM_Init();
    const char* root = std::getenv("ORLEN_ROOT");
    if (!root || !*root)
        report_error(3, "Missing ORLEN_ROOT", "This should only be invoked as CGI program from admserv");
    XP_InitStringDatabase((std::string(root) + "/lib/messages").c_str(), "tesvad_msg.db");
    CLUSTER_BASE();
    const char* method = std::getenv("REQUEST_METHOD");
    if (!method) report_error(3, jtext(1), jtext(2));
    admin::Method m = admin::methodOf(method);
    if (m == admin::Method::Refused) report_error(3, method, jtext(5));
    admin::printHeader();
    if (m == admin::Method::View)
        CL_presentAddForm();
    else
        CL_processAddForm();
    admin::endProcess(0);
}
