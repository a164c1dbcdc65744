#pragma once

#include <filesystem>

namespace vantorell::platform {

/// The file that a path names when this is made, held open until it is destroyed, so that
/// whether the path still names that file can be told later: a file held open keeps its inode,
/// which no file made meanwhile can take.
class PinnedFile {
public:
    explicit PinnedFile(const std::filesystem::path& path);
    ~PinnedFile();
    PinnedFile(const PinnedFile&) = delete;
    PinnedFile& operator=(const PinnedFile&) = delete;

    /// True when the path names the file pinned, or names nothing as it did then. False when
    /// another file was put in its place, or when the file could not be pinned.
    bool stillInPlace() const;

private:
    std::filesystem::path path_;
    int descriptor_ = -1;
    bool absent_ = false;
};

}  // namespace vantorell::platform
