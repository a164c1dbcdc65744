// What the settings do when the system, not a file's content, stands in the way: a process out
// of descriptors, a lock file that cannot be used, a change kept beside the file that cannot be
// removed, odd things in a kept change's place; and a process forked while a change waits.

#include "vantorell/Platform/Settings/Settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <grp.h>
#include <map>
#include <optional>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testing/DirectoryFiles.hpp"
#include "testing/LogCapture.hpp"
#include "testing/SettingsFileTest.hpp"
#include "testing/SettingsWriterProcess.hpp"
#include "vantorell/Platform/Settings/PendingSettingsChanges.hpp"
#include "testing/SettingsTestSeam.hpp"

namespace vantorell::platform {
namespace {

using namespace std::chrono_literals;

using testing::kNobody;
using Writer = testing::SettingsWriterProcess;
using testing::bytesOf;
using testing::directoryContents;
using testing::setAside;
using testing::keepBeside;

/// The lines of a writer's standard error that hold `text`.
std::vector<std::string> linesWith(const std::filesystem::path& errors, const std::string& text) {
    std::ifstream stream(errors);
    std::vector<std::string> found;
    for (std::string line; std::getline(stream, line);) {
        if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}


class SettingsSystemErrorsTest : public testing::SettingsFileTest {
protected:
    /// The file with a login in it, and a change of the store's name kept beside it.
    void storeALoginAndKeepAChangeBeside() {
        ASSERT_TRUE(Settings(file_).apply(Settings::Change().set("access-token", "tok").set("store-name", "Corner Shop")));
        record_ = keepBeside(file_, {{"store-name", PropertyValue("Main Street")}});
    }

    /// What a process reads of the key before it sets it while the test holds the file's lock,
    /// so that the change is kept beside the file.
    std::optional<std::string> readThenSetWhileTheLockIsHeld(const std::string& key, const std::string& value) {
        const int holder = ::open((file_.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        Settings office(file_);
        vantorell::testing::SettingsTestSeam::setLockWaitBound(office, 20ms);
        const auto before = office.stringValue(key);
        EXPECT_TRUE(office.setObject(key, value));
        ::close(holder);
        return before;
    }

    std::filesystem::path errors_ = folder_ / "writer-errors.txt";
    std::filesystem::path record_;
};

// Where a process out of descriptors meets the settings, and how many it has left then.
struct PassingErrorCase {
    const char* name;
    /// "--get" for a load, "--set" for a change.
    const char* way;
    const char* spareOption;
    const char* spare;
    /// What the Warning says could not be done.
    const char* told;
};

void PrintTo(const PassingErrorCase& row, std::ostream* out) { *out << row.name; }

class SettingsOutOfDescriptorsTest : public SettingsSystemErrorsTest,
                                     public ::testing::WithParamInterface<PassingErrorCase> {};

// A process with no descriptor to spare neither takes the file, nor a change kept beside it, nor
// an empty listing, for bad content or none: nothing is set aside, removed or written. A load
// reads nothing, says why once, and reads the file at its next use; a change waits in memory
// and is written by the next change, which has descriptors to spare.
TEST_P(SettingsOutOfDescriptorsTest, NothingIsSetAsideRemovedOrWrittenAndTheNextChangeWritesIt) {
    const auto& row = GetParam();
    storeALoginAndKeepAChangeBeside();
    const bool change = std::string(row.way) == "--set";
    std::vector<std::string> arguments = {file_.string(), row.way, change ? "till" : "store-name"};
    if (change) arguments.push_back("open");
    arguments.insert(arguments.end(), {row.spareOption, row.spare});
    const auto before = directoryContents(folder_);

    Writer writer(arguments, {.descriptors = 64, .errors = errors_});
    ASSERT_TRUE(writer.waitUntilReady()) << "settings_writer did not start";
    writer.go();
    ASSERT_TRUE(writer.waitUntilStopped()) << "settings_writer ended before its next step";
    auto during = directoryContents(folder_);
    during.erase(errors_.filename().string());
    auto expected = before;
    expected.erase(errors_.filename().string());
    // The lock file holds the count of its holders, which a change advances.
    during.erase("Settings.plist.lock");
    expected.erase("Settings.plist.lock");
    EXPECT_EQ(during, expected) << "the file and the change kept beside it stay byte for byte, and nothing is added";
    writer.go();
    EXPECT_EQ(writer.wait(), 0);

    const auto warnings = linesWith(errors_, "vantorell warning");
    ASSERT_EQ(warnings.size(), 1u) << "told once";
    EXPECT_NE(warnings[0].find(row.told), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("Too many open files"), std::string::npos) << warnings[0];
    EXPECT_TRUE(setAside(folder_).empty());
    if (change) {
        EXPECT_TRUE(warnings[0].starts_with("vantorell warning: Could not save the settings file " + file_.string() + ": "))
            << warnings[0];
        const Settings restarted(file_);
        EXPECT_EQ(restarted.stringValue("access-token"), "tok");
        EXPECT_EQ(restarted.stringValue("store-name"), "Main Street");
        EXPECT_EQ(restarted.stringValue("till"), "open") << "written by the next change";
        EXPECT_EQ(restarted.stringValue("next-change"), "made");
        EXPECT_TRUE(testing::keptChanges(file_).empty()) << "the next change, holding the lock, wrote it in";
    } else {
        EXPECT_NE(warnings[0].find("; it is read again at the next use"), std::string::npos) << warnings[0];
        EXPECT_EQ(linesWith(errors_, "read store-name: "),
                  (std::vector<std::string>{"read store-name: none", "read store-name: Main Street"}));
        auto after = directoryContents(folder_);
        after.erase(errors_.filename().string());
        after.erase("Settings.plist.lock");
        EXPECT_EQ(after, expected) << "a load writes nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    AtALoadAndAtAChange, SettingsOutOfDescriptorsTest,
    ::testing::Values(
        PassingErrorCase{"TheListingAtALoad", "--get", "--spare-descriptors", "0", "its directory"},
        PassingErrorCase{"TheFileAtALoad", "--get", "--spare-after-listing", "0", ": it could not be read"},
        PassingErrorCase{"ARecordAtALoad", "--get", "--spare-after-listing", "1", ": the change kept in"},
        // The read for the change's bases fails too: the line says so, for that change is made
        // over nothing (this process never read).
        PassingErrorCase{"TheLockFileAtAChange", "--set", "--spare-descriptors", "0",
                         ": its lock file could not be used (Too many open files), and its directory"},
        PassingErrorCase{"TheListingAtAChange", "--set", "--spare-descriptors", "1", "its directory"},
        PassingErrorCase{"TheFileAtAChange", "--set", "--spare-after-listing", "0", ": it could not be read"},
        PassingErrorCase{"ARecordAtAChange", "--set", "--spare-after-listing", "1", ": the change kept in"}),
    [](const ::testing::TestParamInfo<PassingErrorCase>& info) { return std::string(info.param.name); });

// A change made without the lock (its lock file cannot be used) while a holder is stopped
// before its rename and changes past the bound stand beside the file: it neither writes them in
// nor removes them, so that once the holder renames its copy every kept change still reads back.
TEST_F(SettingsSystemErrorsTest, AChangeWithoutTheLockLeavesTheKeptChangesToTheHolder) {
    ASSERT_TRUE(Settings(file_).setObject("store-name", "Corner Shop"));
    Writer holder({file_.string(), "--set", "till", "open", "--stop-before", "rename"}, {.errors = folder_ / "holder.txt"});
    ASSERT_TRUE(holder.waitUntilReady()) << "settings_writer did not start";
    holder.go();
    ASSERT_TRUE(holder.waitUntilStopped()) << "settings_writer did not stop while it held the lock";

    constexpr int kChanges = 10;
    {
        testing::LogCapture log;
        Settings office(file_);
        vantorell::testing::SettingsTestSeam::setLockWaitBound(office, 50ms);
        for (int change = 0; change < kChanges; ++change) {
            EXPECT_TRUE(office.setObject("office-" + std::to_string(change), std::int64_t(change)));
        }
    }
    ASSERT_EQ(testing::keptChanges(file_).size(), std::size_t(kChanges));
    const auto unusable = folder_ / "unusable.lock";
    std::filesystem::create_directory(unusable);
    Writer unlocked({file_.string(), "--set", "unlocked", "yes", "--lock-file", unusable.string()}, {.errors = errors_});
    ASSERT_TRUE(unlocked.waitUntilReady()) << "settings_writer did not start";
    unlocked.go();
    EXPECT_EQ(unlocked.wait(), 0);
    EXPECT_EQ(testing::keptChanges(file_).size(), std::size_t(kChanges)) << "the kept changes are left alone";
    const auto told = linesWith(errors_, "could not be locked");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("changes that other processes kept beside the file may stand there, and this process does "
                           "not read them"),
              std::string::npos)
        << told[0];
    holder.go();
    EXPECT_EQ(holder.wait(), 0);

    const auto expectEveryKeptChange = [&](const Settings& settings) {
        for (int change = 0; change < kChanges; ++change) {
            EXPECT_EQ(settings.integerValue("office-" + std::to_string(change)), change) << change;
        }
        EXPECT_EQ(settings.stringValue("till"), "open");
    };
    expectEveryKeptChange(Settings(file_));
    ASSERT_TRUE(Settings(file_).setObject("written", true));
    EXPECT_TRUE(testing::keptChanges(file_).empty());
    expectEveryKeptChange(Settings(file_));
}

// Another user's change kept beside the file in a sticky directory, which the writers (another
// user) read but cannot remove: it is written into the file and stays, applying again what the
// file holds. A change of another key is written; a change of its key is kept beside the file
// after it, and told, and is written into the file once the stuck one is removed.
TEST_F(SettingsSystemErrorsTest, AKeptChangeThatCannotBeRemovedStopsOnlyChangesOfItsKeys) {
    if (const auto why = testing::whyNoWriterRunsAsAnotherUser()) GTEST_SKIP() << *why;
    ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0);
    record_ = keepBeside(file_, {{"store-name", PropertyValue("Main Street")}});
    ASSERT_EQ(::chmod(record_.c_str(), 0644), 0);
    const auto run = [&](const std::vector<std::string>& arguments) {
        Writer writer(arguments, {.user = kNobody, .errors = errors_});
        if (!writer.waitUntilReady()) return -1;
        writer.go();
        return writer.wait();
    };
    EXPECT_EQ(run({file_.string(), "--set", "till", "open"}), 0);
    EXPECT_TRUE(linesWith(errors_, "vantorell warning").empty()) << "a change of another key goes on";
    EXPECT_TRUE(std::filesystem::exists(record_));
    EXPECT_EQ(Settings(file_).stringValue("till"), "open");

    EXPECT_EQ(run({file_.string(), "--set", "store-name", "Later"}), 0);
    const auto warnings = linesWith(errors_, "vantorell warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "vantorell warning: A change of the settings file " + file_.string() +
                               " is kept beside it: the change kept in " + record_.string() +
                               " holds one of its keys and could not be removed (Operation not permitted); changes of "
                               "its keys are written into the file once it is removed");
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("store-name"), "Later") << "kept beside the file, after the stuck one";
    EXPECT_EQ(restarted.stringValue("till"), "open");
    const auto written = PropertyList::readFile(file_);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->find("store-name") ? *written->find("store-name") : PropertyValue(), PropertyValue("Main Street"))
        << "written into the file, which it then applies again";
    EXPECT_EQ(testing::keptChanges(file_).size(), 2u);

    // The host removes the stuck one, as the Warning says: the next change writes the later one in.
    ASSERT_TRUE(std::filesystem::remove(record_));
    EXPECT_EQ(run({file_.string(), "--set", "door", "shut"}), 0);
    EXPECT_TRUE(testing::keptChanges(file_).empty());
    const auto rewritten = PropertyList::readFile(file_);
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(rewritten->find("store-name") ? *rewritten->find("store-name") : PropertyValue(), PropertyValue("Later"));
}

// A kept change whose name's time does not fit in 64 bits, or leaves no later time to name, is
// no change that can be put in order: loads leave it out, and a lock holder sets it aside. A
// change past the bound beside it is still named later than every other and read.
TEST_F(SettingsSystemErrorsTest, AKeptChangeNamedWithATimeThatCannotBeOrderedIsSetAside) {
    ASSERT_TRUE(Settings(file_).setObject("store-name", "Corner Shop"));
    const std::string planted = PropertyList::toXml(PropertyValue(PropertyValue::Dictionary{
        {"Set", PropertyValue::Dictionary{{"store-name", "Planted"}}}, {"Removed", PropertyValue::Array{}}}));
    const std::vector<std::filesystem::path> odd = {
        folder_ / ".Settings.plist.pending-99999999999999999999-0000000001-0000000001",
        folder_ / ".Settings.plist.pending-18446744073709551615-0000000001-0000000001",
        folder_ / ".Settings.plist.pending-18446744073709551614-0000000001-0000000001"};
    for (const auto& record : odd) std::ofstream(record) << planted;
    testing::LogCapture log;
    EXPECT_EQ(readThenSetWhileTheLockIsHeld("store-name", "Main Street"), "Corner Shop");
    EXPECT_EQ(Settings(file_).stringValue("store-name"), "Main Street");
    EXPECT_TRUE(Settings(file_).setObject("till", "open"));
    for (const auto& record : odd) EXPECT_FALSE(std::filesystem::exists(record)) << record;
    EXPECT_EQ(setAside(folder_).size(), odd.size());
    EXPECT_EQ(log.linesWith("could not be read (the time in its name does not parse or leaves no later time)").size(),
              odd.size());
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("store-name"), "Main Street");
    EXPECT_EQ(restarted.stringValue("till"), "open");
}

// A FIFO or a symbolic link put in a kept change's place after it was listed blocks neither a
// load nor a change, stops neither, and is no change: nothing is read from it or through it, it
// is not set aside, and nothing is told.
TEST_F(SettingsSystemErrorsTest, AFifoOrALinkSwappedIntoAKeptChangesPlaceStopsNothing) {
    for (const bool link : {false, true}) {
        for (const bool load : {true, false}) {
            SCOPED_TRACE(std::string(link ? "a link" : "a FIFO") + (load ? ", a load" : ", a change"));
            testing::TemporaryDirectory directory;
            const auto file = directory.path() / Settings::kFileName;
            ASSERT_TRUE(Settings(file).setObject("store-name", "Corner Shop"));
            const auto record = keepBeside(file, {{"store-name", PropertyValue("Main Street")}});
            const auto odd = directory.path() / "odd";
            if (link) {
                std::filesystem::copy_file(record, directory.path() / "elsewhere.plist");
                std::filesystem::create_symlink(directory.path() / "elsewhere.plist", odd);
            } else {
                ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
            }
            Settings settings(file);
            vantorell::testing::SettingsTestSeam::setRecordsListed(settings, [&, swapped = false]() mutable {
                if (swapped) return;
                swapped = true;
                std::filesystem::rename(odd, record);
            });
            testing::LogCapture log;
            auto outcome = std::async(std::launch::async, [&] {
                return load ? settings.stringValue("store-name")
                            : std::optional<std::string>(settings.setObject("till", "open") ? "set" : "refused");
            });
            ASSERT_EQ(outcome.wait_for(1min), std::future_status::ready) << "blocked on the FIFO";
            EXPECT_EQ(outcome.get(), load ? "Corner Shop" : "set");
            if (!load) {
                EXPECT_EQ(Settings(file).stringValue("till"), "open");
            }
            EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
            EXPECT_TRUE(setAside(directory.path()).empty());
            struct stat info {};
            ASSERT_EQ(::lstat(record.c_str(), &info), 0);
            EXPECT_TRUE(link ? S_ISLNK(info.st_mode) : S_ISFIFO(info.st_mode)) << "left where it is";
        }
    }
}

// A change kept beside the file by a process whose clock runs ahead is named in the future: a
// later change kept beside it is still named after it (a later time, whatever the process
// numbers), and wins.
TEST_F(SettingsSystemErrorsTest, AKeptChangeFromAClockRunningAheadDoesNotWinOverALaterChange) {
    ASSERT_TRUE(Settings(file_).setObject("store-name", "Corner Shop"));
    const auto ahead = folder_ / ".Settings.plist.pending-13000000000000000000-9999999999-9999999999";
    std::ofstream(ahead) << PropertyList::toXml(PropertyValue(PropertyValue::Dictionary{
        {"Set", PropertyValue::Dictionary{{"store-name", "Ahead"}}}, {"Removed", PropertyValue::Array{}}}));
    EXPECT_EQ(readThenSetWhileTheLockIsHeld("store-name", "Later"), "Ahead");
    EXPECT_EQ(Settings(file_).stringValue("store-name"), "Later");
    EXPECT_TRUE(Settings(file_).setObject("till", "open"));
    EXPECT_TRUE(testing::keptChanges(file_).empty());
    EXPECT_EQ(Settings(file_).stringValue("store-name"), "Later");
}

// A wait for the lock that runs out while another change of this same process holds it does
// not say that another process holds it.
TEST_F(SettingsSystemErrorsTest, AWaitThatRunsOutBehindThisProcessSaysSo) {
    testing::LogCapture log;
    Settings holder(file_);
    std::promise<void> holding;
    std::promise<void> letGo;
    vantorell::testing::SettingsTestSeam::setBeforeRename(holder, [&, once = false]() mutable {
        if (once) return;
        once = true;
        holding.set_value();
        letGo.get_future().wait();
    });
    auto held = std::async(std::launch::async, [&] { return holder.setObject("till", "open"); });
    holding.get_future().wait();
    Settings other(file_);
    vantorell::testing::SettingsTestSeam::setLockWaitBound(other, 30ms);
    EXPECT_TRUE(other.setObject("store-name", "Main Street"));
    letGo.set_value();
    EXPECT_TRUE(held.get());
    const auto told = log.linesWith("has been held by");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with("The settings lock file " + file_.string() +
                                    ".lock has been held by another change of this process for 30 ms: "))
        << told[0];
    EXPECT_EQ(Settings(file_).stringValue("store-name"), "Main Street");
    EXPECT_EQ(Settings(file_).stringValue("till"), "open");
}

// A child forked (without exec) while a change of its parent waits for the lock finds the
// settings free: its own change ends.
TEST_F(SettingsSystemErrorsTest, AChildForkedWhileAChangeWaitsForTheLockIsNotHeldUp) {
    testing::LogCapture log;
    Settings settings(file_);
    vantorell::testing::SettingsTestSeam::setLockWaitBound(settings, std::chrono::hours(1));
    std::promise<void> waiting;
    vantorell::testing::SettingsTestSeam::setLockWait(settings, [&waiting] { waiting.set_value(); });
    const int holder = ::open((file_.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    auto change = std::async(std::launch::async, [&] { return settings.setObject("parent", "waited"); });
    waiting.get_future().wait();

    const pid_t child = ::fork();
    if (child == 0) {
        // The lock is still held: the child tries once and keeps its change beside the file.
        vantorell::testing::SettingsTestSeam::setLockWaitBound(settings, 0ms);
        ::_exit(settings.setObject("child", "done") ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    pid_t ended = 0;
    for (int look = 0; look < 1200 && ended == 0; ++look) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(100ms);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_EQ(ended, child) << "the child hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::flock(holder, LOCK_UN);
    ::close(holder);
    EXPECT_TRUE(change.get());
    const Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("parent"), "waited");
    EXPECT_EQ(restarted.stringValue("child"), "done");
}

/// The temporary copies of the settings file in its directory.
std::vector<std::filesystem::path> temporaryCopies(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (PropertyList::targetOfTemporaryCopy(name) == file.filename().string()) found.push_back(entry.path());
    }
    return found;
}

class SettingsForkedChildTest : public SettingsSystemErrorsTest, public ::testing::WithParamInterface<const char*> {};

// A host forks (without exec) while a change holds the lock (before it reads the changes kept
// beside the file), or has its copy written and flocked too (right before the rename), and is
// then killed while the child lives on: the child keeps neither, so another process's change
// takes the lock and is written into the file, not kept beside it, and removes the copy left
// behind, which no live writer holds.
TEST_P(SettingsForkedChildTest, AChildOfAKilledChangeKeepsNeitherTheLockNorTheCopy) {
    const std::string place = GetParam();
    ASSERT_TRUE(Settings(file_).apply(Settings::Change().set("access-token", "tok").set("store-name", "Corner Shop")));
    Writer killed({file_.string(), "--set", "till", "open", "--fork-before", place});
    ASSERT_TRUE(killed.waitUntilReady()) << "settings_writer did not start";
    killed.go();
    ASSERT_TRUE(killed.waitUntilStopped()) << "settings_writer ended before it forked";
    killed.kill();
    const auto leftBehind = temporaryCopies(file_);
    ASSERT_EQ(leftBehind.size(), place == "rename" ? 1u : 0u);

    // Bounded, so that a lock that the child kept fails the test rather than stopping it.
    Writer other({file_.string(), "--set", "store-name", "Later", "--bound-ms", "200"});
    ASSERT_TRUE(other.waitUntilReady()) << "settings_writer did not start";
    other.go();
    EXPECT_EQ(other.wait(), 0);
    const auto written = PropertyList::readFile(file_);
    ASSERT_TRUE(written.has_value());
    const auto textOf = [&](const char* key) -> std::string {
        const PropertyValue* value = written->find(key);
        return value && value->is<std::string>() ? *value->as<std::string>() : "(none)";
    };
    EXPECT_EQ(textOf("store-name"), "Later") << "written into the file";
    EXPECT_EQ(textOf("access-token"), "tok");
    EXPECT_TRUE(testing::keptChanges(file_).empty()) << "nothing kept beside the file";
    EXPECT_TRUE(temporaryCopies(file_).empty()) << "the killed change's copy is removed";

    killed.go();
    EXPECT_TRUE(killed.waitUntilForkedChildEnds()) << "the child lived on until now";
}

INSTANTIATE_TEST_SUITE_P(WhileAChangeHoldsTheLock, SettingsForkedChildTest, ::testing::Values("merge", "rename"),
                         [](const auto& info) { return std::string(info.param) == "merge" ? "BeforeTheMerge" : "BeforeTheRename"; });

}  // namespace
}  // namespace vantorell::platform
