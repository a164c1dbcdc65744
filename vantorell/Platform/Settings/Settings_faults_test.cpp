// The settings with each system call of a load and a change failing in turn, as SQLite's I/O-error
// tests do: for each kind of call, the Nth call fails, for N from 1 until the path completes
// without meeting it, with each error the call can give that passes by itself and each that
// lasts. After each, nothing is set aside or lost, at most one Warning is told, an error that
// passes never writes without the lock while one that lasts is told with its reason, and the
// next change, with the error gone, writes every key.

#include "vantorell/Platform/Settings/Settings.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "testing/DirectoryFiles.hpp"
#include "testing/LogCapture.hpp"
#include "testing/SettingsFileTest.hpp"
#include "testing/SettingsWriterProcess.hpp"
#include "testing/SystemCallFaults.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Settings/PendingSettingsChanges.hpp"
#include "vantorell/Platform/SystemFailure.hpp"
#include "testing/SettingsTestSeam.hpp"

namespace vantorell::platform {
namespace {

using testing::SystemCall;
using testing::SystemCallFaults;
using testing::directoryContents;

// The errors each kind of call can give (and EIO, which any can), those that pass first.
struct CallErrors {
    SystemCall call;
    std::vector<int> errors;
};

const std::vector<CallErrors>& everyCall() {
    static const std::vector<CallErrors> calls = {
        {SystemCall::Open, {EMFILE, ENFILE, ENOMEM, EINTR, EIO, ENOSPC, EACCES, EPERM}},
        {SystemCall::Fstat, {ENOMEM, EIO, EOVERFLOW}},
        {SystemCall::Stat, {ENOMEM, EIO, EACCES}},
        {SystemCall::Read, {EINTR, EAGAIN, EIO, EISDIR}},
        {SystemCall::Write, {EINTR, EIO, ENOSPC, EDQUOT, EPERM}},
        {SystemCall::Fsync, {EIO, ENOSPC, EROFS}},
        {SystemCall::Rename, {ENOMEM, EIO, ENOSPC, EACCES, EPERM}},
        {SystemCall::Unlink, {ENOMEM, EIO, EACCES, EPERM}},
        {SystemCall::Mkdir, {ENOMEM, EIO, ENOSPC, EACCES, EPERM}},
        {SystemCall::Opendir, {EMFILE, ENFILE, ENOMEM, EIO, EACCES}},
        {SystemCall::Readdir, {EIO}},
        // EWOULDBLOCK at a try without waiting means "held", no error.
        {SystemCall::Flock, {EINTR, ENOLCK, EIO, EINVAL}},
        {SystemCall::Mkstemp, {EMFILE, ENOSPC, EACCES}},
        {SystemCall::Fchmod, {EIO, EPERM}},
    };
    return calls;
}

// What runs with one call failing.
enum class Path { Load, Change, ChangeMakingTheDataDirectory };

struct Scenario {
    const char* name;
    Path path;
    /// A change of another process kept beside the file.
    bool withKeptChange;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

/// One run of a path in a directory of its own.
class Cell {
public:
    explicit Cell(const Scenario& scenario) : scenario_(scenario) {
        if (scenario.path == Path::ChangeMakingTheDataDirectory) {
            // The data directory is missing: the change makes it.
            DataDirectory::setPath(directory_.path() / "data");
            vantorell::testing::SettingsTestSeam::reload(Settings::shared(), {});
            return;
        }
        EXPECT_TRUE(Settings(file()).apply(Settings::Change().set("access-token", "tok").set("store-name", "Corner Shop")));
        if (scenario.withKeptChange) {
            testing::keepBeside(file(), {{"office", PropertyValue(std::int64_t{7})}});
        }
        settings_.emplace(file());
        // A change runs in a process that has read the file.
        if (scenario.path == Path::Change) {
            EXPECT_EQ(settings_->stringValue("store-name"), "Corner Shop");
        }
        before_ = directoryContents(directory_.path());
    }
    ~Cell() {
        if (scenario_.path == Path::ChangeMakingTheDataDirectory) DataDirectory::setPath({});
    }

    Settings& settings() { return settings_ ? *settings_ : Settings::shared(); }
    std::filesystem::path file() const {
        if (scenario_.path == Path::ChangeMakingTheDataDirectory) return directory_.path() / "data" / Settings::kFileName;
        return directory_.path() / Settings::kFileName;
    }

    /// The path, with whatever fails.
    void run() {
        if (scenario_.path == Path::Load) {
            settings().stringValue("store-name");
        } else {
            EXPECT_TRUE(settings().apply(Settings::Change().set("till", "open").remove("store-name")));
        }
    }

    /// What must hold once the call failed with `error`, and again after the next change with no
    /// error.
    void check(const testing::LogCapture& log, int error) {
        EXPECT_LE(log.lines().size(), 1u) << "told at most once: " << ::testing::PrintToString(log.lines());
        // An error that passes (at the lock file too) fails the change, never writes it without
        // the lock; one that lasts is told as lasting, with its reason.
        const auto unlocked = log.linesWith("could not be locked (");
        if (SystemFailure::passes(error)) {
            EXPECT_TRUE(unlocked.empty()) << "never written without the lock for an error that passes";
        } else {
            EXPECT_TRUE(log.linesWith("its lock file could not be used").empty()) << "a lasting error is told as lasting";
        }
        for (const auto& line : unlocked) {
            EXPECT_NE(line.find("(" + SystemFailure::reason(error) + ")"), std::string::npos) << line;
        }
        // What this process reads now: what it read whole, or (a load that failed) nothing yet.
        if (settings().stringValue("access-token")) {
            EXPECT_EQ(settings().stringValue("access-token"), "tok");
            // A kept change that this process may not read (another user's) or list is left out,
            // and told; a process without the lock reads the file alone, and says so.
            const bool leftOut = !log.linesWith("no change of this process is saved until it can be").empty() ||
                                 !log.linesWith("could not be locked").empty();
            if (scenario_.withKeptChange && !leftOut) {
                EXPECT_EQ(settings().integerValue("office"), 7) << "kept changes are read";
            }
        }
        if (scenario_.path != Path::Load) {
            EXPECT_EQ(settings().stringValue("till"), "open") << "a change reads back while it waits in memory";
        }
        const auto during = directoryContents(file().parent_path());
        for (const auto& [name, bytes] : during) {
            EXPECT_EQ(name.find(".unreadable-"), std::string::npos) << "nothing is set aside: " << name;
        }
        const auto& settingsBytes = during.contains(Settings::kFileName) ? during.at(Settings::kFileName) : "";
        const auto beforeBytes = before_.contains(Settings::kFileName) ? before_.at(Settings::kFileName) : "";
        if (settingsBytes != beforeBytes) {
            const auto written = PropertyList::fromBytes(settingsBytes);
            ASSERT_TRUE(written.has_value()) << "the file is the old one or a whole new one";
            if (scenario_.path != Path::ChangeMakingTheDataDirectory) {
                EXPECT_TRUE(written->find("access-token") != nullptr) << "a new file holds every earlier key";
            }
        }
        for (const auto& [name, bytes] : before_) {
            if (name.find(".pending-") == std::string::npos || during.contains(name)) continue;
            const auto written = PropertyList::fromBytes(settingsBytes);
            EXPECT_TRUE(written && written->find("office") != nullptr) << "a kept change goes only into the file";
        }

        EXPECT_TRUE(settings().setObject("door", "shut")) << "the next change, with no error";
        const Settings restarted(file());
        EXPECT_EQ(restarted.stringValue("door"), "shut");
        if (scenario_.path != Path::ChangeMakingTheDataDirectory) {
            EXPECT_EQ(restarted.stringValue("access-token"), "tok");
        }
        if (scenario_.withKeptChange) {
            EXPECT_EQ(restarted.integerValue("office"), 7);
        }
        if (scenario_.path == Path::Load) {
            EXPECT_EQ(restarted.stringValue("store-name"), "Corner Shop");
        } else {
            EXPECT_EQ(restarted.stringValue("till"), "open") << "the change kept in memory is written";
            EXPECT_FALSE(restarted.object("store-name").has_value());
        }
    }

private:
    const Scenario& scenario_;
    testing::TemporaryDirectory directory_;
    std::optional<Settings> settings_;
    std::map<std::string, std::string> before_;
};

class SettingsFaultsTest : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        if (!SystemCallFaults::available()) GTEST_SKIP() << "runs with the system-call fault library preloaded";
    }
};

TEST_P(SettingsFaultsTest, EachCallFailingInTurnLosesNothingAndIsToldOnce) {
    int cells = 0;
    for (const auto& [call, errors] : everyCall()) {
        for (const int error : errors) {
            // Until the path runs through without meeting the Nth call (a bound, should a path
            // never end: no path makes that many calls of one kind).
            for (int nth = 1; nth < 200; ++nth) {
                SCOPED_TRACE(std::string(testing::nameOf(call)) + " #" + std::to_string(nth) + " fails with " +
                             std::to_string(error) + " (" + std::strerror(error) + ")");
                Cell cell(GetParam());
                testing::LogCapture log;
                {
                    const testing::FailingSystemCall failing(call, nth, error);
                    cell.run();
                    if (!SystemCallFaults::failed()) break;
                }
                ++cells;
                cell.check(log, error);
                if (HasFailure()) return;
            }
        }
    }
    RecordProperty("cells", cells);
    std::cout << GetParam().name << ": " << cells << " cells\n";
}

INSTANTIATE_TEST_SUITE_P(
    AtEachPath, SettingsFaultsTest,
    ::testing::Values(Scenario{"ALoad", Path::Load, false}, Scenario{"ALoadWithAKeptChange", Path::Load, true},
                      Scenario{"AChange", Path::Change, false}, Scenario{"AChangeWithAKeptChange", Path::Change, true},
                      Scenario{"AChangeMakingTheDataDirectory", Path::ChangeMakingTheDataDirectory, false}),
    [](const auto& info) { return std::string(info.param.name); });


// One case each, with the call that fails named.
class SettingsFaultRowsTest : public testing::SettingsFileTest {
protected:
    void SetUp() override {
        if (!SystemCallFaults::available()) GTEST_SKIP() << "runs with the system-call fault library preloaded";
        ASSERT_TRUE(Settings(file_).apply(Settings::Change().set("access-token", "tok").set("user-id", "17")));
    }

    /// Another process sets one key, and is told it is done.
    void anotherProcessSets(const std::string& key, const std::string& value) {
        testing::SettingsWriterProcess writer({file_.string(), "--set", key, value});
        ASSERT_TRUE(writer.waitUntilReady()) << "settings_writer did not start";
        writer.go();
        ASSERT_EQ(writer.wait(), 0);
    }

    std::filesystem::path keepBeside(const PendingSettingsChanges::Entries& entries) {
        return testing::keepBeside(file_, entries);
    }

    /// Holds the file's lock, as another process stopped while it writes would, until letGo.
    void holdTheLock() {
        holder_ = ::open((file_.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(::flock(holder_, LOCK_EX | LOCK_NB), 0);
    }
    void letGo() {
        ::close(holder_);
        holder_ = -1;
    }
    void TearDown() override {
        if (holder_ >= 0) letGo();
    }

    /// A change that cannot be written (out of descriptors at the lock file): it waits in memory.
    static void changeKeptInMemory(Settings& settings, const Settings::Change& change) {
        const testing::FailingSystemCall failing(SystemCall::Open, 1, EMFILE);
        EXPECT_TRUE(settings.apply(change));
    }

    std::string warningOfDropped(const std::string& changes, const std::string& changed) const {
        return "A change of the settings file " + file_.string() + " (" + changes +
               ") that could not be saved when it was made was dropped: another process changed " + changed +
               " since, and its change stands";
    }

    /// Makes `change` (by default, sets "door") in `office`, whose waiting changes go beside the
    /// stuck kept change: that one's removal is refused, so it stays. `atTheRelisting` runs on the
    /// change's thread when it lists the kept changes again, just before they go beside. True when
    /// the failure that it armed, if any, was made.
    bool changeWhileStuck(Settings& office, const std::function<void()>& atTheRelisting,
                          const std::function<void()>& whileHolding = {},
                          const Settings::Change& change = Settings::Change().set("door", "shut")) {
        std::promise<void> holding;
        std::promise<void> goOn;
        vantorell::testing::SettingsTestSeam::setBeforeRename(office, [&, once = false]() mutable {
            if (std::exchange(once, true)) return;
            holding.set_value();
            goOn.get_future().wait();
            SystemCallFaults::failNth(SystemCall::Unlink, 1, EPERM);
            // The file is written twice (the kept change's, then this change's own keys) before
            // the kept changes are listed again.
            PendingSettingsChanges::setDirectoryPassForTesting([&, armed = true](int) mutable {
                if (std::exchange(armed, false)) atTheRelisting();
            });
        });
        // Failures are armed, made and counted in the change's own thread.
        auto failed = std::async(std::launch::async, [&] {
            EXPECT_TRUE(office.apply(change));
            const bool made = SystemCallFaults::failed();
            SystemCallFaults::disarm();
            return made;
        });
        holding.get_future().wait();
        if (whileHolding) whileHolding();
        goOn.set_value();
        const bool made = failed.get();
        PendingSettingsChanges::setDirectoryPassForTesting({});
        vantorell::testing::SettingsTestSeam::setBeforeRename(office, {});
        return made;
    }

    /// Another process, its wait for the lock (which this one holds) running out, keeps `key` =
    /// `value` beside the file, and is told it is done.
    void anotherProcessKeepsBeside(const std::string& key, const std::string& value) {
        testing::SettingsWriterProcess writer({file_.string(), "--set", key, value, "--bound-ms", "20"});
        ASSERT_TRUE(writer.waitUntilReady()) << "settings_writer did not start";
        writer.go();
        ASSERT_EQ(writer.wait(), 0) << "kept beside the file, and told it is done";
    }

    /// changeWhileStuck, while another process keeps `key` = `value` beside the file.
    bool changeWhileAnotherProcessKeepsBeside(Settings& office, const std::string& key, const std::string& value,
                                              const std::function<void()>& atTheRelisting,
                                              const Settings::Change& change = Settings::Change().set("door", "shut")) {
        return changeWhileStuck(office, atTheRelisting, [&] { anotherProcessKeepsBeside(key, value); }, change);
    }

    int holder_ = -1;
};

// A change that could not be written (out of descriptors at the lock file) waits in memory; when
// another process changes its key meanwhile and is told it is done, that later change stands
// and the one in memory is dropped whole, with one Warning naming its keys.
TEST_F(SettingsFaultRowsTest, AnotherProcessesLaterChangeStandsOverAChangeKeptInMemory) {
    Settings office(file_);
    EXPECT_EQ(office.stringValue("access-token"), "tok");
    {
        const testing::FailingSystemCall failing(SystemCall::Open, 1, EMFILE);
        EXPECT_TRUE(office.apply(Settings::Change().set("store-name", "Corner Shop").set("till", "open")));
    }
    EXPECT_EQ(office.stringValue("store-name"), "Corner Shop") << "read back while it waits";
    anotherProcessSets("store-name", "Main Street");

    testing::LogCapture log;
    EXPECT_TRUE(office.setObject("door", "shut"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "A change of the settings file " + file_.string() +
                                  " (\"store-name\", \"till\") that could not be saved when it was made was dropped: "
                                  "another process changed \"store-name\" since, and its change stands");
    Settings restarted(file_);
    for (const Settings* settings : {&office, &restarted}) {
        EXPECT_EQ(settings->stringValue("store-name"), "Main Street");
        EXPECT_FALSE(settings->object("till").has_value()) << "dropped whole";
        EXPECT_EQ(settings->stringValue("door"), "shut");
    }
}

// Each key of a change kept in memory is checked, not its first only.
TEST_F(SettingsFaultRowsTest, AChangeKeptInMemoryGivesWayToAnotherProcessesChangeOfAnyOfItsKeys) {
    Settings office(file_);
    EXPECT_EQ(office.stringValue("access-token"), "tok");
    changeKeptInMemory(office, Settings::Change().set("store-name", "Corner Shop").set("till", "open"));
    anotherProcessSets("till", "closed");
    testing::LogCapture log;
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{warningOfDropped("\"store-name\", \"till\"", "\"till\"")});
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("till"), "closed");
    EXPECT_FALSE(restarted.object("store-name").has_value()) << "dropped whole";
}

// A change kept in memory is checked against what the file held when it could not be written,
// not against what this process read long before: a change of another process that came before
// it is no reason to drop it. Also when the change's own read of the file failed, or when this
// process had read nothing before.
struct EarlierChangeCase {
    const char* name;
    /// This process reads the file before the other process's change.
    bool readFirst;
    SystemCall call;
    int nth;
    int error;
};

void PrintTo(const EarlierChangeCase& row, std::ostream* out) { *out << row.name; }

class SettingsEarlierChangeTest : public SettingsFaultRowsTest,
                                  public ::testing::WithParamInterface<EarlierChangeCase> {};

TEST_P(SettingsEarlierChangeTest, AnotherProcessesEarlierChangeDoesNotDropAChangeKeptInMemory) {
    const auto& row = GetParam();
    Settings office(file_);
    if (row.readFirst) {
        EXPECT_EQ(office.stringValue("store-name"), std::nullopt);
    }
    anotherProcessSets("store-name", "Main Street");
    {
        const testing::FailingSystemCall failing(row.call, row.nth, row.error);
        EXPECT_TRUE(office.setObject("store-name", "Corner Shop"));
        ASSERT_TRUE(SystemCallFaults::failed());
    }
    EXPECT_EQ(office.stringValue("store-name"), "Corner Shop");
    testing::LogCapture log;
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_TRUE(log.linesWith("dropped").empty()) << ::testing::PrintToString(log.lines());
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("store-name"), "Corner Shop") << "the later change stands";
    EXPECT_EQ(restarted.stringValue("door"), "shut");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsEarlierChangeTest,
    ::testing::Values(EarlierChangeCase{"AtTheLockFile", true, SystemCall::Open, 1, EMFILE},
                      // The lock file, then the file itself.
                      EarlierChangeCase{"AtItsRead", true, SystemCall::Open, 2, EIO},
                      EarlierChangeCase{"InAProcessThatHadReadNothing", false, SystemCall::Open, 1, EMFILE}),
    [](const auto& info) { return std::string(info.param.name); });

// A process that had read nothing reads when its change cannot be written: another process's
// later change of the key stands over it.
TEST_F(SettingsFaultRowsTest, AChangeOfAProcessThatHadReadNothingGivesWayToALaterOne) {
    Settings office(file_);
    changeKeptInMemory(office, Settings::Change().set("store-name", "Corner Shop"));
    anotherProcessSets("store-name", "Main Street");
    testing::LogCapture log;
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{warningOfDropped("\"store-name\"", "\"store-name\"")});
    EXPECT_EQ(Settings(file_).stringValue("store-name"), "Main Street");
}

// Bases compare values: a key that another process sets back to the value a change kept in
// memory was made over lets that change through, as the README says.
TEST_F(SettingsFaultRowsTest, AKeySetBackToAWaitingChangesBaseLetsThatChangeThrough) {
    Settings office(file_);
    EXPECT_EQ(office.stringValue("user-id"), "17");
    changeKeptInMemory(office, Settings::Change().set("user-id", "42"));
    anotherProcessSets("user-id", "18");
    anotherProcessSets("user-id", "17");
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_EQ(Settings(file_).stringValue("user-id"), "42");
}

// Only a process that could never read (its read failing too) has no base: its change is
// written as it is, over another process's later change, as the README says.
TEST_F(SettingsFaultRowsTest, AChangeOfAProcessThatCouldNeverReadIsWrittenAsItIs) {
    Settings office(file_);
    {
        // The lock file, then the file at the read made for the change's bases.
        testing::SystemCallFaults::failFrom(SystemCall::Open, 1, 2, EMFILE);
        EXPECT_TRUE(office.setObject("store-name", "Corner Shop"));
        SystemCallFaults::disarm();
    }
    anotherProcessSets("store-name", "Main Street");
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_EQ(Settings(file_).stringValue("store-name"), "Corner Shop");
}

// A change that waits in memory is checked against its bases only by a change of this process
// that holds the lock: a change past the bound goes beside the file alone, and the one in memory
// never lands over a holder's later change of its key.
TEST_F(SettingsFaultRowsTest, AChangeKeptInMemoryIsNeverPutBesideOnAReadWithoutTheLock) {
    Settings office(file_);
    EXPECT_EQ(office.stringValue("store-name"), std::nullopt);
    changeKeptInMemory(office, Settings::Change().set("store-name", "Corner Shop"));

    // A holder between its read and its rename.
    Settings holder(file_);
    std::promise<void> holding;
    std::promise<void> rename;
    vantorell::testing::SettingsTestSeam::setBeforeRename(holder, [&, once = false]() mutable {
        if (std::exchange(once, true)) return;
        holding.set_value();
        rename.get_future().wait();
    });
    auto held = std::async(std::launch::async, [&] { return holder.setObject("store-name", "Main Street"); });
    holding.get_future().wait();
    vantorell::testing::SettingsTestSeam::setLockWaitBound(office, std::chrono::milliseconds(20));
    EXPECT_TRUE(office.setObject("till", "open")) << "kept beside the file";
    rename.set_value();
    EXPECT_TRUE(held.get());
    EXPECT_EQ(Settings(file_).stringValue("store-name"), "Main Street") << "the holder's later change is read";
    EXPECT_EQ(Settings(file_).stringValue("till"), "open");

    testing::LogCapture log;
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{warningOfDropped("\"store-name\"", "\"store-name\"")});
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("store-name"), "Main Street");
    EXPECT_EQ(restarted.stringValue("till"), "open");
}

// A change that could not be written while it held the lock is not dropped for a change that
// another process kept beside the file meanwhile: made while this one was under way, it is no
// later. Its bases are read when its write failed.
TEST_F(SettingsFaultRowsTest, AChangeThatFailsUnderTheLockIsNotDroppedForOneKeptBesideMeanwhile) {
    Settings holder(file_);
    EXPECT_EQ(holder.stringValue("till"), std::nullopt);
    std::promise<void> holding;
    std::promise<void> fail;
    vantorell::testing::SettingsTestSeam::setBeforeRename(holder, [&, once = false]() mutable {
        if (std::exchange(once, true)) return;
        holding.set_value();
        fail.get_future().wait();
        SystemCallFaults::failNth(SystemCall::Rename, 1, EIO);
    });
    auto held = std::async(std::launch::async,
                           [&] { return holder.apply(Settings::Change().set("till", "open").set("door", "shut")); });
    holding.get_future().wait();
    Settings office(file_);
    vantorell::testing::SettingsTestSeam::setLockWaitBound(office, std::chrono::milliseconds(20));
    EXPECT_TRUE(office.setObject("till", "closed")) << "kept beside the file";
    fail.set_value();
    EXPECT_TRUE(held.get()) << "waits in memory";

    testing::LogCapture log;
    EXPECT_TRUE(holder.setObject("shift", "late"));
    EXPECT_TRUE(log.linesWith("dropped").empty()) << ::testing::PrintToString(log.lines());
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("door"), "shut");
    EXPECT_EQ(restarted.stringValue("till"), "open") << "answered after the change kept beside";
    EXPECT_EQ(restarted.stringValue("shift"), "late");
}

// A change of this process kept beside the file past the bound is later than one of the same
// key that waits in memory: the one in memory never lands over it, nor is dropped for it.
TEST_F(SettingsFaultRowsTest, AChangeKeptInMemoryNeverLandsOverALaterOneKeptBeside) {
    Settings office(file_);
    EXPECT_EQ(office.stringValue("store-name"), std::nullopt);
    changeKeptInMemory(office, Settings::Change().set("store-name", "Corner Shop").set("till", "open"));
    holdTheLock();
    vantorell::testing::SettingsTestSeam::setLockWaitBound(office, std::chrono::milliseconds(20));
    EXPECT_TRUE(office.setObject("store-name", "Main Street"));
    EXPECT_EQ(office.stringValue("store-name"), "Main Street") << "read back in the order made";
    letGo();
    testing::LogCapture log;
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_TRUE(log.linesWith("dropped").empty()) << ::testing::PrintToString(log.lines());
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("store-name"), "Main Street");
    EXPECT_EQ(restarted.stringValue("till"), "open");
    EXPECT_EQ(office.stringValue("store-name"), "Main Street");
}

// A stuck kept change (its removal refused) keeps a later change of its key beside the file;
// an earlier change of the same process that shares another key with it goes into the file under
// it, never over it: this process reads what every other reads.
TEST_F(SettingsFaultRowsTest, AnEarlierChangeInTheFileNeverLandsOverALaterOneKeptBesideAStuckOne) {
    keepBeside({{"shift", PropertyValue("early")}});
    Settings office(file_);
    EXPECT_EQ(office.stringValue("shift"), "early");
    changeKeptInMemory(office, Settings::Change().set("store-name", "Corner Shop"));
    {
        const testing::FailingSystemCall failing(SystemCall::Unlink, 1, EPERM);
        EXPECT_TRUE(office.apply(Settings::Change().set("store-name", "Main Street").set("shift", "late")));
    }
    EXPECT_EQ(office.stringValue("store-name"), "Main Street");
    EXPECT_EQ(Settings(file_).stringValue("store-name"), "Main Street");
    EXPECT_EQ(Settings(file_).stringValue("shift"), "late");
}

// A change that another process keeps beside the file while this one holds the lock (its wait
// ran out) is later than this process's change that waited in memory: where that one goes beside
// a stuck kept change, after it, it is checked again and dropped, not read over the later one.
TEST_F(SettingsFaultRowsTest, AWaitingChangeGoingBesideGivesWayToOneKeptBesideMeanwhile) {
    keepBeside({{"shift", PropertyValue("early")}});
    Settings office(file_);
    EXPECT_EQ(office.stringValue("shift"), "early");
    changeKeptInMemory(office, Settings::Change().set("shift", "late").set("till", "open"));
    std::promise<void> holding;
    std::promise<void> goOn;
    vantorell::testing::SettingsTestSeam::setBeforeRename(office, [&, once = false]() mutable {
        if (std::exchange(once, true)) return;
        holding.set_value();
        goOn.get_future().wait();
        // The kept change's removal is refused: it stays, stuck.
        SystemCallFaults::failNth(SystemCall::Unlink, 1, EPERM);
    });
    testing::LogCapture log;
    auto held = std::async(std::launch::async, [&] { return office.setObject("door", "shut"); });
    holding.get_future().wait();
    Settings other(file_);
    vantorell::testing::SettingsTestSeam::setLockWaitBound(other, std::chrono::milliseconds(20));
    EXPECT_TRUE(other.setObject("shift", "noon")) << "kept beside the file";
    goOn.set_value();
    EXPECT_TRUE(held.get());
    EXPECT_EQ(log.linesWith("dropped"), std::vector<std::string>{warningOfDropped("\"shift\", \"till\"", "\"shift\"")});
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("shift"), "noon");
    EXPECT_FALSE(restarted.object("till").has_value()) << "dropped whole";
    EXPECT_EQ(restarted.stringValue("door"), "shut");
}

// The same, with the other process a process of its own whose wait for the lock runs out while
// this one holds it, and the check just before the waiting change goes beside failing: the
// listing made again, or the open or the read of the change kept meanwhile. Unchecked, the
// waiting change stays in memory, with one Warning, and is never read over the later change.
struct UncheckedCase {
    const char* name;
    SystemCall call;
    int error;
    /// What the Warning says of it: "listed" (its directory) or "read" (the change kept meanwhile).
    const char* what;
};

void PrintTo(const UncheckedCase& row, std::ostream* out) { *out << row.name; }

class SettingsUncheckedBesideTest : public SettingsFaultRowsTest,
                                    public ::testing::WithParamInterface<UncheckedCase> {};

TEST_P(SettingsUncheckedBesideTest, AWaitingChangeThatCannotBeCheckedStaysInMemory) {
    const auto& row = GetParam();
    keepBeside({{"shift", PropertyValue("early")}});
    Settings office(file_);
    EXPECT_EQ(office.stringValue("shift"), "early");
    changeKeptInMemory(office, Settings::Change().set("shift", "late").set("till", "open"));
    testing::LogCapture log;
    ASSERT_TRUE(changeWhileAnotherProcessKeepsBeside(office, "shift", "noon",
                                                     [&row] { SystemCallFaults::failNth(row.call, 1, row.error); }));

    const auto unchecked = log.linesWith("Could not keep a settings change beside the settings file");
    ASSERT_EQ(unchecked.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_NE(unchecked[0].find(" could not be " + std::string(row.what) + " (" + SystemFailure::reason(row.error) + ")"),
              std::string::npos)
        << unchecked[0];
    EXPECT_TRUE(log.linesWith("dropped").empty()) << "not checked, so not dropped either";
    EXPECT_EQ(Settings(file_).stringValue("shift"), "noon") << "the later change is read";
    EXPECT_FALSE(Settings(file_).object("till").has_value());
    EXPECT_EQ(Settings(file_).stringValue("door"), "shut") << "the change under way is written";
    EXPECT_EQ(office.stringValue("till"), "open") << "it waits in memory";

    // The next change checks it, and it gives way to the later one.
    EXPECT_TRUE(office.setObject("hour", "nine"));
    EXPECT_EQ(log.linesWith("dropped"), std::vector<std::string>{warningOfDropped("\"shift\", \"till\"", "\"shift\"")});
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("shift"), "noon");
    EXPECT_FALSE(restarted.object("till").has_value()) << "dropped whole";
    EXPECT_EQ(office.stringValue("shift"), "noon");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsUncheckedBesideTest,
    ::testing::Values(UncheckedCase{"AtTheListingForAWhile", SystemCall::Opendir, EIO, "listed"},
                      UncheckedCase{"AtTheListingForGood", SystemCall::Opendir, EACCES, "listed"},
                      // The listing opens nothing: the first open is the kept change's.
                      UncheckedCase{"AtTheOpenOfTheChangeKeptMeanwhile", SystemCall::Open, EIO, "read"},
                      UncheckedCase{"AtTheOpenOfAnotherUsersChangeKeptMeanwhile", SystemCall::Open, EACCES, "read"},
                      UncheckedCase{"AtTheReadOfTheChangeKeptMeanwhile", SystemCall::Read, EIO, "read"}),
    [](const auto& info) { return std::string(info.param.name); });

// An earlier change of this process that waited in memory is written into the file while a later
// one of a shared key waits on, to go beside a stuck kept change after it: the later one was made
// over what the earlier one replaces, and neither the next change nor the check made again before
// it goes beside takes the earlier one for another process's change. It stays in memory where the
// listing made again fails, or where it cannot be kept beside; or another process, its wait for
// the lock running out, keeps a change of another key beside the file meanwhile.
struct OwnEarlierChangeCase {
    const char* name;
    /// What fails at the listing made again (SystemCall::Count: nothing).
    SystemCall call;
    int error;
    /// Another process keeps "hour" beside the file while this change holds the lock.
    bool keptBesideMeanwhile;
};

void PrintTo(const OwnEarlierChangeCase& row, std::ostream* out) { *out << row.name; }

class SettingsOwnEarlierChangeTest : public SettingsFaultRowsTest,
                                     public ::testing::WithParamInterface<OwnEarlierChangeCase> {};

TEST_P(SettingsOwnEarlierChangeTest, AWaitingChangeIsNeverDroppedForAnEarlierOneOfItsOwnProcess) {
    const auto& row = GetParam();
    keepBeside({{"shift", PropertyValue("early")}});
    Settings office(file_);
    EXPECT_EQ(office.stringValue("shift"), "early");
    changeKeptInMemory(office, Settings::Change().set("store-name", "Corner Shop"));
    changeKeptInMemory(office, Settings::Change().set("store-name", "Main Street").set("shift", "late"));
    testing::LogCapture log;
    const auto atTheRelisting = [&row] {
        if (row.call != SystemCall::Count) SystemCallFaults::failNth(row.call, 1, row.error);
    };
    if (row.keptBesideMeanwhile) {
        ASSERT_TRUE(changeWhileAnotherProcessKeepsBeside(office, "hour", "nine", atTheRelisting));
    } else {
        ASSERT_TRUE(changeWhileStuck(office, atTheRelisting));
    }
    EXPECT_EQ(office.stringValue("store-name"), "Main Street");
    EXPECT_EQ(Settings(file_).stringValue("door"), "shut") << "the change under way is written";

    EXPECT_TRUE(office.setObject("till", "open"));
    EXPECT_TRUE(log.linesWith("dropped").empty()) << ::testing::PrintToString(log.lines());
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("store-name"), "Main Street") << "the later change stands";
    EXPECT_EQ(restarted.stringValue("shift"), "late");
    EXPECT_EQ(restarted.stringValue("till"), "open");
    if (row.keptBesideMeanwhile) {
        EXPECT_EQ(restarted.stringValue("hour"), "nine");
    }
    EXPECT_EQ(office.stringValue("store-name"), "Main Street");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsOwnEarlierChangeTest,
    ::testing::Values(OwnEarlierChangeCase{"WhereTheListingMadeAgainFails", SystemCall::Opendir, EIO, false},
                      // Nothing was kept meanwhile: the next rename is the record's.
                      OwnEarlierChangeCase{"WhereItCannotBeKeptBeside", SystemCall::Rename, EIO, false},
                      OwnEarlierChangeCase{"WhereAnotherProcessKeepsAChangeBesideMeanwhile", SystemCall::Count, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

/// What the watch of "access-token" is told: "before > after" for each value that gave way to the
/// next ("-": no entry).
class TokenWatch {
public:
    explicit TokenWatch(Settings& settings) {
        vantorell::testing::SettingsTestSeam::watchValues(
            settings, {"access-token"}, [] { return true; },
            [this](const std::string&, const std::optional<PropertyValue>& before,
                   const std::optional<PropertyValue>& after) { told.push_back(shown(before) + " > " + shown(after)); });
    }
    TokenWatch(const TokenWatch&) = delete;
    TokenWatch& operator=(const TokenWatch&) = delete;

    std::vector<std::string> told;

private:
    static std::string shown(const std::optional<PropertyValue>& value) {
        return value ? *value->as<std::string>() : std::string("-");
    }
};

// Another process's token that a change reads and that a waiting change of the token hid, or that
// another process kept beside the file while the change held the lock, is told to the watch when
// the check of the waiting changes takes effect, before the change's own value: a request in
// flight keeps it. Under the lock, or again before the changes go beside a stuck kept change; the
// change under way of the token or of another key.
struct GaveWayCase {
    const char* name;
    /// The token is kept beside the file, stuck: the changes of the token go beside it.
    bool besideAStuckOne;
    /// A change of the token to "tok-F" waits in memory.
    bool waiting;
    std::string key;
    std::string value;
    std::vector<std::string> told;
    std::string token;  ///< what a fresh process reads at the end
};

void PrintTo(const GaveWayCase& row, std::ostream* out) { *out << row.name; }

class SettingsWatchOfWhatGaveWayTest : public SettingsFaultRowsTest,
                                       public ::testing::WithParamInterface<GaveWayCase> {};

TEST_P(SettingsWatchOfWhatGaveWayTest, TheWatchIsToldOfAnotherProcessesTokenThatTheChangeRead) {
    const auto& row = GetParam();
    if (row.besideAStuckOne) keepBeside({{"access-token", PropertyValue("tok-kept")}});
    Settings office(file_);
    TokenWatch watch(office);
    EXPECT_EQ(office.stringValue("access-token"), row.besideAStuckOne ? "tok-kept" : "tok");
    if (row.waiting) changeKeptInMemory(office, Settings::Change().set("access-token", "tok-F"));
    const auto change = Settings::Change().set(row.key, row.value);
    if (row.besideAStuckOne) {
        ASSERT_TRUE(changeWhileAnotherProcessKeepsBeside(office, "access-token", "tok-OTHER3", [] {}, change))
            << "the stuck one's removal refused";
    } else {
        anotherProcessSets("access-token", "tok-OTHER3");
        EXPECT_TRUE(office.apply(change));
    }
    EXPECT_EQ(watch.told, row.told);
    EXPECT_EQ(Settings(file_).stringValue("access-token"), row.token);
    EXPECT_EQ(office.stringValue("access-token"), row.token);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsWatchOfWhatGaveWayTest,
    ::testing::Values(
        GaveWayCase{"UnderTheLockByAChangeOfTheToken", false, true, "access-token", "tok-H",
                    {"tok > tok-F", "tok-F > tok-OTHER3", "tok-OTHER3 > tok-H"}, "tok-H"},
        GaveWayCase{"UnderTheLockByAChangeOfAnotherKey", false, true, "door", "shut",
                    {"tok > tok-F", "tok-F > tok-OTHER3"}, "tok-OTHER3"},
        GaveWayCase{"BesideAStuckOneByAChangeOfTheToken", true, true, "access-token", "tok-H",
                    {"tok-kept > tok-F", "tok-F > tok-OTHER3", "tok-OTHER3 > tok-H"}, "tok-H"},
        GaveWayCase{"BesideAStuckOneByAChangeOfAnotherKey", true, true, "door", "shut",
                    {"tok-kept > tok-F", "tok-F > tok-OTHER3"}, "tok-OTHER3"},
        GaveWayCase{"BesideAStuckOneWithNoChangeWaiting", true, false, "access-token", "tok-H",
                    {"tok-kept > tok-OTHER3", "tok-OTHER3 > tok-H"}, "tok-H"}),
    [](const auto& info) { return std::string(info.param.name); });

// Changes of the token that wait in memory are what this process reads: the watch is told of each
// as it is made, and of none again when they are written.
TEST_F(SettingsFaultRowsTest, ATokenSetTwiceWhileBothChangesWaitInMemoryIsToldOfEach) {
    Settings office(file_);
    TokenWatch watch(office);
    EXPECT_EQ(office.stringValue("access-token"), "tok");
    changeKeptInMemory(office, Settings::Change().set("access-token", "tok-1"));
    changeKeptInMemory(office, Settings::Change().set("access-token", "tok-2"));
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_EQ(watch.told, (std::vector<std::string>{"tok > tok-1", "tok-1 > tok-2"}));
    EXPECT_EQ(Settings(file_).stringValue("access-token"), "tok-2");
}

// A change that another process keeps beside the file after that check, right before the
// waiting change's own is written, is read over it: the waiting change is named just after the
// newest kept change that the check found, and counts as written first.
TEST_F(SettingsFaultRowsTest, AChangeKeptBesideAfterTheCheckIsReadOverTheWaitingOne) {
    keepBeside({{"shift", PropertyValue("early")}});
    Settings office(file_);
    EXPECT_EQ(office.stringValue("shift"), "early");
    changeKeptInMemory(office, Settings::Change().set("shift", "late").set("till", "open"));
    vantorell::testing::SettingsTestSeam::setBesideChecked(office, [&, once = false]() mutable {
        if (std::exchange(once, true)) return;
        anotherProcessKeepsBeside("shift", "noon");
    });
    ASSERT_TRUE(changeWhileStuck(office, [] {})) << "the stuck one's removal refused";
    vantorell::testing::SettingsTestSeam::setBesideChecked(office, {});
    const Settings reader(file_);
    EXPECT_EQ(reader.stringValue("shift"), "noon") << "the later change is not undone";
    EXPECT_EQ(reader.stringValue("till"), "open");
    EXPECT_EQ(reader.stringValue("door"), "shut");
    // The host removes the stuck one: the next change writes the two into the file in that order.
    const auto kept = testing::keptChanges(file_);
    ASSERT_EQ(kept.size(), 3u);
    std::filesystem::remove(kept.front());
    EXPECT_TRUE(Settings(file_).setObject("hour", "nine"));
    EXPECT_TRUE(testing::keptChanges(file_).empty());
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("shift"), "noon");
    EXPECT_EQ(restarted.stringValue("till"), "open");
}

// The change under way is no earlier than one kept meanwhile: alone, it goes beside the stuck
// one even where the listing made again fails, and survives the process's end.
TEST_F(SettingsFaultRowsTest, TheChangeUnderWayAloneGoesBesideWhereTheListingMadeAgainFails) {
    keepBeside({{"door", PropertyValue("open")}});
    Settings office(file_);
    EXPECT_EQ(office.stringValue("door"), "open");
    testing::LogCapture log;
    ASSERT_TRUE(changeWhileStuck(office, [] { SystemCallFaults::failNth(SystemCall::Opendir, 1, EIO); }));
    EXPECT_TRUE(log.linesWith("Could not keep").empty()) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(Settings(file_).stringValue("door"), "shut");
}

// Changes that go beside a stuck kept change and cannot be kept there (their record cannot be
// written) stay in memory, in the order they were made, and are written once the stuck one is
// removed.
TEST_F(SettingsFaultRowsTest, ChangesThatCannotGoBesideAStuckOneStayInMemory) {
    keepBeside({{"shift", PropertyValue("early")}});
    Settings office(file_);
    EXPECT_EQ(office.stringValue("shift"), "early");
    changeKeptInMemory(office, Settings::Change().set("shift", "late").set("till", "open"));
    testing::LogCapture log;
    // Nothing was kept meanwhile: the next rename is the record's.
    ASSERT_TRUE(changeWhileStuck(office, [] { SystemCallFaults::failNth(SystemCall::Rename, 1, EIO); }));
    EXPECT_EQ(log.linesWith("Could not keep a settings change beside the settings file").size(), 1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(office.stringValue("shift"), "late") << "read back while it waits in memory";
    EXPECT_EQ(office.stringValue("till"), "open");
    EXPECT_EQ(Settings(file_).stringValue("shift"), "early");

    // The host removes the stuck one, as the Warning says: the next change writes them in.
    for (const auto& record : testing::keptChanges(file_)) std::filesystem::remove(record);
    EXPECT_TRUE(office.setObject("hour", "nine"));
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("shift"), "late");
    EXPECT_EQ(restarted.stringValue("till"), "open");
    EXPECT_EQ(restarted.stringValue("door"), "shut");
}

// A later change that shares a key with one that goes beside a stuck kept change goes beside
// too, after it: written into the file, it would be read under the earlier one.
TEST_F(SettingsFaultRowsTest, ALaterChangeOfAKeyGoingBesideGoesBesideAfterIt) {
    keepBeside({{"shift", PropertyValue("early")}});
    Settings office(file_);
    EXPECT_EQ(office.stringValue("shift"), "early");
    changeKeptInMemory(office, Settings::Change().set("shift", "late").set("store-name", "Corner Shop"));
    {
        const testing::FailingSystemCall failing(SystemCall::Unlink, 1, EPERM);
        EXPECT_TRUE(office.setObject("store-name", "Main Street"));
    }
    for (const Settings& settings : {Settings(file_), Settings(file_)}) {
        EXPECT_EQ(settings.stringValue("store-name"), "Main Street");
        EXPECT_EQ(settings.stringValue("shift"), "late");
    }
    EXPECT_EQ(office.stringValue("store-name"), "Main Street");
}

// A lasting error at the listing or at one kept change, in a change, refuses the change and
// leaves what this process reads as it was, plus the change: reads never go back.
struct LeftOutCase {
    const char* name;
    SystemCall call;
    int nth;
    int error;
};

void PrintTo(const LeftOutCase& row, std::ostream* out) { *out << row.name; }

class SettingsReadsNeverGoBackTest : public SettingsFaultRowsTest, public ::testing::WithParamInterface<LeftOutCase> {};

TEST_P(SettingsReadsNeverGoBackTest, ALastingErrorInAChangeTakesBackNothingRead) {
    const auto& row = GetParam();
    ASSERT_TRUE(Settings(file_).setObject("store-name", "Corner Shop"));
    keepBeside({{"store-name", PropertyValue("Main Street")}});
    Settings office(file_);
    EXPECT_EQ(office.stringValue("store-name"), "Main Street");
    {
        const testing::FailingSystemCall failing(row.call, row.nth, row.error);
        EXPECT_TRUE(office.setObject("till", "open"));
        ASSERT_TRUE(SystemCallFaults::failed());
    }
    EXPECT_EQ(office.stringValue("store-name"), "Main Street");
    EXPECT_EQ(office.stringValue("till"), "open");
    EXPECT_FALSE(Settings(file_).object("till").has_value()) << "refused";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsReadsNeverGoBackTest,
    ::testing::Values(LeftOutCase{"AtTheListing", SystemCall::Opendir, 1, EACCES},
                      // The lock file, the file, then the kept change.
                      LeftOutCase{"AtAKeptChange", SystemCall::Open, 3, EPERM},
                      LeftOutCase{"AtAKeptChangeOnAReadOnlyMount", SystemCall::Open, 3, EROFS}),
    [](const auto& info) { return std::string(info.param.name); });

// ESTALE (another client of a network file system renamed over the file) passes: a change that
// meets it at the lock file waits in memory, never written without the lock.
TEST_F(SettingsFaultRowsTest, AStaleHandleAtTheLockFilePasses) {
    Settings office(file_);
    testing::LogCapture log;
    {
        const testing::FailingSystemCall failing(SystemCall::Open, 1, ESTALE);
        EXPECT_TRUE(office.setObject("till", "open"));
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Could not save the settings file " + file_.string() +
                                                    ": its lock file could not be used (Stale file handle)"});
    EXPECT_FALSE(Settings(file_).object("till").has_value());
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_EQ(Settings(file_).stringValue("till"), "open");
}

// The thread that waits for the lock meets a failure that passes: the change waits in memory,
// never written without the lock while another holds it.
TEST_F(SettingsFaultRowsTest, AFailureThatPassesInTheWaitingThreadKeepsTheChangeInMemory) {
    Settings office(file_);
    EXPECT_EQ(office.stringValue("access-token"), "tok");
    vantorell::testing::SettingsTestSeam::setLockWaitBound(office, std::chrono::hours(1));
    holdTheLock();
    const auto before = fileContents();
    testing::LogCapture log;
    SystemCallFaults::failInNextThread(SystemCall::Flock, 1, 1, EIO);
    EXPECT_TRUE(office.setObject("till", "open"));
    EXPECT_TRUE(SystemCallFaults::failedInNextThread());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Could not save the settings file " + file_.string() +
                                                    ": its lock file could not be used (Input/output error)"});
    EXPECT_EQ(fileContents(), before) << "not written without the lock";
    EXPECT_EQ(office.stringValue("till"), "open");
    letGo();
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_EQ(Settings(file_).stringValue("till"), "open");
}

// Beside a kept change named with the last time that a new name may take, a change past the
// bound cannot be kept beside it: it waits in memory, with one Warning, and the next change
// that takes the lock writes it over the kept one.
TEST_F(SettingsFaultRowsTest, BesideAKeptChangeAtTheLastTimeAChangePastTheBoundWaitsInMemory) {
    const auto last = folder_ / ".Settings.plist.pending-18446744073709551613-0000000001-0000000001";
    std::ofstream(last) << PropertyList::toXml(PropertyValue(PropertyValue::Dictionary{
        {"Set", PropertyValue::Dictionary{{"store-name", "Planted"}}}, {"Removed", PropertyValue::Array{}}}));
    Settings office(file_);
    EXPECT_EQ(office.stringValue("store-name"), "Planted") << "the last time there is is read";
    holdTheLock();
    vantorell::testing::SettingsTestSeam::setLockWaitBound(office, std::chrono::milliseconds(20));
    testing::LogCapture log;
    EXPECT_TRUE(office.setObject("store-name", "Corner Shop"));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "The settings lock file " + file_.string() +
                  ".lock has been held by another process for 20 ms, and this change could not be kept beside the "
                  "settings file (a change kept beside it holds the latest time there is, and no later one is left "
                  "to name this one): it waits in memory until a change of this process takes the lock"});
    EXPECT_EQ(office.stringValue("store-name"), "Corner Shop");
    letGo();
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_EQ(Settings(file_).stringValue("store-name"), "Corner Shop");
    EXPECT_FALSE(std::filesystem::exists(last));
}

// A change past the bound whose read fails is not kept beside the file: it waits in memory, and
// its one Warning says so, and that a change of this process that takes the lock writes it.
struct UnreadPastTheBoundCase {
    const char* name;
    SystemCall call;
    int nth;
    int error;
    /// The directory could not be listed, rather than the file read.
    bool atTheListing;
};

void PrintTo(const UnreadPastTheBoundCase& row, std::ostream* out) { *out << row.name; }

class SettingsUnreadPastTheBoundTest : public SettingsFaultRowsTest,
                                       public ::testing::WithParamInterface<UnreadPastTheBoundCase> {};

TEST_P(SettingsUnreadPastTheBoundTest, AChangePastTheBoundWhoseReadFailsSaysItWaitsInMemory) {
    const auto& row = GetParam();
    Settings office(file_);
    EXPECT_EQ(office.stringValue("access-token"), "tok");
    holdTheLock();
    vantorell::testing::SettingsTestSeam::setLockWaitBound(office, std::chrono::milliseconds(20));
    testing::LogCapture log;
    {
        const testing::FailingSystemCall failing(row.call, row.nth, row.error);
        EXPECT_TRUE(office.setObject("till", "open"));
        ASSERT_TRUE(SystemCallFaults::failed());
    }
    const std::string what = row.atTheListing ? "its directory " + folder_.string() + " could not be listed"
                                              : "the settings file could not be read";
    EXPECT_EQ(log.lines(), std::vector<std::string>{"The settings lock file " + file_.string() +
                                                    ".lock has been held by another process for 20 ms, and this "
                                                    "change could not be kept beside the settings file (" +
                                                    what + ": " + SystemFailure::reason(row.error) +
                                                    "): it waits in memory until a change of this process takes the "
                                                    "lock"});
    EXPECT_TRUE(testing::keptChanges(file_).empty()) << "nothing kept beside the file";
    EXPECT_EQ(office.stringValue("till"), "open");
    letGo();
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_EQ(Settings(file_).stringValue("till"), "open");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsUnreadPastTheBoundTest,
    ::testing::Values(
        // The lock file, again for the wait, then the file itself.
        UnreadPastTheBoundCase{"AtTheFile", SystemCall::Open, 3, EIO, false},
        UnreadPastTheBoundCase{"AtTheListing", SystemCall::Opendir, 1, ENOMEM, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Two changes of one key that wait in memory and give way together are told in one Warning, and
// no Info line counts them as saved.
TEST_F(SettingsFaultRowsTest, ChangesDroppedTogetherAreToldInOneWarning) {
    Settings office(file_);
    EXPECT_EQ(office.stringValue("access-token"), "tok");
    changeKeptInMemory(office, Settings::Change().set("store-name", "Corner Shop"));
    changeKeptInMemory(office, Settings::Change().set("store-name", "Main Street").set("till", "open"));
    anotherProcessSets("store-name", "High Street");
    testing::LogCapture log(LogLevel::Info);
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "2 changes of the settings file " + file_.string() +
                               " (\"store-name\", \"till\") that could not be saved when they were made were "
                               "dropped: another process changed \"store-name\" since, and its change stands"});
    EXPECT_EQ(Settings(file_).stringValue("store-name"), "High Street");
}

// A change that could not be written is counted in the Info line once it is saved.
TEST_F(SettingsFaultRowsTest, TheInfoLineCountsTheWritesThatFailedAndWereSaved) {
    Settings office(file_);
    EXPECT_EQ(office.stringValue("access-token"), "tok");
    changeKeptInMemory(office, Settings::Change().set("store-name", "Corner Shop"));
    changeKeptInMemory(office, Settings::Change().set("till", "open"));
    testing::LogCapture log(LogLevel::Info);
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"The settings file " + file_.string() +
                                                    " was saved again, after 2 writes that failed"});
}

// A temporary copy that its writer could not lock is removed by that writer, not left for the
// next holder's clean-up.
TEST_F(SettingsFaultRowsTest, ATemporaryCopyThatCouldNotBeLockedIsRemovedByItsWriter) {
    Settings office(file_);
    {
        // The lock file's, then the temporary copy's.
        const testing::FailingSystemCall failing(SystemCall::Flock, 2, EAGAIN);
        EXPECT_TRUE(office.setObject("till", "open"));
        ASSERT_TRUE(SystemCallFaults::failed());
    }
    EXPECT_EQ(Settings(file_).stringValue("till"), "open");
    for (const auto& [name, bytes] : directoryContents(folder_)) {
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
}

// A directory that could not be flushed to disk after the rename is told: the change stands,
// but a crash of the system may take it back.
TEST_F(SettingsFaultRowsTest, ADirectoryThatCouldNotBeFlushedIsTold) {
    Settings office(file_);
    testing::LogCapture log;
    {
        // The temporary copy's, then the directory's.
        const testing::FailingSystemCall failing(SystemCall::Fsync, 2, EIO);
        EXPECT_TRUE(office.setObject("till", "open"));
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{"The settings file " + file_.string() + " was saved, but its directory " +
                                                    folder_.string() +
                                                    " could not be flushed to disk (Input/output error): a crash of "
                                                    "the system before it is may lose this write"});
    EXPECT_EQ(Settings(file_).stringValue("till"), "open");
}

// Where nothing changed its keys meanwhile, the change kept in memory is written with the next.
TEST_F(SettingsFaultRowsTest, AChangeKeptInMemoryIsWrittenWhereItsBaseStands) {
    Settings office(file_);
    EXPECT_EQ(office.stringValue("access-token"), "tok");
    {
        const testing::FailingSystemCall failing(SystemCall::Open, 1, EMFILE);
        EXPECT_TRUE(office.setObject("store-name", "Corner Shop"));
    }
    anotherProcessSets("till", "open");
    EXPECT_TRUE(office.setObject("door", "shut"));
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("store-name"), "Corner Shop");
    EXPECT_EQ(restarted.stringValue("till"), "open");
    EXPECT_EQ(restarted.stringValue("door"), "shut");
}

// A login that waits in memory and a logout in another process: the login gives way whole, its
// password with it, and no process reads the logout's token beside the login's user.
TEST_F(SettingsFaultRowsTest, ALoginKeptInMemoryGivesWayWholeToALogoutInAnotherProcess) {
    Settings till(file_);
    EXPECT_EQ(till.stringValue("user-id"), "17");
    std::string password;
    {
        const testing::FailingSystemCall failing(SystemCall::Open, 1, ENFILE);
        EXPECT_TRUE(till.apply(Settings::Change().set("access-token", "tok-2").set("user-id", "42"),
                               [&password] { password = "secret"; }, [&password] { password.clear(); }));
    }
    EXPECT_EQ(password, "secret");
    anotherProcessSets("access-token", "");
    EXPECT_TRUE(till.setObject("door", "shut"));
    EXPECT_TRUE(password.empty()) << "the password went with its login";
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("access-token"), "");
    EXPECT_EQ(restarted.stringValue("user-id"), "17") << "no mixed login";
    EXPECT_EQ(till.stringValue("user-id"), "17");
}

// A data directory that may be searched but not listed: a load reads the file alone, and a
// change is refused (its kept changes unknown) with one Warning until it can be listed.
TEST_F(SettingsFaultRowsTest, ADirectoryThatCannotBeListedIsReadAloneAndRefusesChanges) {
    Settings office(file_);
    testing::LogCapture log;
    {
        const testing::FailingSystemCall failing(SystemCall::Opendir, 1, EACCES);
        EXPECT_EQ(office.stringValue("access-token"), "tok") << "the stored token reads";
    }
    {
        const testing::FailingSystemCall failing(SystemCall::Opendir, 1, EACCES);
        EXPECT_TRUE(office.setObject("till", "open"));
    }
    EXPECT_EQ(office.stringValue("till"), "open");
    EXPECT_FALSE(Settings(file_).object("till").has_value()) << "refused";
    ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.lines()[0], "Could not read the settings file " + file_.string() + ": its directory " +
                                  folder_.string() +
                                  " could not be listed (Permission denied); no change of this process is saved "
                                  "until it can be listed");
    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_EQ(Settings(file_).stringValue("till"), "open") << "written once it can be listed";
}

// A kept change that this process may not read (another user's, 0600) is left as it is and
// named once; a load reads the file and the other kept changes.
TEST_F(SettingsFaultRowsTest, AKeptChangeThatCannotBeReadIsLeftAndNamed) {
    const auto older = keepBeside({{"office", PropertyValue(std::int64_t{7})}});
    const auto newer = keepBeside({{"till", PropertyValue("open")}});
    Settings office(file_);
    testing::LogCapture log;
    {
        // The file, then the kept changes newest first.
        const testing::FailingSystemCall failing(SystemCall::Open, 2, EACCES);
        EXPECT_EQ(office.stringValue("access-token"), "tok");
    }
    EXPECT_EQ(office.integerValue("office"), 7);
    EXPECT_FALSE(office.object("till").has_value());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "Could not read the settings file " + file_.string() + ": the change kept in " +
                                  newer.string() +
                                  " could not be read (Permission denied); no change of this process is saved until "
                                  "it can be read");
    EXPECT_TRUE(std::filesystem::exists(newer));
    EXPECT_TRUE(std::filesystem::exists(older));
}

// Some file systems give no types in a listing: kept changes are still found and read.
TEST_F(SettingsFaultRowsTest, KeptChangesAreFoundWhereAListingGivesNoTypes) {
    keepBeside({{"office", PropertyValue(std::int64_t{7})}});
    SystemCallFaults::hideFileTypes(true);
    const Settings office(file_);
    EXPECT_EQ(office.integerValue("office"), 7);
    SystemCallFaults::hideFileTypes(false);
}

// A kept change that could not be removed (its removal refused here) keeps beside the file
// only the changes of its keys: a change of another key is written into the file, also one that
// waited in memory with a change of the stuck key.
TEST_F(SettingsFaultRowsTest, AStuckKeptChangeHoldsBackNoChangeOfAnotherKey) {
    keepBeside({{"store-name", PropertyValue("Main Street")}});
    Settings office(file_);
    EXPECT_EQ(office.stringValue("store-name"), "Main Street");
    {
        const testing::FailingSystemCall failing(SystemCall::Open, 1, EMFILE);
        EXPECT_TRUE(office.setObject("store-name", "Corner Shop"));
    }
    {
        const testing::FailingSystemCall failing(SystemCall::Unlink, 1, EPERM);
        EXPECT_TRUE(office.setObject("till", "open"));
    }
    const auto first = PropertyList::readFile(file_);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->find("till") != nullptr) << "written into the file, not held back with the stuck key's change";
    {
        const testing::FailingSystemCall failing(SystemCall::Unlink, 1, EPERM);
        EXPECT_TRUE(office.setObject("door", "shut"));
    }
    const auto written = PropertyList::readFile(file_);
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(written->find("till") != nullptr) << "written into the file, not held back";
    EXPECT_TRUE(written->find("door") != nullptr) << "written into the file, not held back";
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("store-name"), "Corner Shop") << "kept beside, after the stuck one";
    EXPECT_EQ(restarted.stringValue("till"), "open");
}

// A removal made where neither the lock file nor the file can be opened waits in memory, made
// over what the read for its base finds: that read, made without the lock, lists no kept change,
// yet it reads this process's own change kept beside the stuck one, also when other changes made
// without the lock read before it: each of those reads finds it again, so this process reads its
// own change after each. So the next change, under the lock, finds the key as the removal was made
// over it and writes the removal, instead of dropping it as though another process had set the key
// meanwhile.
TEST_F(SettingsFaultRowsTest, AChangeReadWithoutTheLockIsMadeOverTheChangesThisProcessKeptBeside) {
    const std::vector<std::string> otherKeys = {"door", "hour"};
    for (std::size_t changesFirst = 0; changesFirst <= otherKeys.size(); ++changesFirst) {
        SCOPED_TRACE(std::to_string(changesFirst) + " changes of other keys without the lock first");
        const testing::TemporaryDirectory directory;
        const auto file = directory.path() / Settings::kFileName;
        ASSERT_TRUE(Settings(file).apply(Settings::Change().set("access-token", "tok").set("user-id", "17")));
        testing::keepBeside(file, {{"store-name", PropertyValue("Main Street")}});
        Settings office(file);
        {
            const testing::FailingSystemCall failing(SystemCall::Unlink, 1, EPERM);
            EXPECT_TRUE(office.setObject("store-name", "Corner Shop"));
        }
        EXPECT_EQ(Settings(file).stringValue("store-name"), "Corner Shop") << "kept beside, after the stuck one";
        testing::LogCapture log;
        for (std::size_t other = 0; other < changesFirst; ++other) {
            SystemCallFaults::failFrom(SystemCall::Open, 1, 2, EPERM);
            office.setObject(otherKeys[other], "shut");
            SystemCallFaults::disarm();
            EXPECT_EQ(office.stringValue("store-name"), "Corner Shop")
                << "its own change kept beside, after change " << other + 1;
        }
        SystemCallFaults::failFrom(SystemCall::Open, 1, 2, EPERM);
        office.removeObject("store-name");
        SystemCallFaults::disarm();
        EXPECT_FALSE(office.object("store-name").has_value());
        EXPECT_TRUE(office.setObject("till", "open"));
        for (const auto& line : log.lines()) EXPECT_EQ(line.find("dropped"), std::string::npos) << line;
        EXPECT_FALSE(office.object("store-name").has_value()) << "its own removal stands";
        const Settings restarted(file);
        EXPECT_FALSE(restarted.object("store-name").has_value());
        EXPECT_EQ(restarted.stringValue("till"), "open");
        for (std::size_t other = 0; other < changesFirst; ++other) {
            EXPECT_EQ(restarted.stringValue(otherKeys[other]), "shut");
        }
    }
}

// A change made without the lock (a lasting error at the lock file) reads the file alone, but for
// its own kept changes; where it cannot be written (its read fails, or its write), it waits in
// memory made over what a lock holder reads: another process's change kept beside the file before
// it was made is in its bases, and the next change, under the lock, writes it instead of dropping
// it. What this process reads stays the file alone. Where the file holds the key too (written
// there before the kept change was made), the base is the kept change's value, which readers read
// over the file's: a base from the file would take the kept change for one made since.
struct UnlockedBasesCase {
    const char* name;
    /// The opens that fail with EPERM: the lock file's, and then the file's.
    int failedOpens;
    /// Every mkstemp fails with ENOSPC (SystemCall::Count: none).
    SystemCall standing;
    /// What the file holds for "store-name" under the kept change (nullptr: no entry).
    const char* storeNameInTheFile = nullptr;
};

void PrintTo(const UnlockedBasesCase& row, std::ostream* out) { *out << row.name; }

class SettingsUnlockedBasesTest : public SettingsFaultRowsTest, public ::testing::WithParamInterface<UnlockedBasesCase> {};

TEST_P(SettingsUnlockedBasesTest, AChangeKeptInMemoryWithoutTheLockIsMadeOverOtherProcessesKeptChanges) {
    const auto& row = GetParam();
    if (row.storeNameInTheFile) {
        ASSERT_TRUE(Settings(file_).setObject("store-name", row.storeNameInTheFile));
    }
    keepBeside({{"store-name", PropertyValue("Main Street")}, {"shift", PropertyValue("early")}});
    Settings office(file_);
    EXPECT_EQ(office.stringValue("store-name"), "Main Street");
    testing::LogCapture log;
    SystemCallFaults::failEveryCall(row.standing, ENOSPC);
    SystemCallFaults::failFrom(SystemCall::Open, 1, row.failedOpens, EPERM);
    EXPECT_TRUE(office.apply(Settings::Change().set("store-name", "Corner Shop").set("till", "open")));
    const bool failed = SystemCallFaults::failed();
    SystemCallFaults::disarm();
    SystemCallFaults::failEveryCall(SystemCall::Count, 0);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(Settings(file_).object("till").has_value()) << "not written";
    EXPECT_EQ(office.stringValue("store-name"), "Corner Shop") << "read back while it waits";
    EXPECT_FALSE(office.object("shift").has_value()) << "another process's kept change is not read without the lock";

    EXPECT_TRUE(office.setObject("door", "shut"));
    EXPECT_TRUE(log.linesWith("dropped").empty()) << ::testing::PrintToString(log.lines());
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("store-name"), "Corner Shop") << "made after the kept change, it stands";
    EXPECT_EQ(restarted.stringValue("till"), "open");
    EXPECT_EQ(restarted.stringValue("shift"), "early");
    EXPECT_EQ(restarted.stringValue("door"), "shut");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsUnlockedBasesTest,
    ::testing::Values(UnlockedBasesCase{"WhoseReadFails", 2, SystemCall::Count},
                      UnlockedBasesCase{"WhoseWriteFails", 1, SystemCall::Mkstemp},
                      UnlockedBasesCase{"WhoseReadFailsOverTheFilesValue", 2, SystemCall::Count, "Old Road"},
                      UnlockedBasesCase{"WhoseWriteFailsOverTheFilesValue", 1, SystemCall::Mkstemp, "Old Road"}),
    [](const auto& info) { return std::string(info.param.name); });

// A process whose lock file fails for a lasting reason reads the file without the changes that
// other processes kept beside it from its first change on: the read that leaves out what it read
// of them says so, also where that change is not written (its temporary file fails for a
// passing reason). Nothing on disk is lost: a fresh process reads the kept change.
struct UnreadKeptChangeCase {
    const char* name;
    /// How many times the temporary file of the change fails with EINTR (0: it is written).
    int failedTemporaryFiles;
};

void PrintTo(const UnreadKeptChangeCase& row, std::ostream* out) { *out << row.name; }

class SettingsUnreadKeptChangeTest : public SettingsFaultRowsTest,
                                     public ::testing::WithParamInterface<UnreadKeptChangeCase> {};

TEST_P(SettingsUnreadKeptChangeTest, AProcessThatStopsReadingAKeptChangeOfAnotherProcessSaysSo) {
    testing::LogCapture log;
    {
        // Another process, whose wait runs out behind a holder, keeps its change beside the file.
        holdTheLock();
        Settings another(file_);
        vantorell::testing::SettingsTestSeam::setLockWaitBound(another, std::chrono::milliseconds(1));
        EXPECT_TRUE(another.setObject("k0", "v2"));
        letGo();
    }
    Settings office(file_);
    EXPECT_EQ(office.stringValue("k0"), "v2");
    SystemCallFaults::failEveryCall(SystemCall::Flock, EACCES);
    if (GetParam().failedTemporaryFiles > 0) {
        SystemCallFaults::failFrom(SystemCall::Mkstemp, 1, GetParam().failedTemporaryFiles, EINTR);
    }
    EXPECT_TRUE(office.setObject("k1", "v4"));
    SystemCallFaults::failEveryCall(SystemCall::Count, 0);
    SystemCallFaults::disarm();

    EXPECT_EQ(office.stringValue("k1"), "v4");
    EXPECT_EQ(office.stringValue("k0"), std::nullopt) << "the file alone, without the kept change";
    const auto told = log.linesWith("could not be locked");
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(told[0], "The settings file " + file_.string() +
                           " could not be locked (Permission denied): changes are written without the lock, and a "
                           "change that another process makes at the same time may be lost; changes that other "
                           "processes kept beside the file may stand there, and this process does not read them");
    EXPECT_EQ(log.linesWith("Could not save").size(), GetParam().failedTemporaryFiles > 0 ? 1u : 0u)
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(office.stringValue("k0"), std::nullopt);
    EXPECT_EQ(log.linesWith("could not be locked").size(), 1u) << "told once";
    EXPECT_EQ(Settings(file_).stringValue("k0"), "v2") << "nothing lost on disk";

    EXPECT_TRUE(office.setObject("door", "shut")) << "under the lock";
    EXPECT_EQ(office.stringValue("k0"), "v2");
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("k0"), "v2");
    EXPECT_EQ(restarted.stringValue("k1"), "v4");
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsUnreadKeptChangeTest,
                         ::testing::Values(UnreadKeptChangeCase{"WhoseWriteFails", 6},
                                           UnreadKeptChangeCase{"Written", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same, the other way round: a change that waits in memory, made under the lock over another
// process's change kept beside the file, is checked by a change made without the lock against
// what a lock holder reads. The kept change, which that process does not read, is no change made
// since: the waiting change is written, not dropped whole.
TEST_F(SettingsFaultRowsTest, AChangeWithoutTheLockNeverDropsAWaitingChangeForAKeptChangeMadeBeforeIt) {
    keepBeside({{"store-name", PropertyValue("Main Street")}});
    Settings office(file_);
    EXPECT_EQ(office.stringValue("store-name"), "Main Street");
    {
        // The file that writes the kept change in.
        const testing::FailingSystemCall failing(SystemCall::Rename, 1, EIO);
        EXPECT_TRUE(office.apply(Settings::Change().set("store-name", "Corner Shop").set("till", "open")));
        ASSERT_TRUE(SystemCallFaults::failed());
    }
    testing::LogCapture log;
    {
        const testing::FailingSystemCall failing(SystemCall::Open, 1, EPERM);
        EXPECT_TRUE(office.setObject("door", "shut"));
    }
    EXPECT_TRUE(log.linesWith("dropped").empty()) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(office.setObject("hour", "nine"));
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("till"), "open");
    EXPECT_EQ(restarted.stringValue("door"), "shut");
    EXPECT_EQ(restarted.stringValue("hour"), "nine");
}

}  // namespace
}  // namespace vantorell::platform
