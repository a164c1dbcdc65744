#pragma once

#include <string>

namespace vantorell::platform {

class SqliteDatabase;

/// A transaction that rolls back unless it is committed, so that a failure (an exception) part
/// way through a multi-row change leaves the store as it was. Inside another transaction it is
/// a savepoint, so operations that use transactions can be combined.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& database);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    void commit();

private:
    SqliteDatabase& database_;
    bool nested_;
    bool finished_ = false;
};

}  // namespace vantorell::platform
