// e2ekit.h - front and backend instances for the plug-in's end-to-end tests,
// and small HTTP helpers over curl and raw sockets.
#ifndef E2E_PROXY_E2EKIT_H
#define E2E_PROXY_E2EKIT_H

#include <memory>
#include <string>
#include <vector>

#include "kxinstance.h"
#include "kxtest.h"

namespace e2e {

// The load line of libferrow with every entry point.
std::string ferrowLoadLine();

// obj.conf of a front: local files are served, everything else goes to
// servers; extraObjects (ppath objects) come first in the request's objects.
std::string frontObjConf(const std::string& servers, const std::string& serviceParams = "",
                         const std::string& extraObjects = "");

// A front instance with libferrow (ping interval in seconds).
std::unique_ptr<kxtest::TesvaddInstance> makeFront(const std::string& servers, int pingInterval = 1,
                                                   const std::string& serviceParams = "",
                                                   const std::string& extraObjects = "");

// A stand-in backend instance: auth-ferrow trusting trustedFronts, /facts*
// answered by dump-facts, /name.txt naming the instance, static files.
std::unique_ptr<kxtest::TesvaddInstance> makeBackend(const std::string& name,
                                                     const std::string& trustedFronts = "127.0.0.1");

// One request with curl (-i): status, header text, body and curl's exit
// code (0 for a complete answer; 18 for a body shorter than its length, 56
// for a connection reset: the client could tell the answer broke).
struct Fetch {
    int status = 0;
    std::string headers;
    std::string body;
    int exitCode = -1;
};
Fetch curl(const std::string& url, const std::vector<std::string>& extra = {});

// The lines of text that start with prefix.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix);
// Number of lines of a file (0 when missing).
size_t lineCount(const std::string& path);
// sha256 of a file or of bytes, in hex.
std::string sha256File(const std::string& path);

std::string hostPort(int port);

}  // namespace e2e

#endif
