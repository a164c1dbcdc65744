/*
 * Opens a path once and keeps the descriptor, so the bytes come from that opened file, and a later
 * check can tell whether the path still names the same file. The constructor records whether the
 * path named nothing, named something other than a regular file, or failed, and which call failed.
 * bytes() reports that state before reading. stillInPlace() compares the path's device and inode
 * with the descriptor's.
 */
#include "vantorell/Platform/PinnedFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vantorell/Platform/SystemFailure.hpp"

namespace vantorell::platform {
namespace {

// O_NONBLOCK keeps open from waiting, for instance on a FIFO with no writer.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

}  // namespace

PinnedFile::PinnedFile(const std::filesystem::path& path, Links links) : path_(path) {
    descriptor_ = ::open(path.c_str(), links == Links::NotFollowed ? kOpenFlags | O_NOFOLLOW : kOpenFlags);
    if (descriptor_ < 0) {
        const int error = errno;
        // A path that runs through a regular file names nothing either.
        absent_ = SystemFailure::kindOf(error) == SystemFailure::Kind::Absent;
        // With O_NOFOLLOW, ELOOP means the last name is a symbolic link, which is counted as not a
        // regular file.
        notRegular_ = error == ELOOP && links == Links::NotFollowed;
        if (absent_ || notRegular_) return;
        error_ = error;
        failedCall_ = Call::Open;
        return;
    }
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) {
        // A look that fails says nothing of what the file is.
        error_ = errno;
        failedCall_ = Call::Look;
        return;
    }
    notRegular_ = !S_ISREG(info.st_mode);
}

PinnedFile::~PinnedFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::optional<std::string> PinnedFile::bytes(int& error) const {
    error = error_;
    if (absent_ || notRegular_ || error_ != 0) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // Reading at the offset bytes.size() goes forward through the file without depending on
        // the descriptor's shared position.
        const ssize_t count = ::pread(descriptor_, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (count == 0) return bytes;
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // What came before a read that failed is not the file.
            error = errno;
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

bool PinnedFile::stillInPlace() const {
    struct stat named {};
    const bool namesAFile = ::stat(path_.c_str(), &named) == 0;
    // A path that named nothing is still in place only while it still names nothing.
    if (absent_) return !namesAFile && SystemFailure::kindOf(errno) == SystemFailure::Kind::Absent;
    struct stat pinned {};
    if (descriptor_ < 0 || !namesAFile || ::fstat(descriptor_, &pinned) != 0) return false;
    return named.st_dev == pinned.st_dev && named.st_ino == pinned.st_ino;
}

}  // namespace vantorell::platform
