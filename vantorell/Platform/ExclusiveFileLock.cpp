#include "vantorell/Platform/ExclusiveFileLock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace vantorell::platform {
namespace {

std::string systemReason(int error) { return std::generic_category().message(error); }

}  // namespace

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& lockFile) {
    descriptor_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor_ < 0) {
        whyNotHeld_ = systemReason(errno);
        return;
    }
    int result;
    do {
        result = ::flock(descriptor_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        whyNotHeld_ = systemReason(errno);
        return;
    }
    held_ = true;
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (descriptor_ < 0) return;
    // Released explicitly: a descriptor that a forked child inherited would otherwise keep the
    // lock after this close.
    if (held_) ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
}

}  // namespace vantorell::platform
