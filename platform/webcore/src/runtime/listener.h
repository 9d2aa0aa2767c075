// listener.h - listen sockets (the scheduler threads accept on them).
#ifndef KX_RUNTIME_LISTENER_H
#define KX_RUNTIME_LISTENER_H

#include <prio.h>

#include <string>

#include "runtime/connection.h"

namespace kxcore {

// Opens, binds and listens on ls.conf's address. False with err (a port in use).
bool openListener(Listener& ls, std::string& err);
void closeListener(Listener& ls);

}  // namespace kxcore

#endif
