// libj2eeplugin.so: stand-in for the outside Java plug-in that a created instance's
// init.conf loads. The core's load-modules finds init-j2ee, ntrans-j2ee, service-j2ee and
// error-j2ee under these names ('-' mapped to '_').
#include "kxapi.h"

extern "C" {

// Early and late Init: nothing to set up.
KX_EXPORT int init_j2ee(pblock*, Session*, Request*) { return REQ_PROCEED; }

// Name translation: no Java resources here.
KX_EXPORT int ntrans_j2ee(pblock*, Session*, Request*) { return REQ_NOACTION; }

// Service of the "j2ee" object: there is no Java engine, so the resource is not found.
KX_EXPORT int service_j2ee(pblock*, Session* sn, Request* rq) {
    INThttp_status(sn, rq, 404, nullptr);
    return REQ_ABORTED;
}

// Error stage: leaves the core's own error page.
KX_EXPORT int error_j2ee(pblock*, Session*, Request*) { return REQ_NOACTION; }

}  // extern "C"
