#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vantorell::platform {

/// How long a wait for a lock file's lock may go on: a bound that counts only while the lock
/// does not change hands, so that it stops a wait for a holder that does not let go, and not one
/// that waits its turn among others. With a lock file that this process may only read, the bound
/// counts from the start.
///
/// flock does not say that the lock changed hands, so every holder advances a generation kept in
/// the lock file once it has the lock, and a wait looks at it now and then on its own descriptor:
/// twenty decimal digits at the start of the file. A file with anything else there (an empty one,
/// as every lock file was before) counts as 0.
class LockWaitBound {
public:
    LockWaitBound(int descriptor, bool restartsWithGeneration, std::chrono::milliseconds bound);

    /// When the wait should look again: the next look at the generation, or the bound's end.
    std::chrono::steady_clock::time_point nextLook() const;
    /// True once the bound ran out with the lock in the same hands. Looks at the generation when
    /// its time has come, and always before it says so.
    bool ranOut();

    /// Adds one to the lock file's generation. For the lock's holder only, on a descriptor open
    /// for writing; a write that fails changes nothing but what waiters can tell.
    static void advanceGeneration(int descriptor);

private:
    /// The generation, or nullopt when the file could not be read.
    static std::optional<std::uint64_t> generationOf(int descriptor);
    void look(std::chrono::steady_clock::time_point now);

    const int descriptor_;
    const bool restartsWithGeneration_;
    const std::chrono::milliseconds bound_;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::steady_clock::time_point nextLook_;
    std::optional<std::uint64_t> generation_;
};

}  // namespace vantorell::platform
