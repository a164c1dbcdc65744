#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantorell::platform {

/// The file that a path names when this is made, held open until it is destroyed: its bytes as
/// they were then, whatever is renamed over it meanwhile, and whether the path still names it.
/// (A file held open keeps its inode, which no file made meanwhile can take.) Opening it never
/// blocks, whatever is in the file's place (a FIFO, a device). The one reader of whole files of
/// the settings and of property lists.
class PinnedFile {
public:
    enum class Links {
        Followed,
        /// A symbolic link in the path's last place is no file: it reads as one that is not a
        /// regular file.
        NotFollowed,
    };
    /// The call that gave error().
    enum class Call { None, Open, Look };

    explicit PinnedFile(const std::filesystem::path& path, Links links = Links::Followed);
    ~PinnedFile();
    PinnedFile(const PinnedFile&) = delete;
    PinnedFile& operator=(const PinnedFile&) = delete;

    /// False when the path named nothing.
    bool exists() const { return !absent_; }
    /// False when a look at the file that succeeded found something other than a regular file.
    bool regular() const { return !notRegular_; }
    /// The system's error when the file could not be opened or looked at (0 otherwise, and when
    /// the path names nothing or something other than a regular file): a failure of the
    /// system's, never a statement about what the file holds.
    int error() const { return error_; }
    /// Which call gave error().
    Call failedCall() const { return failedCall_; }
    /// The file's bytes, read to its end: nullopt when it is absent, not a regular file, or could
    /// not be opened, looked at or read; then `error` holds the system's error (0 for an absent
    /// or irregular file). A read that fails is never taken for the end of the file.
    std::optional<std::string> bytes(int& error) const;
    /// True when the path names the file pinned, or names nothing as it did then. False when
    /// another file was put in its place, or when the file could not be opened.
    bool stillInPlace() const;

private:
    std::filesystem::path path_;
    int descriptor_ = -1;
    int error_ = 0;
    Call failedCall_ = Call::None;
    bool absent_ = false;
    bool notRegular_ = false;
};

}  // namespace vantorell::platform
