#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/DeviceCartRows.hpp"
#include "testing/DirectoryFiles.hpp"
#include "testing/HelperProcess.hpp"
#include "testing/LogCapture.hpp"
#include "testing/StoreChange.hpp"
#include "testing/StoreTest.hpp"
#include "testing/StoreWriterProcess.hpp"
#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/Settings/ExclusiveFileLock.hpp"
#include "vantorell/Platform/Store/SqliteDatabase.hpp"

namespace vantorell {
namespace {

Ref<CategoryBO> category(std::string level1, std::string level1Id, std::string level2 = "", std::string level2Id = "",
                         std::string level3Id = "", std::int64_t displaySequence = 0) {
    auto record = std::make_shared<CategoryBO>();
    record->level1 = std::move(level1);
    record->level1_Id = std::move(level1Id);
    record->level2 = std::move(level2);
    record->level2_Id = std::move(level2Id);
    record->level3_Id = std::move(level3Id);
    record->displaySequence = displaySequence;
    return record;
}

Ref<ConfigureBO> property(std::string name, std::string value) {
    auto record = std::make_shared<ConfigureBO>();
    record->propertyname = std::move(name);
    record->propertyvalue = std::move(value);
    return record;
}

class CoreDataAccessLayerTest : public testing::StoreTest {
protected:
    std::vector<std::string> loggedStartingWith(const std::string& prefix) {
        return loggedWhere([&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

    std::vector<std::string> configurationNames() {
        std::vector<std::string> names;
        for (const auto& row : layer_->getDataForConfigurationEntity("")) {
            names.push_back(row.propertyName.value_or("<absent>"));
        }
        return names;
    }

    // A second connection to the same file, as another program would have.
    platform::SqliteDatabase otherConnection() { return platform::SqliteDatabase(directory_ / "Vantorell.sqlite"); }
};

// --- The stack --------------------------------------------------------------------------------

TEST_F(CoreDataAccessLayerTest, OpensTheStoreOnFirstUseAndPrintsTheDirectoryOnce) {
    // The directory is a debug line: a host's log at the default level stays quiet.
    platform::Log::setLevel(platform::LogLevel::Debug);
    struct LevelBack {
        ~LevelBack() { platform::Log::setLevel(platform::LogLevel::Info); }
    } levelBack;
    layer_->saveContext();  // nothing to save yet: opens nothing
    EXPECT_FALSE(std::filesystem::exists(directory_ / "Vantorell.sqlite"));

    EXPECT_EQ(layer_->getAllConfigurationsCount(), 0u);
    layer_->insertAllConfigurationsWithArray({property("a", "1")});
    layer_->saveContext();
    EXPECT_TRUE(std::filesystem::exists(directory_ / "Vantorell.sqlite"));
    EXPECT_EQ(loggedStartingWith("file://"), std::vector<std::string>{"file://" + directory_.string() + "/"});
    EXPECT_EQ(layer_->applicationDocumentsDirectory(), directory_);
    EXPECT_NE(layer_->managedObjectModel().entity("CartTable"), nullptr);
}

// A host's log sink may call back into the store: the warning about a data directory that cannot
// be made must come after the store's lock is released, or the call would never return.
TEST(CoreDataAccessLayerLogTest, ALogSinkMayUseTheStoreWhileTheDirectoryIsResolved) {
    testing::TemporaryDirectory temporary;
    std::ofstream(temporary.path() / "plain-file") << "x";
    platform::DataDirectory::setPath(temporary.path() / "plain-file" / "data");
    auto layer = std::make_shared<CoreDataAccessLayer>();
    std::atomic<bool> calledBack{false};
    platform::Log::setSink([layer, &temporary, &calledBack](platform::LogLevel level, const std::string& line) {
        if (level == platform::LogLevel::Warning && line.rfind("Could not create the data directory", 0) == 0 &&
            !calledBack.exchange(true)) {
            layer->setApplicationDocumentsDirectory(temporary.path());
        }
    });
    auto resolved = std::make_shared<std::promise<std::filesystem::path>>();
    auto answer = resolved->get_future();
    std::thread([layer, resolved] { resolved->set_value(layer->applicationDocumentsDirectory()); }).detach();
    const bool returned = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    platform::Log::setSink({});
    platform::DataDirectory::setPath({});
    ASSERT_TRUE(returned) << "the store's lock was held while the warning was logged";
    EXPECT_TRUE(calledBack);
    EXPECT_EQ(answer.get(), temporary.path() / "plain-file" / "data");
    EXPECT_EQ(layer->applicationDocumentsDirectory(), temporary.path());
}

TEST_F(CoreDataAccessLayerTest, SharedInstanceIsOneObject) {
    EXPECT_EQ(&CoreDataAccessLayer::sharedInstance(), &CoreDataAccessLayer::sharedInstance());
}

std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

/// A store of the library's schema with enough rows to span many pages.
void writeStore(const std::filesystem::path& file, int rows) {
    platform::ObjectStore store(file);
    store.transaction([&] {
        for (int index = 0; index < rows; ++index) {
            Configuration row;
            row.propertyName = "name" + std::to_string(index);
            row.propertyValue = std::string(1000, 'v');
            store.insert(row.toRow());
        }
    });
}

/// Lets the process write no byte into files (and get an error, not a signal, when it tries), as
/// on a full disk, for as long as it lives.
class FullDisk {
public:
    FullDisk() {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit none = saved_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FullDisk() { freeSpace(); }
    void freeSpace() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    sighandler_t previousHandler_{};
};

TEST_F(CoreDataAccessLayerTest, AStoreThatCannotBeOpenedNeverEndsTheProcess) {
    enum class Outcome { KeptAsideAndReplaced, Unavailable };
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> prepare;
        Outcome outcome;
        /// What heals an unavailable store, when something can.
        std::function<void(const std::filesystem::path&)> heal;
    };
    std::unique_ptr<FullDisk> fullDisk;
    const std::vector<Case> cases = {
        {"random bytes",
         [](const auto& file) {
             std::string noise;
             for (int index = 0; index < 4096; ++index) noise += static_cast<char>((index * 7919 + 13) % 256);
             std::ofstream(file, std::ios::binary) << noise;
         },
         Outcome::KeptAsideAndReplaced, nullptr},
        // SQLite's read of a first page past the end of so short a file is short, and no failure.
        {"50 bytes of text", [](const auto& file) { std::ofstream(file) << std::string(50, 't'); },
         Outcome::KeptAsideAndReplaced, nullptr},
        {"truncated store",
         [](const auto& file) {
             writeStore(file, 300);
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         },
         Outcome::KeptAsideAndReplaced, nullptr},
        {"directory in the way", [](const auto& file) { std::filesystem::create_directory(file); }, Outcome::Unavailable,
         [](const auto& file) { std::filesystem::remove(file); }},
        {"newer schema",
         [](const auto& file) {
             writeStore(file, 1);
             platform::SqliteDatabase(file).execute("PRAGMA user_version=99");
         },
         Outcome::Unavailable, nullptr},
        {"full disk", [&](const auto&) { fullDisk = std::make_unique<FullDisk>(); }, Outcome::Unavailable,
         [&](const auto&) { fullDisk.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryDirectory home;
        const auto file = home.path() / "Vantorell.sqlite";
        c.prepare(file);
        const std::string before = std::filesystem::is_regular_file(file) ? bytesOf(file) : "";
        {
            std::lock_guard lock(logMutex_);
            logged_.clear();
        }
        CoreDataAccessLayer layer;
        layer.setApplicationDocumentsDirectory(home.path());
        layer.insertAllConfigurationsWithArray({property("a", "1")});
        const auto count = layer.getAllConfigurationsCount();
        const auto keptAside = loggedWhere([](const auto& line) { return line.find("was kept as") != std::string::npos; });
        const auto failures = loggedStartingWith("Unresolved error");

        if (c.outcome == Outcome::KeptAsideAndReplaced) {
            EXPECT_EQ(count, 1u);
            ASSERT_EQ(keptAside.size(), 1u);
            std::vector<std::filesystem::path> aside;
            for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
                if (entry.path().filename().string().rfind("Vantorell.sqlite.unreadable-", 0) == 0) aside.push_back(entry);
            }
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(bytesOf(aside.front()), before);
            EXPECT_NE(keptAside.front().find(aside.front().string()), std::string::npos);
        } else {
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(failures.size(), 2u) << "each of the two calls that fail says why";
            EXPECT_TRUE(keptAside.empty());
            if (!before.empty()) {
                EXPECT_EQ(bytesOf(file), before) << "the file is left untouched";
            }
            if (c.heal) {
                c.heal(file);
                layer.insertAllConfigurationsWithArray({property("a", "1")});
                EXPECT_EQ(layer.getAllConfigurationsCount(), 1u) << "the next call opens the store";
            }
        }
    }
}

// Two openings meet a damaged store at once. The first judges it and is held there, before it
// sets it aside; meanwhile the second waits for the store's lock (or, without the lock, sets the
// file aside itself, makes a new store and adds its line, which the first would then set aside
// as well). Only the file judged is set aside, once, and both lines are kept.
TEST_F(CoreDataAccessLayerTest, OneOpeningSetsADamagedStoreAsideAndOnlyTheFileItJudged) {
    const auto file = directory_ / "Vantorell.sqlite";
    writeStore(file, 300);
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    const std::string damaged = bytesOf(file);

    CoreDataAccessLayer second;
    second.setApplicationDocumentsDirectory(directory_);
    std::promise<void> secondWaits;
    std::atomic<bool> secondWaited{false};
    second.setLockWaitForTesting([&] {
        if (!secondWaited.exchange(true)) secondWaits.set_value();
    });
    std::future<bool> secondAdded;
    bool held = false;
    layer_->setBeforeSetAsideForTesting([&] {
        if (std::exchange(held, true)) return;
        secondAdded = std::async(std::launch::async, [&] { return testing::addCartLine(second, "second"); });
        auto waits = secondWaits.get_future();
        while (waits.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
               secondAdded.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        }
    });
    EXPECT_TRUE(testing::addCartLine(*layer_, "first"));
    ASSERT_TRUE(held);
    EXPECT_TRUE(secondAdded.get());

    const auto aside = testing::setAside(directory_);
    ASSERT_EQ(aside.size(), 1u) << "a sound new store was set aside as well";
    EXPECT_EQ(bytesOf(aside.front()), damaged);
    EXPECT_EQ(testing::lineIdsOnOpening(directory_), (std::set<std::string>{"first", "second"}));
    EXPECT_EQ(loggedWhere([](const auto& line) { return line.find("was kept as") != std::string::npos; }).size(), 1u);
}

// A store set aside whose new store then cannot be made (a directory put in its place meanwhile):
// the Warning that names the file it was kept as is logged before the failure's Error, and is
// not lost with it; once the directory is gone, the next change makes the store.
TEST_F(CoreDataAccessLayerTest, AStoreSetAsideIsToldAlsoWhenTheNewStoreCannotBeMade) {
    const auto file = directory_ / "Vantorell.sqlite";
    std::ofstream(file) << std::string(50, 't');
    layer_->setBetweenSetAsideRenamesForTesting([&] { std::filesystem::create_directory(file); });
    EXPECT_EQ(layer_->getAllConfigurationsCount(), 0u);

    const auto aside = testing::setAside(directory_);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(bytesOf(aside.front()), std::string(50, 't'));
    const auto told = loggedWhere([](const auto& line) {
        return line.find("was kept as") != std::string::npos || line.rfind("Unresolved error", 0) == 0;
    });
    ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(logged_);
    EXPECT_NE(told[0].find("it was kept as " + aside.front().string()), std::string::npos) << told[0];
    EXPECT_NE(told[1].find("Is a directory"), std::string::npos) << told[1];

    layer_->setBetweenSetAsideRenamesForTesting({});
    std::filesystem::remove(file);
    EXPECT_TRUE(testing::addCartLine(*layer_, "second"));
    EXPECT_EQ(testing::lineIdsOnOpening(directory_), std::set<std::string>{"second"});
    EXPECT_EQ(loggedWhere([](const auto& line) { return line.find("was kept as") != std::string::npos; }).size(), 1u);
}

// Between the judgement and the setting aside, something that takes no store lock (a process of
// an earlier version) puts another file at the path: that file is not the one judged, so it is
// opened, not set aside.
TEST_F(CoreDataAccessLayerTest, AnOpeningThatFindsAnotherFileAtThePathOpensThatOne) {
    const auto file = directory_ / "Vantorell.sqlite";
    std::ofstream(file) << std::string(50, 't');
    bool held = false;
    layer_->setBeforeSetAsideForTesting([&] {
        if (std::exchange(held, true)) return;
        std::filesystem::rename(file, directory_ / "Vantorell.sqlite.unreadable-by-another");
        platform::ObjectStore store(file);
        store.insert(testing::cartRow("other", "other", "0", "P", "", "", 1).toRow());
    });
    EXPECT_TRUE(testing::addCartLine(*layer_, "first"));
    ASSERT_TRUE(held);
    EXPECT_EQ(testing::setAside(directory_).size(), 1u);
    EXPECT_EQ(testing::lineIdsOnOpening(directory_), (std::set<std::string>{"first", "other"}));
}

// Another process set the store aside (as one that judged it damaged does, with its journal
// files) and made a new one: this process's next change fails rather than go into the file set
// aside, and the operation after it works on the store at the path.
TEST_F(CoreDataAccessLayerTest, AProcessWhoseStoreWasSetAsideOpensTheOneAtThePathAgain) {
    const auto file = directory_ / "Vantorell.sqlite";
    ASSERT_TRUE(testing::addCartLine(*layer_, "before"));
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        if (std::filesystem::exists(file.string() + suffix)) {
            std::filesystem::rename(file.string() + suffix, directory_ / ("Vantorell.sqlite.unreadable-x" + suffix));
        }
    }
    CoreDataAccessLayer other;
    other.setApplicationDocumentsDirectory(directory_);
    ASSERT_TRUE(testing::addCartLine(other, "other"));

    testing::addCartLine(*layer_, "after");
    const auto failures = loggedStartingWith("Could not save ");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.front().find("was set aside by another process"), std::string::npos) << failures.front();
    EXPECT_EQ(testing::lineIds(*layer_), std::set<std::string>{"other"});
    EXPECT_TRUE(testing::addCartLine(*layer_, "later"));
    EXPECT_EQ(testing::lineIds(other), (std::set<std::string>{"other", "later"}));
}

// Whoever holds the store's lock (a process stopped in its opening, say) holds up no other
// process's opening and reads of a sound store; an opening that must take the lock (a store to
// make) fails once another process has held it for the whole busy time-out, and says so.
TEST_F(CoreDataAccessLayerTest, AProcessStoppedWithTheStoresLockHoldsUpNoReadOfASoundStore) {
    const auto file = directory_ / "Vantorell.sqlite";
    writeStore(file, 3);
    {
        const platform::ExclusiveFileLock stopped(file.string() + ".lock", std::chrono::milliseconds(0));
        ASSERT_TRUE(stopped.held());
        EXPECT_EQ(layer_->getAllConfigurationsCount(), 3u);
        EXPECT_EQ(layer_->getDataForConfigurationEntity("").size(), 3u);
        EXPECT_TRUE(loggedStartingWith("Unresolved error").empty()) << ::testing::PrintToString(logged_);
    }

    // Another process stopped in its opening, between its judgement of a damaged store and the
    // move: a process that must make its store waits for it, then fails, and says why.
    testing::TemporaryDirectory other;
    std::ofstream(other.path() / "Vantorell.sqlite") << std::string(50, 't');
    testing::StoreWriterProcess stoppedProcess(other.path(), "");
    stoppedProcess.send("pause judged");
    ASSERT_EQ(stoppedProcess.receive().value_or(testing::StoreWriterAnswer{}).result, "ok");
    stoppedProcess.send("open");
    ASSERT_EQ(stoppedProcess.receive().value_or(testing::StoreWriterAnswer{}).result, "paused");
    CoreDataAccessLayer waiting;
    waiting.setApplicationDocumentsDirectory(other.path());
    EXPECT_EQ(waiting.getAllConfigurationsCount(), 0u);
    const auto failures = loggedStartingWith("Unresolved error");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.front().find("another process has held the store's lock " + (other.path() / "Vantorell.sqlite.lock").string() + " for 5 s"), std::string::npos)
        << failures.front();
    stoppedProcess.send("resume");
    EXPECT_EQ(stoppedProcess.receive().value_or(testing::StoreWriterAnswer{}).result, "ok");
}

// A lock file that no process can use where the directory may be written (a directory, a
// symbolic link, a FIFO, a file this process may not open) keeps a damaged store from being set
// aside: the Error names it and says what it must be, and once it is removed the store is set
// aside and made again.
TEST_F(CoreDataAccessLayerTest, ALockFileThatCannotBeUsedIsNamedWithWhatItMustBe) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> make;
    };
    std::vector<Case> cases = {
        {"a directory", [](const auto& lock) { std::filesystem::create_directory(lock); }},
        {"a symbolic link",
         [](const auto& lock) {
             std::ofstream(lock.string() + "-target") << "";
             std::filesystem::create_symlink(lock.string() + "-target", lock);
         }},
        {"a FIFO", [](const auto& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
    };
    if (::geteuid() != 0) {
        cases.push_back({"a file this process may not open", [](const auto& lock) {
                             std::ofstream(lock) << "";
                             std::filesystem::permissions(lock, std::filesystem::perms::none);
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryDirectory home;
        const auto file = home.path() / "Vantorell.sqlite";
        const std::filesystem::path lock = file.string() + ".lock";
        std::ofstream(file) << std::string(50, 't');
        c.make(lock);
        testing::LogCapture log;
        CoreDataAccessLayer layer;
        layer.setApplicationDocumentsDirectory(home.path());
        EXPECT_FALSE(testing::addCartLine(layer, "line"));
        const auto failures = log.linesWith("Unresolved error");
        ASSERT_EQ(failures.size(), 2u) << "the add and its read-back each say why: " << ::testing::PrintToString(log.lines());
        EXPECT_NE(failures.front().find(lock.string() + " must be a file this process can lock"), std::string::npos)
            << failures.front();
        EXPECT_TRUE(testing::setAside(home.path()).empty());

        std::filesystem::remove(lock);
        EXPECT_TRUE(testing::addCartLine(layer, "line"));
        EXPECT_EQ(testing::setAside(home.path()).size(), 1u);
    }
}

// A read of the store that fails (its table gone under it) is told at Error, as a failed save
// is; a predicate text that does not parse is the caller's, and stays a Warning.
TEST_F(CoreDataAccessLayerTest, AFailedReadOfTheStoreIsLoggedAtError) {
    struct Read {
        std::string name;
        std::string table;
        std::function<void(CoreDataAccessLayer&)> read;
    };
    const std::vector<Read> reads = {
        {"configuration by name", "Configuration", [](auto& layer) { layer.getConfigurationWithName("a"); }},
        {"configuration count", "Configuration", [](auto& layer) { layer.getAllConfigurationsCount(); }},
        {"generic fetch", "Configuration", [](auto& layer) { layer.getListOfObjectsForEntityForName("Configuration", ""); }},
        {"first level", "CategoryMenu", [](auto& layer) { layer.getFirstLevelList(); }},
        {"second level", "CategoryMenu", [](auto& layer) { layer.getSecondLevelListWithLevel1String("a"); }},
        {"category by id", "CategoryMenu", [](auto& layer) { layer.getCategoryBOWithID("a"); }},
        {"cart lines", "CartTable", [](auto& layer) { layer.getAllCartItems(); }},
        {"cart by predicate", "CartTable", [](auto& layer) { layer.getDataForCartEntity(""); }},
        {"cart upload", "CartTable", [](auto& layer) { layer.getCartUploadLines(); }},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        testing::TemporaryDirectory home;
        CoreDataAccessLayer layer;
        layer.setApplicationDocumentsDirectory(home.path());
        ASSERT_TRUE(testing::addCartLine(layer, "line"));
        platform::SqliteDatabase(home.path() / "Vantorell.sqlite").execute("DROP TABLE " + r.table);
        testing::LogCapture log;
        r.read(layer);
        const auto entries = log.entries();
        ASSERT_EQ(entries.size(), 1u) << ::testing::PrintToString(log.lines());
        EXPECT_EQ(entries.front().first, platform::LogLevel::Error) << entries.front().second;
    }
    testing::LogCapture log;
    layer_->getListOfObjectsForEntityForName("Configuration", "propertyName ==");
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().first, platform::LogLevel::Warning);
    EXPECT_EQ(entries.front().second.rfind("Error with request: ", 0), 0u) << entries.front().second;
}

// A store already at this schema is opened with reads only: while another connection holds a
// write, a new opening neither waits for it nor fails, and it changes no byte of the file.
TEST_F(CoreDataAccessLayerTest, AnOpeningOfAStoreAtThisSchemaOnlyReads) {
    const auto file = directory_ / "Vantorell.sqlite";
    writeStore(file, 3);
    const std::string before = bytesOf(file);
    EXPECT_EQ(layer_->getAllConfigurationsCount(), 3u);
    EXPECT_EQ(bytesOf(file), before);

    auto holder = otherConnection();
    holder.execute("BEGIN IMMEDIATE");
    holder.execute("DELETE FROM Configuration");
    CoreDataAccessLayer reader;
    reader.setApplicationDocumentsDirectory(directory_);
    EXPECT_EQ(reader.getAllConfigurationsCount(), 3u);
    holder.execute("ROLLBACK");
    EXPECT_TRUE(loggedStartingWith("Unresolved error").empty()) << ::testing::PrintToString(logged_);
}

// A place that may only be read.
enum class ReadOnlyPlace {
    ReadOnlyMount,
    ReadOnlyMountHeldOpen,
    JournalOfAnotherUser,
    LogOfAnotherUser,
    IndexOfAnotherUser,
    DirectoryThatMayNotBeWritten
};

std::string nameOf(ReadOnlyPlace place) {
    const char* const names[] = {"ReadOnlyMount",     "ReadOnlyMountHeldOpen", "JournalOfAnotherUser",
                                 "LogOfAnotherUser",  "IndexOfAnotherUser",    "DirectoryThatMayNotBeWritten"};
    return names[static_cast<int>(place)];
}

void PrintTo(ReadOnlyPlace place, std::ostream* out) { *out << nameOf(place); }

class CoreDataAccessLayerReadOnlyPlaceTest : public CoreDataAccessLayerTest,
                                             public ::testing::WithParamInterface<ReadOnlyPlace> {};

// A store in a place that may only be read serves reads, refuses every change with "Could not
// save", and is left as it was: a read-only mount (for a user who is not root: a file and a
// directory without write permission), its store closed or held open by another process with its
// lines still in the write-ahead log (the log and index beside it); a write-ahead log and index
// that another user's process holding the store made, beside a file and in a directory this user
// may write, or only one of them another user's (SQLite cannot open either for writing); a
// directory this user may not write, holding a store file it may write and no journal. The store
// is opened in a child of its own: in a mount namespace of its own, or as another user (root may
// write anything but a read-only mount).
TEST_P(CoreDataAccessLayerReadOnlyPlaceTest, AStoreThatMayOnlyBeReadServesReads) {
    using Place = ReadOnlyPlace;
    const Place place = GetParam();
    const std::set<std::string> lines = {"p1", "p2"};
    const bool root = ::geteuid() == 0;
    namespace fs = std::filesystem;
    using fs::perms;
    testing::TemporaryDirectory home;
    const auto data = home.path() / "data";
    const auto file = data / "Vantorell.sqlite";
    fs::create_directory(data);
    const bool mount = place == Place::ReadOnlyMount || place == Place::ReadOnlyMountHeldOpen;
    const bool directoryOnly = place == Place::DirectoryThatMayNotBeWritten;
    const bool held = place != Place::ReadOnlyMount && !directoryOnly;
    std::optional<testing::HelperProcess> holder;
    if (held) {
        holder.emplace("store_writer", std::vector<std::string>{data.string(), "hold", "p1", "p2"});
        ASSERT_TRUE(holder->waitUntilReady()) << "store_writer did not start";
        ASSERT_TRUE(fs::exists(file.string() + "-wal") && fs::exists(file.string() + "-shm"));
    } else {
        CoreDataAccessLayer writer;
        writer.setApplicationDocumentsDirectory(data);
        for (const auto& id : lines) ASSERT_TRUE(testing::addCartLine(writer, id));
    }
    const fs::path log = file.string() + "-wal";
    const fs::path index = file.string() + "-shm";
    const auto journal = {log, index};
    // As root, the store is opened by the user nobody, who may write what it owns only.
    const bool asAnotherUser = root && !mount;
    if (asAnotherUser) fs::permissions(home.path(), perms::owner_all | perms::group_exec | perms::others_exec);
    if (!mount && !directoryOnly) {
        // The holder's journal files; as root, the holder is root and they are root's.
        std::vector<fs::path> anotherUsers;
        if (place != Place::IndexOfAnotherUser) anotherUsers.push_back(log);
        if (place != Place::LogOfAnotherUser) anotherUsers.push_back(index);
        if (root) {
            ASSERT_EQ(::chown(data.c_str(), testing::kNobody, testing::kNobody), 0);
            ASSERT_EQ(::chown(file.c_str(), testing::kNobody, testing::kNobody), 0);
            for (const auto& each : journal) {
                const bool others = std::find(anotherUsers.begin(), anotherUsers.end(), each) != anotherUsers.end();
                if (!others) {
                    ASSERT_EQ(::chown(each.c_str(), testing::kNobody, testing::kNobody), 0);
                }
            }
        }
        const auto readableByAll = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
        for (const auto& each : anotherUsers) fs::permissions(each, root ? readableByAll : perms::owner_read);
    }
    if (directoryOnly) {
        ASSERT_FALSE(fs::exists(log));
        if (root) {
            ASSERT_EQ(::chown(file.c_str(), testing::kNobody, testing::kNobody), 0);
            fs::permissions(data, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                      perms::others_exec);
        } else {
            fs::permissions(data, perms::owner_read | perms::owner_exec);
        }
    }
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (asAnotherUser && (::setgroups(0, nullptr) != 0 || ::setgid(testing::kNobody) != 0 ||
                              ::setuid(testing::kNobody) != 0)) {
            ::_exit(77);
        }
        if (mount) {
            if (root) {
                const bool mounted =
                    ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                    ::mount(nullptr, data.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
                if (!mounted) ::_exit(78);
            } else {
                for (const auto& each : journal) {
                    if (fs::exists(each)) fs::permissions(each, perms::owner_read);
                }
                fs::permissions(data, perms::owner_read | perms::owner_exec);
                fs::permissions(file, perms::owner_read);
            }
        }
        CoreDataAccessLayer layer;
        layer.setApplicationDocumentsDirectory(data);
        const bool read = testing::lineIds(layer) == lines;
        const auto refusalsBefore = loggedStartingWith("Could not save").size();
        testing::addCartLine(layer, "added");
        const bool refused = loggedStartingWith("Could not save").size() > refusalsBefore;
        const bool unchanged = testing::lineIds(layer) == lines;
        const bool store = layer.managedObjectContext() != nullptr && layer.managedObjectContext()->readOnly();
        const int outcome = read ? refused ? unchanged ? store ? 0 : 4 : 3 : 2 : 1;
        if (outcome != 0) std::cerr << ::testing::PrintToString(loggedWhere([](const auto&) { return true; })) << "\n";
        ::_exit(outcome);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::permissions(data, perms::owner_all);
    for (const auto& each : journal) {
        if (fs::exists(each)) fs::permissions(each, perms::owner_read | perms::owner_write);
    }
    if (fs::exists(file)) fs::permissions(file, perms::owner_read | perms::owner_write);
    if (holder) {
        holder->go();
        EXPECT_EQ(holder->wait(), 0);
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the user nobody cannot be had here";
    if (WEXITSTATUS(status) == 78) GTEST_SKIP() << "no read-only mount can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reads not served, 2: the change not refused, 3: changed, "
                                         "4: not opened for reads";
    EXPECT_EQ(testing::lineIdsOnOpening(data), lines);
    EXPECT_TRUE(testing::setAside(data).empty());
}

INSTANTIATE_TEST_SUITE_P(Places, CoreDataAccessLayerReadOnlyPlaceTest,
                         ::testing::Values(ReadOnlyPlace::ReadOnlyMount, ReadOnlyPlace::ReadOnlyMountHeldOpen,
                                           ReadOnlyPlace::JournalOfAnotherUser, ReadOnlyPlace::LogOfAnotherUser,
                                           ReadOnlyPlace::IndexOfAnotherUser,
                                           ReadOnlyPlace::DirectoryThatMayNotBeWritten),
                         [](const auto& info) { return nameOf(info.param); });

TEST_F(CoreDataAccessLayerTest, ASetContextRedirectsEveryOperation) {
    const auto otherDirectory = directory_ / "other";
    std::filesystem::create_directory(otherDirectory);
    auto other = std::make_shared<platform::ObjectStore>(otherDirectory / "Vantorell.sqlite");
    layer_->setManagedObjectContext(other);
    layer_->insertAllConfigurationsWithArray({property("a", "1")});

    EXPECT_EQ(other->count(Configuration::fetchRequest()), 1u);
    EXPECT_EQ(layer_->managedObjectContext(), other);
    EXPECT_FALSE(std::filesystem::exists(directory_ / "Vantorell.sqlite"));
}

TEST_F(CoreDataAccessLayerTest, RowsWrittenByOneProcessAreReadByTheNext) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        CoreDataAccessLayer writer;
        writer.setApplicationDocumentsDirectory(directory_);
        writer.insertAllConfigurationsWithArray({property("imagepath", "x"), property("ps_upload_action_id", "7")});
        writer.saveAllCategoryObject({category("Fruit", "c1", "Apples", "c11", "", 3)});
        ::_exit(writer.getAllConfigurationsCount() == 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(configurationNames(), (std::vector<std::string>{"imagepath", "ps_upload_action_id"}));
    EXPECT_EQ(layer_->getConfigPropertyWithName("'ps_upload_action_id'"), "7");
    EXPECT_EQ(layer_->getSecondLevelListWithLevel1String("Fruit"), std::vector<std::string>{"Apples:c11"});
    EXPECT_EQ(layer_->getDataForCategoryMenuEntity("").at(0).dataSequence, 3);
}

// --- Generic fetch ----------------------------------------------------------------------------

TEST_F(CoreDataAccessLayerTest, GenericFetchReadsPredicateTexts) {
    layer_->insertAllConfigurationsWithArray({property("a", "1"), property("b", "2"), property("a", "3")});

    for (auto fetch : {&CoreDataAccessLayer::getListOfObjectsForEntityForName, &CoreDataAccessLayer::getListDataForEntity}) {
        auto all = (layer_.get()->*fetch)("Configuration", "");
        ASSERT_TRUE(all);
        EXPECT_EQ(all->size(), 3u);

        auto matching = (layer_.get()->*fetch)("Configuration", "propertyName == 'a'");
        ASSERT_TRUE(matching);
        ASSERT_EQ(matching->size(), 2u);
        EXPECT_EQ(matching->at(0).text("propertyValue"), "1");
        EXPECT_EQ(matching->at(1).text("propertyValue"), "3");

        auto none = (layer_.get()->*fetch)("Configuration", "propertyName == 'x\\' OR \\'a\\'==\\'a'");
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());

        EXPECT_FALSE((layer_.get()->*fetch)("Configuration", "propertyName == "));
        EXPECT_FALSE((layer_.get()->*fetch)("Configuration", "name == 'a'"));
        EXPECT_FALSE((layer_.get()->*fetch)("Configuration; DROP TABLE Configuration", ""));
        EXPECT_FALSE((layer_.get()->*fetch)("sqlite_master", ""));
    }
    EXPECT_EQ(loggedStartingWith("Error with request: ").size(), 8u);
    EXPECT_EQ(layer_->getAllConfigurationsCount(), 3u);
}

// --- Category menu ----------------------------------------------------------------------------

TEST_F(CoreDataAccessLayerTest, ReplacingTheMenuKeepsOnlyTheNewListInOrder) {
    layer_->saveAllCategoryObject({category("Old", "o1")});
    layer_->saveAllCategoryObject(
        {category("Fruit", "c1", "", "", "", 0), category("Dairy", "c2", "", "", "", 5), category("Dairy", "c2")});

    const auto rows = layer_->getDataForCategoryMenuEntity("");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].level1, "Fruit");
    EXPECT_EQ(rows[0].dataSequence, 0);
    EXPECT_EQ(rows[0].level3, "");  // empty names are stored, never absent
    EXPECT_EQ(rows[1].dataSequence, 5);
    EXPECT_EQ(rows[1], (CategoryMenu{rows[1].rowId, 5, "Dairy", "c2", "", "", "", "", ""}));
    EXPECT_EQ(layer_->getDataForCategoryMenuEntity("level1 == 'Dairy'").size(), 2u);

    layer_->saveAllCategoryObject({});
    EXPECT_TRUE(layer_->getDataForCategoryMenuEntity("").empty());
    EXPECT_TRUE(layer_->getFirstLevelList().empty());
}

TEST_F(CoreDataAccessLayerTest, FirstLevelListComparesWithTheLastNameAdded) {
    layer_->saveAllCategoryObject({category("A", "a1", "x", "x1"), category("A", "a2", "y", "y1"),
                                   category("B", "b1"), category("A", "a3"), category("", ""),
                                   category("C:1", "c:2")});
    EXPECT_EQ(layer_->getFirstLevelList(), (std::vector<std::string>{"A:a1", "B:b1", "A:a3", ":", "C:1:c:2"}));
}

TEST_F(CoreDataAccessLayerTest, SecondLevelListMatchesTheNameExactly) {
    layer_->saveAllCategoryObject({category("Fruit", "f", "Apples", "f1"), category("Fruit", "f", "Apples", "f2"),
                                   category("Fruit", "f", "", "f3"), category("Fruit", "f", "", "f4"),
                                   category("fruit", "g", "Pears", "g1"), category("It's", "i", "Q'uote", "i1")});
    EXPECT_EQ(layer_->getSecondLevelListWithLevel1String("Fruit"), (std::vector<std::string>{"Apples:f1", ":f3"}));
    EXPECT_EQ(layer_->getSecondLevelListWithLevel1String("It's"), std::vector<std::string>{"Q'uote:i1"});
    EXPECT_TRUE(layer_->getSecondLevelListWithLevel1String("Vegetables").empty());
    EXPECT_TRUE(layer_->getSecondLevelListWithLevel1String("x' OR 'a'=='a").empty());
}

TEST_F(CoreDataAccessLayerTest, CategoryByIdIsTheFirstRowWithItAtAnyLevel) {
    layer_->saveAllCategoryObject({category("Fruit", "f", "Apples", "f1", "f11"), category("Dairy", "d", "Milk", "d1"),
                                   category("Fruit", "f", "Pears", "f2", "f21")});
    const auto byFirstLevel = layer_->getCategoryBOWithID("f");
    ASSERT_TRUE(byFirstLevel);
    EXPECT_EQ(byFirstLevel->level2, "Apples");
    EXPECT_EQ(layer_->getCategoryBOWithID("d1").value().level1, "Dairy");
    EXPECT_EQ(layer_->getCategoryBOWithID("f21").value().level2, "Pears");
    EXPECT_FALSE(layer_->getCategoryBOWithID("missing"));
    EXPECT_FALSE(layer_->getCategoryBOWithID("x' OR 'a'=='a"));
    EXPECT_FALSE(layer_->getCategoryBOWithID("%"));
}

// --- Configuration rows -----------------------------------------------------------------------

TEST_F(CoreDataAccessLayerTest, ReplacingConfigurationRowsLeavesExactlyTheNewList) {
    layer_->insertAllConfigurationsWithArray({property("old", "1"), property("older", "2")});
    auto withKey = property("imagepath", "x");
    withKey->pk = "9";
    layer_->insertAllConfigurationsWithArray({withKey, property("password_length", ""), property("LocationList", "[]")});

    EXPECT_EQ(layer_->getAllConfigurationsCount(), 3u);
    EXPECT_EQ(configurationNames(), (std::vector<std::string>{"imagepath", "password_length", "LocationList"}));
    const auto imagepath = layer_->getConfigurationWithName("imagepath");
    ASSERT_TRUE(imagepath);
    EXPECT_EQ(imagepath->propertyValue, "x");
    EXPECT_EQ(imagepath->pk, std::nullopt);
    EXPECT_EQ(layer_->getConfigurationWithName("password_length").value().propertyValue, "");
    EXPECT_FALSE(layer_->getConfigurationWithName("product_reivew_isgolive"));
    EXPECT_FALSE(layer_->getConfigurationWithName("ImagePath"));

    layer_->insertAllConfigurationsWithArray({});
    EXPECT_EQ(layer_->getAllConfigurationsCount(), 0u);
}

TEST_F(CoreDataAccessLayerTest, NameLookupTakesTheFirstRowAndPropertyLookupTheLast) {
    // Duplicate names come only from rows that a host wrote itself.
    auto store = layer_->managedObjectContext();
    for (const char* value : {"first", "second", "last"}) {
        Configuration row;
        row.propertyName = "n";
        row.propertyValue = value;
        store->insert(row.toRow());
    }
    Configuration valueless;
    valueless.propertyName = "empty";
    store->insert(valueless.toRow());

    EXPECT_EQ(layer_->getConfigurationWithName("n").value().propertyValue, "first");
    EXPECT_EQ(layer_->getConfigPropertyWithName("'n'"), "last");
    EXPECT_EQ(layer_->getConfigPropertyWithName("\"n\""), "last");
    EXPECT_EQ(layer_->getConfigPropertyWithName("'missing'"), std::nullopt);
    EXPECT_EQ(layer_->getConfigPropertyWithName("'empty'"), std::nullopt);  // the value is absent
    // Predicate syntax: a bare word is an attribute name, so this compares two attributes.
    EXPECT_EQ(layer_->getConfigPropertyWithName("propertyValue"), std::nullopt);
    EXPECT_EQ(layer_->getConfigPropertyWithName("'x' OR propertyName == 'n'"), "last");

    EXPECT_EQ(layer_->getConfigPropertyWithName("n"), std::nullopt);  // no attribute "n"
    EXPECT_EQ(layer_->getConfigPropertyWithName("'n"), std::nullopt);
    EXPECT_EQ(loggedStartingWith("Error with request: ").size(), 2u);
}

TEST_F(CoreDataAccessLayerTest, AFailedFetchByNameGivesAnEmptyDetachedRow) {
    layer_->insertAllConfigurationsWithArray({property("a", "1")});
    otherConnection().execute("DROP TABLE Configuration");

    const auto row = layer_->getConfigurationWithName("a");
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, Configuration{});
    EXPECT_EQ(loggedStartingWith("Fetch failed: ").size(), 1u);
    EXPECT_EQ(layer_->getAllConfigurationsCount(), 0u);
    EXPECT_TRUE(layer_->getDataForConfigurationEntity("").empty());
}

TEST_F(CoreDataAccessLayerTest, AReplacementThatFailsPartWayKeepsTheOldRows) {
    layer_->insertAllConfigurationsWithArray({property("a", "1"), property("b", "2")});
    layer_->saveAllCategoryObject({category("Fruit", "f"), category("Dairy", "d")});
    // The store itself refuses one row in the middle of each new list.
    auto other = otherConnection();
    other.execute(
        "CREATE TRIGGER refuseConfiguration BEFORE INSERT ON Configuration WHEN NEW.propertyName = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'simulated failure'); END");
    other.execute(
        "CREATE TRIGGER refuseCategory BEFORE INSERT ON CategoryMenu WHEN NEW.level1 = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'simulated failure'); END");

    EXPECT_FALSE(layer_->insertAllConfigurationsWithArray({property("c", "3"), property("boom", ""), property("d", "4")}));
    EXPECT_FALSE(layer_->saveAllCategoryObject({category("Toys", "t"), category("boom", "x"), category("Books", "b")}));

    EXPECT_EQ(configurationNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(layer_->getFirstLevelList(), (std::vector<std::string>{"Fruit:f", "Dairy:d"}));
    EXPECT_EQ(loggedStartingWith("Could not save ").size(), 2u);

    // The store is still usable: the next good list replaces the old one.
    EXPECT_TRUE(layer_->insertAllConfigurationsWithArray({property("c", "3")}));
    EXPECT_EQ(configurationNames(), std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace vantorell
