#include "vantorell/Platform/ExclusiveFileLock.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vantorell::platform {
namespace {

std::string systemReason(int error) { return std::generic_category().message(error); }

// Between two tries of a lock that another holds: short enough that a lock released is taken
// soon after, long enough that the wait costs no processor time to speak of.
constexpr std::chrono::milliseconds kPauseBetweenTries{10};

}  // namespace

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds waitAtMost,
                                     const std::function<void()>& beganToWait) {
    open(lockFile);
    if (descriptor_ >= 0) lock(waitAtMost, beganToWait);
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (descriptor_ < 0) return;
    // Released explicitly: a descriptor that a forked child inherited would otherwise keep the
    // lock after this close.
    if (held_) ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
}

void ExclusiveFileLock::open(const std::filesystem::path& lockFile) {
    // Never through a symbolic link: a link in its place must not make this create or lock a
    // file elsewhere.
    descriptor_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (descriptor_ >= 0) return;
    const int refusal = errno;
    // flock takes a descriptor opened for reading only, on local file systems at least: a lock
    // file that this process may not write (or one on a read-only mount) still locks.
    if (refusal == EACCES || refusal == EROFS) {
        descriptor_ = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor_ >= 0) return;
    }
    whyNotHeld_ = systemReason(refusal);
}

void ExclusiveFileLock::lock(std::chrono::milliseconds waitAtMost, const std::function<void()>& beganToWait) {
    const auto deadline = std::chrono::steady_clock::now() + waitAtMost;
    bool waiting = false;
    for (;;) {
        if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) {
            whyNotHeld_ = systemReason(error);
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            heldByAnother_ = true;
            whyNotHeld_ = systemReason(error);
            return;
        }
        if (!waiting) {
            waiting = true;
            if (beganToWait) beganToWait();
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPauseBetweenTries, deadline - now));
    }
}

}  // namespace vantorell::platform
