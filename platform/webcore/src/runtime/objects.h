// objects.h - building and freeing objects and directives.
#ifndef KX_RUNTIME_OBJECTS_H
#define KX_RUNTIME_OBJECTS_H

#include <map>
#include <string>

#include "runtime/core.h"
#include "runtime/objconf.h"

namespace kxcore {

// A directive with parameters pb (taken over); fn resolved from its "fn" entry.
Directive* makeDirective(pblock* pb, pblock* client);
// Frees an object, its name block and its directives.
void freeObject(httpd_object* obj);
// Builds an object from a template, expanding $names from vars. False with
// err when a directive names an unknown function.
bool buildObject(const ObjTemplate& t, const std::map<std::string, std::string>& vars, httpd_object*& out,
                 std::string& err);
// A pblock holding params in order.
pblock* pblockFromParams(const ParamList& params, const std::map<std::string, std::string>* vars);

}  // namespace kxcore

#endif
