#include "vantorell/Platform/Settings/FileLockWaiter.hpp"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "vantorell/Platform/ForkClosedDescriptors.hpp"

namespace vantorell::platform {

/// This process's pending waits, by lock file, guarded by the mutex of the descriptors that a
/// forked child closes (their descriptors are among them): it is held only for moments, never
/// while a thread waits in the system for a lock.
struct FileLockWaiter::Registry {
    std::map<std::string, std::shared_ptr<FileLockWaiter>> waits;
    std::function<void()> beforeLeaveForTesting;
    std::function<void()> beforeThreadStartsForTesting;
};

FileLockWaiter::Registry& FileLockWaiter::registry() {
    // Never destroyed: a thread that still waits at exit must find it alive.
    static Registry* const instance = [] {
        auto* created = new Registry;
        ForkClosedDescriptors::alsoInForkedChild([created] { forgetInForkedChild(*created); });
        return created;
    }();
    return *instance;
}

std::mutex& FileLockWaiter::mutex() {
    // The registry first: made (and its forgetting in a forked child set) without the mutex held.
    registry();
    return ForkClosedDescriptors::mutex();
}

FileLockWaiter::FileLockWaiter(std::string lockFile, int descriptor)
    : lockFile_(std::move(lockFile)), descriptor_(descriptor) {}

std::shared_ptr<FileLockWaiter> FileLockWaiter::join(const std::filesystem::path& lockFile, int openFlags,
                                                     int& error) {
    std::lock_guard lock(mutex());
    try {
        const std::string name = lockFile.string();
        const auto found = registry().waits.find(name);
        const auto wait = found != registry().waits.end() ? found->second : startLocked(name, openFlags, error);
        if (wait) ++wait->waiters_;
        return wait;
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
        return nullptr;
    }
}

std::shared_ptr<FileLockWaiter> FileLockWaiter::startLocked(const std::string& lockFile, int openFlags, int& error) {
    // Opened under the mutex, so that no fork finds a descriptor that is not registered yet.
    const int descriptor =
        ForkClosedDescriptors::openLocked(lockFile.c_str(), openFlags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    auto& waits = registry().waits;
    auto registered = waits.end();
    try {
        std::shared_ptr<FileLockWaiter> started(new FileLockWaiter(lockFile, descriptor));
        // Listed with its waiter, never empty: no other caller sees the entry before the thread
        // runs, since the mutex is held until then, and a throw takes it out again.
        registered = waits.emplace(lockFile, started).first;
        if (registry().beforeThreadStartsForTesting) registry().beforeThreadStartsForTesting();
        std::thread([started] { started->run(); }).detach();
        return started;
    } catch (const std::system_error& refusal) {
        error = refusal.code().value();
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    if (registered != waits.end()) waits.erase(registered);
    ForkClosedDescriptors::closeLocked(descriptor);
    return nullptr;
}

void FileLockWaiter::run() {
    // Only the system from here until the lock is let go: whoever this process is waiting for
    // may be this process's own host, holding any lock but this registry's.
    int failure = 0;
    while (::flock(descriptor_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            failure = errno;
            break;
        }
    }
    std::unique_lock lock(mutex());
    failure_ = failure;
    if (failure == 0 && waiters_ > 0) {
        taken_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return letGo_; });
    }
    // Let go and closed under the mutex: a fork meanwhile would otherwise find the descriptor
    // still registered after it is closed, and close another in the child.
    if (failure == 0) ::flock(descriptor_, LOCK_UN);
    ForkClosedDescriptors::closeLocked(descriptor_);
    descriptor_ = -1;
    auto& waits = registry().waits;
    const auto registered = waits.find(lockFile_);
    if (registered != waits.end() && registered->second.get() == this) waits.erase(registered);
    ended_ = true;
    changed_.notify_all();
}

std::shared_ptr<FileLockWaiter> FileLockWaiter::joinIfItHasTheLock(const std::filesystem::path& lockFile) {
    std::lock_guard lock(mutex());
    const auto found = registry().waits.find(lockFile.string());
    if (found == registry().waits.end()) return nullptr;
    FileLockWaiter& wait = *found->second;
    // Taken for a caller, or let go already: not this one's to have. The descriptor is used, not
    // closed, and only under the mutex, under which its thread closes it.
    if (wait.taken_ || wait.ended_ || wait.descriptor_ < 0) return nullptr;
    if (::flock(wait.descriptor_, LOCK_EX | LOCK_NB) != 0) return nullptr;
    ++wait.waiters_;
    return found->second;
}

FileLockWaiter::Outcome FileLockWaiter::waitUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex());
    for (;;) {
        if (const auto outcome = outcomeLocked()) return *outcome;
        if (std::chrono::steady_clock::now() >= until) return Outcome::Waiting;
        changed_.wait_until(lock, until);
    }
}

FileLockWaiter::Outcome FileLockWaiter::waitForOutcome() {
    std::unique_lock lock(mutex());
    for (;;) {
        if (const auto outcome = outcomeLocked()) return *outcome;
        changed_.wait(lock);
    }
}

std::optional<FileLockWaiter::Outcome> FileLockWaiter::outcomeLocked() {
    if (taken_ && !handedOver_) {
        handedOver_ = true;
        --waiters_;
        return Outcome::Held;
    }
    if (failure_ != 0) {
        --waiters_;
        return Outcome::Failed;
    }
    if (ended_) {
        --waiters_;
        return Outcome::Ended;
    }
    return std::nullopt;
}

FileLockWaiter::Outcome FileLockWaiter::leave() {
    std::function<void()> beforeLeave;
    {
        std::lock_guard lock(mutex());
        beforeLeave = registry().beforeLeaveForTesting;
    }
    if (beforeLeave) beforeLeave();
    std::lock_guard lock(mutex());
    // The thread may have taken the lock for this caller since it last looked: it is this
    // caller's then, or the thread would hold it for nobody.
    if (const auto outcome = outcomeLocked()) return *outcome;
    --waiters_;
    return Outcome::Waiting;
}

void FileLockWaiter::letGo() {
    std::unique_lock lock(mutex());
    letGo_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return ended_; });
}

int FileLockWaiter::failure() const {
    std::lock_guard lock(mutex());
    return failure_;
}

bool FileLockWaiter::lookAtTheFileLocked(struct stat& status, int& error) const {
    // Under the mutex, under which its thread closes the descriptor; held for the caller, it is
    // not closed before the caller lets go.
    std::lock_guard lock(mutex());
    if (::fstat(descriptor_, &status) == 0) return true;
    error = errno;
    return false;
}

void FileLockWaiter::setBeforeLeaveForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex());
    registry().beforeLeaveForTesting = std::move(hook);
}

void FileLockWaiter::setBeforeThreadStartsForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex());
    registry().beforeThreadStartsForTesting = std::move(hook);
}

void FileLockWaiter::waitUntilTakenForTesting(const std::filesystem::path& lockFile) {
    std::unique_lock lock(mutex());
    const auto found = registry().waits.find(lockFile.string());
    if (found == registry().waits.end()) return;
    // Kept alive while waited for: its thread removes it from the registry as it ends.
    const std::shared_ptr<FileLockWaiter> wait = found->second;
    wait->changed_.wait(lock, [&] { return wait->taken_ || wait->ended_; });
}

void FileLockWaiter::forgetInForkedChild(Registry& registry) {
    // The threads did not come along, and their descriptors are closed already (without LOCK_UN,
    // which would let go of a lock that the parent still holds through the same open file).
    for (auto& [lockFile, wait] : registry.waits) {
        wait->descriptor_ = -1;
        wait->taken_ = false;
        wait->ended_ = true;
    }
    registry.waits.clear();
}

}  // namespace vantorell::platform
