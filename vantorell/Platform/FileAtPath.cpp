/*
 * Looks at a path with lstat and compares its device and inode with a file's fstat status, to tell
 * a still-named file from one replaced or removed.
 */
#include "vantorell/Platform/FileAtPath.hpp"

#include <cerrno>

#include "vantorell/Platform/SystemFailure.hpp"

namespace vantorell::platform {

FileAtPath::Look FileAtPath::look(const std::filesystem::path& path, const struct stat& file, int& error) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        error = errno;
        // An absent path names no file, so it is NotNamed rather than Failed.
        return SystemFailure::kindOf(error) == SystemFailure::Kind::Absent ? Look::NotNamed : Look::Failed;
    }
    return named.st_dev == file.st_dev && named.st_ino == file.st_ino ? Look::Named : Look::NotNamed;
}

}  // namespace vantorell::platform
