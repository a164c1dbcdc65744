#pragma once

#include <cstdint>
#include <string>

#include "vantorell/Platform/Store/StoreValue.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vantorell::platform {

/// Throws the connection's last error as a StoreError; a file that is no store, or a damaged
/// one, and a file that another connection holds are told apart from other failures.
[[noreturn]] void throwLastError(sqlite3* connection);

/// One prepared SQL statement, finalised when it goes out of scope. Failures throw StoreError.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* connection, const std::string& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    /// Binds a value to the numbered parameter (1-based); absent binds NULL.
    void bind(int index, const StoreValue& value);
    /// Advances to the next result row; false when there is none left.
    bool step();
    /// Runs a statement that returns no rows.
    void run();

    int columnCount() const;
    /// The column's value as stored: NULL is absent, integers and decimals stay numbers.
    StoreValue column(int index) const;
    std::int64_t columnInteger(int index) const;

private:
    sqlite3* connection_;
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace vantorell::platform
