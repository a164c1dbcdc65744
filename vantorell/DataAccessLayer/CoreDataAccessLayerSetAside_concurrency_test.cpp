// A damaged store set aside while other processes open it, each process held at a step of its
// own: a line told added is never lost for it, and the file set aside keeps the bytes its damage
// left. Every process ends as a host may end (killed: no close, no checkpoint) before a fresh
// process reads the store.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/DirectoryFiles.hpp"
#include "testing/HeldStoreSteps.hpp"
#include "testing/TemporaryDirectory.hpp"

namespace vantorell {
namespace {

using testing::answerAfterLockWait;
using testing::answerTo;
using testing::endAsAHostMay;
using testing::nextAnswer;
using testing::StoreWriterProcess;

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

}  // namespace
}  // namespace vantorell
