// response.h - the core's own responses: error pages, 100 Continue, reasons.
#ifndef KX_RUNTIME_RESPONSE_H
#define KX_RUNTIME_RESPONSE_H

#include <cstddef>

#include "runtime/core.h"

namespace kxcore {

// Standard reason phrase of code ("Unknown reason" for codes without one).
const char* reasonPhrase(int code);

// INThttp_start_response, with the first body bytes sent in the same write
// (ignored when the response has no body).
int startResponse(Session* sn, Request* rq, const char* body, size_t bodyLen);

// Sends the status set (500 if none) with a small HTML page carrying the
// var "kx-errordesc"; no body for HEAD. Result as INThttp_start_response.
int sendErrorPage(Session* sn, Request* rq);

// Writes "HTTP/1.1 100 Continue" and an empty line. False on a write failure.
bool sendContinue(Session* sn);

// True when the response left the connection in a defined state: the header
// announced keep-alive and exactly the declared body went out.
bool responseAllowsKeepAlive(Session* sn, Request* rq);

}  // namespace kxcore

#endif
