#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace vantorell::platform {

/// SQLite's own file access (its default VFS) under a name of its own, with every call that fails
/// for a system reason counted for the thread that made it: an I/O error, a file that cannot be
/// opened, a full disk, no memory. SQLite tells some of these as damage (a read that fails with
/// EIO as "database disk image is malformed", a page that cannot be read as an integrity-check
/// finding), so only the count says whether a verdict of damage came from reads that all
/// succeeded. SQLite makes its file calls on the thread of the call that needs them.
///
/// A release of a lock on the shared memory that fails is tried once more at once: SQLite keeps
/// such a lock as held by its connection, which then waits for it (for 10 s at each read) and
/// fails until it is closed. A release that fails again, a sync that fails, and a write-ahead
/// log or shared-memory index that SQLite could open only for reads while the store itself was
/// opened for writing (SQLite keeps it so, and every change fails), leave the connection with a
/// state that SQLite may have wrong: they are counted apart, as faults of the connection, which
/// its owner closes. Until then, a lock asked for on the shared memory of a file whose lock was
/// kept fails at once as an I/O error, rather than wait for SQLite's own.
class SqliteFailureWatch {
public:
    /// The VFS name to open connections with; registered with SQLite on first use.
    static const char* vfsName();
    /// How many calls of this thread have failed so far.
    static unsigned long failedCalls();
    /// How many calls of this thread have left their connection with a state SQLite may have
    /// wrong so far: a lock on the shared memory that could not be released, a failed sync, a
    /// journal file opened for reads where the store was opened for writing.
    static unsigned long connectionFaults();
    /// This thread's last failed call, as "disk I/O error (Input/output error)": SQLite's text
    /// for its answer and, when the system gave one, the system's text for its reason.
    static std::string lastFailure();

    /// Held by a setting aside across its renames of a store file and its journal files. The
    /// watched files hold it from their look whether the store file has moved until SQLite has
    /// opened that file's write-ahead log or shared-memory index by its name: no opening of this
    /// process falls between the look and the open, and none opens the journal files of a store
    /// other than the file it opened (SQLite keeps one shared-memory index for each file a
    /// process opens: two of one index would cut it under each other and let go of each other's
    /// locks on it).
    static std::unique_lock<std::mutex> holdJournalNames();

    /// Tests only: called, on the thread of the call, before SQLite deletes a file by its name
    /// (a journal file), with that name. An empty function removes it.
    static void setBeforeDeleteForTesting(std::function<void(const std::string& name)> hook);
    /// Tests only: called, on the thread of the call, once SQLite has opened a write-ahead log
    /// (by its name, before the shared-memory index), with that name. An empty function removes it.
    static void setAfterLogOpenedForTesting(std::function<void(const std::string& name)> hook);
    /// Tests only: called, on the thread of the call, before a connection lets go of the
    /// shared-memory index as it closes (the index is removed then when the close removes the
    /// journal files). An empty function removes it.
    static void setBeforeIndexUnmappedForTesting(std::function<void()> hook);
};

}  // namespace vantorell::platform
