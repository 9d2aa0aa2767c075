// funcs.h - the table of server functions by configuration name.
#ifndef KX_RUNTIME_FUNCS_H
#define KX_RUNTIME_FUNCS_H

#include <string>

#include "kxapi.h"

namespace kxcore {

// Registers fn under name (a later registration of the same name wins).
void registerFunction(const std::string& name, FuncPtr fn);
// The function registered under name, or nullptr.
FuncPtr findFunction(const std::string& name);
// Registers the core's built-in functions (idempotent).
void registerBuiltins();

}  // namespace kxcore

#endif
