// loadtime.h - the library-wide locks made when libportkit is loaded.
#ifndef PORTKIT_LOADTIME_H
#define PORTKIT_LOADTIME_H

// Creates and destroys the process-wide locks (Atomic's counter lock and the
// time-zone set-up lock) from the library's load and unload functions, so they
// exist before any user's static initialiser runs.
class PortkitLoadTime {
public:
    static void load();
    static void unload();
};

#endif
