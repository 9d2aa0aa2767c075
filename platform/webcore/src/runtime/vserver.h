// vserver.h - virtual servers: construction, data slots and callbacks.
#ifndef KX_RUNTIME_VSERVER_H
#define KX_RUNTIME_VSERVER_H

#include <string>
#include <vector>

#include "runtime/core.h"
#include "runtime/objconf.h"

namespace kxcore {

// A virtual server with the objects of its class's object file, $names taken
// from its variables. False with err (unknown function, no "default" object).
bool buildVirtualServer(VirtualServer& vs, const std::vector<ObjTemplate>& objects, std::string& err);

// Runs the init callbacks, then the directive callbacks of every directive of
// vs whose function has one. False with err when an init callback fails.
bool initVirtualServer(VirtualServer* vs, std::string& err);

// Runs the directive init callbacks registered for d's function.
bool initDirective(Directive* d, VirtualServer* vs, std::string& err);

// Runs the directive destroy callbacks, then the virtual-server destroy callbacks.
void destroyVirtualServer(VirtualServer* vs);

// Frees the objects of vs.
void freeVirtualServer(VirtualServer* vs);

// The object of vs named name, or nullptr.
httpd_object* findNamedObject(VirtualServer* vs, const char* name);

}  // namespace kxcore

#endif
