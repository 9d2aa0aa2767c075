// admin-error and the registration of the administration server's functions.
#include "adminsrv/adminsrv.h"
#include "runtime/core.h"
#include "runtime/funcs.h"
#include "runtime/response.h"

namespace kxcore {

// The core's status page; a server error carries the directive's `reason` as its text
// (unless a function described the failure), other statuses their own reason only, so a
// 401 keeps its challenge and says nothing more.
int adminError(pblock* pb, Session* sn, Request* rq) {
    if (rq->core->started) return REQ_NOACTION;
    const int status = rq->core->statusSet ? rq->core->status : 500;
    const char* reason = INTpblock_findval("reason", pb);
    if (status >= 500 && reason && !INTpblock_findval("kx-errordesc", rq->vars))
        INTpblock_nvinsert("kx-errordesc", reason, rq->vars);
    return sendErrorPage(sn, rq) == -1 ? REQ_EXIT : REQ_PROCEED;
}

void registerAdminServerFunctions() {
    registerFunction("admin-uri2path", adminUri2path);
    registerFunction("admin-check-admpw", adminCheckAdmpw);
    registerFunction("admin-error", adminError);
}

}  // namespace kxcore
