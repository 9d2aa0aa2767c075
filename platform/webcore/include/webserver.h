// webserver.h - the core's server class: reads an instance, runs its main loop.
#ifndef WEBSERVER_H
#define WEBSERVER_H

#include <prtypes.h>

#include "kxexport.h"

class KX_EXPORT WebServer {
public:
    // Parses the command line (-d <instance>/config, --help), reads the
    // configuration, loads modules, runs Init functions and opens listeners.
    // PR_FAILURE with a message on standard error for any start-up failure.
    static PRStatus Init(int argc, char** argv);
    // Serves until SIGTERM/SIGINT (PR_SUCCESS after a clean drain) or a fatal
    // listener error (PR_FAILURE).
    static PRStatus Run();
};

#endif
