// tesvadd: runs the web-tier server daemon through the core's server class.
#include "kxapi.h"
#include "webserver.h"

// The program's own restart-callback registration: accepts and does nothing.
extern "C" __attribute__((visibility("default"))) void INTbrontal_atrestart(void (*)(void*), void*) {}

int main(int argc, char** argv) {
    if (WebServer::Init(argc, argv) != PR_SUCCESS) return 1;
    return WebServer::Run() == PR_SUCCESS ? 0 : 1;
}
