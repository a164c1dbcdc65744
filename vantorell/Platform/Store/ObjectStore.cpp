#include "vantorell/Platform/Store/ObjectStore.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "vantorell/Platform/Store/SharedFileLock.hpp"
#include "vantorell/Platform/Store/SqliteDatabase.hpp"
#include "vantorell/Platform/Store/SqliteFailureWatch.hpp"
#include "vantorell/Platform/Store/SqliteTransaction.hpp"
#include "vantorell/Platform/Store/StoreError.hpp"

namespace vantorell::platform {

namespace {

std::string columnList(const EntityDescription& entity) {
    std::string columns;
    for (const auto& attribute : entity.attributes()) {
        columns += ", " + quoteIdentifier(attribute.name);
    }
    return columns;
}

void bindAll(SqliteStatement& statement, const std::vector<StoreValue>& parameters, int first = 1) {
    for (std::size_t index = 0; index < parameters.size(); ++index) {
        statement.bind(first + static_cast<int>(index), parameters[index]);
    }
}

// 16-bit and Boolean attributes always hold a number; absent means 0 (false).
StoreValue storedValue(const AttributeDescription& attribute, const StoreValue& value) {
    const bool scalar = attribute.type == AttributeType::Int16 || attribute.type == AttributeType::Boolean;
    if (scalar && isAbsent(value)) {
        return std::int64_t{0};
    }
    return value;
}

/// The statement "head FROM entity WHERE condition tail" and the parameters it binds.
SqlCondition statementWhere(const std::string& head, const EntityDescription& description, const Predicate& predicate,
                            const std::string& tail = "") {
    SqlCondition statement = predicate.toSql(description);
    statement.text = head + " FROM " + quoteIdentifier(description.name()) + " WHERE " + statement.text + tail;
    return statement;
}

/// Binds the row's attribute values to ?1, ?2, ... in the entity's attribute order.
void bindAttributes(SqliteStatement& statement, const EntityDescription& description, const StoreRow& row) {
    for (std::size_t index = 0; index < description.attributes().size(); ++index) {
        statement.bind(static_cast<int>(index + 1), storedValue(description.attributes()[index], row.values()[index]));
    }
}

}  // namespace

ObjectStore::ObjectStore(const std::filesystem::path& file, const EntitySchema& schema,
                         const std::function<void()>& beforeRetry, Opening opening, const OpeningSteps& steps)
    : file_(file), schema_(schema) {
    // SQLite answers busy without waiting where waiting could deadlock: a connection that reads
    // the file and would then write it while another writes (two processes switching one new
    // store to WAL at once). The whole opening is tried again, so that the read comes after the
    // other's write, within the time-out that a statement would wait.
    const auto deadline = std::chrono::steady_clock::now() + SqliteDatabase::busyTimeout;
    constexpr auto longestPause = std::chrono::milliseconds(50);
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, longestPause)) {
        try {
            open(opening, steps);
            return;
        } catch (const StoreError& error) {
            if (error.kind() != StoreError::Kind::Busy || std::chrono::steady_clock::now() + pause > deadline) throw;
        }
        database_.reset();
        if (beforeRetry) beforeRetry();
        std::this_thread::sleep_for(pause);
    }
}

void ObjectStore::open(Opening opening, const OpeningSteps& steps) {
    const auto failedCallsBefore = SqliteFailureWatch::failedCalls();
    const auto connectionFaultsBefore = SqliteFailureWatch::connectionFaults();
    const bool mayMake = opening == Opening::MayMake;
    bool identified = false;
    try {
        if (!mayMake) refuseAFileNotMade();
        // The file this connection opens. An opening without the store's lock (of a made store)
        // may meet a setting aside: SQLite opens the journal files by their names only at the
        // first read, by when they may be a new store's. The path is looked at again after the
        // reads below, and a file replaced meanwhile is not used.
        const auto before = identityAt(file_);
        database_ = std::make_unique<SqliteDatabase>(file_, mayMake);
        if (steps.afterFileOpened) steps.afterFileOpened();
        const auto identity = identityAt(file_);
        if (!identity) throw StoreError("the store " + file_.string() + " was moved away while it was opened");
        identity_ = before.value_or(*identity);
        identified = true;
        refuseAFileReplacedWhileOpened(opening);
        if (steps.afterFileIdentified) steps.afterFileIdentified();
        // Reading the version is the first read of the file: it fails here for a file that is
        // not an SQLite store.
        const std::int64_t storedVersion = [&] {
            auto version = database_->prepare("PRAGMA user_version");
            version.step();
            return version.columnInteger(0);
        }();
        if (storedVersion > schema_.version()) {
            throw StoreError("the store " + file_.string() + " was written by a newer version (schema " +
                                 std::to_string(storedVersion) + ")",
                             StoreError::Kind::NewerSchema);
        }
        if (!mayMake && storedVersion < schema_.version()) {
            throw StoreError("the store " + file_.string() + " is not made at this schema", StoreError::Kind::NotMade);
        }
        checkIntegrity();
        if (steps.afterFileChecked) steps.afterFileChecked();
        refuseAFileReplacedWhileOpened(opening);
        if (database_->readOnly()) {
            // Reads only: the file keeps its journal mode and its tables as they are.
            refuseAConnectionSqliteHasWrong(connectionFaultsBefore);
            return;
        }
        // A committed cart line must survive a crash of the process or of the machine: with WAL,
        // FULL syncs the log at every commit. Said here rather than left to how SQLite was built.
        // A setting of this connection: it writes nothing.
        database_->execute("PRAGMA synchronous=FULL");
        if (storedVersion == schema_.version()) {
            // Made at this schema, in WAL: the opening only reads, so it never waits for another
            // connection's write (WAL's readers do not wait).
            refuseAConnectionSqliteHasWrong(connectionFaultsBefore);
            return;
        }
        // The first write of a file with no page makes its first page. Under a rollback journal,
        // that journal would stand at the path until the write commits, where an opening
        // without the store's lock of the file set aside just before (not read yet) would take
        // it for its own file's and play it back into that file. An empty file has nothing to
        // roll back to.
        if (pageCount() == 0) database_->prepare("PRAGMA journal_mode=OFF").run();
        database_->prepare("PRAGMA journal_mode=WAL").run();
        SqliteTransaction creation(*database_);
        for (const auto& statement : schema_.creationStatements()) {
            database_->execute(statement);
        }
        database_->execute("PRAGMA user_version=" + std::to_string(schema_.version()));
        creation.commit();
        refuseAConnectionSqliteHasWrong(connectionFaultsBefore);
    } catch (const StoreError& error) {
        // Without the store's lock, the file may be set aside while the connection closes: SQLite
        // looks whether the file moved, and only then checkpoints it and removes the journal
        // files by their names, by when they may be a new store's. They are left as they are:
        // the opening under the lock takes them with the file it judges, or reads them as they
        // are. So is an opening under a lock whose file the path no longer names: another
        // process may hold the path's lock file and set the store aside meanwhile.
        if (!mayMake || (steps.stillUnderTheLock && !steps.stillUnderTheLock())) closeLeavingTheJournalAlone();
        dropAConnectionToAFileReplaced();
        // Whatever failed, without the store's lock, in a file set aside meanwhile (its
        // shared-memory index refused as perhaps the new store's, say) failed as the file was
        // replaced: the opening under the lock looks again.
        if (!mayMake && identified && !stillAtPath()) throwFileReplacedWhileOpened(opening);
        // SQLite tells a read that failed as damage (EIO as a malformed image, a page it could
        // not read as an integrity finding): only reads that all succeeded say the file is damaged.
        if (error.kind() == StoreError::Kind::NotAStore && SqliteFailureWatch::failedCalls() != failedCallsBefore) {
            throw StoreError("the store " + file_.string() + " could not be read: " + SqliteFailureWatch::lastFailure());
        }
        throw;
    }
}

void ObjectStore::closeLeavingTheJournalAlone() noexcept {
    if (!database_) return;
    database_->closeLeavingTheJournalAlone();
    database_.reset();
}

std::int64_t ObjectStore::pageCount() {
    auto count = database_->prepare("PRAGMA page_count");
    count.step();
    return count.columnInteger(0);
}

void ObjectStore::dropAConnectionToAFileReplaced() noexcept {
    if (!database_) return;
    try {
        if (identityAt(file_) == identity_) return;
    } catch (const StoreError&) {
        // Cannot be told: the journal files are left as they are.
    }
    closeLeavingTheJournalAlone();
}

void ObjectStore::refuseAFileReplacedWhileOpened(Opening opening) {
    if (identityAt(file_) == identity_) return;
    dropAConnectionToAFileReplaced();
    throwFileReplacedWhileOpened(opening);
}

void ObjectStore::throwFileReplacedWhileOpened(Opening opening) const {
    // The opening under the store's lock looks again at whatever the path names now.
    throw StoreError("the store " + file_.string() + " was replaced while it was opened",
                     opening == Opening::MadeOnly ? StoreError::Kind::NotMade : StoreError::Kind::Failure);
}

void ObjectStore::refuseAFileNotMade() const {
    // SQLite takes an empty file for a new store, and deletes a write-ahead log it finds beside
    // it: that log may be another store's, which only an opening under the store's lock may tell.
    struct stat status {};
    if (::stat(file_.c_str(), &status) == 0) {
        if (status.st_size > 0) return;
    } else if (errno != ENOENT) {
        throw StoreError("cannot look at " + file_.string() + ": " + std::strerror(errno));
    }
    throw StoreError("there is no store " + file_.string(), StoreError::Kind::NotMade);
}

void ObjectStore::refuseAConnectionSqliteHasWrong(unsigned long connectionFaultsBefore) {
    if (SqliteFailureWatch::connectionFaults() == connectionFaultsBefore) return;
    throw StoreError("the connection to the store " + file_.string() +
                     " was closed after: " + SqliteFailureWatch::lastFailure());
}

void ObjectStore::checkIntegrity() {
    // A truncated file still has a readable header; its damage shows when its pages are walked.
    auto check = database_->prepare("PRAGMA quick_check(1)");
    const bool sound = check.step() && check.column(0) == StoreValue(std::string("ok"));
    if (!sound) {
        throw StoreError("the store " + file_.string() + " is damaged", StoreError::Kind::NotAStore);
    }
}

bool ObjectStore::readOnly() const { return database_ && database_->readOnly(); }

std::optional<ObjectStore::FileIdentity> ObjectStore::identityAt(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        const int reason = errno;
        if (reason == ENOENT || reason == ENOTDIR) return std::nullopt;
        throw StoreError("cannot look at " + file.string() + ": " + std::strerror(reason));
    }
    return FileIdentity{static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)};
}

bool ObjectStore::stillAtPath() const {
    try {
        return identityAt(file_) == identity_;
    } catch (const StoreError&) {
        // Cannot be told now: the next call looks again.
        return true;
    }
}

void ObjectStore::markUnusable(std::string reason) {
    if (!unusable_) unusable_ = std::move(reason);
}

void ObjectStore::ensureUsable() {
    if (!unusable_ && database_->autocommit() && !stillAtPath()) {
        // Its old names may now be the new store's: closing must not remove them.
        database_->keepJournalFilesAtClose();
        markUnusable("the store " + file_.string() + " was set aside by another process");
    }
    if (unusable_) throw StoreError(*unusable_);
}

bool ObjectStore::closeIfItNeedsReopening() {
    // Never under a call still under way (the owner's call inside a host's own transaction): its
    // transaction still uses the connection, which its outermost call closes as it ends. Without
    // a checkpoint, and leaving the journal files at the path: the file may have been set aside
    // meanwhile, and they may be a new store's.
    if (!unusable_ || callsUnderWay_ > 0) return false;
    closeLeavingTheJournalAlone();
    return true;
}

void ObjectStore::guardAgainstSetAside(std::filesystem::path lockFile, std::function<void()> waitBeganForTesting,
                                       std::function<void()> beforeCloseForTesting) {
    setAsideLock_ = std::move(lockFile);
    setAsideLockWaitForTesting_ = std::move(waitBeganForTesting);
    beforeCloseForTesting_ = std::move(beforeCloseForTesting);
}

void ObjectStore::refuseAChangeWithoutTheLock(const SharedFileLock& lock, const std::filesystem::path& lockFile) {
    switch (lock.state()) {
    case SharedFileLock::State::HeldByAnother:
        throw StoreError("another process has held the store's lock " + lockFile.string() + " for " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(SqliteDatabase::busyTimeout).count()) +
                         " s");
    case SharedFileLock::State::UnavailableForNow:
        throw StoreError("cannot take the store's lock " + lockFile.string() + ": " + lock.whyNotHeld());
    case SharedFileLock::State::Held:
    case SharedFileLock::State::NoLockFile:
    case SharedFileLock::State::Unusable:
        break;
    }
}

template <class Call>
auto ObjectStore::guarded(Writes writes, Call&& call) -> decltype(call()) {
    // Once a failed statement has ended the transaction under way, SQLite runs every later one on
    // its own, committed at once: refused, so that nothing of the transaction is kept.
    if (transactionFailure_) throw *transactionFailure_;
    // A change (the outermost, between transactions) holds the lock shared from before it looks
    // at the path until after its commit: a process that judges the store damaged holds it
    // exclusively until the file is moved, so a change lands either before the judgement (and
    // is judged with it) or after the move, into a file this one then finds set aside.
    std::optional<SharedFileLock> setAsideLock;
    if (writes == Writes::Yes && !setAsideLock_.empty() && database_ && database_->autocommit() && !unusable_) {
        setAsideLock.emplace(setAsideLock_, SqliteDatabase::busyTimeout, setAsideLockWaitForTesting_);
        refuseAChangeWithoutTheLock(*setAsideLock, setAsideLock_);
    }
    ensureUsable();
    // A lock SQLite could not release, or a sync that failed, on the way: SQLite's view of the
    // file may be wrong (it waits for a lock it holds itself; it reads back what the disk may
    // not keep), so the connection is not used again, whatever the call's own outcome.
    struct FaultCheck {
        ObjectStore& store;
        const unsigned long faultsBefore = SqliteFailureWatch::connectionFaults();
        explicit FaultCheck(ObjectStore& checked) : store(checked) { ++store.callsUnderWay_; }
        ~FaultCheck() {
            if (--store.callsUnderWay_ == 0) store.transactionFailure_.reset();
            if (SqliteFailureWatch::connectionFaults() == faultsBefore) return;
            try {
                store.markUnusable("the connection to the store " + store.file_.string() +
                                   " was closed after: " + SqliteFailureWatch::lastFailure());
            } catch (...) {
                store.unusable_.emplace();
            }
            // Closed now rather than at the owner's next call: a lock it could not release holds
            // up every other process until then. Only as the outermost call ends: an outer call's
            // transaction still uses the connection, even where SQLite has already rolled it back
            // (a statement that failed with an I/O error ends the whole transaction). Without a
            // checkpoint, which its state may have wrong.
            if (store.callsUnderWay_ == 0) store.closeLeavingTheJournalAlone();
        }
    } check{*this};
    // Between transactions a write is committed when it returns.
    const bool commits = writes == Writes::Yes && database_->autocommit();
    const bool insideATransaction = !database_->autocommit();
    try {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            if (commits) ensureCommittedAtPath();
        } else {
            auto result = call();
            if (commits) ensureCommittedAtPath();
            return result;
        }
    } catch (const StoreError& error) {
        if (insideATransaction) noteATransactionEndedBy(error);
        throw;
    }
}

void ObjectStore::noteATransactionEndedBy(const StoreError& error) {
    // SQLite takes back the whole transaction at some failures (an I/O error, a full disk, no
    // memory) and only the statement at others (a constraint), after which it goes on.
    if (!transactionFailure_ && database_ && database_->autocommit()) transactionFailure_ = error;
}

void ObjectStore::ensureCommittedAtPath() {
    if (stillAtPath()) return;
    database_->keepJournalFilesAtClose();
    markUnusable("the store " + file_.string() + " was set aside by another process");
    throw StoreError("the store " + file_.string() + " was set aside by another process while this change was saved into it");
}

ObjectStore::~ObjectStore() {
    if (!database_) return;
    // Closing the last connection checkpoints into the file and removes the journal files by
    // their names, which a store made at the path after this file was set aside now holds. Told
    // under the lock, without waiting: only the lock keeps a setting aside from starting during
    // the close. Without it (held by another, no lock file, one this process cannot use, one
    // that the path no longer names, looked at right before the close) the close leaves the file
    // and the journal files as they are (SQLite opens them again as they are), with no checkpoint.
    try {
        std::optional<SharedFileLock> lock;
        if (!setAsideLock_.empty()) lock.emplace(setAsideLock_, std::chrono::milliseconds(0));
        if (beforeCloseForTesting_) beforeCloseForTesting_();
        const bool told = !lock || lock->stillNamedByThePath(setAsideLock_);
        if (!told) {
            closeLeavingTheJournalAlone();
        } else {
            if (identityAt(file_) != identity_) database_->keepJournalFilesAtClose();
            database_.reset();
        }
    } catch (...) {
        closeLeavingTheJournalAlone();
    }
}

const EntityDescription& ObjectStore::entity(std::string_view name) const {
    if (const auto* description = schema_.entity(name)) {
        return *description;
    }
    throw StoreError("the store has no entity " + std::string(name));
}

std::vector<StoreRow> ObjectStore::fetch(const FetchRequest& request) {
    return guarded(Writes::No, [&] {
        const EntityDescription& description = entity(request.entityName);
        const auto sql = statementWhere("SELECT rowid" + columnList(description), description, request.predicate,
                                        " ORDER BY rowid");
        auto statement = database_->prepare(sql.text);
        bindAll(statement, sql.parameters);
        std::vector<StoreRow> rows;
        const int attributeCount = static_cast<int>(description.attributes().size());
        while (statement.step()) {
            StoreRow row(description);
            row.setRowId(statement.columnInteger(0));
            for (int index = 0; index < attributeCount; ++index) {
                row.setAt(static_cast<std::size_t>(index), statement.column(index + 1));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

std::size_t ObjectStore::count(const FetchRequest& request) {
    return guarded(Writes::No, [&] {
        const EntityDescription& description = entity(request.entityName);
        const auto sql = statementWhere("SELECT count(*)", description, request.predicate);
        auto statement = database_->prepare(sql.text);
        bindAll(statement, sql.parameters);
        statement.step();
        return static_cast<std::size_t>(statement.columnInteger(0));
    });
}

std::int64_t ObjectStore::insert(const StoreRow& row) {
    return guarded(Writes::Yes, [&] {
        const EntityDescription& description = entity(row.entity().name());
        std::string columns = columnList(description).substr(2);
        std::string placeholders;
        for (std::size_t index = 1; index <= description.attributes().size(); ++index) {
            placeholders += (index == 1 ? "?" : ", ?") + std::to_string(index);
        }
        auto statement = database_->prepare("INSERT INTO " + quoteIdentifier(description.name()) + " (" + columns +
                                            ") VALUES (" + placeholders + ")");
        bindAttributes(statement, description, row);
        statement.run();
        return database_->lastInsertRowId();
    });
}

bool ObjectStore::update(const StoreRow& row) {
    return guarded(Writes::Yes, [&] {
        const EntityDescription& description = entity(row.entity().name());
        std::string assignments;
        for (std::size_t index = 0; index < description.attributes().size(); ++index) {
            assignments += (index == 0 ? "" : ", ") + quoteIdentifier(description.attributes()[index].name) + " = ?" +
                           std::to_string(index + 1);
        }
        const int rowIdParameter = static_cast<int>(description.attributes().size() + 1);
        auto statement = database_->prepare("UPDATE " + quoteIdentifier(description.name()) + " SET " + assignments +
                                            " WHERE rowid = ?" + std::to_string(rowIdParameter));
        bindAttributes(statement, description, row);
        statement.bind(rowIdParameter, row.rowId());
        statement.run();
        return database_->changes() > 0;
    });
}

std::size_t ObjectStore::deleteRows(const FetchRequest& request) {
    return guarded(Writes::Yes, [&] {
        const EntityDescription& description = entity(request.entityName);
        const auto sql = statementWhere("DELETE", description, request.predicate);
        auto statement = database_->prepare(sql.text);
        bindAll(statement, sql.parameters);
        statement.run();
        return static_cast<std::size_t>(database_->changes());
    });
}

bool ObjectStore::deleteRow(std::string_view entityName, std::int64_t rowId) {
    return guarded(Writes::Yes, [&] {
        const EntityDescription& description = entity(entityName);
        auto statement = database_->prepare("DELETE FROM " + quoteIdentifier(description.name()) + " WHERE rowid = ?1");
        statement.bind(1, rowId);
        statement.run();
        return database_->changes() > 0;
    });
}

void ObjectStore::transaction(const std::function<void()>& work) {
    return guarded(Writes::Yes, [&] {
        SqliteTransaction transaction(*database_);
        work();
        // Work that went on after a failure that ended the transaction: what it did afterwards
        // was refused, and the transaction ends with that failure.
        if (transactionFailure_) throw *transactionFailure_;
        transaction.commit();
    });
}

void ObjectStore::commitPendingWork() {
    return guarded(Writes::Yes, [&] {
        if (!database_->autocommit()) {
            database_->execute("COMMIT");
        }
    });
}

}  // namespace vantorell::platform
