#include "vantorell/Platform/PinnedFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorell::platform {

PinnedFile::PinnedFile(const std::filesystem::path& path) : path_(path) {
    // Never blocks, whatever is in the file's place (a FIFO, a device).
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    absent_ = descriptor_ < 0 && errno == ENOENT;
}

PinnedFile::~PinnedFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool PinnedFile::stillInPlace() const {
    struct stat named {};
    const bool namesAFile = ::lstat(path_.c_str(), &named) == 0;
    if (absent_) return !namesAFile && errno == ENOENT;
    struct stat pinned {};
    if (descriptor_ < 0 || !namesAFile || ::fstat(descriptor_, &pinned) != 0) return false;
    return named.st_dev == pinned.st_dev && named.st_ino == pinned.st_ino;
}

}  // namespace vantorell::platform
