#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorell/Platform/Store/EntitySchema.hpp"
#include "vantorell/Platform/Store/FetchRequest.hpp"
#include "vantorell/Platform/Store/StoreError.hpp"
#include "vantorell/Platform/Store/StoreRow.hpp"

namespace vantorell::platform {

class SharedFileLock;
class SqliteDatabase;

/// The device's object store: the rows of the schema's entities in one SQLite file (WAL journal,
/// synced at every commit; schema version in PRAGMA user_version). It has no lock of its own; its
/// owner serialises the calls. Every failure throws StoreError, and nothing is ever spliced into
/// SQL: values are bound parameters and names are checked against the schema.
class ObjectStore {
public:
    /// What an opening may do to the file.
    enum class Opening {
        /// Create the file and the missing tables when needed.
        MayMake,
        /// Only read: a missing or empty file, or a store not made at this schema, throws
        /// StoreError of kind NotMade, and the file is left as it is.
        MadeOnly,
    };

    /// What an opening calls at its steps.
    struct OpeningSteps {
        /// Tests only: once SQLite has opened the file, before it reads it.
        std::function<void()> afterFileOpened;
        /// Tests only: once the path is found to name the file opened, before it is read.
        std::function<void()> afterFileIdentified;
        /// Tests only: once its reads found the file sound, before the path is looked at again.
        std::function<void()> afterFileChecked;
        /// Given by an opening under the store's lock: tells, right before a failed opening
        /// closes, whether the lock still counts; where not, the close leaves the journal files as
        /// they are too.
        std::function<bool()> stillUnderTheLock;
    };

    /// Opens (or creates) the store file and creates the missing tables; a file that may only be
    /// read is opened for reads. While another connection holds the file (another process making
    /// the same new store), the whole opening is tried again until SqliteDatabase::busyTimeout.
    /// Throws StoreError when the file cannot be opened (Failure, or Busy past the time-out), is
    /// no SQLite store or a damaged one (NotAStore: only when every file call of the opening
    /// succeeded), or was written by a newer schema (NewerSchema). An opening of a made store
    /// (MadeOnly) that fails closes without a checkpoint and leaves the journal files as they
    /// are. Tests only: beforeRetry is called before each new try.
    explicit ObjectStore(const std::filesystem::path& file, const EntitySchema& schema = EntitySchema::standard(),
                         const std::function<void()>& beforeRetry = {}, Opening opening = Opening::MayMake,
                         const OpeningSteps& steps = {});
    ~ObjectStore();
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    const EntitySchema& schema() const { return schema_; }
    const std::filesystem::path& file() const { return file_; }
    /// True when the file could only be opened for reads: every change then throws.
    bool readOnly() const;
    /// True once the connection is not to be used again: its file was set aside by another
    /// process (the path names another file, or none), or SQLite may have its state wrong (a
    /// lock on the shared memory it could not release, a failed sync: then it is closed as the
    /// outermost call of the store ends, without a checkpoint). Every call then throws
    /// StoreError; the owner closes it and opens the store at the path again.
    bool needsReopening() const { return unusable_.has_value(); }
    /// Closes the connection of a store that needs reopening, without a checkpoint and leaving
    /// the journal files at the path as they are (the file may have been set aside, and they may
    /// be a new store's); nothing for any other, nor while a call of this store is under way (a
    /// call made inside a host's own transaction), whose transaction still uses the connection.
    /// True when the store needed reopening and its connection is closed now.
    bool closeIfItNeedsReopening();
    /// The lock file that a process holds exclusively while it judges the store and sets it aside
    /// (see CoreDataAccessLayer): from now on every change takes it shared, waiting at most
    /// SqliteDatabase::busyTimeout, before it looks at the path and writes, so that no change
    /// goes into a file between its judgement and its move; and closing the connection takes it
    /// shared to tell whether the journal files at the path are still its own (where it cannot
    /// be held, or the path no longer names the lock file held right before the close, the close
    /// leaves the file and its journal files as they are). A lock file that
    /// is missing or cannot be used by anybody is not waited for. Tests only: waitBeganForTesting
    /// is called, on the change's thread, when a change begins to wait for it; beforeCloseForTesting
    /// when the connection closes, once the lock was tried and before SQLite's close.
    void guardAgainstSetAside(std::filesystem::path lockFile, std::function<void()> waitBeganForTesting = {},
                              std::function<void()> beforeCloseForTesting = {});
    /// The entity's description; throws StoreError for a name the schema does not have.
    const EntityDescription& entity(std::string_view name) const;

    /// The matching rows in insertion order.
    std::vector<StoreRow> fetch(const FetchRequest& request);
    std::size_t count(const FetchRequest& request);

    /// Adds the row and returns its rowid. Absent 16-bit and Boolean attributes are stored as 0.
    std::int64_t insert(const StoreRow& row);
    /// Writes every attribute of the snapshot back to the row with its rowid; false when that
    /// row no longer exists.
    bool update(const StoreRow& row);
    /// Deletes the matching rows and returns how many there were.
    std::size_t deleteRows(const FetchRequest& request);
    /// Deletes the one row; false when it no longer exists.
    bool deleteRow(std::string_view entityName, std::int64_t rowId);

    /// Runs work as one transaction: everything it changed is kept when it returns, and nothing
    /// when it throws (the exception is passed on). Calls may nest. A commit that went into a
    /// file set aside meanwhile by another process throws: what it wrote is not in the store.
    /// A statement inside it that fails and takes the whole transaction back with it (SQLite
    /// does so at an I/O error or a full disk, on a write or on a read that must first write
    /// pages out) ends it with that failure: every later call of this store inside it throws the
    /// same failure without reading or writing, and so does the transaction when work returns.
    void transaction(const std::function<void()>& work);
    /// True inside a transaction that a failed statement has ended (see transaction).
    bool transactionEndedByAFailure() const { return transactionFailure_.has_value(); }
    /// Commits a transaction left open by a caller's own statements; nothing to do otherwise.
    void commitPendingWork();

    /// Where a file is: its device and inode.
    struct FileIdentity {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    /// The identity of the file the path names; nullopt when it names none. Throws StoreError
    /// when it cannot be looked at.
    static std::optional<FileIdentity> identityAt(const std::filesystem::path& file);

private:
    void open(Opening opening, const OpeningSteps& steps);
    /// Throws when the path no longer names the file this connection opened, closing the
    /// connection without touching the journal files at the path.
    void refuseAFileReplacedWhileOpened(Opening opening);
    [[noreturn]] void throwFileReplacedWhileOpened(Opening opening) const;
    /// Closes a connection whose file the path no longer names (or may not) without a checkpoint
    /// and without removing the journal files at the path, which may be another store's.
    void dropAConnectionToAFileReplaced() noexcept;
    /// Closes the connection without a checkpoint, leaving the journal files at the path.
    void closeLeavingTheJournalAlone() noexcept;
    /// The pages the file holds.
    std::int64_t pageCount();
    void checkIntegrity();
    /// Throws when a call of the opening left the connection with a state SQLite may have wrong.
    void refuseAConnectionSqliteHasWrong(unsigned long connectionFaultsBefore);
    /// Throws NotMade when the path names no file, or an empty one.
    void refuseAFileNotMade() const;
    /// Runs a call on the connection: refuses it once the connection is not to be used, checks
    /// between transactions that the path still names the open file, and marks the connection
    /// when SQLite may have its state wrong after it.
    enum class Writes { No, Yes };
    template <class Call>
    auto guarded(Writes writes, Call&& call) -> decltype(call());
    /// Throws when the connection is not to be used; between transactions, marks it so first
    /// when the path no longer names its file.
    void ensureUsable();
    /// False when the path names another file, or none; true when it cannot be told.
    bool stillAtPath() const;
    void markUnusable(std::string reason);
    /// After a call inside a transaction failed: keeps its failure when SQLite ended the
    /// transaction with it, and it is the first.
    void noteATransactionEndedBy(const StoreError& error);
    /// After a commit: throws when the path no longer names the file it went into.
    void ensureCommittedAtPath();
    /// Throws when the lock file of guardAgainstSetAside is held by another for the whole wait,
    /// or cannot be had now for a reason that passes.
    static void refuseAChangeWithoutTheLock(const SharedFileLock& lock, const std::filesystem::path& lockFile);

    std::filesystem::path file_;
    const EntitySchema& schema_;
    std::unique_ptr<SqliteDatabase> database_;
    FileIdentity identity_;
    std::optional<std::string> unusable_;
    /// The calls of this store under way (a call made inside another's transaction is nested):
    /// the connection is never closed while one is.
    int callsUnderWay_ = 0;
    /// The failure that ended the transaction under way, until its outermost call ends.
    std::optional<StoreError> transactionFailure_;
    std::filesystem::path setAsideLock_;
    std::function<void()> setAsideLockWaitForTesting_;
    std::function<void()> beforeCloseForTesting_;
};

}  // namespace vantorell::platform
