// loadtime.h - the library-wide locks made when libportkit is loaded.
#ifndef PORTKIT_LOADTIME_H
#define PORTKIT_LOADTIME_H

// Creates the process-wide locks (Atomic's counter lock and the time-zone set-up
// lock) from the library's load function, so they exist before any user's static
// initialiser runs. They are never destroyed: threads may still use them while the
// process exits, after the library's unload functions have run.
class PortkitLoadTime {
public:
    static void load();
};

#endif
