#pragma once

#include <filesystem>
#include <string>

namespace vantorell::platform {

/// An exclusive flock on a lock file, held from construction until destruction; other holders,
/// in this process or another, wait for it. The lock file is created with mode 0600 when it is
/// missing and never deleted: a writer that deleted it could leave the next two writers locking
/// two different files.
class ExclusiveFileLock {
public:
    explicit ExclusiveFileLock(const std::filesystem::path& lockFile);
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    bool held() const { return held_; }
    /// The system's reason when the lock is not held (the file could not be opened, or the file
    /// system takes no locks); empty when it is.
    const std::string& whyNotHeld() const { return whyNotHeld_; }

private:
    int descriptor_ = -1;
    bool held_ = false;
    std::string whyNotHeld_;
};

}  // namespace vantorell::platform
