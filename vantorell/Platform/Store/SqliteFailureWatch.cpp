#include "vantorell/Platform/Store/SqliteFailureWatch.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include "vantorell/Platform/Store/StoreError.hpp"

namespace vantorell::platform {

namespace {

thread_local unsigned long failedCallCount = 0;
thread_local int lastFailedAnswer = SQLITE_OK;
thread_local int lastFailedReason = 0;
thread_local unsigned long connectionFaultCount = 0;

/// The tests' hooks, set by a test and called on the store's threads.
struct TestHooks {
    std::mutex mutex;
    std::function<void(const std::string&)> beforeDelete;
    std::function<void()> beforeIndexUnmapped;
    std::function<void(const std::string&)> afterLogOpened;
};

TestHooks& testHooks() {
    static TestHooks hooks;
    return hooks;
}

template <class Hook, class... Arguments>
void callTestHook(Hook TestHooks::*hook, const Arguments&... arguments) {
    Hook call;
    {
        std::lock_guard lock(testHooks().mutex);
        call = testHooks().*hook;
    }
    if (call) call(arguments...);
}

bool isSystemFailure(int answer) {
    // A read past the end gives zeros, as a new or a truncated file does, and a file to delete
    // that is not there is already gone: neither is a failure.
    if (answer == SQLITE_IOERR_SHORT_READ || answer == SQLITE_IOERR_DELETE_NOENT) return false;
    const int primary = answer & 0xff;
    return primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL || primary == SQLITE_NOMEM;
}

void count(int answer, int reason) {
    ++failedCallCount;
    lastFailedAnswer = answer;
    lastFailedReason = reason;
}

/// Counts a failed answer; the system's reason is still in errno right after the call.
int noted(int answer) {
    const int reason = errno;
    if (isSystemFailure(answer)) count(answer, reason);
    return answer;
}

/// The VFS that the watched one forwards to: SQLite's default when the watch was registered.
sqlite3_vfs& base(sqlite3_vfs* watched) { return *static_cast<sqlite3_vfs*>(watched->pAppData); }

/// A file of the watched VFS: the default VFS's own file follows it in the same allocation.
struct WatchedFile {
    sqlite3_file base;
    sqlite3_file* real;
    /// Opened for writing (SqliteDatabase opens a store so only where its place may be written):
    /// a journal file of it that SQLite can open only for reads was refused for a reason that
    /// passes.
    bool forWriting;
    /// A lock on its shared memory could not be released: SQLite counts it as still held.
    bool shmLockKept;
    /// Its shared-memory index is mapped (by name, at the first map): checked to be its own.
    bool indexMapped;
};

sqlite3_file& real(sqlite3_file* file) { return *reinterpret_cast<WatchedFile*>(file)->real; }
const sqlite3_io_methods& methods(sqlite3_file* file) { return *real(file).pMethods; }
bool openedForWriting(sqlite3_file* file) { return file != nullptr && reinterpret_cast<WatchedFile*>(file)->forWriting; }

/// A journal file of a store opened for writing could only be opened for reads: SQLite keeps it
/// so while the connection lives (the shared-memory index while any connection of the process
/// maps it), and every change fails. Counted as a fault of the connection, which is then closed,
/// so that the next opening tries for writing again.
void countJournalOpenedForReads(int reason) {
    count(SQLITE_CANTOPEN, reason);
    ++connectionFaultCount;
}

/// Held from a look whether a store file has moved until SQLite has opened that file's journal
/// file by its name, and by a setting aside across its renames (see holdJournalNames).
std::mutex& journalNamesMutex() {
    static std::mutex mutex;
    return mutex;
}

/// True when the path the store file was opened at names another file now, or none.
bool hasMoved(sqlite3_file* file) {
    int moved = 0;
    return methods(file).xFileControl(&real(file), SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

int mapIndex(sqlite3_file* file, int page, int size, int extend, void volatile** memory) {
    const int answer = noted(methods(file).xShmMap(&real(file), page, size, extend, memory));
    // The index answers read-only at each map once it could only be opened for reads.
    if ((answer & 0xff) == SQLITE_READONLY && openedForWriting(file)) countJournalOpenedForReads(errno);
    return answer;
}

/// SQLite opens the shared-memory index by its name at a connection's first map, unless another
/// connection of the process maps the index of the same file already; it builds the index from
/// the log it opened when it finds it empty, and cuts it when no other process holds it. A
/// process that sets the store aside moves the file first, then the log and the index, and makes
/// a new store. Once the file has moved, the index at the path may be the new store's: built
/// from the old log it would show the new store's connections frames that are not in their log;
/// cut, it would pull the pages from under another connection of this process that maps it;
/// closed, it would let go of that connection's locks on it (the locks of a file belong to the
/// process). Such an index is not opened: the map fails as an index that cannot be opened does,
/// and the connection never reads it. The look and the open are one step to a setting aside of
/// this process. A process that moves the file between the two is seen once the map is made:
/// the index is let go of there and then, before any other connection of this process can map
/// the same index for the new store.
int mapIndexOfAFileInPlace(sqlite3_file* file, int page, int size, int extend, void volatile** memory) {
    const std::lock_guard journalNames(journalNamesMutex());
    if (hasMoved(file)) return SQLITE_IOERR_SHMOPEN;
    const int answer = mapIndex(file, page, size, extend, memory);
    if (answer != SQLITE_OK) return answer;
    if (hasMoved(file)) {
        methods(file).xShmUnmap(&real(file), 0);
        *memory = nullptr;
        return SQLITE_IOERR_SHMOPEN;
    }
    reinterpret_cast<WatchedFile*>(file)->indexMapped = true;
    return SQLITE_OK;
}

/// SQLite opens the write-ahead log by its name at the first read: a log opened once the file
/// has moved may be the new store's (see mapIndexOfAFileInPlace). Such a log is not opened.
int openLogOfAFileInPlace(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* opened) {
    const std::lock_guard journalNames(journalNamesMutex());
    sqlite3_file* store = sqlite3_database_file_object(name);
    if (store != nullptr && store->pMethods != nullptr && hasMoved(store)) {
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    return noted(base(vfs).xOpen(&base(vfs), name, file, flags, opened));
}

/// The default VFS's file methods, each counted when it fails, claiming the version of the
/// methods they forward to (SQLite decides from it whether WAL is supported).
sqlite3_io_methods watchedMethods(int version) {
    sqlite3_io_methods watched{};
    watched.iVersion = version;
    watched.xClose = [](sqlite3_file* file) { return noted(methods(file).xClose(&real(file))); };
    watched.xRead = [](sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
        return noted(methods(file).xRead(&real(file), buffer, amount, offset));
    };
    watched.xWrite = [](sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
        return noted(methods(file).xWrite(&real(file), buffer, amount, offset));
    };
    watched.xTruncate = [](sqlite3_file* file, sqlite3_int64 size) {
        return noted(methods(file).xTruncate(&real(file), size));
    };
    watched.xSync = [](sqlite3_file* file, int flags) {
        // What SQLite believes written may not be on the disk, nor what it reads back be what
        // the next opening reads.
        const int answer = noted(methods(file).xSync(&real(file), flags));
        if (answer != SQLITE_OK) ++connectionFaultCount;
        return answer;
    };
    watched.xFileSize = [](sqlite3_file* file, sqlite3_int64* size) {
        return noted(methods(file).xFileSize(&real(file), size));
    };
    watched.xLock = [](sqlite3_file* file, int lock) { return noted(methods(file).xLock(&real(file), lock)); };
    watched.xUnlock = [](sqlite3_file* file, int lock) { return noted(methods(file).xUnlock(&real(file), lock)); };
    watched.xCheckReservedLock = [](sqlite3_file* file, int* reserved) {
        return noted(methods(file).xCheckReservedLock(&real(file), reserved));
    };
    watched.xFileControl = [](sqlite3_file* file, int operation, void* argument) {
        return noted(methods(file).xFileControl(&real(file), operation, argument));
    };
    watched.xSectorSize = [](sqlite3_file* file) { return methods(file).xSectorSize(&real(file)); };
    watched.xDeviceCharacteristics = [](sqlite3_file* file) {
        return methods(file).xDeviceCharacteristics(&real(file));
    };
    if (version >= 2) {
        watched.xShmMap = [](sqlite3_file* file, int page, int size, int extend, void volatile** memory) {
            if (reinterpret_cast<WatchedFile*>(file)->indexMapped) return mapIndex(file, page, size, extend, memory);
            return mapIndexOfAFileInPlace(file, page, size, extend, memory);
        };
        watched.xShmLock = [](sqlite3_file* file, int offset, int lockCount, int flags) {
            bool& lockKept = reinterpret_cast<WatchedFile*>(file)->shmLockKept;
            if (lockKept && (flags & SQLITE_SHM_LOCK) != 0) {
                // SQLite would wait for the lock it counts as its own (10 s, then "locking
                // protocol"): the statement fails at once instead, and the connection is closed.
                count(SQLITE_IOERR_SHMLOCK, 0);
                return SQLITE_IOERR_SHMLOCK;
            }
            const int answer = noted(methods(file).xShmLock(&real(file), offset, lockCount, flags));
            if (answer == SQLITE_OK || (flags & SQLITE_SHM_UNLOCK) == 0) return answer;
            // A release is never busy: SQLite answers busy for any lock call that failed.
            count(SQLITE_IOERR_SHMLOCK, errno);
            const int retried = noted(methods(file).xShmLock(&real(file), offset, lockCount, flags));
            if (retried != SQLITE_OK) {
                ++connectionFaultCount;
                lockKept = true;
            }
            return retried;
        };
        watched.xShmBarrier = [](sqlite3_file* file) { methods(file).xShmBarrier(&real(file)); };
        watched.xShmUnmap = [](sqlite3_file* file, int deleteFlag) {
            callTestHook(&TestHooks::beforeIndexUnmapped);
            reinterpret_cast<WatchedFile*>(file)->indexMapped = false;
            return noted(methods(file).xShmUnmap(&real(file), deleteFlag));
        };
    }
    if (version >= 3) {
        watched.xFetch = [](sqlite3_file* file, sqlite3_int64 offset, int amount, void** page) {
            return noted(methods(file).xFetch(&real(file), offset, amount, page));
        };
        watched.xUnfetch = [](sqlite3_file* file, sqlite3_int64 offset, void* page) {
            return noted(methods(file).xUnfetch(&real(file), offset, page));
        };
    }
    return watched;
}

const sqlite3_io_methods* watchedMethodsFor(const sqlite3_io_methods* realMethods) {
    static const sqlite3_io_methods versions[] = {watchedMethods(1), watchedMethods(2), watchedMethods(3)};
    if (realMethods == nullptr) return nullptr;
    return &versions[realMethods->iVersion >= 3 ? 2 : realMethods->iVersion - 1];
}

int watchedOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* watched = reinterpret_cast<WatchedFile*>(file);
    watched->real = reinterpret_cast<sqlite3_file*>(watched + 1);
    watched->shmLockKept = false;
    watched->indexMapped = false;
    int opened = 0;
    const int answer = (flags & SQLITE_OPEN_WAL) != 0 ? openLogOfAFileInPlace(vfs, name, watched->real, flags, &opened)
                                                      : noted(base(vfs).xOpen(&base(vfs), name, watched->real, flags, &opened));
    watched->forWriting = answer == SQLITE_OK && (opened & SQLITE_OPEN_READWRITE) != 0;
    // A file asked for writing that could not be opened so is opened for reads instead, without
    // a failure; errno still holds why.
    if (answer == SQLITE_OK && (flags & SQLITE_OPEN_READWRITE) != 0 && (opened & SQLITE_OPEN_READONLY) != 0) {
        const int reason = errno;
        if ((flags & SQLITE_OPEN_WAL) != 0 && openedForWriting(sqlite3_database_file_object(name))) {
            countJournalOpenedForReads(reason);
        } else {
            count(SQLITE_CANTOPEN, reason);
        }
    }
    if (answer == SQLITE_OK && (flags & SQLITE_OPEN_WAL) != 0) callTestHook(&TestHooks::afterLogOpened, std::string(name));
    if (outFlags != nullptr) *outFlags = opened;
    // SQLite closes a file whose methods are set, also after a failed open.
    file->pMethods = watchedMethodsFor(watched->real->pMethods);
    return answer;
}

sqlite3_vfs makeWatchedVfs(sqlite3_vfs& forwardTo) {
    sqlite3_vfs watched{};
    watched.iVersion = forwardTo.iVersion >= 2 ? 2 : 1;
    watched.szOsFile = static_cast<int>(sizeof(WatchedFile)) + forwardTo.szOsFile;
    watched.mxPathname = forwardTo.mxPathname;
    watched.zName = "vantorell-watched";
    watched.pAppData = &forwardTo;
    watched.xOpen = watchedOpen;
    watched.xDelete = [](sqlite3_vfs* vfs, const char* name, int syncDirectory) {
        callTestHook(&TestHooks::beforeDelete, name);
        return noted(base(vfs).xDelete(&base(vfs), name, syncDirectory));
    };
    watched.xAccess = [](sqlite3_vfs* vfs, const char* name, int flags, int* result) {
        return noted(base(vfs).xAccess(&base(vfs), name, flags, result));
    };
    watched.xFullPathname = [](sqlite3_vfs* vfs, const char* name, int size, char* output) {
        return noted(base(vfs).xFullPathname(&base(vfs), name, size, output));
    };
    watched.xDlOpen = [](sqlite3_vfs* vfs, const char* name) { return base(vfs).xDlOpen(&base(vfs), name); };
    watched.xDlError = [](sqlite3_vfs* vfs, int size, char* message) {
        base(vfs).xDlError(&base(vfs), size, message);
    };
    watched.xDlSym = [](sqlite3_vfs* vfs, void* library, const char* symbol) {
        return base(vfs).xDlSym(&base(vfs), library, symbol);
    };
    watched.xDlClose = [](sqlite3_vfs* vfs, void* library) { base(vfs).xDlClose(&base(vfs), library); };
    watched.xRandomness = [](sqlite3_vfs* vfs, int size, char* output) {
        return base(vfs).xRandomness(&base(vfs), size, output);
    };
    watched.xSleep = [](sqlite3_vfs* vfs, int microseconds) { return base(vfs).xSleep(&base(vfs), microseconds); };
    watched.xCurrentTime = [](sqlite3_vfs* vfs, double* time) { return base(vfs).xCurrentTime(&base(vfs), time); };
    watched.xGetLastError = [](sqlite3_vfs* vfs, int size, char* message) {
        return base(vfs).xGetLastError(&base(vfs), size, message);
    };
    if (watched.iVersion >= 2) {
        watched.xCurrentTimeInt64 = [](sqlite3_vfs* vfs, sqlite3_int64* time) {
            return base(vfs).xCurrentTimeInt64(&base(vfs), time);
        };
    }
    return watched;
}

}  // namespace

const char* SqliteFailureWatch::vfsName() {
    // Registered once, never as the default: only the store's own connections go through it.
    static sqlite3_vfs* const registered = [] {
        sqlite3_vfs* defaultVfs = sqlite3_vfs_find(nullptr);
        if (defaultVfs == nullptr) throw StoreError("SQLite has no file access to watch");
        static sqlite3_vfs watched = makeWatchedVfs(*defaultVfs);
        const int answer = sqlite3_vfs_register(&watched, 0);
        if (answer != SQLITE_OK) {
            throw StoreError(std::string("cannot watch the store's file access: ") + sqlite3_errstr(answer));
        }
        return &watched;
    }();
    return registered->zName;
}

unsigned long SqliteFailureWatch::failedCalls() { return failedCallCount; }

unsigned long SqliteFailureWatch::connectionFaults() { return connectionFaultCount; }

std::string SqliteFailureWatch::lastFailure() {
    if (lastFailedAnswer == SQLITE_OK) return {};
    std::string text = sqlite3_errstr(lastFailedAnswer);
    if (lastFailedReason != 0) text += std::string(" (") + std::strerror(lastFailedReason) + ")";
    return text;
}

std::unique_lock<std::mutex> SqliteFailureWatch::holdJournalNames() { return std::unique_lock(journalNamesMutex()); }

void SqliteFailureWatch::setBeforeDeleteForTesting(std::function<void(const std::string& name)> hook) {
    std::lock_guard lock(testHooks().mutex);
    testHooks().beforeDelete = std::move(hook);
}

void SqliteFailureWatch::setAfterLogOpenedForTesting(std::function<void(const std::string& name)> hook) {
    std::lock_guard lock(testHooks().mutex);
    testHooks().afterLogOpened = std::move(hook);
}

void SqliteFailureWatch::setBeforeIndexUnmappedForTesting(std::function<void()> hook) {
    std::lock_guard lock(testHooks().mutex);
    testHooks().beforeIndexUnmapped = std::move(hook);
}

}  // namespace vantorell::platform
