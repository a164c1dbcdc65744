#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantorell::platform {

/// This process's one pending wait for the exclusive flock of a lock file that another holds: a
/// thread of its own blocks in flock on a descriptor of its own, so that the system serves the
/// process in its turn among the other waiters rather than only when a try falls between two
/// holds. Callers in this process that wait for the same lock file join the one pending wait.
///
/// Once the thread has the lock, it holds it for the first caller still waiting, until that
/// caller lets go; when every caller gave up meanwhile, it lets go at once. Either way it lets go
/// with LOCK_UN before it closes its descriptor (a forked child may share the open file), and
/// then ends. While it waits or holds, it calls nothing but the system and the registry of
/// pending waits: it takes no lock of its callers and logs nothing.
///
/// A forked child neither waits for a pending wait of its parent nor keeps its descriptor: the
/// descriptors are among those that a forked child closes (see ForkClosedDescriptors, whose mutex
/// guards the pending waits as well), and the child starts with no pending wait.
class FileLockWaiter {
public:
    enum class Outcome {
        /// The lock is held for this caller until it calls letGo().
        Held,
        /// The pending wait ended without this caller (another caller of this process had the
        /// lock): try again.
        Ended,
        /// The system refused the lock: failure() says why.
        Failed,
        /// The time given came first; the caller is still waiting.
        Waiting,
    };

    /// Joins this process's pending wait for the lock file, or starts one (its descriptor opened
    /// with `openFlags`) when there is none. nullptr when none could be started, with the
    /// system's reason in `error` (ENOMEM when memory ran out); no pending wait is left then.
    static std::shared_ptr<FileLockWaiter> join(const std::filesystem::path& lockFile, int openFlags, int& error);

    /// For a caller that tried the lock without waiting and found it held. When every caller of
    /// the pending wait gave up, its thread still waits in turn, and takes the lock once the
    /// holder lets go, only to let it go at once: at that moment the one who holds the lock is
    /// this process. Joins the pending wait when its thread has the lock and no caller to hand
    /// it to (flock on the thread's own open file succeeds again exactly then); nullptr when
    /// not, or when there is none.
    static std::shared_ptr<FileLockWaiter> joinIfItHasTheLock(const std::filesystem::path& lockFile);

    /// For a caller that joined: waits at most until `until` for the outcome.
    Outcome waitUntil(std::chrono::steady_clock::time_point until);
    /// For a caller that joined through joinIfItHasTheLock: the thread hands the lock over or
    /// lets it go without waiting for another holder, so this waits without a bound.
    Outcome waitForOutcome();
    /// For a caller that joined and no longer waits: Waiting once it has left, or the outcome
    /// that came meanwhile (Held: the lock is this caller's after all, to let go as usual).
    Outcome leave();
    /// For the caller that the lock is held for, once it is done with it. Returns once the lock
    /// is let go.
    void letGo();
    /// The system's error of a wait that failed.
    int failure() const;
    /// For the caller that the lock is held for: the status of the file locked (fstat); false,
    /// with the system's error, when it cannot be looked at.
    bool lookAtTheFileLocked(struct stat& status, int& error) const;

    /// Tests only: called when a caller is about to leave a pending wait, on its thread, before
    /// it looks at the outcome one last time. An empty function removes it.
    static void setBeforeLeaveForTesting(std::function<void()> hook);
    /// Tests only: called where a pending wait is about to start its thread, with the mutex of the
    /// pending waits held (it must call nothing of this class); what it throws is taken as the
    /// thread's start throwing it. An empty function removes it.
    static void setBeforeThreadStartsForTesting(std::function<void()> hook);
    /// Tests only: returns once the pending wait for the lock file has the lock for a caller, or
    /// has ended; at once when there is none.
    static void waitUntilTakenForTesting(const std::filesystem::path& lockFile);

private:
    struct Registry;

    FileLockWaiter(std::string lockFile, int descriptor);
    static Registry& registry();
    /// The mutex that guards the pending waits.
    static std::mutex& mutex();
    /// Opens the descriptor, lists the pending wait and starts its thread, or does none of it.
    /// Called with the mutex held.
    static std::shared_ptr<FileLockWaiter> startLocked(const std::string& lockFile, int openFlags, int& error);
    /// The thread: waits for the lock, hands it on or lets it go, and ends.
    void run();
    /// The outcome for a caller that joined, if there is one yet. Called with the registry's mutex held.
    std::optional<Outcome> outcomeLocked();

    /// In a forked child: the pending waits of the parent, whose threads did not come along.
    static void forgetInForkedChild(Registry& registry);

    // The mutex guards every field below but the lock file, which never changes.
    const std::string lockFile_;
    /// The thread's own; -1 once it is closed.
    int descriptor_;
    /// Callers that joined and are still waiting.
    int waiters_ = 0;
    /// The thread has the lock and holds it for a caller.
    bool taken_ = false;
    /// A caller took the lock that the thread has.
    bool handedOver_ = false;
    /// That caller is done with it.
    bool letGo_ = false;
    /// The thread let go of the lock (or never had it) and is ending.
    bool ended_ = false;
    int failure_ = 0;
    std::condition_variable changed_;
};

}  // namespace vantorell::platform
