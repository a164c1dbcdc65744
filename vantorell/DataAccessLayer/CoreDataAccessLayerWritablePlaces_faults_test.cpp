// The openings of two places with each of their system calls failing in turn: a store path that
// is a symbolic link to a file not made yet, and a store on a kernel without faccessat2 (a child
// process whose faccessat2 calls fail with ENOSYS stands for one). For each kind of call and
// each error that passes, the Nth call of a read, the first operation (which opens the store),
// fails, for N from 1 until the read completes without meeting it. Then, with the error gone, a
// change is kept, nothing is set aside, and a fresh opening reads every line.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/ChildProcessReport.hpp"
#include "testing/DeviceCartRows.hpp"
#include "testing/DirectoryFiles.hpp"
#include "testing/KernelWithoutFaccessat2.hpp"
#include "testing/LogCapture.hpp"
#include "testing/StoreChange.hpp"
#include "testing/SystemCallFaults.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

namespace vantorell {
namespace {

namespace fs = std::filesystem;
using testing::SystemCall;
using testing::SystemCallFaults;

// More calls of one kind than a read here makes: a path that gets there never ends.
constexpr int kMostCalls = 500;

struct CallErrors {
    SystemCall call;
    std::vector<int> errors;
};

// Errors that pass, for the kinds of call that judging a place makes.
const std::vector<CallErrors> kCalls = {
    {SystemCall::Open, {EMFILE, EIO}},
    {SystemCall::Stat, {EIO}},
    {SystemCall::Access, {EIO}},
    {SystemCall::Fstat, {EIO}},
};

enum class Place {
    /// The store path is a link to a file not made yet, in another directory.
    LinkedToAFileNotMadeYet,
    /// A store that holds a line, opened on a kernel without faccessat2.
    KernelWithoutFaccessat2,
};

void PrintTo(Place place, std::ostream* out) {
    *out << (place == Place::LinkedToAFileNotMadeYet ? "LinkedToAFileNotMadeYet" : "KernelWithoutFaccessat2");
}

/// A closed store that holds the line "p1", made once and copied into each cell.
const fs::path& storeWithALine() {
    static const testing::TemporaryDirectory directory;
    static const fs::path file = [] {
        CoreDataAccessLayer layer;
        layer.setApplicationDocumentsDirectory(directory.path());
        testing::addCartLine(layer, "p1");
        return directory.path() / "Vantorell.sqlite";
    }();
    return file;
}

/// The place made in a new data directory; the lines it holds.
std::set<std::string> makePlace(Place place, const fs::path& home, const fs::path& data) {
    fs::create_directories(data);
    if (place == Place::LinkedToAFileNotMadeYet) {
        fs::create_directories(home / "volume");
        fs::create_symlink("../volume/Vantorell.sqlite", data / "Vantorell.sqlite");
        return {};
    }
    fs::copy_file(storeWithALine(), data / "Vantorell.sqlite");
    return {"p1"};
}

/// Empty when a read met by the failure, and a change after it, went as they must; else what
/// went wrong.
std::string runCell(Place place, SystemCall call, int error, int nth, bool& failed) {
    testing::TemporaryDirectory home;
    const auto data = home.path() / "data";
    auto lines = makePlace(place, home.path(), data);
    testing::LogCapture log;
    std::string wrong;
    {
        CoreDataAccessLayer layer;
        layer.setApplicationDocumentsDirectory(data);
        {
            testing::FailingSystemCall failing(call, nth, error);
            layer.getAllCartItems();
            failed = SystemCallFaults::failed();
        }
        if (!testing::addCartLine(layer, "added")) wrong += " the change after it was not kept;";
        lines.insert("added");
        if (const auto read = testing::lineIds(layer); read != lines) {
            wrong += " read after the change " + ::testing::PrintToString(read) + ";";
        }
    }
    if (const auto read = testing::lineIdsOnOpening(data); read != lines) {
        wrong += " read at a fresh opening " + ::testing::PrintToString(read) + ";";
    }
    if (!testing::setAside(data).empty()) wrong += " set aside;";
    if (place == Place::LinkedToAFileNotMadeYet && !fs::is_symlink(data / "Vantorell.sqlite")) wrong += " link gone;";
    if (wrong.empty()) return wrong;
    return std::string(testing::nameOf(call)) + " #" + std::to_string(nth) + " failing with " + std::strerror(error) +
           ":" + wrong + " " + ::testing::PrintToString(log.lines());
}

/// Every cell, each (call, error) from its first call on; what went wrong, one entry a cell.
std::vector<std::string> everyCell(Place place) {
    std::vector<std::string> wrong;
    for (const auto& [call, errors] : kCalls) {
        for (const int error : errors) {
            bool failed = true;
            int nth = 1;
            for (; failed && nth <= kMostCalls; ++nth) {
                if (auto cellWrong = runCell(place, call, error, nth, failed); !cellWrong.empty()) {
                    wrong.push_back(std::move(cellWrong));
                }
            }
            if (failed) {
                wrong.push_back(std::string(testing::nameOf(call)) + " failing with " + std::strerror(error) +
                                ": the read still met call #" + std::to_string(kMostCalls));
            }
        }
    }
    return wrong;
}

class CoreDataAccessLayerWritablePlacesFaultsTest : public ::testing::TestWithParam<Place> {};

TEST_P(CoreDataAccessLayerWritablePlacesFaultsTest, AFailingCallOfTheOpeningLeavesTheNextChangeKeptAndLosesNoLine) {
    if (!SystemCallFaults::available()) GTEST_SKIP() << "the system call fault library is not preloaded";
    if (GetParam() == Place::LinkedToAFileNotMadeYet) {
        EXPECT_EQ(everyCell(GetParam()), std::vector<std::string>{});
        return;
    }
    // The filter stays with the process: the cells run in a child of their own.
    const auto child = testing::reportOfAChild([] {
        if (const auto why = testing::standForAKernelWithoutFaccessat2(); !why.empty()) return "S" + why;
        std::string report = "R";
        for (const auto& each : everyCell(Place::KernelWithoutFaccessat2)) report += each + "\n";
        return report;
    });
    ASSERT_TRUE(child.exitedNormally && !child.text.empty()) << child.how << ": " << child.text;
    if (child.text[0] == 'S') GTEST_SKIP() << child.text.substr(1);
    EXPECT_EQ(child.text.substr(1), "");
}

INSTANTIATE_TEST_SUITE_P(Places, CoreDataAccessLayerWritablePlacesFaultsTest,
                         ::testing::Values(Place::LinkedToAFileNotMadeYet, Place::KernelWithoutFaccessat2),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

}  // namespace
}  // namespace vantorell
