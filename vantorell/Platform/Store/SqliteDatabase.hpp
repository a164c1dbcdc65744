#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "vantorell/Platform/Store/SqliteStatement.hpp"

struct sqlite3;

namespace vantorell::platform {

/// One SQLite connection, closed when it goes out of scope. Failures throw StoreError. Its file
/// calls go through SqliteFailureWatch.
class SqliteDatabase {
public:
    /// How long a statement waits for another connection that holds the file.
    static constexpr std::chrono::milliseconds busyTimeout{5000};

    /// Opens the file, creating it with mode 0600 when it does not exist; a file that exists in
    /// a place that may only be read by this process as it runs (a read-only mount, the file or
    /// its write-ahead log or index without write permission, a directory without it that would
    /// have to take one of those) is opened read-only. A file that can be written but cannot be
    /// opened for writing now (out of descriptors, an error that passes) throws. Without
    /// `mayCreate`, a file that does not exist is not created: that throws StoreError of kind
    /// NotMade.
    explicit SqliteDatabase(const std::filesystem::path& file, bool mayCreate = true);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    /// Runs statements that take no parameters (fixed texts only).
    void execute(const std::string& sql);
    SqliteStatement prepare(const std::string& sql);

    /// Leaves the write-ahead log and the shared-memory index at their names when the connection
    /// closes: for a file that was moved away, whose old names may now be another store's.
    void keepJournalFilesAtClose();
    /// Closes without a checkpoint and leaves the journal files at their names: for a connection
    /// whose file was replaced, or may be replaced while it closes, so that its journal may be
    /// a new store's (a checkpoint would copy the new store's pages into the old file, and the
    /// close would remove them).
    void closeLeavingTheJournalAlone();

    bool readOnly() const;
    /// False while a transaction is open.
    bool autocommit() const;
    std::int64_t lastInsertRowId() const;
    /// Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;

private:
    void open(const std::string& name, int flags);

    sqlite3* connection_ = nullptr;
};

}  // namespace vantorell::platform
