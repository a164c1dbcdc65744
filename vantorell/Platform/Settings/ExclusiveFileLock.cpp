#include "vantorell/Platform/Settings/ExclusiveFileLock.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "vantorell/Platform/FileAtPath.hpp"
#include "vantorell/Platform/ForkClosedDescriptors.hpp"
#include "vantorell/Platform/Settings/FileLockWaiter.hpp"
#include "vantorell/Platform/Settings/LockWaitBound.hpp"
#include "vantorell/Platform/SystemFailure.hpp"

namespace vantorell::platform {
namespace {

// Never through a symbolic link: a link in its place must not make this create or lock a file
// elsewhere. Never blocking: a FIFO in its place would wait in open() for a writer.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// Between two tries of the caller's own, when no thread could be had for the wait.
constexpr std::chrono::milliseconds kPauseBetweenTries{10};

// Takes of a lock whose file the path no longer names once it is held, before it is given up
// for now: the lock file is removed again and again meanwhile.
constexpr int kMostTakes = 3;

// The lock files that this process holds now, with how many of its locks hold each: a wait that
// runs out while one of them holds it was held up by this process. Guarded by the mutex of the
// descriptors that a forked child closes, and forgotten in such a child, which holds none. Never
// destroyed, so that a change at exit can still be made.
std::map<std::string, int>& holdsOfThisProcess() {
    static auto* const holds = [] {
        auto* made = new std::map<std::string, int>;
        ForkClosedDescriptors::alsoInForkedChild([made] { made->clear(); });
        return made;
    }();
    return *holds;
}

}  // namespace

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds waitAtMost,
                                     const std::function<void()>& beganToWait) {
    for (int takes = 1;; ++takes) {
        take(lockFile, waitAtMost, takes == 1 ? beganToWait : std::function<void()>{});
        if (!held_ || lockedTheFileAtThePath(lockFile)) break;
        if (takes == kMostTakes) {
            unavailableForNow_ = true;
            whyNotHeld_ = "the lock file was replaced while it was locked";
            return;
        }
    }
    if (held_ && writable_) LockWaitBound::advanceGeneration(descriptor_);
    if (held_) countHold(lockFile.string(), 1);
}

void ExclusiveFileLock::take(const std::filesystem::path& lockFile, std::chrono::milliseconds waitAtMost,
                             const std::function<void()>& beganToWait) {
    open(lockFile);
    if (descriptor_ < 0) return;
    const int error = tryOnce();
    if (error == EWOULDBLOCK) {
        if (waitAtMost > std::chrono::milliseconds(0)) {
            waitForAnother(lockFile, waitAtMost, beganToWait);
        } else {
            takeFromThisProcessWait(lockFile);
        }
    }
}

bool ExclusiveFileLock::lockedTheFileAtThePath(const std::filesystem::path& lockFile) {
    // A wait's thread locks a descriptor of its own, opened by the path at another moment: the
    // lock counts only where it is the file this one opened (whose generation it advances).
    int error = 0;
    auto look = FileAtPath::Look::Named;
    if (heldThrough_) {
        struct stat locked {};
        if (!heldThrough_->lookAtTheFileLocked(locked, error)) {
            look = FileAtPath::Look::Failed;
        } else if (locked.st_dev != file_.st_dev || locked.st_ino != file_.st_ino) {
            look = FileAtPath::Look::NotNamed;
        }
    }
    if (look == FileAtPath::Look::Named) look = FileAtPath::look(lockFile, file_, error);
    if (look == FileAtPath::Look::Named) return true;
    letGoForAnotherTake();
    // A path that cannot be looked at is refused as the lock file's open would be.
    if (look == FileAtPath::Look::Failed) {
        refuse(error);
        return true;
    }
    return false;
}

void ExclusiveFileLock::letGoForAnotherTake() {
    if (heldThrough_) {
        heldThrough_->letGo();
        heldThrough_.reset();
        ForkClosedDescriptors::close(descriptor_);
    } else {
        ForkClosedDescriptors::unlockAndClose(descriptor_);
    }
    descriptor_ = -1;
    held_ = false;
}

bool ExclusiveFileLock::stillNamedByThePath(const std::filesystem::path& lockFile) const {
    int error = 0;
    return held_ && FileAtPath::look(lockFile, file_, error) == FileAtPath::Look::Named;
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (!countedAs_.empty()) countHold(countedAs_, -1);
    if (heldThrough_) heldThrough_->letGo();
    if (descriptor_ < 0) return;
    // Let go explicitly when held here: see ForkClosedDescriptors::unlockAndClose.
    if (held_ && !heldThrough_) {
        ForkClosedDescriptors::unlockAndClose(descriptor_);
    } else {
        ForkClosedDescriptors::close(descriptor_);
    }
}

void ExclusiveFileLock::open(const std::filesystem::path& lockFile) {
    // Registered with the descriptors that a forked child closes: a child that outlives this
    // process must not keep its lock.
    descriptor_ = ForkClosedDescriptors::open(lockFile.c_str(), O_RDWR | O_CREAT | kOpenFlags, S_IRUSR | S_IWUSR);
    writable_ = descriptor_ >= 0;
    if (descriptor_ < 0) {
        const int refusal = errno;
        int error = refusal;
        // flock takes a descriptor opened for reading only, on local file systems at least: a
        // lock file that this process may not write (or one on a read-only mount) still locks.
        if (refusal == EACCES || refusal == EROFS) {
            descriptor_ = ForkClosedDescriptors::open(lockFile.c_str(), O_RDONLY | kOpenFlags);
            error = errno;
        }
        if (descriptor_ < 0) {
            refuse(SystemFailure::passes(error) ? error : refusal);
            return;
        }
    }
    if (::fstat(descriptor_, &file_) != 0) {
        refuse(errno);
    } else if (!S_ISREG(file_.st_mode)) {
        whyNotHeld_ = "not a regular file";
    } else {
        return;
    }
    ForkClosedDescriptors::close(descriptor_);
    descriptor_ = -1;
}

void ExclusiveFileLock::refuse(int error) {
    // A file system without locks (ENOLCK) stays without them; a failure that passes fails the
    // change rather than let it write without the lock.
    unavailableForNow_ = error != ENOLCK && SystemFailure::passes(error);
    whyNotHeld_ = SystemFailure::reason(error);
}

int ExclusiveFileLock::tryOnce() {
    for (;;) {
        if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return 0;
        }
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) refuse(error);
        return error;
    }
}

void ExclusiveFileLock::waitForAnother(const std::filesystem::path& lockFile, std::chrono::milliseconds waitAtMost,
                                       const std::function<void()>& beganToWait) {
    LockWaitBound bound(descriptor_, writable_, waitAtMost);
    bool toldWaiting = false;
    for (;;) {
        int refusal = 0;
        const auto waiter = FileLockWaiter::join(lockFile, writable_ ? O_RDWR : O_RDONLY, refusal);
        // Told once the wait is under way, so that a fork from here on finds it registered.
        if (!toldWaiting) {
            toldWaiting = true;
            if (beganToWait) beganToWait();
        }
        if (waiter) {
            if (waitThrough(lockFile, waiter, bound)) return;
        } else {
            std::this_thread::sleep_until(
                std::min(bound.nextLook(), std::chrono::steady_clock::now() + kPauseBetweenTries));
        }
        const int error = tryOnce();
        if (error != EWOULDBLOCK) return;
        if (bound.ranOut()) {
            giveUp(lockFile, error);
            return;
        }
    }
}

bool ExclusiveFileLock::waitThrough(const std::filesystem::path& lockFile, const std::shared_ptr<FileLockWaiter>& waiter,
                                    LockWaitBound& bound) {
    for (;;) {
        const auto outcome = waiter->waitUntil(bound.nextLook());
        if (outcome != FileLockWaiter::Outcome::Waiting) return settle(outcome, waiter);
        if (bound.ranOut()) {
            const auto last = waiter->leave();
            if (last != FileLockWaiter::Outcome::Waiting) return settle(last, waiter);
            giveUp(lockFile, EWOULDBLOCK);
            return true;
        }
    }
}

void ExclusiveFileLock::takeFromThisProcessWait(const std::filesystem::path& lockFile) {
    const auto waiter = FileLockWaiter::joinIfItHasTheLock(lockFile);
    if (waiter && settle(waiter->waitForOutcome(), waiter)) return;
    // The thread may have let go meanwhile: free then, unless another took it first.
    if (tryOnce() == EWOULDBLOCK) giveUp(lockFile, EWOULDBLOCK);
}

bool ExclusiveFileLock::settle(FileLockWaiter::Outcome outcome, const std::shared_ptr<FileLockWaiter>& waiter) {
    switch (outcome) {
    case FileLockWaiter::Outcome::Held:
        heldThrough_ = waiter;
        held_ = true;
        return true;
    case FileLockWaiter::Outcome::Failed:
        refuse(waiter->failure());
        return true;
    case FileLockWaiter::Outcome::Ended:
    case FileLockWaiter::Outcome::Waiting:
        break;
    }
    return false;
}

void ExclusiveFileLock::giveUp(const std::filesystem::path& lockFile, int error) {
    heldByAnother_ = true;
    whyNotHeld_ = SystemFailure::reason(error);
    auto& holds = holdsOfThisProcess();
    std::lock_guard lock(ForkClosedDescriptors::mutex());
    heldByThisProcess_ = holds.contains(lockFile.string());
}

void ExclusiveFileLock::countHold(const std::string& lockFile, int change) {
    auto& holds = holdsOfThisProcess();
    std::lock_guard lock(ForkClosedDescriptors::mutex());
    if (change > 0) {
        ++holds[lockFile];
        countedAs_ = lockFile;
    } else if (const auto found = holds.find(lockFile); found != holds.end() && --found->second == 0) {
        holds.erase(found);
    }
}

}  // namespace vantorell::platform
