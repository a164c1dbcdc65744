#include "vantorell/Platform/Settings/PinnedFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vantorell::platform {
namespace {

std::string systemReason(int error) { return std::generic_category().message(error); }

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

}  // namespace

PinnedFile::PinnedFile(const std::filesystem::path& path, Links links) : path_(path) {
    descriptor_ = ::open(path.c_str(), links == Links::NotFollowed ? kOpenFlags | O_NOFOLLOW : kOpenFlags);
    if (descriptor_ >= 0) {
        struct stat info {};
        // A file that cannot even be looked at through its own descriptor is not read as one.
        notRegular_ = ::fstat(descriptor_, &info) != 0 || !S_ISREG(info.st_mode);
        return;
    }
    openError_ = errno;
    // A path that runs through a regular file names nothing either.
    absent_ = openError_ == ENOENT || openError_ == ENOTDIR;
    notRegular_ = openError_ == ELOOP && links == Links::NotFollowed;
}

PinnedFile::~PinnedFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::optional<std::string> PinnedFile::bytes(std::string& whyNot, int& systemError) const {
    systemError = 0;
    if (notRegular_) {
        whyNot = "it is not a regular file";
        return std::nullopt;
    }
    if (descriptor_ < 0) {
        systemError = openError_;
        whyNot = "it could not be opened: " + systemReason(openError_);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::pread(descriptor_, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (count == 0) return bytes;
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // A read that fails is no end of the file: what came before it is not the file.
            systemError = errno;
            whyNot = "it could not be read: " + systemReason(systemError);
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

bool PinnedFile::stillInPlace() const {
    struct stat named {};
    const bool namesAFile = ::stat(path_.c_str(), &named) == 0;
    if (absent_) return !namesAFile && (errno == ENOENT || errno == ENOTDIR);
    struct stat pinned {};
    if (descriptor_ < 0 || !namesAFile || ::fstat(descriptor_, &pinned) != 0) return false;
    return named.st_dev == pinned.st_dev && named.st_ino == pinned.st_ino;
}

}  // namespace vantorell::platform
