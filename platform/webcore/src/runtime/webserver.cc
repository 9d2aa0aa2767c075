// WebServer::Init and WebServer::Run: the server's life from start-up to a
// clean drain.
#include "webserver.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "runtime/accesslog.h"
#include "runtime/cmdline.h"
#include "runtime/errlog.h"
#include "runtime/listener.h"
#include "runtime/scheduler.h"
#include "runtime/settings.h"
#include "runtime/startup.h"
#include "runtime/tlsglue.h"

namespace {

using namespace kxcore;

// Carries the server from command line to exit through one shared Server record. Init blocks the
// stop signals, brings the instance up and sets ready; Run refuses to work without it. Run then
// starts the schedulers and sleeps in waitForStop until a signal arrives or the schedulers' error
// callback sets fatal. After that it drains, takes the instance down and closes the logs, and
// fatal decides the result.
struct Server {
    Instance inst;
    bool ready = false;
    std::string program = "tesvadd";
    std::atomic<bool> fatal{false};
    std::mutex fatalMutex;
    std::string fatalText;
};

// Built on the first call and shared by Init and Run, whichever WebServer object they are called
// on.
Server& server() {
    static Server s;
    return s;
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Stop signals are taken by Run's sigtimedwait, so every thread the server
// (or a plug-in) starts must have them blocked: done before anything starts.
void prepareSignals() {
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A write to a connection the client has closed then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
}

// Waits for SIGTERM/SIGINT or a fatal listener error.
void waitForStop(Server& s) {
    sigset_t set = stopSignals();
    // A tenth of a second: fatal is set by another thread without a signal, so the wait must end
    // regularly to look at it.
    timespec tick{0, 100 * 1000 * 1000};
    while (!s.fatal) {
        int sig = sigtimedwait(&set, nullptr, &tick);
        if (sig == SIGTERM || sig == SIGINT) {
            logLine(LOG_INFORM, "core", std::string("signal ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT") +
                                            ": draining");
            return;
        }
    }
}

}  // namespace

PRStatus WebServer::Init(int argc, char** argv) {
    Server& s = server();
    CmdLine cl;
    std::string err;
    if (!parseCmdLine(argc, argv, cl, err)) {
        std::fprintf(stderr, "%s: %s\n", cl.program.c_str(), err.c_str());
        printHelp(stderr, cl.program);
        return PR_FAILURE;
    }
    s.program = cl.program;
    if (cl.help) {
        printHelp(stdout, cl.program);
        std::fflush(stdout);
        std::exit(0);
    }
    prepareSignals();
    if (!startInstance(cl.configDir, s.inst, err)) {
        // Goes to stderr as well, because start-up can fail before the error log is open.
        std::fprintf(stderr, "%s: start-up failed: %s\n", cl.program.c_str(), err.c_str());
        logLine(LOG_CATASTROPHE, "core", "start-up failed: " + err);
        return PR_FAILURE;
    }
    s.ready = true;
    return PR_SUCCESS;
}

PRStatus WebServer::Run() {
    Server& s = server();
    if (!s.ready) {
        std::fprintf(stderr, "%s: the server was not initialised\n", s.program.c_str());
        return PR_FAILURE;
    }
    if (settings().forceFailure == "run") {
        std::fprintf(stderr, "%s: server failure forced by KxForceFailure\n", s.program.c_str());
        stopInstance(s.inst);
        return PR_FAILURE;
    }
    SchedulerSet schedulers;
    std::string err;
    // Plain pointers; inst keeps ownership, so the listeners must live until the drain is over.
    std::vector<Listener*> ls;
    for (auto& l : s.inst.listeners) ls.push_back(l.get());
    bool started = schedulers.start(
        settings().workerThreads, settings().maxRequests, ls, settings().keepAliveTimeoutSec,
        [&s](const std::string& text) {
            {
                std::lock_guard<std::mutex> g(s.fatalMutex);
                // Keeps the first error only. The text is stored before fatal is set, so whoever
                // sees the flag finds the text.
                if (s.fatalText.empty()) s.fatalText = text;
            }
            s.fatal = true;
        },
        err);
    if (started) waitForStop(s);
    else s.fatal = true;
    // Drain: no new connections, idle ones closed, running requests finish.
    setStopping(true);
    schedulers.drain();
    if (s.fatal) {
        std::string text;
        {
            std::lock_guard<std::mutex> g(s.fatalMutex);
            // err is filled when start itself failed and then takes precedence over a text from
            // the callback.
            text = err.empty() ? s.fatalText : err;
        }
        std::fprintf(stderr, "%s: %s\n", s.program.c_str(), text.c_str());
        logLine(LOG_CATASTROPHE, "core", text);
    }
    // Safe order for the rest: requests have drained before servers are freed, the TLS models are
    // closed here before tlsStop, and the error log closes last so that "stopped" still reaches
    // it.
    stopInstance(s.inst);
    logLine(LOG_INFORM, "core", "stopped");
    closeAccessLogs();
    tlsStop();
    closeErrorLog();
    s.ready = false;
    return s.fatal ? PR_FAILURE : PR_SUCCESS;
}
