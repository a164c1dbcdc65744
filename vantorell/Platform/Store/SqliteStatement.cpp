/*
 * Wraps one prepared SQLite statement on a connection it keeps but does not own: the constructor
 * prepares the SQL, bind fills 1-based parameters from a StoreValue, step and run execute it, and
 * column turns each result cell back into a StoreValue. Every failing SQLite call ends in
 * throwLastError, which reads the connection's latest error and throws a StoreError whose kind
 * callers can test.
 */
#include "vantorell/Platform/Store/SqliteStatement.hpp"

#include <sqlite3.h>

#include "vantorell/Platform/Store/StoreError.hpp"

namespace vantorell::platform {

void throwLastError(sqlite3* connection) {
    // The low byte of an extended result code is its primary code, so extended busy or corrupt
    // codes still pick their kind below.
    const int code = sqlite3_errcode(connection) & 0xff;
    const auto kind = code == SQLITE_NOTADB || code == SQLITE_CORRUPT ? StoreError::Kind::NotAStore
                      : code == SQLITE_BUSY                           ? StoreError::Kind::Busy
                                                                      : StoreError::Kind::Failure;
    throw StoreError(sqlite3_errmsg(connection), kind);
}

SqliteStatement::SqliteStatement(sqlite3* connection, const std::string& sql) : connection_(connection) {
    if (sqlite3_prepare_v2(connection_, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK) {
        throwLastError(connection_);
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

void SqliteStatement::bind(int index, const StoreValue& value) {
    int result = SQLITE_OK;
    if (const auto* text = std::get_if<std::string>(&value)) {
        // SQLITE_TRANSIENT has SQLite copy the bytes now, so the caller's value may be destroyed
        // before step runs.
        result = sqlite3_bind_text64(statement_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        result = sqlite3_bind_int64(statement_, index, *integer);
    } else if (const auto* decimal = std::get_if<double>(&value)) {
        result = sqlite3_bind_double(statement_, index, *decimal);
    } else {
        result = sqlite3_bind_null(statement_, index);
    }
    if (result != SQLITE_OK) {
        throwLastError(connection_);
    }
}

bool SqliteStatement::step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    // Any other result, such as a busy or constraint failure, throws instead of reading as the end
    // of the rows.
    throwLastError(connection_);
}

void SqliteStatement::run() {
    while (step()) {
    }
}

int SqliteStatement::columnCount() const { return sqlite3_column_count(statement_); }

StoreValue SqliteStatement::column(int index) const {
    switch (sqlite3_column_type(statement_, index)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(statement_, index));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement_, index);
    case SQLITE_NULL:
        return std::monostate{};
    default: {
        // Text (and a blob, which the library never writes) comes back as its bytes.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, index));
        const int size = sqlite3_column_bytes(statement_, index);
        // A zero-length value can come back as a null pointer; it is read as the empty string.
        return std::string(bytes ? bytes : "", bytes ? static_cast<std::size_t>(size) : 0);
    }
    }
}

std::int64_t SqliteStatement::columnInteger(int index) const { return sqlite3_column_int64(statement_, index); }

}  // namespace vantorell::platform
