#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/DeviceCartRows.hpp"
#include "testing/DirectoryFiles.hpp"
#include "testing/HeldStoreSteps.hpp"
#include "testing/HelperProcess.hpp"
#include "testing/LogCapture.hpp"
#include "testing/StoreChange.hpp"
#include "testing/StoreWriterProcess.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/Platform/Store/ObjectStore.hpp"

namespace vantorell {
namespace {

constexpr int threadCount = 8;

using testing::configurationList;

std::vector<Ref<CategoryBO>> menu(int size, const std::string& name) {
    std::vector<Ref<CategoryBO>> list;
    for (int index = 0; index < size; ++index) {
        auto record = std::make_shared<CategoryBO>();
        record->level1 = name;
        record->level1_Id = name + std::to_string(index);
        list.push_back(record);
    }
    return list;
}

std::set<std::string> lineIds(CoreDataAccessLayer& layer) {
    std::set<std::string> ids;
    for (const auto& line : layer.getAllCartItems()) ids.insert(line->ProductId);
    return ids;
}

// This process's store is set aside (with its journal files) and another process makes a new
// store and keeps its line in the write-ahead log. Closing the connection to the file set aside
// leaves the new store's journal files, which now have the old names, as they are.
TEST(CoreDataAccessLayerConcurrencyTest, AConnectionToAFileSetAsideLeavesTheNewStoresJournalAlone) {
    testing::TemporaryDirectory home;
    const auto file = home.path() / "Vantorell.sqlite";
    CoreDataAccessLayer layer;
    layer.setApplicationDocumentsDirectory(home.path());
    ASSERT_TRUE(testing::addCartLine(layer, "before"));
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        if (std::filesystem::exists(file.string() + suffix)) {
            std::filesystem::rename(file.string() + suffix, home.path() / ("Vantorell.sqlite.unreadable-x" + suffix));
        }
    }
    testing::HelperProcess holder("store_writer", {home.path().string(), "hold", "other"});
    ASSERT_TRUE(holder.waitUntilReady());

    EXPECT_FALSE(testing::addCartLine(layer, "after"));
    EXPECT_EQ(lineIds(layer), std::set<std::string>{"other"});
    holder.go();
    EXPECT_EQ(holder.wait(), 0);
    CoreDataAccessLayer opening;
    opening.setApplicationDocumentsDirectory(home.path());
    EXPECT_EQ(lineIds(opening), std::set<std::string>{"other"});
}

// A process holds the store while another judges it damaged and sets it aside. A change of the
// holder made between the judgement and the move either waits for the move and fails, or is in
// the store at the path: never told saved and then found only in the file set aside.
TEST(CoreDataAccessLayerConcurrencyTest, AChangeBetweenTheJudgementAndTheMoveIsNeverToldSavedAndLost) {
    testing::TemporaryDirectory home;
    const auto file = home.path() / "Vantorell.sqlite";
    testing::makeStoreToDamage(file);
    CoreDataAccessLayer holder;
    holder.setApplicationDocumentsDirectory(home.path());
    ASSERT_TRUE(testing::addCartLine(holder, "before"));
    testing::damageLastPage(file);

    testing::LogCapture log;
    std::promise<void> holderWaits;
    std::atomic<bool> holderWaited{false};
    holder.setLockWaitForTesting([&] {
        if (!holderWaited.exchange(true)) holderWaits.set_value();
    });
    CoreDataAccessLayer opener;
    opener.setApplicationDocumentsDirectory(home.path());
    std::future<bool> holderAdded;
    bool held = false;
    opener.setBeforeSetAsideForTesting([&] {
        if (std::exchange(held, true)) return;
        holderAdded = std::async(std::launch::async, [&] { return testing::addCartLine(holder, "between"); });
        auto waits = holderWaits.get_future();
        while (waits.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
               holderAdded.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        }
    });
    EXPECT_TRUE(testing::addCartLine(opener, "opener"));
    ASSERT_TRUE(held);
    holderAdded.get();
    const bool toldSaved = log.linesWith("Could not save").empty();

    EXPECT_FALSE(testing::setAside(home.path()).empty());
    const auto there = testing::lineIdsOnOpening(home.path());
    EXPECT_EQ(there.count("opener"), 1u);
    EXPECT_TRUE(!toldSaved || there.count("between") == 1)
        << "told saved, but only in the file set aside: " << ::testing::PrintToString(log.lines());
}

// The process that sets a damaged store aside is killed after the store's move and before its
// journal's, while another process still holds the old store (its line in the old log). The
// next process makes a new store beside no journal of another's, adds a line and crashes: the
// line, still in its own log, is there for a process that opens the store once the old process
// has closed its store.
TEST(CoreDataAccessLayerConcurrencyTest, ASettingAsideKilledBetweenItsMovesLeavesNoJournalForTheNewStore) {
    testing::TemporaryDirectory home;
    const auto file = home.path() / "Vantorell.sqlite";
    testing::makeStoreToDamage(file);
    const auto answerTo = [](testing::StoreWriterProcess& process, const std::string& command) {
        process.send(command);
        return process.receive().value_or(testing::StoreWriterAnswer{});
    };
    testing::StoreWriterProcess holder(home.path(), "");
    ASSERT_EQ(answerTo(holder, "add held 1").result, "ok");
    testing::damageLastPage(file);

    testing::StoreWriterProcess mover(home.path(), "");
    ASSERT_EQ(answerTo(mover, "pause renamed").result, "ok");
    ASSERT_EQ(answerTo(mover, "open").result, "paused");
    ASSERT_EQ(::kill(mover.pid(), SIGKILL), 0);
    EXPECT_TRUE(mover.endedBySignal());

    testing::StoreWriterProcess next(home.path(), "");
    const auto added = answerTo(next, "add next 1");
    EXPECT_EQ(added.result, "ok") << ::testing::PrintToString(added.logged);
    ASSERT_EQ(::kill(next.pid(), SIGKILL), 0);
    EXPECT_TRUE(next.endedBySignal());
    EXPECT_EQ(answerTo(holder, "exit").detail, "exit");
    EXPECT_FALSE(holder.endedBySignal());

    testing::StoreWriterProcess reader(home.path(), "");
    EXPECT_EQ(answerTo(reader, "read").detail, "next:1");
}

// An opening without the store's lock opens the file, and SQLite opens its journal files by
// their names only at its first read: a store set aside and made anew in between must not leave
// it reading and writing the file set aside (with the journal files now at the path) while it
// takes it for the new store.
TEST(CoreDataAccessLayerConcurrencyTest, AnOpeningThatMeetsASettingAsideUsesTheNewStoreWhole) {
    testing::TemporaryDirectory home;
    const auto file = home.path() / "Vantorell.sqlite";
    const auto answerTo = [](testing::StoreWriterProcess& process, const std::string& command) {
        process.send(command);
        return process.receive().value_or(testing::StoreWriterAnswer{});
    };
    {
        testing::StoreWriterProcess first(home.path(), "");
        ASSERT_EQ(answerTo(first, "add old 1").result, "ok");
    }
    testing::StoreWriterProcess opener(home.path(), "");
    ASSERT_EQ(answerTo(opener, "pause opened").result, "ok");
    ASSERT_EQ(answerTo(opener, "read").result, "paused");
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        const auto name = file.string() + suffix;
        if (std::filesystem::exists(name)) std::filesystem::rename(name, file.string() + ".aside" + suffix);
    }
    {
        testing::StoreWriterProcess maker(home.path(), "");
        ASSERT_EQ(answerTo(maker, "add new 1").result, "ok");
    }

    EXPECT_EQ(answerTo(opener, "resume").detail, "new:1");
    EXPECT_EQ(answerTo(opener, "add next 1").result, "ok");
    EXPECT_EQ(answerTo(opener, "exit").detail, "exit");

    testing::StoreWriterProcess reader(home.path(), "");
    EXPECT_EQ(answerTo(reader, "read").detail, "new:1,next:1");
}

TEST(CoreDataAccessLayerConcurrencyTest, SharedInstanceIsCreatedOnceForAllThreads) {
    std::vector<CoreDataAccessLayer*> seen(threadCount);
    std::vector<std::thread> threads;
    for (int index = 0; index < threadCount; ++index) {
        threads.emplace_back([&seen, index] { seen[static_cast<std::size_t>(index)] = &CoreDataAccessLayer::sharedInstance(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::set<CoreDataAccessLayer*>(seen.begin(), seen.end()).size(), 1u);
}

// Readers never see half a replacement: every list they read is one of the lists written whole.
TEST(CoreDataAccessLayerConcurrencyTest, ReplacementsAreAtomicToReadersOnOtherThreads) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorell-threads-XXXXXX").string();
    const std::filesystem::path directory = ::mkdtemp(pattern.data());
    platform::Log::setSink([](platform::LogLevel, const std::string&) {});
    CoreDataAccessLayer layer;
    layer.setApplicationDocumentsDirectory(directory);

    std::atomic<int> tornReads{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        threads.emplace_back([&, thread] {
            for (int round = 0; round < 25; ++round) {
                if (thread % 2 == 0) {
                    const bool small = (round + thread) % 2 == 0;
                    layer.insertAllConfigurationsWithArray(configurationList(small ? 5 : 12, small ? "s" : "l"));
                    layer.saveAllCategoryObject(menu(small ? 3 : 7, small ? "S" : "L"));
                    continue;
                }
                const auto rows = layer.getDataForConfigurationEntity("");
                const bool whole = rows.empty() || ((rows.size() == 5 || rows.size() == 12) &&
                                                    std::all_of(rows.begin(), rows.end(), [&](const Configuration& row) {
                                                        return row.propertyValue == rows.front().propertyValue;
                                                    }));
                const auto count = layer.getAllConfigurationsCount();
                const auto firstLevel = layer.getFirstLevelList().size();
                const auto byName = layer.getConfigurationWithName("p4");
                if (!whole || (count != 0 && count != 5 && count != 12) || firstLevel > 1 ||
                    (count != 0 && !byName)) {
                    ++tornReads;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(tornReads.load(), 0);
    const auto count = layer.getAllConfigurationsCount();
    EXPECT_TRUE(count == 5 || count == 12) << count;
    platform::Log::setSink({});
    std::filesystem::remove_all(directory);
}

// Two processes (a host and its second copy started at the same moment) each make one change of
// a store that does not exist yet: both open it, and both changes are in it. Each round gives two
// store_writer processes a new data directory and releases their changes at one gate, so that
// both open the new store at that moment; this process only reads the store afterwards. The two
// processes serve every round: a round closes their stores and starts them afresh, as processes
// started in the new directory (a new process for each round would cost most of the time).
class TwoProcessesOpenANewStore : public ::testing::TestWithParam<std::string> {
protected:
    static constexpr int kRounds = 100;

    void SetUp() override {
        platform::Log::setSink([this](platform::LogLevel level, const std::string& line) {
            if (level != platform::LogLevel::Error) return;
            std::lock_guard lock(mutex_);
            errors_.push_back(line);
        });
    }
    void TearDown() override { platform::Log::setSink({}); }

    /// Empty when both changes are in the store; else what went wrong.
    static std::string whatWentWrong(const std::filesystem::path& home, int round) {
        CoreDataAccessLayer reader;
        reader.setApplicationDocumentsDirectory(home);
        const std::string own = "own-" + std::to_string(round);
        const std::string other = "other-" + std::to_string(round);
        if (GetParam() == "cart") {
            std::set<std::string> ids;
            for (const auto& line : reader.getAllCartItems()) ids.insert(line->ProductId);
            return ids == std::set<std::string>{own, other} ? "" : "cart lines: " + std::to_string(ids.size());
        }
        // Each list replaces the other whole: the later one is there, never a mix of both.
        const auto rows = reader.getDataForConfigurationEntity("");
        const bool whole = rows.size() == static_cast<std::size_t>(testing::kConfigurationRows) &&
                           (rows.front().propertyValue == own || rows.front().propertyValue == other) &&
                           std::all_of(rows.begin(), rows.end(), [&](const Configuration& row) {
                               return row.propertyValue == rows.front().propertyValue;
                           });
        return whole ? "" : "configuration rows: " + std::to_string(rows.size());
    }

    /// The command that makes the change of the parameter's kind under this name.
    static std::string change(const std::string& name) {
        return GetParam() == "cart" ? "add " + name + " 1" : "config " + name;
    }

    /// What went wrong in the answer of one process; empty when it made its change and logged
    /// nothing at Error.
    static std::string wrongAnswer(const std::string& who, const std::optional<testing::StoreWriterAnswer>& answer) {
        if (!answer) return " " + who + " ended;";
        const bool errorLogged = std::any_of(answer->logged.begin(), answer->logged.end(),
                                             [](const std::string& line) { return line.rfind("E:", 0) == 0; });
        if (answer->result == "ok" && !errorLogged) return "";
        return " " + who + ": " + answer->result + " " + ::testing::PrintToString(answer->logged) + ";";
    }

    std::mutex mutex_;
    std::vector<std::string> errors_;
};

TEST_P(TwoProcessesOpenANewStore, BothGetItAndBothChangesAreKept) {
    testing::TemporaryDirectory gates;
    testing::TemporaryDirectory unused;
    testing::StoreWriterProcess own(unused.path(), "");
    testing::StoreWriterProcess other(unused.path(), "");
    const auto answerTo = [](testing::StoreWriterProcess& process, const std::string& command) {
        return process.send(command) ? process.receive() : std::nullopt;
    };
    std::vector<std::string> failures;
    for (int round = 0; round < kRounds; ++round) {
        testing::TemporaryDirectory home;
        const std::string number = std::to_string(round);
        std::string wrong = wrongAnswer("own", answerTo(own, "home " + home.path().string()));
        wrong += wrongAnswer("other", answerTo(other, "home " + home.path().string()));
        ASSERT_EQ(wrong, "") << "round " << number;
        // Held open for writing (and reading, so that the open does not wait): the gate opens for
        // both when this descriptor closes.
        const auto gate = gates.path() / ("gate-" + number);
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        const int held = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        const auto ownWaits = answerTo(own, "gate " + gate.string() + " " + change("own-" + number));
        const auto otherWaits = answerTo(other, "gate " + gate.string() + " " + change("other-" + number));
        ::close(held);
        ASSERT_TRUE(ownWaits && ownWaits->result == "waiting" && otherWaits && otherWaits->result == "waiting")
            << "round " << number;
        wrong = wrongAnswer("own", own.receive());
        wrong += wrongAnswer("other", other.receive());
        // Both close the store, as processes that end.
        wrong += wrongAnswer("own", answerTo(own, "home " + unused.path().string()));
        wrong += wrongAnswer("other", answerTo(other, "home " + unused.path().string()));
        wrong += whatWentWrong(home.path(), round);
        if (!wrong.empty()) failures.push_back("round " + number + ": " + wrong);
    }
    EXPECT_EQ(answerTo(own, "exit").value_or(testing::StoreWriterAnswer{}).detail, "exit");
    EXPECT_EQ(answerTo(other, "exit").value_or(testing::StoreWriterAnswer{}).detail, "exit");
    EXPECT_EQ(failures, std::vector<std::string>{}) << failures.size() << " of " << kRounds << " rounds";
}

INSTANTIATE_TEST_SUITE_P(Changes, TwoProcessesOpenANewStore, ::testing::Values("cart", "configuration"));

}  // namespace
}  // namespace vantorell
