#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace vantorell::platform {

/// Whether a path names a given file (the same device and inode). A lock held on an open file
/// counts only while the path by which other processes find it names that file: once it is
/// removed, the next process makes another file there and locks that one. A symbolic link at
/// the path is never followed, as lock files are opened without following one.
class FileAtPath {
public:
    enum class Look {
        Named,
        /// The path names another file, or nothing.
        NotNamed,
        /// The path could not be looked at: `error` holds the system's error.
        Failed,
    };

    /// `file`: the file's status as fstat gave it.
    static Look look(const std::filesystem::path& path, const struct stat& file, int& error);
};

}  // namespace vantorell::platform
