#include "vantorell/Platform/Store/SqliteDatabase.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vantorell/Platform/Store/SqliteFailureWatch.hpp"
#include "vantorell/Platform/Store/StoreError.hpp"

namespace vantorell::platform {

namespace {

bool refusesWrites(int reason) { return reason == EROFS || reason == EACCES || reason == EPERM; }

/// True when the kernel answers faccessat for the effective ids and capabilities (its faccessat2
/// call, Linux 5.8). On an older kernel the C library answers from the real ids, or from the mode
/// bits alone.
bool kernelAsksAsAnOpenIsJudged() { return ::syscall(SYS_faccessat2, AT_FDCWD, "/", F_OK, AT_EACCESS) == 0; }

/// How an open of the path for the mode (R_OK, W_OK or both; a directory is opened as to make a
/// file in it) fares for this process as it runs: 0, or the errno it fails with; -1 where that
/// cannot be told. The open is made in a child process: closing a descriptor of a file lets go
/// of every lock this process holds on it, which another connection of this process may hold
/// (the child's close lets go of the child's own only).
int refusalOfAnOpenInAChild(const std::filesystem::path& path, int mode) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return errno;
    const bool directory = S_ISDIR(status.st_mode);
    int flags = O_RDONLY;
    if ((mode & W_OK) != 0) flags = directory ? O_WRONLY | O_TMPFILE : O_RDWR;
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Only calls that are safe in the child of a process with threads.
        const long descriptor = ::syscall(SYS_openat, AT_FDCWD, path.c_str(), flags, 0600);
        ::_exit(descriptor >= 0 ? 0 : errno);
    }
    int ended = 0;
    while (::waitpid(child, &ended, 0) != child) {
        if (errno != EINTR) return -1;
    }
    if (!WIFEXITED(ended)) return -1;
    const int refusal = WEXITSTATUS(ended);
    // A file system that makes no unnamed file tells nothing of the directory.
    if (directory && (refusal == EOPNOTSUPP || refusal == EISDIR)) return -1;
    return refusal;
}

/// True when this process, as it runs, may access the file or directory for the mode; else false,
/// with errno saying why. Judged as an open is, with the effective ids and capabilities: a setuid
/// host, or one given the capability to override permissions, may write where its real user may
/// not.
bool mayAccess(const std::filesystem::path& path, int mode) {
    if (!kernelAsksAsAnOpenIsJudged()) {
        const int refusal = refusalOfAnOpenInAChild(path, mode);
        if (refusal >= 0) {
            errno = refusal;
            return refusal == 0;
        }
    }
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

/// True when this process, as it runs, may not write the file or directory (false for one that
/// is not there).
bool writesRefused(const std::filesystem::path& path) { return !mayAccess(path, W_OK) && refusesWrites(errno); }

// A store file that may be written can still sit where SQLite cannot keep its journal for
// writing: beside a write-ahead log or index that this process may not write (a process of
// another user made it), or, where one is not there yet, in a directory this process may not
// write, where SQLite cannot make it. SQLite would open those for reads only, and every change
// would fail: the place may only be read. A journal file that is there and may be written needs
// nothing of the directory: a host that never closes the store leaves both behind, and a
// directory that lost its write bit since goes on taking changes. Its last close then cannot
// remove them; its checkpoint has put every line into the file first, and the next opening
// reads the log again.
// The files are asked about, not opened here: closing a descriptor of the index would let go of
// the locks that another connection of this process holds on it.
bool journalMayOnlyBeRead(const std::filesystem::path& file) {
    const auto directory = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string journal = file.string() + suffix;
        if (mayAccess(journal, W_OK)) continue;
        const int reason = errno;
        if (reason == ENOENT ? writesRefused(directory) : refusesWrites(reason)) return true;
    }
    return false;
}

/// The path a chain of symbolic links ends at (the path itself when it is no link): the file an
/// open of the path would make.
std::filesystem::path endOfLinks(const std::filesystem::path& file) {
    // As many links as the kernel follows; past them, the open fails as the kernel says.
    constexpr int mostLinksFollowed = 40;
    std::filesystem::path path = file;
    for (int followed = 0; followed < mostLinksFollowed; ++followed) {
        std::error_code notALink;
        const auto target = std::filesystem::read_symlink(path, notALink);
        if (notALink) return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

// SQLite would create the file with the process's default mode; the store holds the customer's
// cart, so it is made private to the user first. The journal files take the same mode. A file
// that is there is never opened here (see createPrivately). O_EXCL does not follow a symbolic
// link: where the path is a link to a file not made yet (the store kept on another volume), the
// file at the end of the link is made.
// True when the file was made now; false when it was there already.
bool madePrivately(const std::filesystem::path& file) {
    const auto makeOnly = [](const std::filesystem::path& path) {
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    };
    int descriptor = makeOnly(file);
    int reason = errno;
    if (descriptor < 0 && reason == EEXIST) {
        const auto target = endOfLinks(file);
        if (target != file) {
            descriptor = makeOnly(target);
            reason = errno;
        }
    }
    if (descriptor >= 0) {
        ::close(descriptor);
        return true;
    }
    if (reason == EEXIST) return false;
    throw StoreError("cannot create " + file.string() + ": " + std::strerror(reason));
}

/// True when the file that is there may be read and written by this process as it runs; else
/// errno says why not (EISDIR for a directory, as an open would).
bool mayBeReadAndWritten(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return false;
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return mayAccess(file, R_OK | W_OK);
}

// False when the file exists but may only be read (a read-only mount, say), or its journal may
// only be.
// A file that is there is asked about, not opened here: closing a descriptor of it would let go
// of the locks that another connection of this process holds on it, and another process, finding
// the file unlocked, would take its own close for the last one and remove the write-ahead log
// that this process goes on writing.
bool createPrivately(const std::filesystem::path& file, bool mayCreate) {
    if ((mayCreate && madePrivately(file)) || mayBeReadAndWritten(file)) {
        return !journalMayOnlyBeRead(file);
    }
    const int reason = errno;
    if (!mayCreate && reason == ENOENT) {
        throw StoreError("there is no store " + file.string(), StoreError::Kind::NotMade);
    }
    const bool mayOnlyBeRead = refusesWrites(reason) && mayAccess(file, R_OK);
    if (!mayOnlyBeRead) {
        throw StoreError("cannot create " + file.string() + ": " + std::strerror(reason));
    }
    return false;
}

// The file as an SQLite URI that declares it unchanging: "%", "?" and "#" are escaped.
std::string immutableUri(const std::filesystem::path& file) {
    std::string uri = "file:";
    for (const char character : file.string()) {
        if (character == '%' || character == '?' || character == '#') {
            constexpr char hex[] = "0123456789ABCDEF";
            uri += '%';
            uri += hex[static_cast<unsigned char>(character) >> 4];
            uri += hex[static_cast<unsigned char>(character) & 0xF];
        } else {
            uri += character;
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::filesystem::path& file, bool mayCreate) {
    if (createPrivately(file, mayCreate)) {
        open(file.string(), SQLITE_OPEN_READWRITE);
        // SQLite opens a file for reads when it cannot open it for writing, whatever the reason;
        // this one could just be opened for writing, so the reason passes.
        if (readOnly()) {
            sqlite3_close_v2(connection_);
            connection_ = nullptr;
            const std::string reason = SqliteFailureWatch::lastFailure();
            throw StoreError("cannot open " + file.string() + " for writing" + (reason.empty() ? "" : ": " + reason));
        }
        return;
    }
    open(file.string(), SQLITE_OPEN_READONLY);
    // A store in WAL mode needs its shared-memory index, which a read-only directory cannot
    // hold. When it has no write-ahead log either, everything it holds is in the file, and the
    // file cannot change under us: it is read as unchanging.
    std::error_code ignored;
    const bool readable = sqlite3_exec(connection_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!readable && !std::filesystem::exists(file.string() + "-wal", ignored)) {
        sqlite3_close_v2(connection_);
        connection_ = nullptr;
        open(immutableUri(file), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    }
}

void SqliteDatabase::open(const std::string& name, int flags) {
    const int result =
        sqlite3_open_v2(name.c_str(), &connection_, flags | SQLITE_OPEN_FULLMUTEX, SqliteFailureWatch::vfsName());
    if (result != SQLITE_OK) {
        const std::string message = connection_ ? sqlite3_errmsg(connection_) : sqlite3_errstr(result);
        sqlite3_close(connection_);
        connection_ = nullptr;
        throw StoreError("cannot open " + name + ": " + message);
    }
    sqlite3_extended_result_codes(connection_, 1);
    // Another process may hold the file's write lock for a moment; wait for it rather than fail.
    sqlite3_busy_timeout(connection_, static_cast<int>(busyTimeout.count()));
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close_v2(connection_); }

void SqliteDatabase::execute(const std::string& sql) {
    if (sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        throwLastError(connection_);
    }
}

SqliteStatement SqliteDatabase::prepare(const std::string& sql) { return SqliteStatement(connection_, sql); }

void SqliteDatabase::keepJournalFilesAtClose() {
    int keep = 1;
    sqlite3_file_control(connection_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
}

void SqliteDatabase::closeLeavingTheJournalAlone() {
    sqlite3_db_config(connection_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    keepJournalFilesAtClose();
    sqlite3_close_v2(connection_);
    connection_ = nullptr;
}

bool SqliteDatabase::readOnly() const { return sqlite3_db_readonly(connection_, "main") == 1; }

bool SqliteDatabase::autocommit() const { return sqlite3_get_autocommit(connection_) != 0; }

std::int64_t SqliteDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(connection_); }

std::int64_t SqliteDatabase::changes() const { return sqlite3_changes64(connection_); }

}  // namespace vantorell::platform
