// The server-parsed-HTML module's configuration record.
#include "shtml.h"

ShtmlConfig* ShtmlConfig::_gShtmlConfig = nullptr;

ShtmlConfig::ShtmlConfig(pblock* /*loadLine*/) : activated(0), execAllowed(1), parseMode(0) {}
