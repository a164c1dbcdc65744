// The device store's opening with each system call failing in turn, as SQLite's I/O-error tests
// do: for each kind of call and each error that passes, the Nth call of the first operation (which
// opens the store) fails, for N from 1 until the operation completes without meeting it. The
// operation is a read of a store made, or a change (which takes the store's lock shared) of a
// store made or not yet made (whose opening takes the store's lock). After each, the store is never set aside, the
// next operation, with the error gone, finds every line, and a change told saved is kept. A truncated store is still set aside. A change made while a call fails in a way that
// leaves SQLite's connection wrong (a lock it cannot release, a failed sync, writes refused at
// an open in a place that may be written) leaves this process reading what the next opening
// reads, and the next change is kept. While another process holds the store, an open of this
// process refused once (the store's, its log's or its index's) fails one change at most, and the
// next changes land. Each loop ends at a bound, and says so when it gets there.

#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/DeviceCartRows.hpp"
#include "testing/DirectoryFiles.hpp"
#include "testing/HelperProcess.hpp"
#include "testing/LogCapture.hpp"
#include "testing/StoreChange.hpp"
#include "testing/StoreWriterProcess.hpp"
#include "testing/SystemCallFaults.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/Platform/Store/ObjectStore.hpp"
#include "vantorell/Platform/Store/SqliteFailureWatch.hpp"

namespace vantorell {
namespace {

using testing::SystemCall;
using testing::SystemCallFaults;
using testing::setAside;

const std::set<std::string> kLines = {"p1", "p2"};

// More calls of one kind than any operation here makes: a path that gets there never ends.
constexpr int kMostCalls = 3000;

// The errors that pass, for each kind of call that opening a store makes.
struct CallErrors {
    SystemCall call;
    std::vector<int> errors;
};

const std::vector<CallErrors>& everyCall() {
    static const std::vector<CallErrors> calls = {
        {SystemCall::Open, {EMFILE, ENFILE, ENOMEM, EIO, EINTR}},
        {SystemCall::Fstat, {ENOMEM, EIO}},
        {SystemCall::Stat, {ENOMEM, EIO}},
        {SystemCall::Access, {ENOMEM, EIO}},
        {SystemCall::Read, {EIO, ENOMEM, EMFILE, ENOSPC, EINTR}},
        {SystemCall::Write, {EIO, ENOSPC, EDQUOT, EINTR}},
        {SystemCall::Fsync, {EIO, ENOSPC}},
        {SystemCall::Ftruncate, {EIO, ENOSPC}},
        {SystemCall::Unlink, {ENOMEM, EIO}},
        {SystemCall::Fcntl, {EIO, ENOLCK, ENOMEM, EINTR}},
        {SystemCall::Flock, {EINTR, ENOLCK, ENOMEM}},
    };
    return calls;
}

// Where the store holds its two lines: in the file, or still in its write-ahead log, which
// another process keeps open; or there is no store yet.
enum class Lines { InTheFile, InTheLog, NoStore };
// The first operation: a read of every line, or a change that adds a line.
enum class Operation { Read, Change };

struct Cells {
    Lines lines;
    Operation operation;
};

void PrintTo(const Cells& cells, std::ostream* out) {
    *out << (cells.lines == Lines::InTheFile ? "InTheFile" : cells.lines == Lines::InTheLog ? "InTheLog" : "NoStore")
         << (cells.operation == Operation::Read ? "Read" : "Change");
}

class CoreDataAccessLayerFaultsTest : public ::testing::TestWithParam<Cells> {
protected:
    void SetUp() override {
        if (!SystemCallFaults::available()) GTEST_SKIP() << "the system call fault library is not preloaded";
    }

    /// A closed store file that holds the two lines, made once and copied into each cell.
    static const std::filesystem::path& storeWithTheLines() {
        static const testing::TemporaryDirectory directory;
        static const std::filesystem::path file = [] {
            const auto made = directory.path() / "Vantorell.sqlite";
            platform::ObjectStore store(made);
            for (const auto& id : kLines) store.insert(testing::cartRow(id, id, "0", "P", "", "", 1).toRow());
            return made;
        }();
        return file;
    }

    /// A directory whose store holds the two lines, as the parameter says. The other process that
    /// holds the store (one for every cell: a new process for each would cost most of the time)
    /// closes it when the cell lets it end, as a process that ends.
    struct Cell {
        testing::TemporaryDirectory home;
        testing::StoreWriterProcess* otherProcess = nullptr;

        Cell(Lines lines, testing::StoreWriterProcess* holder) {
            if (lines == Lines::NoStore) return;
            if (lines == Lines::InTheLog) {
                otherProcess = holder;
                EXPECT_EQ(command("home " + home.path().string()), "");
                for (const auto& id : kLines) EXPECT_EQ(command("add " + id + " 1"), "");
                EXPECT_TRUE(std::filesystem::exists(home.path() / "Vantorell.sqlite-wal"));
                return;
            }
            std::filesystem::copy_file(storeWithTheLines(), home.path() / "Vantorell.sqlite");
        }
        /// Lets the other process end, with its store closed.
        void endOtherProcess(const std::filesystem::path& elsewhere) {
            if (!otherProcess) return;
            EXPECT_EQ(command("home " + elsewhere.string()), "");
            otherProcess = nullptr;
        }
        /// Empty when the other process answered the command "ok" and logged no Error.
        std::string command(const std::string& text) {
            const auto answer = otherProcess->send(text) ? otherProcess->receive() : std::nullopt;
            if (!answer) return text + ": store_writer ended";
            const bool errorLogged = std::any_of(answer->logged.begin(), answer->logged.end(),
                                                 [](const std::string& line) { return line.rfind("E:", 0) == 0; });
            if (answer->result == "ok" && !errorLogged) return "";
            return text + ": " + answer->result + " " + ::testing::PrintToString(answer->logged);
        }
    };

    /// Empty when the cell went as it must; else what went wrong.
    static std::string runCell(const Cells& cells, SystemCall call, int error, int nth, bool& failed,
                               testing::StoreWriterProcess* holder, const std::filesystem::path& elsewhere) {
        Cell cell(cells.lines, holder);
        testing::LogCapture log;
        auto layer = std::make_optional<CoreDataAccessLayer>();
        layer->setApplicationDocumentsDirectory(cell.home.path());
        {
            testing::FailingSystemCall failing(call, nth, error);
            if (cells.operation == Operation::Read) {
                layer->getAllCartItems();
            } else {
                ProductListBO product;
                product.productid = product.parentId = "added";
                product.cartCount = 1;
                layer->insertProductIntoCartTable(product);
            }
            failed = SystemCallFaults::failed();
        }
        // Only a change whose sync failed may be kept all the same (as the README says).
        const bool toldSaved = log.linesWith("Could not save").empty() && log.linesWith("Unresolved error").empty();
        const auto expected = [&](const std::set<std::string>& found) {
            std::set<std::string> lines = cells.lines == Lines::NoStore ? std::set<std::string>{} : kLines;
            if (cells.operation == Operation::Change && (toldSaved || (call == SystemCall::Fsync && found.count("added"))))
                lines.insert("added");
            return lines;
        };
        std::string wrong;
        if (!setAside(cell.home.path()).empty() || !log.linesWith("was kept as").empty()) wrong += " set aside;";
        if (log.linesWith("Unresolved error").size() > 1) wrong += " the failure told more than once;";
        if (const auto found = testing::lineIds(*layer); found != expected(found))
            wrong += " lines at the next operation: " + ::testing::PrintToString(found) + ";";
        layer.reset();
        cell.endOtherProcess(elsewhere);
        CoreDataAccessLayer reopened;
        reopened.setApplicationDocumentsDirectory(cell.home.path());
        if (const auto found = testing::lineIds(reopened); found != expected(found))
            wrong += " lines once the store was opened again: " + ::testing::PrintToString(found) + ";";
        if (wrong.empty()) return wrong;
        return std::string(testing::nameOf(call)) + " #" + std::to_string(nth) + " failing with " +
               std::strerror(error) + ":" + wrong + " " + ::testing::PrintToString(log.lines());
    }
};

TEST_P(CoreDataAccessLayerFaultsTest, APassingErrorWhileTheStoreIsOpenedSetsNothingAsideAndLosesNoLine) {
    std::vector<std::string> wrong;
    int cells = 0;
    const testing::TemporaryDirectory elsewhere;
    std::optional<testing::StoreWriterProcess> holder;
    if (GetParam().lines == Lines::InTheLog) holder.emplace(elsewhere.path(), "");
    for (const auto& [call, errors] : everyCall()) {
        for (const int error : errors) {
            bool failed = true;
            int nth = 1;
            for (; failed && nth <= kMostCalls; ++nth) {
                const std::string cellWrong =
                    runCell(GetParam(), call, error, nth, failed, holder ? &*holder : nullptr, elsewhere.path());
                if (!cellWrong.empty()) wrong.push_back(cellWrong);
                ++cells;
            }
            if (failed) {
                wrong.push_back(std::string(testing::nameOf(call)) + " failing with " + std::strerror(error) +
                                ": the operation still met call #" + std::to_string(kMostCalls));
            }
        }
    }
    if (holder) {
        holder->send("exit");
        EXPECT_EQ(holder->receive().value_or(testing::StoreWriterAnswer{}).detail, "exit");
    }
    EXPECT_EQ(wrong, std::vector<std::string>{}) << wrong.size() << " of " << cells << " cells";
}

INSTANTIATE_TEST_SUITE_P(Stores, CoreDataAccessLayerFaultsTest,
                         ::testing::Values(Cells{Lines::InTheFile, Operation::Read}, Cells{Lines::InTheLog, Operation::Read},
                                           Cells{Lines::InTheFile, Operation::Change},
                                           Cells{Lines::NoStore, Operation::Change}));

// A call that leaves SQLite's connection with a state it may have wrong, failing `times` times
// in a row from the Nth.
struct ConnectionFault {
    SystemCall call;
    int error;
    int times;
};

void PrintTo(const ConnectionFault& fault, std::ostream* out) {
    *out << testing::nameOf(fault.call) << " failing with " << std::strerror(fault.error) << " " << fault.times
         << " times";
}

class CoreDataAccessLayerConnectionFaultsTest : public ::testing::TestWithParam<ConnectionFault> {
protected:
    void SetUp() override {
        if (!SystemCallFaults::available()) GTEST_SKIP() << "the system call fault library is not preloaded";
    }
};

// A lock on the shared memory released neither at once nor when tried again; a sync of the
// write-ahead log that fails at a commit; the store's own file refused for writing at an open
// (SQLite would fall back to reads) where it may be written. A line is added while the calls
// of the kind fail in turn (the opening's and the change's): afterwards the process reads, at
// once and again, what a new opening reads once it has ended as a crash would, and a change
// after it is kept.
TEST_P(CoreDataAccessLayerConnectionFaultsTest, AChangeMetByTheFaultLeavesThisProcessReadingWhatTheNextOpeningReads) {
    const auto [call, error, times] = GetParam();
    std::vector<std::string> wrong;
    bool failed = true;
    int nth = 1;
    for (; failed && nth <= kMostCalls; ++nth) {
        testing::TemporaryDirectory home;
        {
            CoreDataAccessLayer writer;
            writer.setApplicationDocumentsDirectory(home.path());
            for (const auto& id : kLines) testing::addCartLine(writer, id);
        }
        // The process that meets the fault ends as a crash would, without closing its store: a
        // new opening then reads whatever the write-ahead log holds.
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            ::close(pipeEnds[0]);
            testing::LogCapture log;
            auto* layer = new CoreDataAccessLayer;
            layer->setApplicationDocumentsDirectory(home.path());
            SystemCallFaults::failFrom(call, nth, times, error);
            ProductListBO product;
            product.productid = product.parentId = "added";
            product.cartCount = 1;
            layer->insertProductIntoCartTable(product);
            const bool madeIt = SystemCallFaults::failed();
            SystemCallFaults::disarm();
            const bool toldFailed =
                !log.linesWith("Could not save").empty() || !log.linesWith("Unresolved error").empty();
            const auto linesLogged = log.lines().size();
            const auto here = testing::lineIds(*layer);
            // Read again: a connection that waits for a lock it holds itself fails every read.
            const bool readAgain = testing::lineIds(*layer) == here && log.lines().size() == linesLogged;
            std::string report = std::string(madeIt ? "1" : "0") + (toldFailed ? "1" : "0");
            for (const auto& id : here) report += " " + id;
            report += readAgain ? " |again" : " |";
            report += "|" + ::testing::PrintToString(log.lines());
            const bool sent = ::write(pipeEnds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
            ::_exit(sent ? 0 : 1);
        }
        ::close(pipeEnds[1]);
        std::string report;
        char buffer[4096];
        for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
        ::close(pipeEnds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && report.size() >= 2) << report;
        failed = report[0] == '1';
        const bool toldFailed = report[1] == '1';
        const auto linesEnd = report.find(" |");
        std::set<std::string> here;
        std::istringstream ids(report.substr(2, linesEnd - 2));
        for (std::string id; ids >> id;) here.insert(id);
        const bool readAgain = report.compare(linesEnd, 7, " |again") == 0;
        const std::string logged = report.substr(report.find('|', linesEnd + 2) + 1);

        std::string cellWrong;
        const auto there = testing::lineIdsOnOpening(home.path());
        if (!readAgain) cellWrong += " the next read failed or read otherwise;";
        if (here != there) cellWrong += " the process read " + ::testing::PrintToString(here) + ", the next opening " +
                                         ::testing::PrintToString(there) + ";";
        if (!std::includes(there.begin(), there.end(), kLines.begin(), kLines.end())) cellWrong += " lines lost;";
        // Only a save whose sync failed may have been kept all the same (as the README says).
        if (toldFailed && call != SystemCall::Fsync && there.count("added") != 0) cellWrong += " told failed, but kept;";
        if (!toldFailed && there.count("added") == 0) cellWrong += " told saved, but lost;";
        if (!setAside(home.path()).empty()) cellWrong += " set aside;";
        {
            CoreDataAccessLayer next;
            next.setApplicationDocumentsDirectory(home.path());
            if (!testing::addCartLine(next, "next")) cellWrong += " the next change failed;";
        }
        if (!cellWrong.empty()) wrong.push_back("#" + std::to_string(nth) + ":" + cellWrong + " " + logged);
    }
    if (failed) wrong.push_back("the change still met call #" + std::to_string(kMostCalls));
    EXPECT_EQ(wrong, std::vector<std::string>{}) << wrong.size() << " of " << nth - 1 << " cells";
}

INSTANTIATE_TEST_SUITE_P(Calls, CoreDataAccessLayerConnectionFaultsTest,
                         ::testing::Values(ConnectionFault{SystemCall::Fcntl, EIO, 2},
                                           ConnectionFault{SystemCall::Fsync, EIO, 1},
                                           ConnectionFault{SystemCall::Open, EACCES, 1},
                                           ConnectionFault{SystemCall::Open, EPERM, 1},
                                           ConnectionFault{SystemCall::Open, EROFS, 1}));

// The other process that holds the store, its lines still in the write-ahead log: still holding
// it, or killed (its index then has no process that keeps it: SQLite cannot tell whether it is
// sound, and answers so when it could open it only for reads).
enum class Holder { Holding, Killed };

struct RefusedOpen {
    int error;
    Holder holder;
};

void PrintTo(const RefusedOpen& refused, std::ostream* out) {
    *out << strerrorname_np(refused.error) << (refused.holder == Holder::Killed ? ", the holder killed" : "");
}

class CoreDataAccessLayerRefusedOpenTest : public ::testing::TestWithParam<RefusedOpen> {
protected:
    void SetUp() override {
        if (!SystemCallFaults::available()) GTEST_SKIP() << "the system call fault library is not preloaded";
    }
};

// Another process holds the store, its lines still in the write-ahead log (or was killed while
// it held it), while each open of this process's change is refused in turn, once: the store's
// own, its log's or its index's (SQLite opens a journal file that it cannot open for writing for
// reads, and keeps it so). The change met by the refusal may fail, and says so once; the next two
// changes land, and the next opening reads every line told saved.
TEST_P(CoreDataAccessLayerRefusedOpenTest, TheChangesAfterAnOpenRefusedWhileAnotherProcessHoldsTheStoreLand) {
    const auto [error, holderState] = GetParam();
    std::vector<std::string> wrong;
    bool failed = true;
    int nth = 1;
    for (; failed && nth <= kMostCalls; ++nth) {
        testing::TemporaryDirectory home;
        std::vector<std::string> arguments = {home.path().string(), "hold"};
        arguments.insert(arguments.end(), kLines.begin(), kLines.end());
        testing::HelperProcess holder("store_writer", arguments);
        ASSERT_TRUE(holder.waitUntilReady()) << "store_writer did not start";
        if (holderState == Holder::Killed) holder.kill();
        testing::LogCapture log;
        std::set<std::string> toldSaved = kLines;
        std::string cellWrong;
        {
            CoreDataAccessLayer layer;
            layer.setApplicationDocumentsDirectory(home.path());
            {
                testing::FailingSystemCall failing(SystemCall::Open, nth, error);
                ProductListBO product;
                product.productid = product.parentId = "met";
                product.cartCount = 1;
                layer.insertProductIntoCartTable(product);
                failed = SystemCallFaults::failed();
            }
            const auto failures = log.linesWith("Could not save").size() + log.linesWith("Unresolved error").size();
            if (failures == 0) toldSaved.insert("met");
            if (failures > 1) cellWrong += " the failure told more than once;";
            for (const std::string id : {"next", "later"}) {
                if (testing::addCartLine(layer, id)) {
                    toldSaved.insert(id);
                } else {
                    cellWrong += " the change of " + id + " failed;";
                }
            }
        }
        if (holderState == Holder::Holding) {
            holder.go();
            EXPECT_EQ(holder.wait(), 0);
        }
        if (const auto there = testing::lineIdsOnOpening(home.path()); there != toldSaved) {
            cellWrong += " the next opening read " + ::testing::PrintToString(there) + ", told saved were " +
                         ::testing::PrintToString(toldSaved) + ";";
        }
        if (!setAside(home.path()).empty()) cellWrong += " set aside;";
        if (!cellWrong.empty()) wrong.push_back("#" + std::to_string(nth) + ":" + cellWrong + " " +
                                                ::testing::PrintToString(log.lines()));
    }
    if (failed) wrong.push_back("the change still met call #" + std::to_string(kMostCalls));
    EXPECT_EQ(wrong, std::vector<std::string>{}) << wrong.size() << " of " << nth - 1 << " cells";
}

INSTANTIATE_TEST_SUITE_P(Errors, CoreDataAccessLayerRefusedOpenTest,
                         ::testing::Values(RefusedOpen{EACCES, Holder::Holding}, RefusedOpen{EPERM, Holder::Holding},
                                           RefusedOpen{EROFS, Holder::Holding}, RefusedOpen{EIO, Holder::Holding},
                                           RefusedOpen{EMFILE, Holder::Holding}, RefusedOpen{EACCES, Holder::Killed}),
                         [](const auto& info) {
                             return std::string(strerrorname_np(info.param.error)) +
                                    (info.param.holder == Holder::Killed ? "_HolderKilled" : "");
                         });

// The one verdict that sets a store aside, with the fault library in place: a store cut short,
// whose reads all succeed, is kept aside and a new store made.
TEST(CoreDataAccessLayerFaultsSetAsideTest, ATruncatedStoreIsStillSetAside) {
    if (!SystemCallFaults::available()) GTEST_SKIP() << "the system call fault library is not preloaded";
    // A call of SQLite's failed in this thread before: a verdict counts only the failures of its
    // own opening.
    const auto failuresBefore = platform::SqliteFailureWatch::failedCalls();
    for (int nth = 1; platform::SqliteFailureWatch::failedCalls() == failuresBefore && nth <= kMostCalls; ++nth) {
        testing::TemporaryDirectory elsewhere;
        CoreDataAccessLayer other;
        other.setApplicationDocumentsDirectory(elsewhere.path());
        testing::FailingSystemCall failing(SystemCall::Write, nth, EIO);
        other.getAllCartItems();
    }
    ASSERT_NE(platform::SqliteFailureWatch::failedCalls(), failuresBefore);
    testing::TemporaryDirectory home;
    const auto file = home.path() / "Vantorell.sqlite";
    {
        platform::ObjectStore store(file);
        store.transaction([&] {
            for (int index = 0; index < 300; ++index) {
                const std::string id = "p" + std::to_string(index);
                store.insert(testing::cartRow(id, id, "0", "P", "", "", 1).toRow());
            }
        });
    }
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    testing::LogCapture log;
    CoreDataAccessLayer layer;
    layer.setApplicationDocumentsDirectory(home.path());
    EXPECT_TRUE(layer.getAllCartItems().empty());
    EXPECT_EQ(setAside(home.path()).size(), 1u);
    EXPECT_EQ(log.linesWith("was kept as").size(), 1u) << ::testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace vantorell
