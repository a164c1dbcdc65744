#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantorell::platform {

/// The file that a path names when this is made, held open until it is destroyed: its bytes as
/// they were then, whatever is renamed over it meanwhile, and whether the path still names it.
/// (A file held open keeps its inode, which no file made meanwhile can take.) Opening it never
/// blocks, whatever is in the file's place (a FIFO, a device).
class PinnedFile {
public:
    enum class Links {
        Followed,
        /// A symbolic link in the path's last place is no file: it reads as one that is not a
        /// regular file.
        NotFollowed,
    };

    explicit PinnedFile(const std::filesystem::path& path, Links links = Links::Followed);
    ~PinnedFile();
    PinnedFile(const PinnedFile&) = delete;
    PinnedFile& operator=(const PinnedFile&) = delete;

    /// False when the path named nothing.
    bool exists() const { return !absent_; }
    /// The system's error when the path names something that could not be opened (0 otherwise):
    /// a reason of the moment (out of descriptors) or of the file's own (no permission), never
    /// what the file holds.
    int openError() const { return absent_ || notRegular_ ? 0 : openError_; }
    /// False when the path names something other than a regular file.
    bool regular() const { return !notRegular_; }
    /// The file's bytes, read to its end; nullopt when it is not a regular file or cannot be
    /// opened or read, and then `whyNot` says why and `systemError` holds the system's error of
    /// an open or a read that failed (0 when the file is not a regular one).
    std::optional<std::string> bytes(std::string& whyNot, int& systemError) const;
    /// True when the path names the file pinned, or names nothing as it did then. False when
    /// another file was put in its place, or when the file could not be opened.
    bool stillInPlace() const;

private:
    std::filesystem::path path_;
    int descriptor_ = -1;
    int openError_ = 0;
    bool absent_ = false;
    bool notRegular_ = false;
};

}  // namespace vantorell::platform
