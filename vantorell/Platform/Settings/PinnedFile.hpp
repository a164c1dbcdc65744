#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantorell::platform {

/// The file that a path names when this is made, held open until it is destroyed: its bytes as
/// they were then, whatever is renamed over it meanwhile, and whether the path still names it.
/// (A file held open keeps its inode, which no file made meanwhile can take.)
class PinnedFile {
public:
    explicit PinnedFile(const std::filesystem::path& path);
    ~PinnedFile();
    PinnedFile(const PinnedFile&) = delete;
    PinnedFile& operator=(const PinnedFile&) = delete;

    /// False when the path named nothing.
    bool exists() const { return !absent_; }
    /// The file's bytes; nullopt when it is not a regular file or cannot be read, and then
    /// `whyUnreadable` says why.
    std::optional<std::string> bytes(std::string& whyUnreadable) const;
    /// True when the path names the file pinned, or names nothing as it did then. False when
    /// another file was put in its place, or when the file could not be opened.
    bool stillInPlace() const;

private:
    std::filesystem::path path_;
    int descriptor_ = -1;
    int openError_ = 0;
    bool absent_ = false;
};

}  // namespace vantorell::platform
