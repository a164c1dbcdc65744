// A connection that could not release a lock on the store's shared memory keeps it (SQLite, and
// the system, count it as held) until the connection is closed.

#include <gtest/gtest.h>

#include "testing/HeldStoreSteps.hpp"
#include "testing/SystemCallFaults.hpp"
#include "testing/TemporaryDirectory.hpp"

namespace vantorell {
namespace {

using testing::answerTo;
using testing::StoreWriterProcess;

// A host's own write on the store's context (no operation of the layer after it) whose locks
// could not be released: the connection is closed at once, so another process's change does not
// wait for this process's next operation (and fail after the busy time-out).
TEST(StoreLockKeptFaultsTest, AConnectionThatKeptALockIsClosedBeforeAnotherProcessWrites) {
    if (!testing::SystemCallFaults::available()) GTEST_SKIP() << "the system call fault library is not preloaded";
    testing::TemporaryDirectory home;
    StoreWriterProcess holder(home.path(), VANTORELL_SYSTEM_CALL_FAULTS_LIBRARY);
    ASSERT_EQ(answerTo(holder, "add a 1").result, "ok");
    ASSERT_EQ(answerTo(holder, "fail fcntl 3 5 5").result, "ok");
    ASSERT_EQ(answerTo(holder, "hold").result, "held");
    answerTo(holder, "release");
    ASSERT_EQ(answerTo(holder, "disarm").result, "ok");

    StoreWriterProcess other(home.path(), "");
    const auto added = answerTo(other, "add b 1");
    EXPECT_EQ(added.result, "ok") << ::testing::PrintToString(added.logged);
    EXPECT_EQ(answerTo(holder, "read").detail, "a:1,b:1");
}

// A connection closed after a fault (a lock on its index it could not release), held inside its
// close while another process sets the damaged store aside, makes a new store and adds a line:
// the close removes none of the journal files at the path, which are the new store's by then.
TEST(StoreLockKeptFaultsTest, AConnectionClosedAfterAFaultLeavesANewStoresJournalAlone) {
    if (!testing::SystemCallFaults::available()) GTEST_SKIP() << "the system call fault library is not preloaded";
    testing::TemporaryDirectory home;
    const auto file = home.path() / "Vantorell.sqlite";
    testing::makeStoreToDamage(file);
    StoreWriterProcess faulty(home.path(), VANTORELL_SYSTEM_CALL_FAULTS_LIBRARY);
    ASSERT_EQ(answerTo(faulty, "add a1 1").result, "ok");
    testing::damageLastPage(file);
    StoreWriterProcess setter(home.path(), "");
    ASSERT_EQ(answerTo(setter, "pause judged").result, "ok");
    ASSERT_EQ(answerTo(setter, "add b 1").detail, "judged");
    ASSERT_EQ(answerTo(faulty, "pause closing").result, "ok");
    ASSERT_EQ(answerTo(faulty, "fail fcntl 2 2 5").result, "ok");
    ASSERT_EQ(answerTo(faulty, "read").detail, "closing");

    EXPECT_EQ(answerTo(setter, "resume").detail, "b:1");
    answerTo(faulty, "resume");
    testing::endAsAHostMay(setter);
    testing::endAsAHostMay(faulty);
    StoreWriterProcess reader(home.path(), "");
    EXPECT_EQ(answerTo(reader, "read").detail, "b:1");
}

}  // namespace
}  // namespace vantorell
