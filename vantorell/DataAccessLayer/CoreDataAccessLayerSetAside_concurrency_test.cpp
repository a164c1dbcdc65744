// A damaged store set aside while other processes open it, each process held at a step of its
// own: a line told added is never lost for it, and the file set aside keeps the bytes its damage
// left. Every process ends as a host may end (killed: no close, no checkpoint) before a fresh
// process reads the store.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "testing/DirectoryFiles.hpp"
#include "testing/HeldStoreSteps.hpp"
#include "testing/HelperProcess.hpp"
#include "testing/TemporaryDirectory.hpp"

namespace vantorell {
namespace {

using testing::answerAfterLockWait;
using testing::answerTo;
using testing::endAsAHostMay;
using testing::nextAnswer;
using testing::StoreWriterProcess;
namespace fs = std::filesystem;

/// A damaged store made at the path; the bytes the damage left.
std::string makeDamagedStore(const std::filesystem::path& file) {
    testing::makeStoreToDamage(file);
    return testing::damageLastPage(file);
}

void expectSetAsideAsDamaged(const std::filesystem::path& directory, const std::string& damaged) {
    const auto stores = testing::setAside(directory);
    ASSERT_EQ(stores.size(), 1u);
    const auto bytes = testing::bytesOf(stores.front());
    EXPECT_EQ(bytes.size(), damaged.size());
    EXPECT_TRUE(bytes == damaged) << "the file set aside no longer holds the bytes its damage left";
}

// Openers without the store's lock have found that the path names the damaged file and have not
// read it yet; another process sets it aside and makes a new store (held, where it writes a
// rollback journal, before that journal is deleted); then the openers read. A third process
// adds lines. The first read of each opener neither plays a journal at the path back into the
// file set aside nor deletes the new store's log: the file keeps its bytes and the lines stay.
class OpenersHeldBeforeTheirFirstRead : public ::testing::TestWithParam<int> {};

TEST_P(OpenersHeldBeforeTheirFirstRead, LeaveTheFileSetAsideAndTheNewStoresLinesAlone) {
    testing::TemporaryDirectory home;
    const auto damaged = makeDamagedStore(home.path() / "Vantorell.sqlite");
    std::vector<std::unique_ptr<StoreWriterProcess>> openers;
    for (int index = 0; index < GetParam(); ++index) {
        openers.push_back(std::make_unique<StoreWriterProcess>(home.path(), ""));
        ASSERT_EQ(answerTo(*openers.back(), "pause identified").result, "ok");
        ASSERT_EQ(answerTo(*openers.back(), "tell lock-waits").result, "ok");
        ASSERT_EQ(answerTo(*openers.back(), "read").result, "paused");
    }
    StoreWriterProcess setter(home.path(), "");
    ASSERT_EQ(answerTo(setter, "pause deleting-journal").result, "ok");
    const auto setAside = answerTo(setter, "open");
    const bool setterHeld = setAside.result == "paused";
    EXPECT_TRUE(setterHeld || setAside.result == "ok") << ::testing::PrintToString(setAside.logged);

    // The first opener reads; it waits for the store's lock while the setter holds it.
    auto first = answerTo(*openers.front(), "resume");
    if (setterHeld) answerTo(setter, "resume");
    if (first.result == "lock-wait") first = nextAnswer(*openers.front());
    EXPECT_EQ(first.result, "ok") << ::testing::PrintToString(first.logged);

    StoreWriterProcess writer(home.path(), "");
    EXPECT_EQ(answerTo(writer, "add w1 1").result, "ok");
    EXPECT_EQ(answerTo(writer, "add w2 1").detail, "w2:1");
    endAsAHostMay(writer);
    for (std::size_t index = 1; index < openers.size(); ++index) {
        openers[index]->send("resume");
        EXPECT_EQ(answerAfterLockWait(*openers[index]).detail, "w1:1,w2:1");
    }
    for (auto& opener : openers) endAsAHostMay(*opener);
    endAsAHostMay(setter);

    StoreWriterProcess reader(home.path(), "");
    EXPECT_EQ(answerTo(reader, "read").detail, "w1:1,w2:1");
    expectSetAsideAsDamaged(home.path(), damaged);
}

INSTANTIATE_TEST_SUITE_P(StoreSetAside, OpenersHeldBeforeTheirFirstRead, ::testing::Values(1, 2));

// An opening without the store's lock has read the store and found it sound; before it looks at
// the path again, the store is damaged, and another process judges it, sets it aside, makes a
// new store and adds a line. The opening does not keep the file set aside: it is made again under
// the lock, and its read, the first operation, reads the new store with no Error.
TEST(StoreSetAsideTest, AnOpeningWhoseFileIsSetAsideAfterItsReadsOpensTheNewStore) {
    testing::TemporaryDirectory home;
    const auto file = home.path() / "Vantorell.sqlite";
    testing::makeStoreToDamage(file);
    StoreWriterProcess opener(home.path(), "");
    ASSERT_EQ(answerTo(opener, "pause checked").result, "ok");
    ASSERT_EQ(answerTo(opener, "tell lock-waits").result, "ok");
    ASSERT_EQ(answerTo(opener, "read").detail, "checked");
    const auto damaged = testing::damageLastPage(file);
    StoreWriterProcess setter(home.path(), "");
    EXPECT_EQ(answerTo(setter, "add p1 1").detail, "p1:1");

    opener.send("resume");
    const auto read = answerAfterLockWait(opener);
    EXPECT_EQ(read.result, "ok") << ::testing::PrintToString(read.logged);
    EXPECT_EQ(read.detail, "p1:1");
    endAsAHostMay(opener);
    endAsAHostMay(setter);

    StoreWriterProcess reader(home.path(), "");
    EXPECT_EQ(answerTo(reader, "read").detail, "p1:1");
    expectSetAsideAsDamaged(home.path(), damaged);
}

// An opening without the store's lock finds the store damaged while the path still names it, and
// closes its connection; inside that close (past SQLite's look whether the file moved), another
// process that had judged the store sets it aside, makes a new store and adds a line. The close
// removes none of the new store's journal files: the line is in the store at the path.
TEST(StoreSetAsideTest, AFailedOpeningClosingMeanwhileLeavesTheNewStoresLinesAlone) {
    testing::TemporaryDirectory home;
    const auto damaged = makeDamagedStore(home.path() / "Vantorell.sqlite");
    StoreWriterProcess setter(home.path(), "");
    ASSERT_EQ(answerTo(setter, "pause judged").result, "ok");
    ASSERT_EQ(answerTo(setter, "add p 1").result, "paused");
    StoreWriterProcess opener(home.path(), "");
    ASSERT_EQ(answerTo(opener, "pause closing").result, "ok");
    ASSERT_EQ(answerTo(opener, "tell lock-waits").result, "ok");
    ASSERT_EQ(answerTo(opener, "read").result, "paused");

    EXPECT_EQ(answerTo(setter, "resume").detail, "p:1");
    endAsAHostMay(setter);
    opener.send("resume");
    EXPECT_EQ(answerAfterLockWait(opener).detail, "p:1");
    endAsAHostMay(opener);

    StoreWriterProcess reader(home.path(), "");
    EXPECT_EQ(answerTo(reader, "read").detail, "p:1");
    expectSetAsideAsDamaged(home.path(), damaged);
}

// A holder's lines are still in the damaged store's log (it was killed, as a host ends). An
// opening without the store's lock has opened that log by its name, not yet the shared-memory
// index, when another process sets the store aside with its journal files; the index at the path
// is then the new store's. The opening builds nothing there from the old log: the lines the new
// store is told it holds are in its own log, and stay after every process has ended.
TEST(StoreSetAsideTest, AnOpeningBetweenItsLogAndItsIndexLeavesTheNewStoresIndexAlone) {
    testing::TemporaryDirectory home;
    const auto file = home.path() / "Vantorell.sqlite";
    testing::makeStoreToDamage(file);
    {
        StoreWriterProcess holder(home.path(), "");
        ASSERT_EQ(answerTo(holder, "add c1 1").result, "ok");
        ASSERT_EQ(answerTo(holder, "add c2 1").result, "ok");
        endAsAHostMay(holder);
    }
    ASSERT_TRUE(fs::exists(file.string() + "-wal"));
    const auto damaged = testing::damageLastPage(file);

    StoreWriterProcess opener(home.path(), "");
    ASSERT_EQ(answerTo(opener, "pause log-opened").result, "ok");
    ASSERT_EQ(answerTo(opener, "pause closing").result, "ok");
    ASSERT_EQ(answerTo(opener, "tell lock-waits").result, "ok");
    ASSERT_EQ(answerTo(opener, "read").detail, "log-opened");
    StoreWriterProcess setter(home.path(), "");
    ASSERT_EQ(answerTo(setter, "pause moved").result, "ok");
    ASSERT_EQ(answerTo(setter, "add p1 1").detail, "moved");
    // The opener is refused the index at the path, and is held inside its close while the new
    // store is made beside it.
    ASSERT_EQ(answerTo(opener, "resume").detail, "closing");
    EXPECT_EQ(answerTo(setter, "resume").detail, "p1:1");
    EXPECT_EQ(answerTo(setter, "add p2 1").detail, "p2:1");
    StoreWriterProcess writer(home.path(), "");
    EXPECT_EQ(answerTo(writer, "add w1 1").detail, "w1:1");
    EXPECT_EQ(answerTo(writer, "add w2 1").detail, "w2:1");
    opener.send("resume");
    EXPECT_EQ(answerAfterLockWait(opener).detail, "p1:1,p2:1,w1:1,w2:1");
    for (auto* process : {&opener, &setter, &writer}) endAsAHostMay(*process);

    StoreWriterProcess reader(home.path(), "");
    EXPECT_EQ(answerTo(reader, "read").detail, "p1:1,p2:1,w1:1,w2:1");
    const auto stores = testing::setAside(home.path());
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_GE(testing::bytesOf(stores.front()).size(), damaged.size()) << "the file set aside was cut";
}

/// Why the store's lock does not count for the process that closes: its lock file is missing,
/// another user's, or removed once the close holds it (another process then makes a new one).
enum class LockFileAtClose { Missing, AnotherUsers, RemovedOnceHeld };

void PrintTo(LockFileAtClose lock, std::ostream* out) {
    *out << (lock == LockFileAtClose::Missing        ? "Missing"
             : lock == LockFileAtClose::AnotherUsers ? "AnotherUsers"
                                                     : "RemovedOnceHeld");
}

/// Why no store_writer can run as the user "nobody" on this directory, or nullopt when one can.
std::optional<std::string> whyNoWriterRunsAsNobody(const fs::path& directory) {
    if (::geteuid() != 0) return "a writer runs as another user only when the test runs as root";
    StoreWriterProcess probe(directory, "", testing::kNobody);
    probe.send("exit");
    if (nextAnswer(probe).detail != "exit") return "store_writer could not run as the user nobody here";
    return std::nullopt;
}

// A process closes its connection (its layer is destroyed) where it cannot hold the store's
// lock: the lock file is missing, or another user's that it may not open, or removed once the
// close holds it shared, so that another process locks a new one. Another process judges
// the store damaged meanwhile, sets it aside past the close's look whether the file moved, makes
// a new store and adds lines. The close leaves the journal files at the path alone: the new
// store's lines stay.
class AClosingWithoutTheStoresLock : public ::testing::TestWithParam<LockFileAtClose> {};

TEST_P(AClosingWithoutTheStoresLock, LeavesTheNewStoresLinesAlone) {
    testing::TemporaryDirectory home;
    const bool anotherUser = GetParam() == LockFileAtClose::AnotherUsers;
    // The data directory, and the store, are the closing user's own.
    const auto data = home.path() / "data";
    fs::create_directory(data);
    const auto file = data / "Vantorell.sqlite";
    testing::makeStoreToDamage(file);
    std::optional<uid_t> closingUser;
    if (anotherUser) {
        fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        ASSERT_EQ(::chown(data.c_str(), testing::kNobody, testing::kNobody), 0);
        ASSERT_EQ(::chown(file.c_str(), testing::kNobody, testing::kNobody), 0);
        if (const auto why = whyNoWriterRunsAsNobody(data)) GTEST_SKIP() << *why;
        std::ofstream(data / "Vantorell.sqlite.lock").close();
        fs::permissions(data / "Vantorell.sqlite.lock", fs::perms::owner_read | fs::perms::owner_write);
        closingUser = testing::kNobody;
    }
    const bool removedOnceHeld = GetParam() == LockFileAtClose::RemovedOnceHeld;
    if (removedOnceHeld) std::ofstream(data / "Vantorell.sqlite.lock").close();
    StoreWriterProcess closing(data, "", closingUser);
    ASSERT_EQ(answerTo(closing, "pause lock-tried").result, "ok");
    ASSERT_EQ(answerTo(closing, "add c1 1").detail, "c1:1");
    testing::damageLastPage(file);
    if (GetParam() == LockFileAtClose::Missing) fs::remove(data / "Vantorell.sqlite.lock");
    ASSERT_EQ(answerTo(closing, "pause closing").result, "ok");
    ASSERT_EQ(answerTo(closing, "home " + home.path().string()).detail, "lock-tried");
    if (removedOnceHeld) fs::remove(data / "Vantorell.sqlite.lock");

    StoreWriterProcess setter(data, "");
    ASSERT_EQ(answerTo(setter, "pause judged").result, "ok");
    ASSERT_EQ(answerTo(setter, "add p1 1").detail, "judged");
    // The close goes on past SQLite's look whether the file moved, and is held.
    ASSERT_EQ(answerTo(closing, "resume").detail, "closing");
    EXPECT_EQ(answerTo(setter, "resume").detail, "p1:1");
    EXPECT_EQ(answerTo(setter, "add p2 1").detail, "p2:1");
    EXPECT_EQ(answerTo(closing, "resume").result, "ok");
    endAsAHostMay(setter);
    endAsAHostMay(closing);

    StoreWriterProcess reader(data, "");
    EXPECT_EQ(answerTo(reader, "read").detail, "p1:1,p2:1");
}

INSTANTIATE_TEST_SUITE_P(StoreSetAside, AClosingWithoutTheStoresLock,
                         ::testing::Values(LockFileAtClose::Missing, LockFileAtClose::AnotherUsers,
                                           LockFileAtClose::RemovedOnceHeld));

// A second setter holds the store's lock file when it is removed: the first makes a new one,
// judges the damaged store and is held there. The second setter opens the store under its old
// lock, finds it damaged and closes that connection, held inside the close while the first sets
// the store aside, makes the new store and adds lines. The close removes none of the new store's
// journal files, and the second setter adds its line to the new store.
TEST(StoreSetAsideTest, AJudgingUnderALockFileRemovedMeanwhileLeavesTheNewStoresLinesAlone) {
    testing::TemporaryDirectory home;
    const auto damaged = makeDamagedStore(home.path() / "Vantorell.sqlite");
    const auto lockFile = home.path() / "Vantorell.sqlite.lock";
    StoreWriterProcess second(home.path(), "");
    ASSERT_EQ(answerTo(second, "pause locked").result, "ok");
    // The first close is its opening's without the lock, which finds the store damaged.
    ASSERT_EQ(answerTo(second, "pause closing 2").result, "ok");
    ASSERT_EQ(answerTo(second, "tell lock-waits").result, "ok");
    ASSERT_EQ(answerTo(second, "add p2 1").detail, "locked");
    fs::remove(lockFile);
    StoreWriterProcess first(home.path(), "");
    ASSERT_EQ(answerTo(first, "pause judged").result, "ok");
    ASSERT_EQ(answerTo(first, "add told 1").detail, "judged");

    ASSERT_EQ(answerTo(second, "resume").detail, "closing");
    EXPECT_EQ(answerTo(first, "resume").detail, "told:1");
    EXPECT_EQ(answerTo(first, "add told2 1").detail, "told2:1");
    second.send("resume");
    EXPECT_EQ(answerAfterLockWait(second).detail, "p2:1");
    endAsAHostMay(first);
    endAsAHostMay(second);

    StoreWriterProcess reader(home.path(), "");
    EXPECT_EQ(answerTo(reader, "read").detail, "told:1,told2:1,p2:1");
    expectSetAsideAsDamaged(home.path(), damaged);
}

// A second setter has judged the damaged store under its lock file and chosen the name to set
// it aside under when the lock file is removed; the first, under a new one, sets the store aside
// (under that same name where the second has not turned), makes the new store, and it and a writer add
// lines. The second setter then moves nothing: it judges again under the lock the path names
// now, finds the new store sound and adds its line there.
TEST(StoreSetAsideTest, ASetterWhoseLockFileWasRemovedMovesNoStoreItDidNotJudge) {
    testing::TemporaryDirectory home;
    const auto damaged = makeDamagedStore(home.path() / "Vantorell.sqlite");
    StoreWriterProcess second(home.path(), "");
    ASSERT_EQ(answerTo(second, "pause naming").result, "ok");
    ASSERT_EQ(answerTo(second, "tell lock-waits").result, "ok");
    ASSERT_EQ(answerTo(second, "add p2 1").detail, "naming");
    fs::remove(home.path() / "Vantorell.sqlite.lock");
    StoreWriterProcess first(home.path(), "");
    EXPECT_EQ(answerTo(first, "add told 1").detail, "told:1");
    EXPECT_EQ(answerTo(first, "add told2 1").detail, "told2:1");
    StoreWriterProcess writer(home.path(), "");
    EXPECT_EQ(answerTo(writer, "add w1 1").detail, "w1:1");

    second.send("resume");
    const auto added = answerAfterLockWait(second);
    EXPECT_EQ(added.detail, "p2:1");
    EXPECT_EQ(added.logged, std::vector<std::string>{}) << "no Warning calls the new store damaged";
    for (auto* process : {&first, &second, &writer}) endAsAHostMay(*process);

    StoreWriterProcess reader(home.path(), "");
    EXPECT_EQ(answerTo(reader, "read").detail, "told:1,told2:1,w1:1,p2:1");
    expectSetAsideAsDamaged(home.path(), damaged);
}

}  // namespace
}  // namespace vantorell
