// A host that holds the store through two layers of one process, beside a setting aside of the
// damaged store (its log holding a killed process's lines): one layer's opening, held once SQLite
// has opened the damaged store's log, goes on after the store was set aside. It never opens the
// new store's shared-memory index for the file it opened: the other layer's map of the index stays
// whole, and its locks stay its own. Each course runs in a forked child, so that a crash is told
// as one.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "testing/ChildProcessReport.hpp"
#include "testing/DeviceCartRows.hpp"
#include "testing/HeldStoreSteps.hpp"
#include "testing/StoreChange.hpp"
#include "testing/StoreWriterProcess.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Store/SqliteFailureWatch.hpp"

namespace vantorell {
namespace {

using testing::answerTo;
using testing::StoreWriterProcess;
namespace fs = std::filesystem;

std::string joined(const std::set<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) text += (text.empty() ? "" : ",") + id;
    return text.empty() ? "-" : text;
}

/// A damaged store whose log holds the lines c1 and c2 of a process that was killed.
void makeDamagedStoreWithLinesInItsLog(const fs::path& directory) {
    const auto file = directory / "Vantorell.sqlite";
    testing::makeStoreToDamage(file);
    StoreWriterProcess holder(directory, "");
    answerTo(holder, "add c1 1");
    answerTo(holder, "add c2 1");
    testing::endAsAHostMay(holder);
    testing::damageLastPage(file);
}

/// A layer that reads the cart on a thread of its own, held once SQLite has opened the store's
/// log by its name (its shared-memory index not yet) until it is let go.
class ReaderHeldAtItsLog {
public:
    explicit ReaderHeldAtItsLog(CoreDataAccessLayer& layer) {
        platform::SqliteFailureWatch::setAfterLogOpenedForTesting([this](const std::string&) {
            std::unique_lock lock(mutex_);
            if (held_) return;
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return letGo_; });
        });
        thread_ = std::thread([this, &layer] { ids_ = testing::lineIds(layer); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    ~ReaderHeldAtItsLog() {
        if (thread_.joinable()) linesRead();
    }

    /// Lets the read go on; the lines it read.
    std::set<std::string> linesRead() {
        {
            std::lock_guard lock(mutex_);
            letGo_ = true;
        }
        changed_.notify_all();
        thread_.join();
        return ids_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool letGo_ = false;
    std::set<std::string> ids_;
    std::thread thread_;
};

/// Layers a and b of one process on the data directory, b's read held once it opened the log.
struct TwoLayersOneHeldAtItsLog {
    explicit TwoLayersOneHeldAtItsLog(const fs::path& home) {
        a.setApplicationDocumentsDirectory(home);
        b.setApplicationDocumentsDirectory(home);
        reader.emplace(b);
    }
    CoreDataAccessLayer a;
    CoreDataAccessLayer b;
    std::optional<ReaderHeldAtItsLog> reader;
};

/// Who sets the damaged store aside while layer b is held.
enum class SetAsideBy { TheOtherLayer, AnotherProcessKilledAfterwards };

void PrintTo(SetAsideBy setter, std::ostream* out) {
    *out << (setter == SetAsideBy::TheOtherLayer ? "TheOtherLayer" : "AnotherProcessKilledAfterwards");
}

class TwoLayersOfOneProcess : public ::testing::TestWithParam<SetAsideBy> {};

// Layer b reads and is held after its log was opened; the store is set aside (by layer a as it
// adds a1, or by another process that adds p1 and is killed before a adds a1). b then reads the
// new store, and the process lives.
TEST_P(TwoLayersOfOneProcess, AReadHeldAtTheOldLogLeavesTheNewStoresIndexWhole) {
    testing::TemporaryDirectory home;
    makeDamagedStoreWithLinesInItsLog(home.path());
    const auto report = testing::reportOfAChild([&] {
        TwoLayersOneHeldAtItsLog layers(home.path());
        auto& a = layers.a;
        auto& reader = *layers.reader;
        if (GetParam() == SetAsideBy::AnotherProcessKilledAfterwards) {
            StoreWriterProcess setter(home.path(), "");
            answerTo(setter, "add p1 1");
            testing::endAsAHostMay(setter);
        }
        testing::addCartLine(a, "a1");
        const auto readByB = reader.linesRead();
        return "b read " + joined(readByB) + "; a reads " + joined(testing::lineIds(a));
    });
    EXPECT_TRUE(report.exitedNormally) << report.how;
    const std::string lines = GetParam() == SetAsideBy::TheOtherLayer ? "a1" : "a1,p1";
    EXPECT_EQ(report.text, "b read " + lines + "; a reads " + lines);
}

INSTANTIATE_TEST_SUITE_P(StoreSetAside, TwoLayersOfOneProcess,
                         ::testing::Values(SetAsideBy::TheOtherLayer, SetAsideBy::AnotherProcessKilledAfterwards));

// Another process P sets the store aside while layer b is held after its log was opened, adds
// told and told2, and stays. Layer a adds a1 and then holds a write of the host's own open (one
// line added in it) while b goes on (b's opening is refused at the new store's index, and then
// waits in vain for the store's lock, which a's write holds shared). Another process Q then adds
// q1: it waits for a's write, which b left its locks, and fails once it has waited its time.
// Once a's write is saved, Q reads every line a process was told added.
TEST(StoreSetAsideTest, AReadOfAnotherLayerLeavesTheHostsWriteItsLock) {
    testing::TemporaryDirectory home;
    makeDamagedStoreWithLinesInItsLog(home.path());
    const auto report = testing::reportOfAChild([&] {
        TwoLayersOneHeldAtItsLog layers(home.path());
        auto& a = layers.a;
        auto& reader = *layers.reader;
        StoreWriterProcess setter(home.path(), "");
        std::set<std::string> toldAdded;
        for (const std::string id : {"told", "told2"}) {
            if (answerTo(setter, "add " + id + " 1").result == "ok") toldAdded.insert(id);
        }
        if (testing::addCartLine(a, "a1")) toldAdded.insert("a1");
        StoreWriterProcess other(home.path(), "");
        const auto store = a.managedObjectContext();
        store->transaction([&] {
            store->insert(testing::cartRow("held", "held", "0", "P", "k-held", "", 1).toRow());
            reader.linesRead();
            if (answerTo(other, "add q1 1").result == "ok") toldAdded.insert("q1");
        });
        toldAdded.insert("held");
        testing::endAsAHostMay(setter);
        const auto read = answerTo(other, "read").detail;
        std::set<std::string> missing;
        for (const auto& id : toldAdded) {
            if (read.find(id + ":") == std::string::npos) missing.insert(id);
        }
        return "told " + joined(toldAdded) + "; missing " + joined(missing);
    });
    EXPECT_TRUE(report.exitedNormally) << report.how;
    EXPECT_EQ(report.text, "told a1,held,told,told2; missing -");
}

}  // namespace
}  // namespace vantorell
