#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vantorell::platform {

/// How long a wait for a lock file's lock may go on: a bound that counts only while the lock
/// does not change hands, so that it stops a wait for a holder that does not let go, and not one
/// that waits its turn among others. A change of hands is seen in the lock file's generation,
/// looked at now and then on the waiter's own descriptor. With a lock file that this process may
/// only read, the bound counts from the start.
class LockWaitBound {
public:
    LockWaitBound(int descriptor, bool restartsWithGeneration, std::chrono::milliseconds bound);

    /// When the wait should look again: the next look at the generation, or the bound's end.
    std::chrono::steady_clock::time_point nextLook() const;
    /// True once the bound ran out with the lock in the same hands. Looks at the generation when
    /// its time has come, and always before it says so.
    bool ranOut();

private:
    void look(std::chrono::steady_clock::time_point now);

    const int descriptor_;
    const bool restartsWithGeneration_;
    const std::chrono::milliseconds bound_;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::steady_clock::time_point nextLook_;
    std::optional<std::uint64_t> generation_;
};

}  // namespace vantorell::platform
