#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"


#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/Settings/ExclusiveFileLock.hpp"
#include "vantorell/Platform/Store/SqliteDatabase.hpp"
#include "vantorell/Platform/Store/SqliteFailureWatch.hpp"
#include "vantorell/Platform/Store/PredicateParser.hpp"
#include "vantorell/Platform/Store/StoreError.hpp"

namespace vantorell {

using platform::DataDirectory;
using platform::FetchRequest;
using platform::LogLevel;
using platform::ObjectStore;
using platform::Predicate;
using platform::StoreError;
using platform::StoreRow;

namespace {

const char* const storeFileName = "Vantorell.sqlite";

std::string directoryUrl(const std::filesystem::path& directory) {
    std::string url = "file://" + directory.string();
    if (url.back() != '/') {
        url += '/';
    }
    return url;
}

std::string openFailureLine(const std::string& reason) {
    return "Unresolved error Error Domain=YOUR_ERROR_DOMAIN Code=9999 \"Failed to initialize the application's "
           "saved data\", {NSLocalizedDescription=Failed to initialize the application's saved data, "
           "NSLocalizedFailureReason=There was an error creating or loading the application's saved data., "
           "NSUnderlyingError=" +
           reason + "}";
}

/// A request for the entity from predicate text. Throws StoreError for an entity the store does
/// not have or a text that does not parse.
FetchRequest requestFromText(const ObjectStore& store, const std::string& entityName, const std::string& text) {
    const auto parsed = platform::PredicateParser::parse(text, store.entity(entityName));
    if (!parsed.predicate) {
        throw StoreError("invalid predicate \"" + text + "\": " + parsed.error);
    }
    return {entityName, *parsed.predicate};
}

template <class Entity>
std::vector<Entity> converted(const std::vector<StoreRow>& rows) {
    std::vector<Entity> values;
    values.reserve(rows.size());
    for (const auto& row : rows) {
        if (auto value = Entity::fromRow(row)) {
            values.push_back(std::move(*value));
        }
    }
    return values;
}

/// "name:id" for each run of rows with the same name: a row adds an entry when its name differs
/// from the last name added. Absent names and ids count as "".
std::vector<std::string> runEntries(const std::vector<StoreRow>& rows, const char* nameAttribute,
                                    const char* idAttribute) {
    std::vector<std::string> entries;
    std::optional<std::string> lastName;
    for (const auto& row : rows) {
        std::string name = row.text(nameAttribute).value_or("");
        if (lastName && *lastName == name) {
            continue;
        }
        entries.push_back(name + ":" + row.text(idAttribute).value_or(""));
        lastName = std::move(name);
    }
    return entries;
}

std::string failure(const char* prefix, const std::exception& error) { return prefix + std::string(error.what()); }

/// Moves the store's journal file with this suffix to the same suffix of the file set aside:
/// left at the path it would be taken for the new store's own. True when it is no longer there.
bool moveJournalAside(const std::filesystem::path& file, const std::filesystem::path& aside, const char* suffix) {
    const std::string from = file.string() + suffix;
    return ::rename(from.c_str(), (aside.string() + suffix).c_str()) == 0 || errno == ENOENT;
}

/// Thrown where a step that relies on the store's lock finds that the lock no longer counts (the
/// path names another lock file, or none), or that the file judged is no longer at the path:
/// nothing is moved, and the store is judged again under the lock that the path names now.
class JudgedAgain : public StoreError {
public:
    using StoreError::StoreError;
};

/// Moves an unreadable store aside with its write-ahead log and its shared-memory index (which
/// describes that log only, and which connections of other processes may still map), so that
/// neither is left for the new store. Throws StoreError, with the store back at its path, when
/// they cannot all be moved. `beforeRename` looks, right before the store's rename, that it is
/// still the file judged under the lock (see DataDirectory::keepAside).
std::filesystem::path keepStoreAside(const std::filesystem::path& file, const std::function<void()>& beforeRename,
                                     const std::function<void()>& afterStoreMoved) {
    // Another connection of this process that opens a journal file by its name either opens it
    // before the file moves (its own, which moves with it) or finds the file moved and leaves it.
    const auto journalNames = platform::SqliteFailureWatch::holdJournalNames();
    std::string reason;
    const auto aside = DataDirectory::keepAside(file, reason, beforeRename);
    if (!aside) {
        throw StoreError("cannot move the unreadable store " + file.string() + " aside: " + reason);
    }
    if (afterStoreMoved) afterStoreMoved();
    if (moveJournalAside(file, *aside, "-wal")) {
        if (moveJournalAside(file, *aside, "-shm")) return *aside;
        const int shmReason = errno;
        if (::unlink((file.string() + "-shm").c_str()) == 0 || errno == ENOENT) return *aside;
        reason = std::strerror(shmReason);
        ::rename((aside->string() + "-wal").c_str(), (file.string() + "-wal").c_str());
    } else {
        reason = std::strerror(errno);
    }
    ::rename(aside->c_str(), file.c_str());
    throw StoreError("cannot move the journal of the unreadable store " + file.string() + " aside: " + reason);
}

/// Moves aside a write-ahead log or shared-memory index found at the path with no store beside
/// it (or an empty file, which SQLite would take for a new store, deleting the log): a setting
/// aside cut short between its renames leaves them, and a new store must not take them for its
/// own. Under the store's lock, which `beforeRename` looks at right before each rename.
void moveAsideAJournalWithoutItsStore(const std::filesystem::path& file, const std::function<void()>& beforeRename,
                                      std::vector<std::string>& warnings) {
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0) {
        if (status.st_size > 0) return;
    } else if (errno != ENOENT) {
        throw StoreError("cannot look at " + file.string() + ": " + std::strerror(errno));
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::filesystem::path journal = file.string() + suffix;
        if (::lstat(journal.c_str(), &status) != 0) {
            if (errno == ENOENT) continue;
            throw StoreError("cannot look at " + journal.string() + ": " + std::strerror(errno));
        }
        std::string reason;
        const auto aside = DataDirectory::keepAside(journal, reason, beforeRename);
        if (!aside) {
            throw StoreError("cannot move the journal " + journal.string() + ", which has no store beside it, aside: " +
                             reason);
        }
        warnings.push_back("The journal " + journal.string() + " had no store beside it; it was kept as " +
                           aside->string());
    }
}

/// The store at the path when it is made at this schema and reads sound, opened without the
/// store's lock (the opening only reads); nullptr when it must be made, upgraded or judged under
/// the lock, or the path names no file by now.
std::shared_ptr<ObjectStore> openMadeStore(const std::filesystem::path& file,
                                           const std::function<void()>& afterFileOpenedForTesting,
                                           const std::function<void()>& afterFileIdentifiedForTesting,
                                           const std::function<void()>& afterFileCheckedForTesting) {
    ObjectStore::OpeningSteps steps;
    steps.afterFileOpened = afterFileOpenedForTesting;
    steps.afterFileIdentified = afterFileIdentifiedForTesting;
    steps.afterFileChecked = afterFileCheckedForTesting;
    try {
        return std::make_shared<ObjectStore>(file, platform::EntitySchema::standard(), std::function<void()>{},
                                             ObjectStore::Opening::MadeOnly, steps);
    } catch (const StoreError& error) {
        if (error.kind() == StoreError::Kind::NotMade || error.kind() == StoreError::Kind::NotAStore) return nullptr;
        // Set aside by another process meanwhile: the lock's holder has made a new one.
        if (error.kind() == StoreError::Kind::Failure && !ObjectStore::identityAt(file)) return nullptr;
        throw;
    }
}

std::string waitedForSeconds() {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(platform::SqliteDatabase::busyTimeout).count());
}

/// Why a store judged damaged is not set aside without the store's lock: a lock file that is
/// there but cannot be used stays in the way until someone removes it; in a place where no lock
/// file can be made (one that may only be read), nothing is set aside anyway.
std::string notSetAsideWithout(const std::filesystem::path& lockFile, const platform::ExclusiveFileLock& lock) {
    struct stat status {};
    if (::lstat(lockFile.c_str(), &status) != 0) {
        return "it is not set aside without the store's lock " + lockFile.string() + " (" + lock.whyNotHeld() + ")";
    }
    return "it is not set aside without the store's lock: " + lockFile.string() +
           " must be a file this process can lock (" + lock.whyNotHeld() + "); remove it";
}

}  // namespace

/// A store made at this schema that reads sound is opened without the store's lock, so that a
/// process stopped while it holds the lock never holds up another's reads. Making a store,
/// upgrading it, and judging it damaged take the lock, "Vantorell.sqlite.lock" beside it, and
/// look again under it: judging a store damaged and setting it aside are one step to the other
/// openings, and to every change (which takes the lock shared: see
/// ObjectStore::guardAgainstSetAside). A file that is no store, or a damaged one, is kept aside
/// and a new store takes its place: the device cart is lost, but the host keeps working. Only
/// the file judged is set aside: when the path names another file by then, that one is opened.
/// Any other failure (a full disk, a newer schema, a directory in the way, the lock held by
/// another for the whole busy time-out) throws StoreError and leaves the file untouched. In a
/// place where no lock file can be made (one that may only be read) the store is opened without
/// it, and never set aside.
std::shared_ptr<ObjectStore> CoreDataAccessLayer::openStoreLocked(const std::filesystem::path& file,
                                                                  std::vector<std::string>& warnings) {
    const std::filesystem::path lockFile = file.string() + ".lock";
    auto store = openMadeStore(file, afterStoreFileOpenedForTesting_, afterStoreFileIdentifiedForTesting_,
                               afterStoreFileCheckedForTesting_);
    if (!store) store = openStoreUnderLock(file, lockFile, warnings);
    store->guardAgainstSetAside(
        lockFile,
        [this] {
            if (lockWaitForTesting_) lockWaitForTesting_();
        },
        beforeStoreClosedForTesting_);
    return store;
}

std::shared_ptr<ObjectStore> CoreDataAccessLayer::openStoreUnderLock(const std::filesystem::path& file,
                                                                     const std::filesystem::path& lockFile,
                                                                     std::vector<std::string>& warnings) {
    // A lock whose file the path no longer names keeps nobody out: what relied on it is done
    // again under the lock the path names now.
    constexpr int mostTakes = 3;
    for (int takes = 1;; ++takes) {
        try {
            return openStoreUnderOneTakeOfTheLock(file, lockFile, warnings);
        } catch (const JudgedAgain&) {
            if (takes == mostTakes) throw;
        }
    }
}

std::shared_ptr<ObjectStore> CoreDataAccessLayer::openStoreUnderOneTakeOfTheLock(const std::filesystem::path& file,
                                                                                 const std::filesystem::path& lockFile,
                                                                                 std::vector<std::string>& warnings) {
    const platform::ExclusiveFileLock lock(lockFile, platform::SqliteDatabase::busyTimeout, [&] {
        if (lockWaitForTesting_) lockWaitForTesting_();
    });
    if (!lock.held() && lock.heldByAnother()) {
        throw StoreError(std::string(lock.heldByThisProcess() ? "another opening of this process" : "another process") +
                         " has held the store's lock " + lockFile.string() + " for " + waitedForSeconds() + " s");
    }
    if (!lock.held() && lock.unavailableForNow()) {
        throw StoreError("cannot take the store's lock " + lockFile.string() + ": " + lock.whyNotHeld());
    }
    if (afterStoreLockTakenForTesting_) afterStoreLockTakenForTesting_();
    // Looked at right before each step that relies on the lock.
    const auto stillUnderTheLock = [&] { return !lock.held() || lock.stillNamedByThePath(lockFile); };
    const auto refuseAStepWithoutTheLock = [&] {
        if (!stillUnderTheLock()) {
            throw JudgedAgain("the store's lock " + lockFile.string() + " was replaced while the store was judged");
        }
    };
    if (lock.held()) moveAsideAJournalWithoutItsStore(file, refuseAStepWithoutTheLock, warnings);
    ObjectStore::OpeningSteps underTheLock;
    underTheLock.stillUnderTheLock = stillUnderTheLock;
    const auto openUnderTheLock = [&] {
        return std::make_shared<ObjectStore>(file, platform::EntitySchema::standard(), std::function<void()>{},
                                             ObjectStore::Opening::MayMake, underTheLock);
    };
    // Another file at the path once this one is judged: it is judged in turn.
    constexpr int mostFilesJudged = 3;
    for (int judged = 1;; ++judged) {
        const auto identity = ObjectStore::identityAt(file);
        try {
            return openUnderTheLock();
        } catch (const StoreError& error) {
            if (error.kind() != StoreError::Kind::NotAStore) throw;
            if (!lock.held()) throw StoreError(std::string(error.what()) + "; " + notSetAsideWithout(lockFile, lock));
            if (beforeSetAsideForTesting_) beforeSetAsideForTesting_();
            if (!identity || ObjectStore::identityAt(file) != identity) {
                if (judged < mostFilesJudged) continue;
                throw StoreError(std::string(error.what()) + "; another file took its place meanwhile");
            }
            // Only the file judged, and only under the lock: looked at again right before the
            // rename, and again before another name is tried.
            const auto aside = keepStoreAside(
                file,
                [&] {
                    if (beforeSetAsideRenameForTesting_) beforeSetAsideRenameForTesting_();
                    refuseAStepWithoutTheLock();
                    if (ObjectStore::identityAt(file) != identity) {
                        throw JudgedAgain(std::string(error.what()) + "; another file took its place meanwhile");
                    }
                },
                betweenSetAsideRenamesForTesting_);
            if (afterSetAsideForTesting_) afterSetAsideForTesting_();
            const std::string keptAside = "The store " + file.string() + " could not be read (" + error.what() +
                                          "); it was kept as " + aside.string();
            // Told also when the new store cannot be made (the file was moved), without saying so.
            try {
                auto made = openUnderTheLock();
                warnings.push_back(keptAside + " and a new store was made");
                return made;
            } catch (...) {
                warnings.push_back(keptAside);
                throw;
            }
        }
    }
}

// --- The stack --------------------------------------------------------------------------------

CoreDataAccessLayer& CoreDataAccessLayer::sharedInstance() {
    // Never destroyed, so that replies arriving while the process exits find it alive.
    static auto* instance = new CoreDataAccessLayer();
    return *instance;
}

CoreDataAccessLayer::CoreDataAccessLayer() = default;

CoreDataAccessLayer::~CoreDataAccessLayer() = default;

std::filesystem::path CoreDataAccessLayer::documentsDirectoryLocked(PendingLog& log) {
    if (!documentsDirectory_) {
        std::optional<std::string> warning;
        documentsDirectory_ = platform::DataDirectory::path(warning);
        if (warning) {
            log.add(LogLevel::Warning, std::move(*warning));
        }
    }
    return *documentsDirectory_;
}

std::shared_ptr<ObjectStore> CoreDataAccessLayer::openedStoreLocked(PendingLog& log) {
    dropStoreThatNeedsReopeningLocked();
    if (context_) {
        return context_;
    }
    const auto directory = documentsDirectoryLocked(log);
    if (!openFailure_) {
        log.add(LogLevel::Debug, directoryUrl(directory));
    }
    std::vector<std::string> warnings;
    std::optional<std::string> failureLine;
    try {
        context_ = openStoreLocked(directory / storeFileName, warnings);
        contextOpenedHere_ = true;
    } catch (const std::exception& error) {
        failureLine = openFailureLine(error.what());
    }
    // A store set aside is told also when the opening failed after it: the file was moved.
    for (auto& warning : warnings) {
        log.add(LogLevel::Warning, std::move(warning));
    }
    if (failureLine) {
        // Tried again at every call, so that freeing disk space heals it. Every call that fails
        // says why: an operation with no Error of its own would read as done.
        log.add(LogLevel::Error, *failureLine);
    }
    openFailure_ = std::move(failureLine);
    return context_;
}

std::shared_ptr<ObjectStore> CoreDataAccessLayer::managedObjectContext() {
    PendingLog log;
    std::shared_ptr<ObjectStore> store;
    {
        std::lock_guard lock(mutex_);
        store = openedStoreLocked(log);
    }
    log.flush();
    return store;
}

void CoreDataAccessLayer::setManagedObjectContext(std::shared_ptr<ObjectStore> store) {
    std::lock_guard lock(mutex_);
    context_ = std::move(store);
    contextOpenedHere_ = false;
}

void CoreDataAccessLayer::dropStoreThatNeedsReopeningLocked() {
    // A host's own store stays: the layer would open another file in its place. So does one
    // under a host's transaction, which the layer's calls inside it belong to: a new connection
    // would keep their changes whatever becomes of the transaction.
    if (!context_ || !contextOpenedHere_ || !context_->closeIfItNeedsReopening()) return;
    context_.reset();
}

void CoreDataAccessLayer::setLockWaitForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    lockWaitForTesting_ = std::move(hook);
}

void CoreDataAccessLayer::setBeforeSetAsideForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beforeSetAsideForTesting_ = std::move(hook);
}

void CoreDataAccessLayer::setBetweenSetAsideRenamesForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    betweenSetAsideRenamesForTesting_ = std::move(hook);
}

void CoreDataAccessLayer::setAfterStoreLockTakenForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    afterStoreLockTakenForTesting_ = std::move(hook);
}

void CoreDataAccessLayer::setBeforeSetAsideRenameForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beforeSetAsideRenameForTesting_ = std::move(hook);
}

void CoreDataAccessLayer::setAfterStoreFileOpenedForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    afterStoreFileOpenedForTesting_ = std::move(hook);
}

void CoreDataAccessLayer::setAfterStoreFileIdentifiedForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    afterStoreFileIdentifiedForTesting_ = std::move(hook);
}

void CoreDataAccessLayer::setAfterStoreFileCheckedForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    afterStoreFileCheckedForTesting_ = std::move(hook);
}

void CoreDataAccessLayer::setAfterSetAsideForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    afterSetAsideForTesting_ = std::move(hook);
}

void CoreDataAccessLayer::setBeforeStoreClosedForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beforeStoreClosedForTesting_ = std::move(hook);
}

std::filesystem::path CoreDataAccessLayer::applicationDocumentsDirectory() {
    PendingLog log;
    std::filesystem::path directory;
    {
        std::lock_guard lock(mutex_);
        directory = documentsDirectoryLocked(log);
    }
    log.flush();
    return directory;
}

void CoreDataAccessLayer::setApplicationDocumentsDirectory(std::filesystem::path directory) {
    std::lock_guard lock(mutex_);
    documentsDirectory_ = std::move(directory);
}

const platform::EntitySchema& CoreDataAccessLayer::managedObjectModel() const { return platform::EntitySchema::standard(); }

void CoreDataAccessLayer::saveContext() {
    PendingLog log;
    {
        std::lock_guard lock(mutex_);
        if (context_) {
            try {
                context_->commitPendingWork();
            } catch (const std::exception& error) {
                log.add(LogLevel::Error, "Unresolved error " + std::string(error.what()) + ", {}");
            }
            dropStoreThatNeedsReopeningLocked();
        }
    }
    log.flush();
}

// --- Generic fetch ----------------------------------------------------------------------------

std::optional<std::vector<StoreRow>> CoreDataAccessLayer::getListOfObjectsForEntityForName(
    const std::string& strClass, const std::string& strFetcher) {
    return withStore([&](ObjectStore& store, PendingLog& log) -> std::optional<std::vector<StoreRow>> {
        std::optional<FetchRequest> request;
        try {
            request = requestFromText(store, strClass, strFetcher);
        } catch (const StoreError& error) {
            log.add(LogLevel::Warning, failure("Error with request: ", error));
            return std::nullopt;
        }
        try {
            return store.fetch(*request);
        } catch (const StoreError& error) {
            log.add(LogLevel::Error, failure("Error with request: ", error));
            return std::nullopt;
        }
    });
}

std::optional<std::vector<StoreRow>> CoreDataAccessLayer::getListDataForEntity(const std::string& strclass,
                                                                               const std::string& strFormat) {
    return getListOfObjectsForEntityForName(strclass, strFormat);
}

// --- Configuration rows -----------------------------------------------------------------------

std::vector<Configuration> CoreDataAccessLayer::getDataForConfigurationEntity(const std::string& strFetcher) {
    return converted<Configuration>(getListOfObjectsForEntityForName(Configuration::entityName, strFetcher).value_or(
        std::vector<StoreRow>{}));
}

std::size_t CoreDataAccessLayer::getAllConfigurationsCount() {
    return withStore([&](ObjectStore& store, PendingLog& log) -> std::size_t {
        try {
            return store.count(Configuration::fetchRequest());
        } catch (const StoreError& error) {
            log.add(LogLevel::Error, failure("Fetch failed: ", error));
            return 0;
        }
    });
}

std::optional<Configuration> CoreDataAccessLayer::getConfigurationWithName(const std::string& strName) {
    return withStore([&](ObjectStore& store, PendingLog& log) -> std::optional<Configuration> {
        try {
            const auto rows = store.fetch({Configuration::entityName, Predicate::equal("propertyName", strName)});
            if (rows.empty()) {
                return std::nullopt;
            }
            return Configuration::fromRow(rows.front());
        } catch (const StoreError& error) {
            log.add(LogLevel::Error, failure("Fetch failed: ", error));
            // Callers meet an empty record after a failed fetch, not a missing one.
            return Configuration{};
        }
    });
}

std::optional<std::string> CoreDataAccessLayer::getConfigPropertyWithName(const std::string& strName) {
    // The name is predicate syntax by design; the parser binds whatever literal it holds.
    const auto rows = getDataForConfigurationEntity("propertyName == " + strName);
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows.back().propertyValue;
}

bool CoreDataAccessLayer::insertAllConfigurationsWithArray(const std::vector<Ref<ConfigureBO>>& arrConfig) {
    return withStore([&](ObjectStore& store, PendingLog& log) {
        try {
            store.transaction([&] {
                store.deleteRows(Configuration::fetchRequest());
                for (const auto& record : arrConfig) {
                    if (!record) {
                        continue;
                    }
                    Configuration property;
                    property.propertyName = record->propertyname;
                    property.propertyValue = record->propertyvalue;
                    store.insert(property.toRow());
                }
            });
            return true;
        } catch (const StoreError& error) {
            log.add(LogLevel::Error, failure("Could not save ", error));
            return false;
        }
    });
}

// --- Category menu ----------------------------------------------------------------------------

std::vector<CategoryMenu> CoreDataAccessLayer::getDataForCategoryMenuEntity(const std::string& strFetcher) {
    return converted<CategoryMenu>(
        getListOfObjectsForEntityForName(CategoryMenu::entityName, strFetcher).value_or(std::vector<StoreRow>{}));
}

std::vector<std::string> CoreDataAccessLayer::getFirstLevelList() {
    return withStore([&](ObjectStore& store, PendingLog& log) -> std::vector<std::string> {
        try {
            return runEntries(store.fetch(CategoryMenu::fetchRequest()), "level1", "level1_Id");
        } catch (const StoreError& error) {
            log.add(LogLevel::Error, failure("Fetch failed: ", error));
            return {};
        }
    });
}

bool CoreDataAccessLayer::saveAllCategoryObject(const std::vector<Ref<CategoryBO>>& arrCategory) {
    return withStore([&](ObjectStore& store, PendingLog& log) {
        try {
            store.transaction([&] {
                store.deleteRows(CategoryMenu::fetchRequest());
                for (const auto& record : arrCategory) {
                    if (!record) {
                        continue;
                    }
                    CategoryMenu entry;
                    entry.level1 = record->level1;
                    entry.level1_Id = record->level1_Id;
                    entry.level2 = record->level2;
                    entry.level2_Id = record->level2_Id;
                    entry.level3 = record->level3;
                    entry.level3_Id = record->level3_Id;
                    entry.leveltype = record->leveltype;
                    entry.dataSequence = record->displaySequence;
                    store.insert(entry.toRow());
                }
            });
            return true;
        } catch (const StoreError& error) {
            log.add(LogLevel::Error, failure("Could not save ", error));
            return false;
        }
    });
}

std::vector<std::string> CoreDataAccessLayer::getSecondLevelListWithLevel1String(const std::string& strLevel1) {
    return withStore([&](ObjectStore& store, PendingLog& log) -> std::vector<std::string> {
        try {
            return runEntries(store.fetch({CategoryMenu::entityName, Predicate::equal("level1", strLevel1)}), "level2",
                              "level2_Id");
        } catch (const StoreError& error) {
            log.add(LogLevel::Error, failure("Fetch failed: ", error));
            return {};
        }
    });
}

std::optional<CategoryMenu> CoreDataAccessLayer::getCategoryBOWithID(const std::string& strID) {
    return withStore([&](ObjectStore& store, PendingLog& log) -> std::optional<CategoryMenu> {
        try {
            const Predicate atAnyLevel = Predicate::equal("level1_Id", strID) ||
                                         Predicate::equal("level2_Id", strID) || Predicate::equal("level3_Id", strID);
            const auto rows = store.fetch({CategoryMenu::entityName, atAnyLevel});
            if (rows.empty()) {
                return std::nullopt;
            }
            return CategoryMenu::fromRow(rows.front());
        } catch (const StoreError& error) {
            log.add(LogLevel::Error, failure("Fetch failed: ", error));
            return std::nullopt;
        }
    });
}

}  // namespace vantorell
