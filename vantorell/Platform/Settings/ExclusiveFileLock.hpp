#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "vantorell/Platform/Settings/FileLockWaiter.hpp"

namespace vantorell::platform {

class LockWaitBound;

/// An exclusive flock on a lock file, held from construction until destruction. The lock file
/// is created with mode 0600 when it is missing and never deleted: a writer that deleted it could
/// leave the next two writers locking two different files. A symbolic link in its place is never
/// followed, and anything but a regular file there (a FIFO, a device) is a lock file that cannot
/// be used; opening it never blocks.
///
/// Another holder, in this process or another, is waited for in turn: the wait blocks in the
/// system on a thread of the library's own (see FileLockWaiter), one for each lock file however
/// many callers of this process wait for it. The wait is bounded, so that a process stopped or
/// hung while it holds the lock cannot stop this one for ever, but the bound counts only while
/// the lock stays in the same hands: every holder advances a generation in the lock file (see
/// LockWaitBound), and a wait that sees it change starts its bound again. With a lock file
/// that this process may only read, which still locks, the bound counts from the start.
///
/// The lock counts only on the file that the path names: once that file is removed, the next
/// process makes another there and locks it. A lock taken on a file that the path no longer
/// names is let go and taken again on the path's file (a few times, then it is not to be had for
/// now); a holder looks again right before each step that relies on the lock
/// (stillNamedByThePath).
class ExclusiveFileLock {
public:
    /// Waits for another holder at most `waitAtMost` while the lock stays in its hands (zero:
    /// tries once). `beganToWait` is called once, on this thread, when another holds the lock
    /// and the wait begins.
    ExclusiveFileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds waitAtMost,
                      const std::function<void()>& beganToWait = {});
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    bool held() const { return held_; }
    /// Another holder kept the lock for the whole wait.
    bool heldByAnother() const { return heldByAnother_; }
    /// That holder was a lock of this process (another change, say) when the wait gave up.
    bool heldByThisProcess() const { return heldByThisProcess_; }
    /// The lock file could not be opened, looked at or locked for a reason that passes (see
    /// SystemFailure), not one of the file system or the file: the lock is to be had once it
    /// passes.
    bool unavailableForNow() const { return unavailableForNow_; }
    /// Why the lock is not held (the system's reason when the file could not be opened, the file
    /// system takes no locks or another holder has it; "not a regular file"); empty when it is.
    const std::string& whyNotHeld() const { return whyNotHeld_; }
    /// True while the lock is held and the path names the file locked; false once another file
    /// (or nothing) is there, or the path cannot be looked at, when the lock keeps nobody out.
    bool stillNamedByThePath(const std::filesystem::path& lockFile) const;

private:
    /// Opens the lock file and takes the lock, waiting as the constructor says.
    void take(const std::filesystem::path& lockFile, std::chrono::milliseconds waitAtMost,
              const std::function<void()>& beganToWait);
    /// Lets go of the lock and closes the lock file, for another take.
    void letGoForAnotherTake();
    /// For a lock held: notes the file locked, and whether the path still names it; false when
    /// the lock is to be taken again on the path's file.
    bool lockedTheFileAtThePath(const std::filesystem::path& lockFile);
    void open(const std::filesystem::path& lockFile);
    /// One try without waiting: 0 when the lock is held now, else the system's error.
    int tryOnce();
    void waitForAnother(const std::filesystem::path& lockFile, std::chrono::milliseconds waitAtMost,
                        const std::function<void()>& beganToWait);
    /// Waits through this process's pending wait: true once the wait is over, false when the
    /// pending wait ended without handing the lock to this one.
    bool waitThrough(const std::filesystem::path& lockFile, const std::shared_ptr<FileLockWaiter>& waiter,
                     LockWaitBound& bound);
    /// For a try without waiting that found the lock held: takes it from this process's own
    /// waiting thread when that is who has it.
    void takeFromThisProcessWait(const std::filesystem::path& lockFile);
    /// Keeps the outcome of a wait through this process's pending wait: true when it is the
    /// wait's end (held, or refused by the system), false when the caller must try again.
    bool settle(FileLockWaiter::Outcome outcome, const std::shared_ptr<FileLockWaiter>& waiter);
    void giveUp(const std::filesystem::path& lockFile, int error);
    /// Counts a hold of this process's on the lock file (1), or takes it back (-1).
    void countHold(const std::string& lockFile, int change);
    /// Keeps why the system refused the lock file or its lock.
    void refuse(int error);

    int descriptor_ = -1;
    /// The status of the file opened (fstat), then of the file locked once the lock is held.
    struct stat file_ {};
    bool writable_ = false;
    bool held_ = false;
    bool heldByAnother_ = false;
    bool heldByThisProcess_ = false;
    /// The lock file whose hold this counts among this process's, when it does.
    std::string countedAs_;
    bool unavailableForNow_ = false;
    std::string whyNotHeld_;
    /// The pending wait whose thread holds the lock for this one, when it is held that way.
    std::shared_ptr<FileLockWaiter> heldThrough_;
};

}  // namespace vantorell::platform
