// stages.h - the request stages from AuthTrans to AddLog.
#ifndef KX_RUNTIME_STAGES_H
#define KX_RUNTIME_STAGES_H

#include "kxapi.h"

namespace kxcore {

// Runs the stages for rq, sends the core's error page when a stage aborted
// before the response went out, then runs AddLog and writes the access lines.
void runStages(Session* sn, Request* rq);

}  // namespace kxcore

#endif
