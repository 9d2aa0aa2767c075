// cgi.h - the core's CGI/1.1 service (send-cgi) and what a name translation hands it.
#ifndef KX_CGI_CGI_H
#define KX_CGI_CGI_H

#include <string>
#include <vector>

#include "kxapi.h"

namespace kxcore {

// Working directory of the request's CGI program (a name translation sets it; the
// directive's own `dir` parameter wins).
void setCgiWorkDir(Request* rq, const std::string& dir);
// An extra environment variable for the request's CGI program.
void setCgiEnv(Request* rq, const std::string& name, const std::string& value);

// The program's whole CGI/1.1 environment for this request (NAME=value entries): the
// meta-variables, HTTP_* for the headers (never Authorization, Proxy-Authorization or
// Proxy), PATH and the few server variables passed on, then the extra variables.
std::vector<std::string> cgiEnvironment(Session* sn, Request* rq);
// The working directory set by setCgiWorkDir, or "".
std::string cgiWorkDir(Request* rq);

// Service send-cgi: runs the program named by the request's `path`.
int sendCgi(pblock* pb, Session* sn, Request* rq);

}  // namespace kxcore

#endif
