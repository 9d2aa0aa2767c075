// startup.h - reading an instance and bringing it up in the stated order.
#ifndef KX_RUNTIME_STARTUP_H
#define KX_RUNTIME_STARTUP_H

#include <memory>
#include <string>
#include <vector>

#include "runtime/connection.h"
#include "runtime/initconf.h"
#include "runtime/serverxml.h"

namespace kxcore {

struct Instance {
    ServerXml xml;
    InitConf initConf;
    std::vector<pblock*> initBlocks;        // persistent blocks of the Init lines
    std::vector<std::unique_ptr<Listener>> listeners;
    std::vector<std::unique_ptr<VirtualServer>> servers;
    std::string pidPath;
};

// Settings, logs, NSS, early Init, objects, listeners, late Init, virtual
// servers; false with err at the first failure.
bool startInstance(const std::string& configDir, Instance& inst, std::string& err);

// Destroy callbacks of every virtual server, then frees the instance's records.
void stopInstance(Instance& inst);

}  // namespace kxcore

#endif
