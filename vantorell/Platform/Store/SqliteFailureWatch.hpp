#pragma once

#include <string>

namespace vantorell::platform {

/// SQLite's own file access (its default VFS) under a name of its own, with every call that fails
/// for a system reason counted for the thread that made it: an I/O error, a file that cannot be
/// opened, a full disk, no memory. SQLite tells some of these as damage (a read that fails with
/// EIO as "database disk image is malformed", a page that cannot be read as an integrity-check
/// finding), so only the count says whether a verdict of damage came from reads that all
/// succeeded. SQLite makes its file calls on the thread of the call that needs them.
class SqliteFailureWatch {
public:
    /// The VFS name to open connections with; registered with SQLite on first use.
    static const char* vfsName();
    /// How many calls of this thread have failed so far.
    static unsigned long failedCalls();
    /// How many of them released a lock, of the file or of its shared memory. SQLite keeps a lock
    /// whose release failed as held by its connection, which then waits on it forever: such a
    /// connection is closed, and its locks go with it.
    static unsigned long failedLockReleases();
    /// This thread's last failed call, as "disk I/O error (Input/output error)": SQLite's text
    /// for its answer and, when the system gave one, the system's text for its reason.
    static std::string lastFailure();
};

}  // namespace vantorell::platform
