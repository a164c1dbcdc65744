#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "vantorell/Platform/Store/EntitySchema.hpp"
#include "vantorell/Platform/Store/FetchRequest.hpp"
#include "vantorell/Platform/Store/StoreRow.hpp"

namespace vantorell::platform {

class SqliteDatabase;

/// The device's object store: the rows of the schema's entities in one SQLite file (WAL journal,
/// synced at every commit; schema version in PRAGMA user_version). It has no lock of its own; its
/// owner serialises the calls. Every failure throws StoreError, and nothing is ever spliced into
/// SQL: values are bound parameters and names are checked against the schema.
class ObjectStore {
public:
    /// Opens (or creates) the store file and creates the missing tables; a file that may only be
    /// read is opened for reads. While another connection holds the file (another process making
    /// the same new store), the whole opening is tried again until SqliteDatabase::busyTimeout.
    /// Throws StoreError when the file cannot be opened (Failure, or Busy past the time-out), is
    /// no SQLite store or a damaged one (NotAStore: only when every file call of the opening
    /// succeeded), or was written by a newer schema (NewerSchema). Tests only: beforeRetry is
    /// called before each new try.
    explicit ObjectStore(const std::filesystem::path& file, const EntitySchema& schema = EntitySchema::standard(),
                         const std::function<void()>& beforeRetry = {});
    ~ObjectStore();
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    const EntitySchema& schema() const { return schema_; }
    const std::filesystem::path& file() const { return file_; }
    /// True when the file could only be opened for reads: every change then throws.
    bool readOnly() const;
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
    /// when it throws (the exception is passed on). Calls may nest.
    void transaction(const std::function<void()>& work);
    /// Commits a transaction left open by a caller's own statements; nothing to do otherwise.
    void commitPendingWork();

private:
    void open();
    void checkIntegrity();

    std::filesystem::path file_;
    const EntitySchema& schema_;
    std::unique_ptr<SqliteDatabase> database_;
};

}  // namespace vantorell::platform
