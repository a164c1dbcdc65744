#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace vantorell::platform {

/// An exclusive flock on a lock file, held from construction until destruction. Another holder,
/// in this process or another, is waited for at most a bound: a process stopped or hung while it
/// holds the lock must not stop this one for ever. The lock file is created with mode 0600 when
/// it is missing and never deleted: a writer that deleted it could leave the next two writers
/// locking two different files. A symbolic link in its place is never followed.
class ExclusiveFileLock {
public:
    /// Waits at most `waitAtMost` for another holder (zero: tries once). `beganToWait` is called
    /// once, on this thread, when another holds the lock and the wait begins.
    ExclusiveFileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds waitAtMost,
                      const std::function<void()>& beganToWait = {});
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    bool held() const { return held_; }
    /// Another holder kept the lock for the whole wait.
    bool heldByAnother() const { return heldByAnother_; }
    /// The system's reason when the lock is not held (the file could not be opened, the file
    /// system takes no locks, another holder has it); empty when it is.
    const std::string& whyNotHeld() const { return whyNotHeld_; }

private:
    void open(const std::filesystem::path& lockFile);
    void lock(std::chrono::milliseconds waitAtMost, const std::function<void()>& beganToWait);

    int descriptor_ = -1;
    bool held_ = false;
    bool heldByAnother_ = false;
    std::string whyNotHeld_;
};

}  // namespace vantorell::platform
