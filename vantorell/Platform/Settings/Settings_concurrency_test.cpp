#include "vantorell/Platform/Settings/Settings.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <grp.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/SettingsFileTest.hpp"
#include "testing/SettingsWriterProcess.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/Settings/PendingSettingsChanges.hpp"
#include "testing/SettingsTestSeam.hpp"

namespace vantorell::platform {
namespace {

using namespace std::chrono_literals;

TEST(SettingsConcurrencyTest, ConcurrentWritersLoseNoWrite) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorell-settings-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    const auto file = folder / "Settings.plist";

    constexpr int kThreads = 8;
    constexpr int kWrites = 25;
    {
        Settings settings(file);
        std::vector<std::thread> writers;
        for (int thread = 0; thread < kThreads; ++thread) {
            writers.emplace_back([&settings, thread] {
                const std::string mine = "writer" + std::to_string(thread);
                for (int write = 0; write < kWrites; ++write) {
                    settings.setObject(mine, std::int64_t(write));
                    settings.setObject("shared", mine);
                    // Readers run alongside the writers.
                    (void)settings.integerValue("writer0");
                }
            });
        }
        for (auto& writer : writers) writer.join();
    }

    Settings restarted(file);
    for (int thread = 0; thread < kThreads; ++thread) {
        EXPECT_EQ(restarted.integerValue("writer" + std::to_string(thread)), kWrites - 1);
    }
    const auto shared = restarted.stringValue("shared");
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->rfind("writer", 0), 0u);

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

using testing::kNobody;
using WriterProcess = testing::SettingsWriterProcess;

/// A key's value as a reader finds it, or nullopt.
using ValueOf = std::function<std::optional<PropertyValue>(const std::string& key)>;

ValueOf valuesOf(const Settings& settings) {
    return [&settings](const std::string& key) { return settings.object(key); };
}

ValueOf valuesOf(const PropertyValue& file) {
    return [&file](const std::string& key) -> std::optional<PropertyValue> {
        const PropertyValue* value = file.find(key);
        if (value == nullptr) return std::nullopt;
        return *value;
    };
}

/// What the changes of a settings_writer named `name` leave: each one, and the last one's
/// scratch key only.
void expectEveryChangeOf(const ValueOf& valueOf, const std::string& name, int count) {
    SCOPED_TRACE(name);
    for (int change = 0; change < count; ++change) {
        ASSERT_EQ(valueOf(name + "-" + std::to_string(change)), PropertyValue(std::int64_t(change))) << "change " << change;
    }
    EXPECT_EQ(valueOf(name + ".last"), PropertyValue(std::int64_t(count - 1)));
    EXPECT_EQ(valueOf(name + ".scratch-" + std::to_string(count - 2)), std::nullopt);
    EXPECT_EQ(valueOf(name + ".scratch-" + std::to_string(count - 1)), PropertyValue(true));
}

/// The file as the next change that takes the lock leaves it: with every change kept beside it
/// written in, and none left beside it.
PropertyValue fileAfterALockedChange(const std::filesystem::path& file) {
    Settings settings(file);
    EXPECT_TRUE(settings.setObject("written", true));
    EXPECT_TRUE(testing::keptChanges(file).empty()) << "the changes kept beside the file are removed";
    return PropertyList::readFile(file).value_or(PropertyValue());
}

// Two processes change one settings file at once, each only its own keys, with changes that set
// and remove together: once both are done, the file holds every change of both.
TEST(SettingsConcurrencyTest, TwoProcessesChangingOneFileLoseNoChange) {
    testing::TemporaryDirectory directory;
    const auto file = directory.path() / Settings::kFileName;
    constexpr int kChanges = 100;
    const std::array<std::string, 2> names = {"first", "second"};

    std::vector<std::unique_ptr<WriterProcess>> writers;
    for (const auto& name : names) {
        writers.push_back(std::make_unique<WriterProcess>(std::vector{file.string(), name, std::to_string(kChanges)}));
    }
    for (auto& writer : writers) ASSERT_TRUE(writer->waitUntilReady()) << "settings_writer did not start";
    for (auto& writer : writers) writer->go();
    for (auto& writer : writers) EXPECT_EQ(writer->wait(), 0);

    Settings settings(file);
    for (const auto& name : names) expectEveryChangeOf(valuesOf(settings), name, kChanges);
}

// Another process stopped or hung while it holds the settings lock (SIGSTOP, a debugger): a change
// of this process waits for it, but no read does, the access token that every request reads
// included.
TEST(SettingsConcurrencyTest, AReadReturnsWhileAChangeWaitsForAnotherProcessToLetTheLockGo) {
    testing::TemporaryDirectory directory;
    const auto file = directory.path() / Settings::kFileName;
    Settings settings(file);
    settings.setObject("AccessToken", "before");
    testing::LogCapture log;
    // The change ends when the holder lets go, never at the bound.
    vantorell::testing::SettingsTestSeam::setLockWaitBound(settings, std::chrono::hours(1));
    std::promise<void> waiting;
    vantorell::testing::SettingsTestSeam::setLockWait(settings, [&waiting] { waiting.set_value(); });

    // Declared before the holder, so that a failure lets the holder go before they are waited for.
    std::future<bool> change;
    std::future<std::optional<std::string>> read;
    WriterProcess holder({file.string(), "--hold-lock"});
    ASSERT_TRUE(holder.waitUntilReady()) << "settings_writer did not take the lock";
    change = std::async(std::launch::async, [&settings] { return settings.setObject("AccessToken", "after"); });
    ASSERT_EQ(waiting.get_future().wait_for(1min), std::future_status::ready) << "the change did not wait";
    read = std::async(std::launch::async, [&settings] { return settings.stringValue("AccessToken"); });
    ASSERT_EQ(read.wait_for(1min), std::future_status::ready) << "the read waited for the other process";
    EXPECT_EQ(read.get(), "before");
    EXPECT_EQ(change.wait_for(0s), std::future_status::timeout) << "the holder has not let go";
    EXPECT_TRUE(log.lines().empty()) << "a wait that begins is not logged";

    holder.go();
    EXPECT_TRUE(change.get());
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(settings.stringValue("AccessToken"), "after");
    EXPECT_EQ(Settings(file).stringValue("AccessToken"), "after");
    EXPECT_TRUE(log.lines().empty()) << "the change took the lock";
}

// A wait for the lock ends at the bound: the change is kept beside the file, said once, and
// the changes after it try the lock without waiting (eight changes never wait eight bounds),
// until one takes it again.
TEST(SettingsConcurrencyTest, AWaitForTheLockEndsAtTheBoundAndTheNextChangesDoNotWait) {
    testing::TemporaryDirectory directory;
    const auto file = directory.path() / Settings::kFileName;
    Settings settings(file);
    vantorell::testing::SettingsTestSeam::setLockWaitBound(settings, 50ms);
    int waits = 0;
    vantorell::testing::SettingsTestSeam::setLockWait(settings, [&waits] { ++waits; });
    testing::LogCapture log;
    const std::string ranOut = "The settings lock file " + file.string() +
                               ".lock has been held by another process for 50 ms: this change is kept beside the "
                               "settings file, as are the next ones until a change of this process takes the lock "
                               "(they try it once without waiting), and the next change that takes it, in any "
                               "process, writes them into the file";
    {
        WriterProcess holder({file.string(), "--hold-lock"});
        ASSERT_TRUE(holder.waitUntilReady()) << "settings_writer did not take the lock";
        EXPECT_TRUE(settings.setObject("AccessToken", "tok"));
        EXPECT_EQ(waits, 1);
        EXPECT_EQ(log.lines(), std::vector<std::string>{ranOut});
        EXPECT_TRUE(settings.apply(Settings::Change().set("UserId", "U1").set("Username", "ann")));
        EXPECT_TRUE(settings.setObject("storeId", "S1"));
        EXPECT_EQ(waits, 1) << "the changes after a wait that ran out do not wait";
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(file)) << "the file is not written without the lock";
        Settings restarted(file);
        EXPECT_EQ(restarted.stringValue("AccessToken"), "tok");
        EXPECT_EQ(restarted.stringValue("Username"), "ann");
        EXPECT_EQ(restarted.stringValue("storeId"), "S1");
        holder.go();
        EXPECT_EQ(holder.wait(), 0);
    }
    EXPECT_TRUE(settings.setObject("cityid", "C1"));
    EXPECT_EQ(log.lines().size(), 1u) << "the lock was taken again";
    const auto written = PropertyList::readFile(file);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, PropertyValue(PropertyValue::Dictionary{
                            {"AccessToken", "tok"}, {"UserId", "U1"}, {"Username", "ann"}, {"storeId", "S1"}, {"cityid", "C1"}}))
        << "the changes kept beside the file are written into it";
    {
        WriterProcess holder({file.string(), "--hold-lock"});
        ASSERT_TRUE(holder.waitUntilReady()) << "settings_writer did not take the lock";
        EXPECT_TRUE(settings.setObject("cityid", "C2"));
        EXPECT_EQ(waits, 2) << "once a change took the lock again, the next one waits for it";
        EXPECT_EQ(log.lines(), (std::vector<std::string>{ranOut, ranOut}));
        holder.go();
        EXPECT_EQ(holder.wait(), 0);
    }
    EXPECT_EQ(Settings(file).stringValue("cityid"), "C2");
}

// A writer process stopped while it holds the lock (right before it renames the file it made of
// what it read, or before it reads the changes kept beside the file), while this process's
// changes run past the bound and end, as a back-office tool's would beside a till; then the
// writer goes on. No change of either is lost, in a load or in the file after the next change.
// A change kept beside the file before the writer began is one that it writes into the file.
class SettingsStoppedHolderTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SettingsStoppedHolderTest, ChangesPastTheBoundOutliveTheHoldersRename) {
    testing::TemporaryDirectory directory;
    const auto file = directory.path() / Settings::kFileName;
    ASSERT_TRUE(Settings(file).setObject("store-name", "Corner Shop"));
    testing::LogCapture log;
    auto backOffice = std::make_unique<Settings>(file);
    vantorell::testing::SettingsTestSeam::setLockWaitBound(*backOffice, 50ms);
    {
        WriterProcess holder({file.string(), "--hold-lock"});
        ASSERT_TRUE(holder.waitUntilReady()) << "settings_writer did not take the lock";
        EXPECT_TRUE(backOffice->setObject("office.opened", true));
        holder.go();
        EXPECT_EQ(holder.wait(), 0);
    }
    WriterProcess till({file.string(), "--set", "till", "open", "--stop-before", GetParam()});
    ASSERT_TRUE(till.waitUntilReady()) << "settings_writer did not start";
    till.go();
    ASSERT_TRUE(till.waitUntilStopped()) << "settings_writer did not stop while it held the lock";

    constexpr int kChanges = 30;
    EXPECT_TRUE(backOffice->setObject("store-name", "Main Street"));
    for (int change = 0; change < kChanges; ++change) {
        EXPECT_TRUE(backOffice->apply(Settings::Change()
                                          .set("office-" + std::to_string(change), std::int64_t(change))
                                          .set("office.last", std::int64_t(change))));
    }
    backOffice.reset();
    EXPECT_EQ(log.lines().size(), 1u) << "the wait that ran out is told once";
    till.go();
    EXPECT_EQ(till.wait(), 0);

    const auto expectEveryChange = [&](const ValueOf& valueOf) {
        EXPECT_EQ(valueOf("till"), PropertyValue("open"));
        EXPECT_EQ(valueOf("office.opened"), PropertyValue(true));
        EXPECT_EQ(valueOf("store-name"), PropertyValue("Main Street"));
        for (int change = 0; change < kChanges; ++change) {
            EXPECT_EQ(valueOf("office-" + std::to_string(change)), PropertyValue(std::int64_t(change))) << change;
        }
        EXPECT_EQ(valueOf("office.last"), PropertyValue(std::int64_t(kChanges - 1)));
    };
    const Settings restarted(file);
    expectEveryChange(valuesOf(restarted));
    const auto written = fileAfterALockedChange(file);
    expectEveryChange(valuesOf(written));
}

INSTANTIATE_TEST_SUITE_P(BeforeItsRenameAndBeforeItsMerge, SettingsStoppedHolderTest, ::testing::Values("rename", "merge"));

// A holder that does not let go, a writer past the bound changing in a loop, and a third process
// whose change must end: it ends, without the holder, and every change of the two is read back.
TEST(SettingsConcurrencyTest, AChangeEndsBesideAHolderThatDoesNotLetGoAndAWriterInALoop) {
    testing::TemporaryDirectory directory;
    const auto file = directory.path() / Settings::kFileName;
    constexpr int kChanges = 100;
    testing::LogCapture log;
    WriterProcess holder({file.string(), "--hold-lock"});
    ASSERT_TRUE(holder.waitUntilReady()) << "settings_writer did not take the lock";
    WriterProcess looping({file.string(), "looping", std::to_string(kChanges), "--bound-ms", "50"});
    ASSERT_TRUE(looping.waitUntilReady()) << "settings_writer did not start";
    looping.go();

    Settings third(file);
    vantorell::testing::SettingsTestSeam::setLockWaitBound(third, 50ms);
    EXPECT_TRUE(third.setObject("third", "done"));
    EXPECT_EQ(Settings(file).stringValue("third"), "done");
    EXPECT_EQ(looping.wait(), 0);
    holder.go();
    EXPECT_EQ(holder.wait(), 0);

    const Settings restarted(file);
    expectEveryChangeOf(valuesOf(restarted), "looping", kChanges);
    EXPECT_EQ(restarted.stringValue("third"), "done");
}

// Eight processes change one settings file, each its own keys, with a bound short enough that
// changes go past it: once all have ended every change is read back, and a reader that polls
// meanwhile never sees a writer's last change go back. A few dozen changes each are enough for
// seven queued writers to keep the eighth past the bound now and then.
TEST(SettingsConcurrencyTest, EightProcessesPastAShortBoundLoseNoChangeAndNoKeyGoesBack) {
    testing::TemporaryDirectory directory;
    const auto file = directory.path() / Settings::kFileName;
    constexpr int kWriters = 8;
    constexpr int kChanges = 40;
    testing::LogCapture log;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<WriterProcess>> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        names.push_back("writer" + std::to_string(writer));
        writers.push_back(std::make_unique<WriterProcess>(
            std::vector<std::string>{file.string(), names.back(), std::to_string(kChanges), "--bound-ms", "50"}));
    }
    for (auto& writer : writers) ASSERT_TRUE(writer->waitUntilReady()) << "settings_writer did not start";

    std::atomic<bool> ended = false;
    std::vector<std::string> wentBack;
    std::thread reader([&] {
        std::map<std::string, std::int64_t> seen;
        while (!ended.load()) {
            const Settings view(file);
            for (const auto& name : names) {
                const auto value = view.object(name + ".last");
                const std::int64_t last = value && value->is<std::int64_t>() ? *value->as<std::int64_t>() : -1;
                const auto before = seen.try_emplace(name, -1).first;
                if (last < before->second) {
                    wentBack.push_back(name + ".last went from " + std::to_string(before->second) + " to " +
                                       std::to_string(last));
                }
                before->second = std::max(before->second, last);
            }
        }
    });
    for (auto& writer : writers) writer->go();
    for (auto& writer : writers) EXPECT_EQ(writer->wait(), 0);
    ended = true;
    reader.join();
    EXPECT_TRUE(wentBack.empty()) << wentBack.size() << " times, first: " << wentBack.front();

    const Settings restarted(file);
    for (const auto& name : names) expectEveryChangeOf(valuesOf(restarted), name, kChanges);
    const auto written = fileAfterALockedChange(file);
    for (const auto& name : names) expectEveryChangeOf(valuesOf(written), name, kChanges);
}

// A key changed past the bound, then changed again by another process: the later value stays,
// whether the other change is kept beside the file as well (the holder still holds the lock) or
// written under the lock.
TEST(SettingsConcurrencyTest, ALaterChangeOfAKeyChangedPastTheBoundWins) {
    for (const bool holderLetGo : {false, true}) {
        SCOPED_TRACE(holderLetGo ? "the holder let go" : "the holder still holds the lock");
        testing::TemporaryDirectory directory;
        const auto file = directory.path() / Settings::kFileName;
        testing::LogCapture log;
        WriterProcess holder({file.string(), "--hold-lock"});
        ASSERT_TRUE(holder.waitUntilReady()) << "settings_writer did not take the lock";
        Settings kiosk(file);
        vantorell::testing::SettingsTestSeam::setLockWaitBound(kiosk, 50ms);
        EXPECT_TRUE(kiosk.setObject("store-name", "Earlier"));
        if (holderLetGo) {
            holder.go();
            EXPECT_EQ(holder.wait(), 0);
        }
        WriterProcess other({file.string(), "--set", "store-name", "Later", "--bound-ms", "50"});
        ASSERT_TRUE(other.waitUntilReady()) << "settings_writer did not start";
        other.go();
        EXPECT_EQ(other.wait(), 0);
        EXPECT_EQ(Settings(file).stringValue("store-name"), "Later");
        // The kept change is the kiosk's no longer: its next change, of another key, leaves the
        // later value alone.
        EXPECT_TRUE(kiosk.setObject("cityid", "C1"));
        EXPECT_EQ(Settings(file).stringValue("store-name"), "Later");
        if (!holderLetGo) {
            holder.go();
            EXPECT_EQ(holder.wait(), 0);
        }
        EXPECT_EQ(valuesOf(fileAfterALockedChange(file))("store-name"), PropertyValue("Later"));
        EXPECT_EQ(Settings(file).stringValue("cityid"), "C1");
    }
}

// A kept change that its writer cannot remove once it is in the file (another user's, in a
// sticky data directory): the changes kept after it stay beside the file until it goes, so that
// none of their keys goes back to its older value, and no reader finds part of a change whose
// keys it shares.
TEST(SettingsConcurrencyTest, AKeptChangeThatCannotBeRemovedLetsNoKeyGoBackAndNoChangeShowInPart) {
    if (const auto why = testing::whyNoWriterRunsAsAnotherUser()) GTEST_SKIP() << *why;
    testing::TemporaryDirectory directory;
    ASSERT_EQ(::chmod(directory.path().c_str(), 01777), 0);
    const auto file = directory.path() / Settings::kFileName;
    using Dictionary = PropertyValue::Dictionary;
    const auto keep = [&](const char* time, Dictionary set, std::optional<uid_t> owner) {
        const auto record = directory.path() / (".Settings.plist.pending-" + std::string(time) + "-0000000001-0000000001");
        ASSERT_TRUE(PropertyList::writeFileAtomically(
            record, PropertyValue(Dictionary{{"Set", std::move(set)}, {"Removed", PropertyValue::Array{}}})));
        ASSERT_EQ(::chmod(record.c_str(), 0644), 0);
        if (owner) {
            ASSERT_EQ(::chown(record.c_str(), *owner, *owner), 0);
        }
    };
    ASSERT_TRUE(PropertyList::writeFileAtomically(file, PropertyValue(Dictionary{{"store-name", "Corner Shop"}})));
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    keep("00000000000000000001", Dictionary{{"store-name", "Old Street"}, {"w.last", std::int64_t(99)}}, std::nullopt);
    keep("00000000000000000002", Dictionary{{"store-name", "Main Street"}}, kNobody);

    // One change of the writer: "w-0" and "w.last" together, and more.
    WriterProcess writer({file.string(), "w", "1"}, {.user = kNobody});
    ASSERT_TRUE(writer.waitUntilReady()) << "settings_writer did not start";
    writer.go();
    EXPECT_EQ(writer.wait(), 0);

    const Settings restarted(file);
    EXPECT_EQ(restarted.stringValue("store-name"), "Main Street");
    const auto last = restarted.object("w.last");
    EXPECT_EQ(restarted.object("w-0").has_value(), last == PropertyValue(std::int64_t(0)))
        << "w.last is " << (last ? PropertyList::toXml(*last) : "absent");
}

// The process-wide settings find their file at first use: threads that all begin with them at
// once, changing, reading and asking for the file, find the one file in the data directory
// chosen before. (Forgotten first, as at a restart, so that every run of the test is a first use.)
TEST(SettingsConcurrencyTest, SharedSettingsFirstUsedFromSeveralThreadsAtOnceFindOneFile) {
    testing::TemporaryDirectory directory;
    DataDirectory::setPath(directory.path());
    vantorell::testing::SettingsTestSeam::reload(Settings::shared(), {});
    const auto file = directory.path() / Settings::kFileName;
    constexpr int kThreads = 9;
    std::barrier start(kThreads);
    std::vector<std::filesystem::path> found(kThreads);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            start.arrive_and_wait();
            switch (thread % 3) {
            case 0:
                Settings::shared().setObject("thread-" + std::to_string(thread), std::int64_t(thread));
                break;
            case 1:
                (void)Settings::shared().object("thread-0");
                break;
            default:
                found[thread] = Settings::shared().filePath();
                break;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int thread = 2; thread < kThreads; thread += 3) EXPECT_EQ(found[thread], file);
    const Settings restarted(file);
    for (int thread = 0; thread < kThreads; thread += 3) {
        EXPECT_EQ(restarted.integerValue("thread-" + std::to_string(thread)), thread);
    }
    DataDirectory::setPath({});
    vantorell::testing::SettingsTestSeam::reload(Settings::shared(), {});
}

}  // namespace
}  // namespace vantorell::platform
