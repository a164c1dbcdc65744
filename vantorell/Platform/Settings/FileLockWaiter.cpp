#include "vantorell/Platform/Settings/FileLockWaiter.hpp"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vantorell::platform {

/// This process's pending waits, by lock file. One mutex for all of them: it is held only for
/// moments, never while a thread waits in the system for a lock.
struct FileLockWaiter::Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<FileLockWaiter>> waits;
    std::function<void()> beforeLeaveForTesting;
};

FileLockWaiter::Registry& FileLockWaiter::registry() {
    // Never destroyed: a thread that still waits at exit must find it alive.
    static Registry* const instance = [] {
        auto* created = new Registry;
        ::pthread_atfork(&FileLockWaiter::prepareForFork, &FileLockWaiter::afterForkInParent,
                         &FileLockWaiter::afterForkInChild);
        return created;
    }();
    return *instance;
}

FileLockWaiter::FileLockWaiter(std::string lockFile, int descriptor)
    : lockFile_(std::move(lockFile)), descriptor_(descriptor) {}

std::shared_ptr<FileLockWaiter> FileLockWaiter::join(const std::filesystem::path& lockFile, int openFlags,
                                                     int& error) {
    Registry& registry = FileLockWaiter::registry();
    std::lock_guard lock(registry.mutex);
    auto& wait = registry.waits[lockFile.string()];
    if (!wait) {
        // Opened under the registry's mutex, so that no fork finds a descriptor that the
        // registry does not know of yet.
        const int descriptor = ::open(lockFile.c_str(), openFlags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (descriptor < 0) {
            error = errno;
            registry.waits.erase(lockFile.string());
            return nullptr;
        }
        std::shared_ptr<FileLockWaiter> started(new FileLockWaiter(lockFile.string(), descriptor));
        try {
            std::thread([started] { started->run(); }).detach();
        } catch (const std::system_error& refusal) {
            ::close(descriptor);
            error = refusal.code().value();
            registry.waits.erase(lockFile.string());
            return nullptr;
        }
        wait = std::move(started);
    }
    ++wait->waiters_;
    return wait;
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
    Registry& registry = FileLockWaiter::registry();
    std::unique_lock lock(registry.mutex);
    failure_ = failure;
    if (failure == 0 && waiters_ > 0) {
        taken_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return letGo_; });
    }
    // Let go and closed under the registry's mutex: a fork meanwhile would otherwise find the
    // descriptor still registered after it is closed, and close another in the child.
    if (failure == 0) ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
    descriptor_ = -1;
    const auto registered = registry.waits.find(lockFile_);
    if (registered != registry.waits.end() && registered->second.get() == this) registry.waits.erase(registered);
    ended_ = true;
    changed_.notify_all();
}

std::shared_ptr<FileLockWaiter> FileLockWaiter::joinIfItHasTheLock(const std::filesystem::path& lockFile) {
    Registry& registry = FileLockWaiter::registry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.waits.find(lockFile.string());
    if (found == registry.waits.end()) return nullptr;
    FileLockWaiter& wait = *found->second;
    // Taken for a caller, or let go already: not this one's to have. The descriptor is used, not
    // closed, and only under the registry's mutex, under which its thread closes it.
    if (wait.taken_ || wait.ended_ || wait.descriptor_ < 0) return nullptr;
    if (::flock(wait.descriptor_, LOCK_EX | LOCK_NB) != 0) return nullptr;
    ++wait.waiters_;
    return found->second;
}

FileLockWaiter::Outcome FileLockWaiter::waitUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(registry().mutex);
    for (;;) {
        if (const auto outcome = outcomeLocked()) return *outcome;
        if (std::chrono::steady_clock::now() >= until) return Outcome::Waiting;
        changed_.wait_until(lock, until);
    }
}

FileLockWaiter::Outcome FileLockWaiter::waitForOutcome() {
    std::unique_lock lock(registry().mutex);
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
        std::lock_guard lock(registry().mutex);
        beforeLeave = registry().beforeLeaveForTesting;
    }
    if (beforeLeave) beforeLeave();
    std::lock_guard lock(registry().mutex);
    // The thread may have taken the lock for this caller since it last looked: it is this
    // caller's then, or the thread would hold it for nobody.
    if (const auto outcome = outcomeLocked()) return *outcome;
    --waiters_;
    return Outcome::Waiting;
}

void FileLockWaiter::letGo() {
    std::unique_lock lock(registry().mutex);
    letGo_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return ended_; });
}

int FileLockWaiter::failure() const {
    std::lock_guard lock(registry().mutex);
    return failure_;
}

void FileLockWaiter::setBeforeLeaveForTesting(std::function<void()> hook) {
    std::lock_guard lock(registry().mutex);
    registry().beforeLeaveForTesting = std::move(hook);
}

void FileLockWaiter::waitUntilTakenForTesting(const std::filesystem::path& lockFile) {
    Registry& registry = FileLockWaiter::registry();
    std::unique_lock lock(registry.mutex);
    const auto found = registry.waits.find(lockFile.string());
    if (found == registry.waits.end()) return;
    // Kept alive while waited for: its thread removes it from the registry as it ends.
    const std::shared_ptr<FileLockWaiter> wait = found->second;
    wait->changed_.wait(lock, [&] { return wait->taken_ || wait->ended_; });
}

void FileLockWaiter::prepareForFork() { registry().mutex.lock(); }

void FileLockWaiter::afterForkInParent() { registry().mutex.unlock(); }

void FileLockWaiter::afterForkInChild() {
    // The threads did not come along: their descriptors are closed without LOCK_UN, which would
    // let go of a lock that the parent still holds through the same open file.
    Registry& registry = FileLockWaiter::registry();
    for (auto& [lockFile, wait] : registry.waits) {
        if (wait->descriptor_ >= 0) ::close(wait->descriptor_);
        wait->descriptor_ = -1;
        wait->taken_ = false;
        wait->ended_ = true;
    }
    registry.waits.clear();
    registry.mutex.unlock();
}

}  // namespace vantorell::platform
