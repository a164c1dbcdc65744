#include "vantorell/Platform/Store/SqliteDatabase.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vantorell/Platform/Store/StoreError.hpp"

namespace vantorell::platform {

namespace {

// Another process may hold the file's write lock for a moment; wait for it rather than fail.
constexpr int busyTimeoutMilliseconds = 5000;

// SQLite would create the file with the process's default mode; the store holds the customer's
// cart, so it is made private to the user first. The journal files take the same mode.
void createPrivately(const std::filesystem::path& file) {
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        throw StoreError("cannot create " + file.string() + ": " + std::strerror(errno));
    }
    ::close(descriptor);
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::filesystem::path& file) {
    createPrivately(file);
    const int result = sqlite3_open_v2(file.c_str(), &connection_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (result != SQLITE_OK) {
        const std::string message = connection_ ? sqlite3_errmsg(connection_) : sqlite3_errstr(result);
        sqlite3_close(connection_);
        throw StoreError("cannot open " + file.string() + ": " + message);
    }
    sqlite3_extended_result_codes(connection_, 1);
    sqlite3_busy_timeout(connection_, busyTimeoutMilliseconds);
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close_v2(connection_); }

void SqliteDatabase::execute(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(connection_);
        sqlite3_free(error);
        throw StoreError(message);
    }
}

SqliteStatement SqliteDatabase::prepare(const std::string& sql) { return SqliteStatement(connection_, sql); }

bool SqliteDatabase::autocommit() const { return sqlite3_get_autocommit(connection_) != 0; }

std::int64_t SqliteDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(connection_); }

std::int64_t SqliteDatabase::changes() const { return sqlite3_changes64(connection_); }

}  // namespace vantorell::platform
