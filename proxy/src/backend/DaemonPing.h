// The health-ping thread: probes the backends marked offline with a small
// HEAD request carrying Proxy-ping, spread over one ping interval, and brings
// back those that answer.
#ifndef FERROW_DAEMONPING_H
#define FERROW_DAEMONPING_H

#include <prinrval.h>

class Daemon;
class DaemonChannel;

// Stores the probe URI (not copied: it must stay valid) and the interval,
// creates the lock and condition variable, and starts the thread when ticks
// is not 0. Called once per start.
void startDaemonPingThread(const char* uri, PRIntervalTime ticks);
// Tells the thread to stop, wakes it, joins it and destroys the lock and the
// condition variable. Only after a start that created the thread.
void stopDaemonPingThread();
// Sends the probe on channel and waits (3 polls of 3 seconds at most) for a
// status line: 1 for a status from 100 to 499, 0 otherwise (a status of 500
// or more answers 0 at once).
int pingDaemon(Daemon* daemon, DaemonChannel* channel);

#endif
