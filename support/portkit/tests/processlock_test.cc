// ProcessLock: exclusion between threads and processes through a lock file.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kxtest.h"
#include "portkit/processlock.h"
#include "portkit/sync.h"
#include "portkit/thread.h"

namespace {

using std::chrono::milliseconds;

// Path of the helper executable. A second process is needed because fcntl record locks belong to a
// process, so a lock object in this process could not show the exclusion.
std::string holderProgram() { return kxtest::buildDir() + "/bin/portkit_lock_holder"; }

// Polls every 5 ms until the deadline. The last check after the loop counts a file that appeared
// during the final sleep, and gives a zero timeout one look.
bool waitForFile(const std::string& path, milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (kxtest::fileExists(path)) return true;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return kxtest::fileExists(path);
}

// A holder process: holds the lock on path until go() is called.
class Holder {
public:
    // Starts the process at once. The files "held" and "go" have fixed names inside dir, so
    // holders alive in the same test need a directory each, or one would see the other's signals.
    Holder(const std::string& path, const std::string& dir, const char* mode)
        : dir_(dir), proc_({holderProgram(), path, dir, mode}) {}
    // The helper never removes "held", so true means the lock was obtained at some point, not that
    // it is still held.
    bool waitHeld(milliseconds timeout = milliseconds(10000)) { return waitForFile(dir_ + "/held", timeout); }
    bool held() const { return kxtest::fileExists(dir_ + "/held"); }
    // The helper polls for this file for 3000 rounds of 10 ms, about 30 s, and then carries on
    // without it, so a test must not keep a holder waiting longer than that.
    void go() { kxtest::writeFile(dir_ + "/go", ""); }
    int wait() { return proc_.wait(std::chrono::seconds(30)); }

private:
    std::string dir_;
    kxtest::Process proc_;
};

// Runs acquire() on its own thread, which holds the lock until release() is called.
class AsyncAcquire {
public:
    // The thread starts inside the constructor and keeps a reference to lock, so the ProcessLock
    // must outlive this object. Tests declare the lock first, which destroys it last.
    explicit AsyncAcquire(ProcessLock& lock)
        : thread_([this, &lock] {
              result_ = lock.acquire(sleeper_);
              // Set after result_, so whoever sees done_ as true also reads the final result. It
              // is set on failure too.
              done_ = true;
              // Parks the thread while it holds the lock. Acquire and release have to happen on
              // the same thread, since release() from another one fails.
              releaseNow_.acquire();
              if (result_ == PR_SUCCESS) released_ = lock.release();
          }) {}
    // Covers a test that leaves early without calling release(). After release() the thread is
    // already joined and nothing is left to do. If acquire() is still blocked, the join waits for
    // it.
    ~AsyncAcquire() {
        if (thread_.joinable()) {
            releaseNow_.release();
            thread_.join();
        }
    }
    bool waitDone(milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!done_.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(5));
        return done_.load();
    }
    PRStatus result() const { return result_; }  // valid once waitDone() is true
    // Has the acquiring thread release the lock; its result.
    PRStatus release() {
        // Wakes the parked thread, then joins it before reading released_, which is why that field
        // needs no atomic. Call this once: a second join on the finished thread would throw.
        releaseNow_.release();
        thread_.join();
        return released_;
    }

private:
    Sleeper sleeper_;
    CountingSemaphore releaseNow_{0};
    std::atomic<bool> done_{false};
    std::atomic<PRStatus> result_{PR_FAILURE};
    PRStatus released_ = PR_FAILURE;
    // Declared last so that the semaphore, the flags and the sleeper exist before the thread body
    // touches them.
    std::thread thread_;
};

TEST(ProcessLock, MissingDirectory) {
    kxtest::TempDir tmp("plock");
    // The arguments are a 10 ms sleep and 5 retries. Sleeping through them all would take 50 ms,
    // so the limit below shows that an invalid lock fails without retrying.
    ProcessLock lock((tmp / "no/such/dir/lock").c_str(), 10, 5);
    EXPECT_EQ(0, lock.isValid());
    EXPECT_EQ(ENOENT, lock.getErrorCode());
    Sleeper sleeper;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(PR_FAILURE, lock.acquire(sleeper));
    EXPECT_EQ(PR_FAILURE, lock.release());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(50));
}

TEST(ProcessLock, SettingsAndZeroRetries) {
    kxtest::TempDir tmp("plock");
    std::string path = tmp / "lock";
    // Zero retries makes acquire() fail even though nobody else has the file locked. The
    // constructor still creates the file.
    ProcessLock lock(path.c_str(), ProcessLock::DEFAULT_SLEEP_TIMEOUT, 0);
    EXPECT_EQ(1, lock.isValid());
    EXPECT_EQ(0, lock.getErrorCode());
    EXPECT_STREQ(path.c_str(), lock.getName());
    EXPECT_EQ(10, lock.getSleepTimeout());
    EXPECT_EQ(0, lock.getMaxRetries());
    EXPECT_TRUE(kxtest::fileExists(path));
    Sleeper sleeper;
    EXPECT_EQ(PR_FAILURE, lock.acquire(sleeper));
    // The guard was not taken: another object's holder process locks the file freely.
    Holder other(path, tmp.path(), "release");
    EXPECT_TRUE(other.waitHeld());
    other.go();
    EXPECT_EQ(0, other.wait());
}

TEST(ProcessLock, DestroyDeletesTheFile) {
    kxtest::TempDir tmp("plock");
    std::string path = tmp / "lock";
    {
        // Each block ends the object's life in a different state: never acquired, held, and
        // released. The file must be gone after each of them.
        ProcessLock idle(path.c_str(), 10, 5);
        EXPECT_TRUE(kxtest::fileExists(path));
    }
    EXPECT_FALSE(kxtest::fileExists(path));
    {
        ProcessLock held(path.c_str(), 10, 5);
        Sleeper sleeper;
        ASSERT_EQ(PR_SUCCESS, held.acquire(sleeper));
        // destroyed while this thread holds it: no self-deadlock
    }
    EXPECT_FALSE(kxtest::fileExists(path));
    {
        ProcessLock released(path.c_str(), 10, 5);
        Sleeper sleeper;
        ASSERT_EQ(PR_SUCCESS, released.acquire(sleeper));
        ASSERT_EQ(PR_SUCCESS, released.release());
        // A second round on the same object shows that release() leaves it usable.
        ASSERT_EQ(PR_SUCCESS, released.acquire(sleeper));
        ASSERT_EQ(PR_SUCCESS, released.release());
    }
    EXPECT_FALSE(kxtest::fileExists(path));
}

TEST(ProcessLock, FileHeldByAnotherProcessStays) {
    kxtest::TempDir tmp("plock");
    std::string path = tmp / "lock";
    Holder holder(path, tmp.path(), "release");
    ASSERT_TRUE(holder.waitHeld());
    { ProcessLock mine(path.c_str(), 10, 5); }
    // The object above never acquired anything, yet its destructor would normally delete the file.
    // It has to leave it, because the holder process has it locked.
    EXPECT_TRUE(kxtest::fileExists(path));
    holder.go();
    EXPECT_EQ(0, holder.wait());
}

TEST(ProcessLock, SecondProcessWaitsForRelease) {
    kxtest::TempDir tmp("plock");
    std::string path = tmp / "lock";
    Holder holder(path, tmp.path(), "release");
    ASSERT_TRUE(holder.waitHeld());
    ProcessLock lock(path.c_str(), 10, 5);
    AsyncAcquire waiter(lock);
    // The wait of 300 ms is well past the 10 ms x 5 = 50 ms retry budget. waitDone() would also
    // turn true on a failed acquire, so this shows that waiting for another process does not use
    // up retries.
    EXPECT_FALSE(waiter.waitDone(milliseconds(300))) << "acquired while another process held the lock";
    holder.go();
    ASSERT_TRUE(waiter.waitDone(milliseconds(10000)));
    EXPECT_EQ(PR_SUCCESS, waiter.result());
    // The failed call must also leave the lock with the waiter, whose own release succeeds on the
    // next line.
    EXPECT_EQ(PR_FAILURE, lock.release()) << "released by a thread that does not hold it";
    EXPECT_EQ(PR_SUCCESS, waiter.release());
    EXPECT_EQ(0, holder.wait());
}

TEST(ProcessLock, HolderDestructionKeepsExclusion) {
    kxtest::TempDir tmp("plock");
    kxtest::makeDirs(tmp / "a");
    kxtest::makeDirs(tmp / "c");
    std::string path = tmp / "lock";
    Holder first(path, tmp / "a", "destroy");
    ASSERT_TRUE(first.waitHeld());
    ProcessLock lock(path.c_str(), 10, 5);
    AsyncAcquire waiter(lock);  // queues on the file the first holder will delete
    EXPECT_FALSE(waiter.waitDone(milliseconds(200)));
    // In mode "destroy" the holder deletes the file while the waiter is queued on it. A waiter
    // content with a lock on the deleted file would not stop a newcomer, which would create and
    // lock a fresh file under the same path.
    first.go();
    ASSERT_TRUE(waiter.waitDone(milliseconds(10000)));
    ASSERT_EQ(PR_SUCCESS, waiter.result());
    EXPECT_EQ(0, first.wait());
    // The waiter moved to the file the path names now; a newcomer must queue behind it.
    EXPECT_TRUE(kxtest::fileExists(path));
    Holder newcomer(path, tmp / "c", "release");
    EXPECT_FALSE(newcomer.waitHeld(milliseconds(400))) << "two processes held the lock";
    EXPECT_EQ(PR_SUCCESS, waiter.release());
    EXPECT_TRUE(newcomer.waitHeld());
    newcomer.go();
    EXPECT_EQ(0, newcomer.wait());
}

// A child forked while the lock is held, by the holding thread or by another one,
// exits normally and destroys its copy of the object: it neither deletes the
// parent's lock file nor hangs on the inherited guard, and a third process still
// has to wait until the parent releases.
TEST(ProcessLock, ForkedChildLeavesTheParentsLockAlone) {
    for (const char* mode : {"fork-holder", "fork-holder-release", "fork-other"}) {
        SCOPED_TRACE(mode);
        kxtest::TempDir tmp("plock");
        kxtest::makeDirs(tmp / "a");
        kxtest::makeDirs(tmp / "c");
        std::string path = tmp / "lock";
        Holder parent(path, tmp / "a", mode);
        // This mode creates "held" only after the forked child has ended, which may take up to 10
        // s, so the usual 10 s timeout would be too tight.
        ASSERT_TRUE(parent.waitHeld(milliseconds(20000)));
        EXPECT_TRUE(kxtest::fileExists(path));
        Holder third(path, tmp / "c", "release");
        // Had the child deleted the file, this process would have created a new one and locked it
        // at once.
        EXPECT_FALSE(third.waitHeld(milliseconds(400))) << "a third process got the lock the parent holds";
        parent.go();
        EXPECT_EQ(0, parent.wait()) << "4: the child hung, 5: its release() succeeded, 6: the file was deleted";
        EXPECT_TRUE(third.waitHeld());
        third.go();
        EXPECT_EQ(0, third.wait());
    }
}

// Python's fcntl.lockf takes the same whole-file write record lock.
//   hold PATH DIR: locks PATH, creates DIR/held, waits for DIR/go, exits.
//   probe PATH: prints "busy" or "free" without waiting.
//   cycle L X DIR: locks L, creates DIR/held, then waits for a lock on X.
const char kPythonLocker[] = R"PY(
import fcntl, os, sys, time
def wait_for(path):
    for _ in range(3000):
        if os.path.exists(path): return
        time.sleep(0.01)
    sys.exit(3)
mode = sys.argv[1]
if mode == 'probe':
    with open(sys.argv[2], 'a+') as f:
        try:
            fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            print('free')
        except OSError:
            print('busy')
elif mode == 'hold':
    f = open(sys.argv[2], 'a+')
    fcntl.lockf(f, fcntl.LOCK_EX)
    open(os.path.join(sys.argv[3], 'held'), 'w').close()
    wait_for(os.path.join(sys.argv[3], 'go'))
elif mode == 'cycle':
    l = open(sys.argv[2], 'a+')
    fcntl.lockf(l, fcntl.LOCK_EX)
    x = open(sys.argv[3], 'a+')
    open(os.path.join(sys.argv[4], 'held'), 'w').close()
    fcntl.lockf(x, fcntl.LOCK_EX)
)PY";

// With -c, Python puts "-c" in sys.argv[0], so the first element passed here becomes sys.argv[1],
// the mode.
std::vector<std::string> python(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", "-c", kPythonLocker});
    return args;
}

TEST(ProcessLock, ExcludesAPythonLockerBothWays) {
    kxtest::TempDir tmp("plock");
    std::string path = tmp / "lock";
    ProcessLock lock(path.c_str(), 10, 5);
    ASSERT_EQ(1, lock.isValid());
    {
        kxtest::Process py(python({"hold", path, tmp.path()}));
        ASSERT_TRUE(waitForFile(tmp / "held", milliseconds(10000)));
        AsyncAcquire waiter(lock);
        EXPECT_FALSE(waiter.waitDone(milliseconds(300))) << "acquired while Python held the file";
        kxtest::writeFile(tmp / "go", "");
        ASSERT_TRUE(waiter.waitDone(milliseconds(10000)));
        EXPECT_EQ(PR_SUCCESS, waiter.result());
        // Python has exited before the probe runs, so "busy" can come only from the waiter's lock.
        // The probe is its own process because a record lock does not conflict with its owner.
        EXPECT_EQ(0, py.wait());
        EXPECT_EQ("busy\n", kxtest::run(python({"probe", path})).out) << "Python got in while we held the lock";
        EXPECT_EQ(PR_SUCCESS, waiter.release());
    }
    EXPECT_EQ("free\n", kxtest::run(python({"probe", path})).out);
}

TEST(ProcessLock, DeadlockReportIsRetriedThenFails) {
    kxtest::TempDir tmp("plock");
    std::string l = tmp / "l", x = tmp / "x";
    Sleeper sleeper;
    ProcessLock mineX(x.c_str(), 10, 5);
    ASSERT_EQ(PR_SUCCESS, mineX.acquire(sleeper));
    kxtest::Process py(python({"cycle", l, x, tmp.path()}));
    ASSERT_TRUE(waitForFile(tmp / "held", milliseconds(10000)));
    // "held" is created just before Python asks for x, so its request needs time to block. The
    // kernel reports the deadlock to whichever process closes the cycle, and that must be this
    // one.
    std::this_thread::sleep_for(milliseconds(300));  // Python now waits for x
    const int sleepMs = 40, retries = 5;
    ProcessLock lockL(l.c_str(), sleepMs, retries);
    auto t0 = std::chrono::steady_clock::now();
    // This process holds x and asks for l, while Python holds l and waits for x. The cycle stays
    // in place during the retries, so each attempt meets the same error.
    EXPECT_EQ(PR_FAILURE, lockL.acquire(sleeper));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(EDEADLK, lockL.getErrorCode());
    // Five sleeps of 40 ms make 200 ms, so at least 195 ms must pass. The upper limit is 6 x 40 +
    // 500 = 740 ms, which leaves room for a slow machine.
    EXPECT_GE(took, milliseconds(sleepMs * retries - 5)) << "fewer retries than maxRetries";
    EXPECT_LT(took, milliseconds(sleepMs * (retries + 1) + 500)) << "more retries than maxRetries";
    EXPECT_EQ(PR_FAILURE, lockL.release()) << "neither lock may be held after the failure";
    // Lets Python take x and exit, which also frees l. The acquire below then shows that the
    // object still works after a failed attempt.
    EXPECT_EQ(PR_SUCCESS, mineX.release());
    EXPECT_EQ(0, py.wait());
    EXPECT_EQ(PR_SUCCESS, lockL.acquire(sleeper));  // the cycle is gone
    EXPECT_EQ(PR_SUCCESS, lockL.release());
}

TEST(ProcessLock, FailedOpenDeletesNothing) {
    kxtest::TempDir tmp("plock");
    std::string path = tmp / "dangling";
    // Opening the link follows it into a missing directory, so creating the file fails with ENOENT
    // while the link itself exists.
    ASSERT_EQ(0, symlink((tmp / "no/such/target").c_str(), path.c_str()));
    {
        ProcessLock lock(path.c_str(), 10, 5);
        EXPECT_EQ(0, lock.isValid());
        EXPECT_EQ(ENOENT, lock.getErrorCode());
    }
    struct stat st;
    // lstat looks at the link itself. stat would follow it and fail even with the link still in
    // place.
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << "the destructor removed a path it never opened";
}

TEST(ProcessLock, ProcessesAndThreadsCountExactly) {
    kxtest::TempDir tmp("plock");
    std::string path = tmp / "lock", counter = tmp / "counter";
    kxtest::writeFile(counter, "0");
    const int processes = 4, rounds = 150;  // each holder process runs 4 threads
    std::vector<std::unique_ptr<kxtest::Process>> procs;
    for (int p = 0; p < processes; ++p) {
        kxtest::Process::Options opts;
        opts.stderrPath = tmp / ("err" + std::to_string(p));
        procs.emplace_back(new kxtest::Process(
            {holderProgram(), path, tmp.path(), "count", counter, std::to_string(rounds)}, opts));
    }
    // Helpers finish at different times and destroy their locks while others may still be
    // counting, so the exact total also depends on exclusion surviving the deletion of the lock
    // file.
    ProcessLock lock(path.c_str(), ProcessLock::DEFAULT_SLEEP_TIMEOUT, ProcessLock::DEFAULT_RETRY_COUNT);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            Sleeper sleeper;
            for (int i = 0; i < rounds; ++i) {
                ASSERT_EQ(PR_SUCCESS, lock.acquire(sleeper));
                // Read and write are separate steps, so both must happen under the lock. If two
                // threads both read 7, both would write 8 and one step would be lost.
                int v = std::stoi(kxtest::readFile(counter));
                kxtest::writeFile(counter, std::to_string(v + 1));
                ASSERT_EQ(PR_SUCCESS, lock.release());
            }
        });
    for (auto& th : threads) th.join();
    for (int p = 0; p < processes; ++p)
        EXPECT_EQ(0, procs[p]->wait(std::chrono::seconds(120))) << kxtest::readFile(tmp / ("err" + std::to_string(p)));
    // Four processes with four threads each, plus two threads here, make 18 threads. At 150 rounds
    // each the counter must end at 2700.
    EXPECT_EQ(std::to_string((processes * 4 + 2) * rounds), kxtest::readFile(counter));
}

TEST(ProcessLock, ThreadsOfOneProcessTakeTurns) {
    kxtest::TempDir tmp("plock");
    std::string path = tmp / "lock";
    ProcessLock lock(path.c_str(), ProcessLock::DEFAULT_SLEEP_TIMEOUT, ProcessLock::DEFAULT_RETRY_COUNT);
    // Plain integers on purpose: the lock alone has to order the accesses. Record locks do not
    // separate threads of one process, so this tests the exclusion ProcessLock adds inside the
    // process.
    int inside = 0, maxInside = 0, total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            Sleeper sleeper;
            for (int i = 0; i < 200; ++i) {
                ASSERT_EQ(PR_SUCCESS, lock.acquire(sleeper));
                ++inside;
                if (inside > maxInside) maxInside = inside;
                ++total;
                --inside;
                ASSERT_EQ(PR_SUCCESS, lock.release());
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(800, total);
    // A second thread between acquire and release could raise inside to 2, and maxInside would
    // keep that value.
    EXPECT_EQ(1, maxInside);
}

}  // namespace
