// A save larger than SQLite's page cache writes pages to the write-ahead log before its commit
// (the cache spills), and into an empty log the first of those writes syncs the log's header. A
// sync that fails there fails a statement in the middle of the save's transaction: SQLite rolls
// the whole transaction back, and the connection is not to be used again. The save then ends in
// its Error (a host's own transaction throws), the process goes on, its next operation is served,
// and the save's records are all kept or none, in this process and at the next opening. So too
// where the host's code, inside its own transaction, calls the layer after the failure: the
// layer opens the store again, while the host's transaction still uses the connection it began
// on. Each save runs in a process of its own, so that one that would crash fails its row rather
// than end the test program, and ends as a crash would, without closing its store.

#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/ChildProcessReport.hpp"
#include "testing/DeviceCartRows.hpp"
#include "testing/LogCapture.hpp"
#include "testing/StoreChange.hpp"
#include "testing/SystemCallFaults.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/Platform/Store/ObjectStore.hpp"
#include "vantorell/Platform/Store/StoreError.hpp"

namespace vantorell {
namespace {

using testing::SystemCall;
using testing::SystemCallFaults;

// The cart lines the store holds before the save, committed and checkpointed: the log is empty.
const std::set<std::string> kLinesBefore = {"p1", "p2"};

/// How a save ended: told saved, or what it said instead (its Error, or what it threw).
struct SaveOutcome {
    bool toldSaved = false;
    std::string failure;
};

/// A save of many records in one transaction, and how many of its records the store holds.
struct LargeSave {
    std::string name;
    std::size_t records;
    std::function<SaveOutcome(CoreDataAccessLayer&, const testing::LogCapture&)> make;
    std::function<std::size_t(CoreDataAccessLayer&)> held;
};

/// The layer's Errors logged since the capture began, one a line.
std::string errorsLogged(const testing::LogCapture& log) {
    std::string errors;
    for (const auto& [level, line] : log.entries()) {
        if (level == platform::LogLevel::Error) errors += (errors.empty() ? "" : "\n") + line;
    }
    return errors;
}

/// Configuration records of 1 KB each.
std::vector<Ref<ConfigureBO>> configurations(int count) { return testing::configurationList(count, std::string(1024, 'v')); }

/// Category entries of some 1 KB each.
std::vector<Ref<CategoryBO>> categories(int count) {
    const std::string name(320, 'n');
    std::vector<Ref<CategoryBO>> entries;
    for (int index = 0; index < count; ++index) {
        auto entry = std::make_shared<CategoryBO>();
        const std::string id = std::to_string(index);
        entry->level1 = name + " 1 " + id;
        entry->level1_Id = "l1-" + id;
        entry->level2 = name + " 2 " + id;
        entry->level2_Id = "l2-" + id;
        entry->level3 = name + " 3 " + id;
        entry->level3_Id = "l3-" + id;
        entry->leveltype = "leaf";
        entry->displaySequence = index;
        entries.push_back(entry);
    }
    return entries;
}

LargeSave configurationSave(int count) {
    return {"Configurations", static_cast<std::size_t>(count),
            [count](CoreDataAccessLayer& layer, const testing::LogCapture& log) {
                const bool saved = layer.insertAllConfigurationsWithArray(configurations(count));
                return SaveOutcome{saved, errorsLogged(log)};
            },
            [](CoreDataAccessLayer& layer) { return layer.getAllConfigurationsCount(); }};
}

LargeSave categorySave(int count) {
    return {"Categories", static_cast<std::size_t>(count),
            [count](CoreDataAccessLayer& layer, const testing::LogCapture& log) {
                const bool saved = layer.saveAllCategoryObject(categories(count));
                return SaveOutcome{saved, errorsLogged(log)};
            },
            [](CoreDataAccessLayer& layer) { return layer.managedObjectContext()->count(CategoryMenu::fetchRequest()); }};
}

/// Runs the host's own inserts in one transaction on the layer's store; a StoreError thrown is
/// the failure told.
SaveOutcome hostTransaction(CoreDataAccessLayer& layer, int count, const std::function<void()>& whenAnInsertFailed = {}) {
    const auto store = layer.managedObjectContext();
    if (!store) return {false, "no store"};
    try {
        store->transaction([&] {
            for (const auto& record : configurations(count)) {
                Configuration property;
                property.propertyName = record->propertyname;
                property.propertyValue = record->propertyvalue;
                try {
                    store->insert(property.toRow());
                } catch (const platform::StoreError&) {
                    if (whenAnInsertFailed) whenAnInsertFailed();
                    throw;
                }
            }
        });
        return {true, ""};
    } catch (const platform::StoreError& error) {
        return {false, error.what()};
    }
}

LargeSave hostSave(int count) {
    return {"HostTransaction", static_cast<std::size_t>(count),
            [count](CoreDataAccessLayer& layer, const testing::LogCapture&) { return hostTransaction(layer, count); },
            [](CoreDataAccessLayer& layer) { return layer.getAllConfigurationsCount(); }};
}

/// The same host transaction, whose code, once an insert failed, calls the layer before it
/// passes the failure on (as a host that logs what the store holds).
LargeSave hostSaveCallingTheLayerAfterAFailure(int count) {
    return {"HostTransactionCallingTheLayer", static_cast<std::size_t>(count),
            [count](CoreDataAccessLayer& layer, const testing::LogCapture&) {
                return hostTransaction(layer, count, [&] { layer.getAllConfigurationsCount(); });
            },
            [](CoreDataAccessLayer& layer) { return layer.getAllConfigurationsCount(); }};
}

/// A store in a directory of its own that holds kLinesBefore, closed: its log is empty.
struct StoreWithAnEmptyLog {
    testing::TemporaryDirectory home;
    StoreWithAnEmptyLog() {
        CoreDataAccessLayer layer;
        layer.setApplicationDocumentsDirectory(home.path());
        for (const auto& id : kLinesBefore) testing::addCartLine(layer, id);
    }
};

/// How a process of the test's own ended, and what it reported.
struct ChildEnd {
    bool exitedNormally = false;
    std::string how;
    std::map<std::string, std::string> report;
};

/// Runs work in a new process that ends as a crash would (without destructors), and returns
/// the lines "key=value" it reported.
ChildEnd inAProcessOfItsOwn(const std::function<std::map<std::string, std::string>()>& work) {
    const auto child = testing::reportOfAChild([&] {
        std::string text;
        for (const auto& [key, value] : work()) text += key + "=" + value + '\0';
        return text;
    });
    ChildEnd end{child.exitedNormally, child.how, {}};
    std::istringstream entries(child.text);
    for (std::string entry; std::getline(entries, entry, '\0');) {
        const auto equals = entry.find('=');
        end.report[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return end;
}

std::string joined(const std::set<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) text += (text.empty() ? "" : " ") + id;
    return text;
}

/// A system call failing with an error, the nth of its kind from the save's start.
struct Fault {
    SystemCall call;
    int nth;
    int error;
};

/// What the process that makes the save under the fault reports: whether the fault was met,
/// the save's outcome, and what it read afterwards, having made its next change.
std::map<std::string, std::string> saveUnderTheFault(const LargeSave& save, const Fault& fault,
                                                     const std::filesystem::path& home) {
    testing::LogCapture log;
    // Never destroyed: the process ends as a crash would.
    auto* layer = new CoreDataAccessLayer;
    layer->setApplicationDocumentsDirectory(home);
    // Opened before the fault: the calls failed in turn are the save's.
    layer->getAllConfigurationsCount();
    SaveOutcome outcome;
    bool met = false;
    {
        testing::FailingSystemCall failing(fault.call, fault.nth, fault.error);
        outcome = save.make(*layer, log);
        met = SystemCallFaults::failed();
    }
    const bool nextServed = testing::addCartLine(*layer, "next");
    return {{"met", met ? "1" : "0"},
            {"toldSaved", outcome.toldSaved ? "1" : "0"},
            {"failure", outcome.failure},
            {"held", std::to_string(save.held(*layer))},
            {"nextServed", nextServed ? "1" : "0"},
            {"lines", joined(testing::lineIds(*layer))}};
}

/// A save made under a fault, as the test saw it.
struct FaultedSaveEnd {
    /// The process ended as it was to (a crash ends it before it tells).
    bool lived = false;
    /// The fault was met.
    bool met = false;
    /// What the save said instead of saved; empty when it was told saved.
    std::string failure;
    /// Empty when the save went as it must: the process lived, the save was told saved with
    /// every record kept or ended in an Error, the next change was served, and the process read
    /// what the next opening reads: the lines from before, the next one, and all the records or
    /// none. Else what went wrong.
    std::string wrong;
};

FaultedSaveEnd saveMadeUnderTheFault(const LargeSave& save, const Fault& fault) {
    StoreWithAnEmptyLog store;
    const auto end = inAProcessOfItsOwn([&] { return saveUnderTheFault(save, fault, store.home.path()); });
    if (!end.exitedNormally) return {false, false, "", " the process " + end.how + ";"};
    const auto& report = end.report;
    FaultedSaveEnd result{true, report.at("met") == "1", report.at("failure"), ""};
    std::string& wrong = result.wrong;
    const bool toldSaved = report.at("toldSaved") == "1";
    if (!toldSaved && report.at("failure").empty()) wrong += " neither told saved nor an Error;";
    const auto held = report.at("held");
    if (toldSaved ? held != std::to_string(save.records) : held != "0" && held != std::to_string(save.records))
        wrong += " the process read " + held + " records;";
    if (report.at("nextServed") != "1") wrong += " the next change was not served;";
    auto expectedLines = kLinesBefore;
    expectedLines.insert("next");
    if (report.at("lines") != joined(expectedLines)) wrong += " the process read the lines " + report.at("lines") + ";";
    CoreDataAccessLayer reopened;
    reopened.setApplicationDocumentsDirectory(store.home.path());
    if (const auto there = std::to_string(save.held(reopened)); there != held)
        wrong += " the next opening read " + there + " records;";
    if (const auto lines = joined(testing::lineIds(reopened)); lines != joined(expectedLines))
        wrong += " the next opening read the lines " + lines + ";";
    if (!wrong.empty()) wrong += " (" + result.failure + ")";
    return result;
}

/// How many syncs the save makes before its commit, from an empty log: its statements run
/// inside a transaction of the test's own, counted and then rolled back.
int syncsBeforeTheCommit(const LargeSave& save) {
    StoreWithAnEmptyLog store;
    testing::LogCapture log;
    CoreDataAccessLayer layer;
    layer.setApplicationDocumentsDirectory(store.home.path());
    struct Counted {};
    int syncs = -1;
    try {
        layer.managedObjectContext()->transaction([&] {
            SystemCallFaults::disarm();
            save.make(layer, log);
            syncs = SystemCallFaults::calls(SystemCall::Fsync);
            throw Counted{};
        });
    } catch (const Counted&) {
    }
    return syncs;
}

struct FaultedSave {
    LargeSave save;
    Fault fault;
    /// What the save says when it fails.
    std::string failure;
};

void PrintTo(const FaultedSave& cell, std::ostream* out) {
    *out << cell.save.name << ", " << testing::nameOf(cell.fault.call) << " #" << cell.fault.nth << " failing with "
         << strerrorname_np(cell.fault.error);
}

class LargeSaveFaultsTest : public ::testing::TestWithParam<FaultedSave> {
protected:
    void SetUp() override {
        if (!SystemCallFaults::available()) GTEST_SKIP() << "the system call fault library is not preloaded";
    }
};

// The first sync of the save fails, which comes before its commit: the log header's, as the
// cache spills.
TEST_P(LargeSaveFaultsTest, ASyncFailingAsTheCacheSpillsFailsTheSaveAndTheProcessGoesOn) {
    const auto& cell = GetParam();
    ASSERT_GT(syncsBeforeTheCommit(cell.save), 0) << "the save's first sync is its commit's: it does not spill";
    const auto end = saveMadeUnderTheFault(cell.save, cell.fault);
    EXPECT_EQ(end.wrong, "");
    EXPECT_TRUE(end.met);
    EXPECT_EQ(end.failure, cell.failure);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, LargeSaveFaultsTest,
    ::testing::Values(FaultedSave{configurationSave(2000), {SystemCall::Fsync, 1, EIO}, "Could not save disk I/O error"},
                      FaultedSave{configurationSave(2000), {SystemCall::Fsync, 1, ENOSPC}, "Could not save disk I/O error"},
                      FaultedSave{categorySave(2500), {SystemCall::Fsync, 1, EIO}, "Could not save disk I/O error"},
                      FaultedSave{hostSave(2000), {SystemCall::Fsync, 1, EIO}, "disk I/O error"},
                      FaultedSave{hostSave(2000), {SystemCall::Fsync, 1, ENOSPC}, "disk I/O error"},
                      FaultedSave{hostSaveCallingTheLayerAfterAFailure(2000), {SystemCall::Fsync, 1, EIO}, "disk I/O error"}),
    [](const auto& info) {
        return info.param.save.name + "_" + testing::nameOf(info.param.fault.call) +
               std::to_string(info.param.fault.nth) + "_" + strerrorname_np(info.param.fault.error);
    });

}  // namespace
}  // namespace vantorell
