#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"


#include "vantorell/Platform/DataDirectory.hpp"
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

/// Moves an unreadable store and its write-ahead log out of the way; its shared-memory index
/// describes that log only, so it goes. Throws StoreError when the store cannot be moved.
std::filesystem::path keepStoreAside(const std::filesystem::path& file) {
    std::string reason;
    const auto aside = DataDirectory::keepAside(file, reason);
    if (!aside) {
        throw StoreError("cannot move the unreadable store " + file.string() + " aside: " + reason);
    }
    std::error_code ignored;
    const std::string wal = file.string() + "-wal";
    if (std::filesystem::exists(wal, ignored)) std::filesystem::rename(wal, aside->string() + "-wal", ignored);
    std::filesystem::remove(file.string() + "-shm", ignored);
    return *aside;
}

/// Opens the store file. A file that is no store, or a damaged one, is kept aside and a new
/// store takes its place: the device cart is lost, but the host keeps working. Any other failure
/// (a full disk, a newer schema, a directory in the way) throws StoreError and leaves the file
/// untouched.
std::shared_ptr<ObjectStore> openStore(const std::filesystem::path& file, std::vector<std::string>& warnings) {
    try {
        return std::make_shared<ObjectStore>(file);
    } catch (const StoreError& error) {
        if (error.kind() != StoreError::Kind::NotAStore) {
            throw;
        }
        const auto aside = keepStoreAside(file);
        warnings.push_back("The store " + file.string() + " could not be read (" + error.what() + "); it was kept as " +
                           aside.string() + " and a new store was made");
        return std::make_shared<ObjectStore>(file);
    }
}

}  // namespace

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
    if (context_) {
        return context_;
    }
    const auto directory = documentsDirectoryLocked(log);
    if (!openFailure_) {
        log.add(LogLevel::Debug, directoryUrl(directory));
    }
    try {
        std::vector<std::string> warnings;
        context_ = openStore(directory / storeFileName, warnings);
        for (auto& warning : warnings) {
            log.add(LogLevel::Warning, std::move(warning));
        }
        openFailure_.reset();
    } catch (const std::exception& error) {
        // Tried again at every call, so that freeing disk space heals it; told once.
        const std::string line = openFailureLine(error.what());
        if (openFailure_ != line) {
            log.add(LogLevel::Error, line);
            openFailure_ = line;
        }
    }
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
        }
    }
    log.flush();
}

// --- Generic fetch ----------------------------------------------------------------------------

std::optional<std::vector<StoreRow>> CoreDataAccessLayer::getListOfObjectsForEntityForName(
    const std::string& strClass, const std::string& strFetcher) {
    return withStore([&](ObjectStore& store, PendingLog& log) -> std::optional<std::vector<StoreRow>> {
        try {
            return store.fetch(requestFromText(store, strClass, strFetcher));
        } catch (const StoreError& error) {
            log.add(LogLevel::Warning, failure("Error with request: ", error));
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
            log.add(LogLevel::Warning, failure("Fetch failed: ", error));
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
            log.add(LogLevel::Warning, failure("Fetch failed: ", error));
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
            log.add(LogLevel::Warning, failure("Fetch failed: ", error));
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
            log.add(LogLevel::Warning, failure("Fetch failed: ", error));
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
            log.add(LogLevel::Warning, failure("Fetch failed: ", error));
            return std::nullopt;
        }
    });
}

}  // namespace vantorell
