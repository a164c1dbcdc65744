// A save larger than SQLite's page cache writes pages to the write-ahead log before its commit
// (the cache spills), and into an empty log the first of those writes syncs the log's header. A
// sync that fails there fails a statement in the middle of the save's transaction: SQLite rolls
// the whole transaction back, and the connection is not to be used again. The save then ends in
// its Error (a host's own transaction throws), the process goes on, its next operation is served,
// and the save's records are all kept or none, in this process and at the next opening. So too
// where the host's code, inside its own transaction, calls the layer after the failure: the
// layer's call goes to the connection the host's transaction began on, and fails with it; the
// store is opened again once that transaction has ended. Each save runs in a process of its
// own, so that one that would crash fails its row rather than end the test program, and ends as
// a crash would, without closing its store.
//
// A failed write, or a read that must first write pages out, ends the transaction as well. The
// code that goes on inside it (the layer's own change after a failed read, a host that catches
// the failure and goes on inserting or returns, a layer call the host makes then) is refused
// there, and the transaction ends with the first failure: nothing of it is kept.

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

/// Cart lines that a save makes or changes have ids beginning with this; the save counts them.
const std::string kOwnLine = "own-";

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
    /// What the store holds for the save before it, beside kLinesBefore.
    std::function<void(CoreDataAccessLayer&)> prepare = {};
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

/// What the host's code does inside its transaction once an insert failed, after its own call.
enum class AfterAFailedInsert { PassesTheFailureOn, GoesOnInserting, Returns };

/// Runs the host's own inserts in one transaction on the layer's store; a StoreError thrown is
/// the failure told.
SaveOutcome hostTransaction(CoreDataAccessLayer& layer, int count, const std::function<void()>& whenAnInsertFailed = {},
                            AfterAFailedInsert then = AfterAFailedInsert::PassesTheFailureOn) {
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
                    if (then == AfterAFailedInsert::GoesOnInserting) continue;
                    if (then == AfterAFailedInsert::Returns) return;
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

/// The host's transaction that catches a failed insert and goes on inserting.
LargeSave hostSaveGoingOnAfterAFailure(int count) {
    return {"HostTransactionGoingOn", static_cast<std::size_t>(count),
            [count](CoreDataAccessLayer& layer, const testing::LogCapture&) {
                return hostTransaction(layer, count, {}, AfterAFailedInsert::GoesOnInserting);
            },
            [](CoreDataAccessLayer& layer) { return layer.getAllConfigurationsCount(); }};
}

const char* const kLayerLine = "own-added-by-the-layer";

/// The host's transaction whose code, once an insert failed, adds a cart line through the layer
/// and then passes the failure on or returns: the line is one record of the transaction.
LargeSave hostSaveAddingALineAfterAFailure(int count, AfterAFailedInsert then) {
    return {then == AfterAFailedInsert::Returns ? "HostTransactionAddingALineAndReturning"
                                                : "HostTransactionAddingALine",
            static_cast<std::size_t>(count) + 1,
            [count, then](CoreDataAccessLayer& layer, const testing::LogCapture&) {
                return hostTransaction(layer, count, [&] { testing::addCartLine(layer, kLayerLine); }, then);
            },
            [](CoreDataAccessLayer& layer) {
                return layer.getAllConfigurationsCount() + layer.getAllCartItemsWithProductId(kLayerLine).size();
            }};
}

/// The cart line "own-<index>", with a title of 3 KB: a page of the store each.
CartTable ownCartLine(int index) {
    const std::string id = kOwnLine + std::to_string(index);
    auto line = testing::cartRow(id, id, "0", "P", id, testing::nilGuid, 1);
    line.productTitle = std::string(3 * 1024, 't');
    return line;
}

/// The server's record for the line "own-<index>", at the new price.
Ref<CartItemBO> serverRecord(int index) {
    auto record = std::make_shared<CartItemBO>();
    record->ProductId = kOwnLine + std::to_string(index);
    record->localCartReferenceKey = record->ProductId;
    record->MRP = "2.00";
    record->WebPrice = "2.00";
    record->CartReferenceKey = "server-key";
    record->Quantity = "1";
    return record;
}

/// The server's reply reconciled onto a cart of `lines` lines: new prices for the first
/// `updated` lines, and the `refused` lines after them removed. Counted records: each price
/// taken and each line removed.
LargeSave reconciliation(int lines, int updated, int refused) {
    std::vector<Ref<CartItemBO>> prices;
    std::vector<Ref<CartItemBO>> failures;
    for (int index = 0; index < updated; ++index) prices.push_back(serverRecord(index));
    for (int index = updated; index < updated + refused; ++index) failures.push_back(serverRecord(index));
    return {"Reconciliation", static_cast<std::size_t>(updated + refused),
            [prices, failures](CoreDataAccessLayer& layer, const testing::LogCapture& log) {
                layer.reconcileCartWithServer(prices, failures);
                const auto errors = errorsLogged(log);
                return SaveOutcome{errors.empty(), errors};
            },
            [updated, refused](CoreDataAccessLayer& layer) {
                std::size_t held = refused;
                for (const auto& line : testing::allRows(layer)) {
                    if (!line.productId->starts_with(kOwnLine)) continue;
                    const int index = std::stoi(line.productId->substr(kOwnLine.size()));
                    if (index < updated && line.webPrice == "2.00") ++held;
                    if (index >= updated && index < updated + refused) --held;
                }
                return held;
            },
            [lines](CoreDataAccessLayer& layer) {
                std::vector<CartTable> cart;
                for (int index = 0; index < lines; ++index) cart.push_back(ownCartLine(index));
                testing::insertRows(layer, cart);
            }};
}

/// A store in a directory of its own that holds kLinesBefore and what the save needs, closed:
/// its log is empty.
struct StoreWithAnEmptyLog {
    testing::TemporaryDirectory home;
    explicit StoreWithAnEmptyLog(const LargeSave& save) {
        CoreDataAccessLayer layer;
        layer.setApplicationDocumentsDirectory(home.path());
        for (const auto& id : kLinesBefore) testing::addCartLine(layer, id);
        if (save.prepare) save.prepare(layer);
    }
};

/// The ids of the cart's lines that are no save's own.
std::set<std::string> otherLines(CoreDataAccessLayer& layer) {
    auto ids = testing::lineIds(layer);
    std::erase_if(ids, [](const std::string& id) { return id.starts_with(kOwnLine); });
    return ids;
}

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

/// No call fails.
constexpr Fault kNoFault{SystemCall::Count, 0, 0};

/// "fsync1_EIO", or "NoFault".
std::string faultName(const Fault& fault) {
    if (fault.call == SystemCall::Count) return "NoFault";
    return testing::nameOf(fault.call) + std::to_string(fault.nth) + "_" + strerrorname_np(fault.error);
}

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
            {"lines", joined(otherLines(*layer))}};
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
    StoreWithAnEmptyLog store(save);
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
    if (const auto lines = joined(otherLines(reopened)); lines != joined(expectedLines))
        wrong += " the next opening read the lines " + lines + ";";
    if (!wrong.empty()) wrong += " (" + result.failure + ")";
    return result;
}

/// How many syncs the save makes before its commit, from an empty log: its statements run
/// inside a transaction of the test's own, counted and then rolled back.
int syncsBeforeTheCommit(const LargeSave& save) {
    StoreWithAnEmptyLog store(save);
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
    *out << cell.save.name << ", " << faultName(cell.fault);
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
    [](const auto& info) { return info.param.save.name + "_" + faultName(info.param.fault); });

using TransactionEndedByAFailureTest = LargeSaveFaultsTest;

// A failure that ends the transaction part way, met by code that goes on inside it: the layer's
// change after a failed read, a host that goes on inserting or returns, a layer call the host
// makes then. The transaction ends with the first failure, and nothing of it is kept.
TEST_P(TransactionEndedByAFailureTest, NothingOfItIsKept) {
    const auto& cell = GetParam();
    const auto end = saveMadeUnderTheFault(cell.save, cell.fault);
    EXPECT_EQ(end.wrong, "");
    EXPECT_EQ(end.met, cell.fault.call != kNoFault.call);
    EXPECT_EQ(end.failure, cell.failure);
}

// The reconciliation's prices dirty more pages than the cache holds, so that it writes pages out
// as it takes them (its first 151 writes); its 152nd write writes a page out for the first read
// of the lines to remove.
const LargeSave kReconciliation = reconciliation(560, 500, 50);

INSTANTIATE_TEST_SUITE_P(
    Saves, TransactionEndedByAFailureTest,
    ::testing::Values(
        FaultedSave{kReconciliation, kNoFault, ""},
        FaultedSave{kReconciliation, {SystemCall::Write, 152, EIO}, "Fetch failed: disk I/O error\nCould not save disk I/O error"},
        FaultedSave{hostSaveGoingOnAfterAFailure(2000), {SystemCall::Write, 5, EIO}, "disk I/O error"},
        FaultedSave{hostSaveGoingOnAfterAFailure(2000), {SystemCall::Write, 1, ENOSPC}, "database or disk is full"},
        FaultedSave{hostSaveAddingALineAfterAFailure(2000, AfterAFailedInsert::PassesTheFailureOn),
                    {SystemCall::Fsync, 1, EIO},
                    "disk I/O error"},
        FaultedSave{hostSaveAddingALineAfterAFailure(2000, AfterAFailedInsert::Returns),
                    {SystemCall::Write, 5, EIO},
                    "disk I/O error"}),
    [](const auto& info) { return info.param.save.name + "_" + faultName(info.param.fault); });

}  // namespace
}  // namespace vantorell
