// portkit_exit_probe: detached threads keep counting with Atomic and formatting %Z
// while main returns, so the process exits (and libportkit's unload functions run)
// under them. Must end with status 0.
#include <thread>

#include "portkit/sync.h"
#include "portkit/threadsafe.h"

namespace {

int counter = 0;

void work() {
    tm t;
    long now = 1798761600L;
    ThreadSafe::gmtime(&now, &t);
    char buf[12 * 2 + 1];
    for (;;) {
        Atomic::Increment(&counter);
        ThreadSafe::strftime(buf, "%Z", t);
        ThreadSafe::timeZone();
    }
}

}  // namespace

int main() {
    for (int i = 0; i < 4; ++i) std::thread(work).detach();
    // Return only once every thread is counting.
    while (Atomic::Add(&counter, 0) < 10000) std::this_thread::yield();
    return 0;
}
