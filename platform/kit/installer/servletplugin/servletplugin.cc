// libKXServletPlugin.so: stand-in for the outside servlet engine that the console's servlet
// pages load into an instance (bin/https/lib under the server root). The core's
// load-modules finds its four functions by these names. There is no servlet engine: the
// Init functions set nothing up, the name translation maps nothing, and a request that the
// configuration routes to the engine is not found.
#include "kxapi.h"

extern "C" {

KX_EXPORT int KXServletEarlyInit(pblock*, Session*, Request*) { return REQ_PROCEED; }

KX_EXPORT int KXServletLateInit(pblock*, Session*, Request*) { return REQ_PROCEED; }

KX_EXPORT int KXServletNameTrans(pblock*, Session*, Request*) { return REQ_NOACTION; }

KX_EXPORT int KXServletService(pblock*, Session* sn, Request* rq) {
    INThttp_status(sn, rq, 404, nullptr);
    return REQ_ABORTED;
}

}  // extern "C"
