/*
 * Takes a shared flock on a lock file that already exists. open checks the file, tryOnce makes one
 * attempt without blocking, and the constructor retries after pauses until its deadline. state_
 * starts as Held and is changed by whichever step fails. Any state but Held closes the descriptor,
 * so only a held lock keeps one.
 */
#include "vantorell/Platform/Store/SharedFileLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "vantorell/Platform/FileAtPath.hpp"
#include "vantorell/Platform/ForkClosedDescriptors.hpp"
#include "vantorell/Platform/SystemFailure.hpp"

namespace vantorell::platform {

SharedFileLock::SharedFileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds waitAtMost,
                               const std::function<void()>& beganToWait) {
    open(lockFile);
    if (descriptor_ < 0) return;
    int error = tryOnce();
    // Only EWOULDBLOCK is waited out; other errors were already recorded through refuse. Pauses
    // run 1, 2, 4, 8, 16, 32 ms and then 50 ms each, every one cut to the time left.
    if (error == EWOULDBLOCK && waitAtMost > std::chrono::milliseconds(0)) {
        if (beganToWait) beganToWait();
        const auto deadline = std::chrono::steady_clock::now() + waitAtMost;
        constexpr auto longestPause = std::chrono::milliseconds(50);
        for (auto pause = std::chrono::milliseconds(1); error == EWOULDBLOCK;
             pause = std::min(pause * 2, longestPause)) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) break;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            error = tryOnce();
        }
    }
    // Reached when the wait ran out, or when waitAtMost was zero and the single try was blocked.
    if (error == EWOULDBLOCK) {
        state_ = State::HeldByAnother;
        whyNotHeld_ = SystemFailure::reason(error);
    }
    if (state_ != State::Held) {
        ForkClosedDescriptors::close(descriptor_);
        descriptor_ = -1;
    }
}

SharedFileLock::~SharedFileLock() {
    // Let go explicitly: see ForkClosedDescriptors::unlockAndClose.
    if (descriptor_ >= 0) ForkClosedDescriptors::unlockAndClose(descriptor_);
}

// O_NONBLOCK keeps the open itself from blocking. A missing file becomes NoLockFile and is never
// created, and anything but a regular file is Unusable.
void SharedFileLock::open(const std::filesystem::path& lockFile) {
    // Registered with the descriptors that a forked child closes: a child that outlives this
    // process must not keep the lock.
    descriptor_ = ForkClosedDescriptors::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (descriptor_ < 0) {
        const int error = errno;
        if (SystemFailure::kindOf(error) == SystemFailure::Kind::Absent) {
            state_ = State::NoLockFile;
        } else {
            refuse(error);
        }
        return;
    }
    if (::fstat(descriptor_, &file_) != 0) {
        refuse(errno);
    } else if (!S_ISREG(file_.st_mode)) {
        state_ = State::Unusable;
        whyNotHeld_ = "not a regular file";
    } else {
        return;
    }
    ForkClosedDescriptors::close(descriptor_);
    descriptor_ = -1;
}

// Retries only on EINTR. Another failure both records its state through refuse and is returned, so
// the constructor does not wait for it.
int SharedFileLock::tryOnce() {
    for (;;) {
        if (::flock(descriptor_, LOCK_SH | LOCK_NB) == 0) return 0;
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) refuse(error);
        return error;
    }
}

// Compares the status kept from fstat with whatever the path names now.
bool SharedFileLock::stillNamedByThePath(const std::filesystem::path& lockFile) const {
    int error = 0;
    return state_ == State::Held && FileAtPath::look(lockFile, file_, error) == FileAtPath::Look::Named;
}

void SharedFileLock::refuse(int error) {
    // A file system without locks (ENOLCK) stays without them, for the exclusive holder too.
    state_ = error != ENOLCK && SystemFailure::passes(error) ? State::UnavailableForNow : State::Unusable;
    whyNotHeld_ = SystemFailure::reason(error);
}

}  // namespace vantorell::platform
