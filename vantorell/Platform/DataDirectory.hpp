#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantorell::platform {

/// Where the library keeps its files, and where the host's resources (the "Configuration"
/// property list) are found.
class DataDirectory {
public:
    /// The data directory, created with mode 0700 on first use: the host's choice, else
    /// $VANTORELL_HOME, else $XDG_DATA_HOME/vantorell (or ~/.local/share/vantorell). One that
    /// cannot be created is logged as a Warning, once for however many calls meet the same
    /// directory and reason in a row.
    static std::filesystem::path path();
    /// The same, but a directory that cannot be created is told in `warning` instead of the log
    /// (as above, once), for a caller holding a lock that a host's log sink may need: it logs
    /// once it is released.
    static std::filesystem::path path(std::optional<std::string>& warning);
    /// Makes the directory (mode 0700, with its missing parents) when it is missing, as path()
    /// does for the data directory; `warning` says why it could not be made, once for one cause.
    static void makeIfMissing(const std::filesystem::path& directory, std::optional<std::string>& warning);
    /// The host's choice; takes effect for stores and settings opened afterwards.
    static void setPath(const std::filesystem::path& directory);

    /// The host's resource directory: the host's choice, else $VANTORELL_BUNDLE, else the
    /// directory of the running executable.
    static std::filesystem::path resourcePath();
    /// Must come before the first service operation (or anything else that reads the host
    /// configuration): the library reads Configuration.plist once, on first use, and keeps it.
    /// Called after that, it logs a Warning and changes nothing the library already read.
    static void setResourcePath(const std::filesystem::path& directory);
    /// The resource directory, for the configuration that the library reads once and keeps:
    /// from the first call on, every call returns the directory of that first call, whatever
    /// setResourcePath sets later (which has no effect on it and says so in the log).
    static std::filesystem::path resourcePathInUse();
    /// Tests only: forgets the resource directory in use, so that the next use is a first use
    /// again (a test that checks the first use, run more than once in one process).
    static void forgetResourcePathInUseForTesting();

    /// Moves a file that the library cannot read out of the way, so that a new one can take its
    /// place without destroying it: to "<name>.unreadable-<UTC time>" beside it, mode 0600, never
    /// over a file of that name (one that appears meanwhile makes it choose another name). The
    /// new path, or nullopt (and the reason in `error`) when it could not be moved.
    /// `beforeRename`, when given, is called right before each try of the rename, once the name
    /// is chosen: a caller's look that what it moves is still what it judged, which throws
    /// where not.
    static std::optional<std::filesystem::path> keepAside(const std::filesystem::path& file, std::string& error,
                                                          const std::function<void()>& beforeRename = {});
};

}  // namespace vantorell::platform
