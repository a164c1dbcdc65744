#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace vantorell::platform {

/// A shared flock on a lock file, held from construction until destruction: any number of
/// holders at once, none while another holds the file's exclusive lock (ExclusiveFileLock).
/// The lock file is never created here: where there is none, no exclusive holder can be under
/// way either. A symbolic link in its place is never followed, and opening it never blocks.
///
/// The wait for an exclusive holder is bounded, so that a process stopped while it holds the
/// lock cannot stop this one for ever; it looks again after pauses that grow to 50 ms.
///
/// The lock counts only on the file that the path names: once that file is removed, the next
/// process makes another there and locks it exclusively. A holder looks right before each step
/// that relies on the lock (stillNamedByThePath).
class SharedFileLock {
public:
    enum class State {
        Held,
        /// There is no lock file: nothing to hold.
        NoLockFile,
        /// The lock file cannot be used, for a reason that lasts (no regular file, a link, no
        /// permission, a file system without locks): nobody can hold it exclusively either.
        Unusable,
        /// An exclusive holder kept it for the whole wait.
        HeldByAnother,
        /// A failure that passes (out of descriptors or memory, I/O, a signal).
        UnavailableForNow,
    };

    /// Waits for an exclusive holder at most `waitAtMost` (zero: tries once). `beganToWait` is
    /// called once, on this thread, when the wait begins.
    SharedFileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds waitAtMost,
                   const std::function<void()>& beganToWait = {});
    ~SharedFileLock();
    SharedFileLock(const SharedFileLock&) = delete;
    SharedFileLock& operator=(const SharedFileLock&) = delete;

    State state() const { return state_; }
    /// The system's reason when it is not held, "not a regular file"; empty when it is.
    const std::string& whyNotHeld() const { return whyNotHeld_; }
    /// True while the lock is held and the path names the file locked; false once another file
    /// (or nothing) is there, or the path cannot be looked at, when the lock keeps nobody out.
    bool stillNamedByThePath(const std::filesystem::path& lockFile) const;

private:
    void open(const std::filesystem::path& lockFile);
    /// One try without waiting: 0 when held now, else the system's error.
    int tryOnce();
    void refuse(int error);

    int descriptor_ = -1;
    /// The status of the file opened (fstat).
    struct stat file_ {};
    State state_ = State::Held;
    std::string whyNotHeld_;
};

}  // namespace vantorell::platform
