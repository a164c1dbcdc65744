#include "vantorell/Platform/Store/SqliteTransaction.hpp"

#include "vantorell/Platform/Store/SqliteDatabase.hpp"

namespace vantorell::platform {

SqliteTransaction::SqliteTransaction(SqliteDatabase& database)
    : database_(database), nested_(!database.autocommit()) {
    // IMMEDIATE takes the write lock at once, so two processes never deadlock upgrading a read.
    database_.execute(nested_ ? "SAVEPOINT nested" : "BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
    if (finished_) {
        return;
    }
    try {
        if (nested_) {
            database_.execute("ROLLBACK TO nested; RELEASE nested");
        } else if (!database_.autocommit()) {
            database_.execute("ROLLBACK");
        }
    } catch (...) {
        // A failed rollback leaves SQLite to roll back itself; a destructor must not throw.
    }
}

void SqliteTransaction::commit() {
    database_.execute(nested_ ? "RELEASE nested" : "COMMIT");
    finished_ = true;
}

}  // namespace vantorell::platform
