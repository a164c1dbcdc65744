// The store search's judge (testing/StoreHistory.hpp) fed damages and the files found set aside
// at the end: a file set aside is known by the inode of the file the test damaged, a failure
// names it by its sizes and inode, and what a setting aside may not leave is rejected beside what
// it may, so that a rejection is never the judge rejecting everything. And its transcript: an
// opening that failed with no fault armed is marked with what other processes ran beside it.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testing/StoreHistory.hpp"

namespace vantorell::testing {
namespace {

constexpr ino_t kDamagedInode = 11;
constexpr ino_t kOtherInode = 12;

StoreDamage damage(const std::string& bytes, bool live = false) {
    StoreDamage made;
    made.kind = "page 1";
    made.live = live;
    made.bytes = live ? "" : bytes;
    made.size = bytes.size();
    made.inode = kDamagedInode;
    return made;
}

StoreDamage journalDamage() {
    StoreDamage made;
    made.kind = "-wal at 40";
    return made;
}

StoreOperation operation(int process, int start, const std::string& kind, bool faultArmed = false) {
    StoreOperation made;
    made.process = process;
    made.start = start;
    made.kind = kind;
    made.faultArmed = faultArmed;
    return made;
}

struct SetAsideCase {
    const char* what;
    std::vector<StoreDamage> damages;
    std::map<std::string, StoreFinalState::File> setAside;
    std::vector<std::string> findings;  // what the judge must say, in its order; none: accepted
};

std::vector<SetAsideCase> setAsideCases() {
    const std::string kept = "Vantorell.sqlite.unreadable-20261215T101500Z";
    return {
        {"the damaged file as damaged", {damage("damaged")}, {{kept, {"damaged", kDamagedInode}}}, {}},
        {"the damaged file emptied once set aside",
         {damage("damaged")},
         {{kept, {"", kDamagedInode}}},
         {"[set aside] set aside " + kept +
          " (0 bytes at the end, 7 when damaged at 1, inode 11), which no longer holds the bytes its damage left"}},
        {"another file that holds the damaged bytes",
         {damage("damaged")},
         {{kept, {"damaged", kOtherInode}}},
         {"[set aside] set aside " + kept + " (7 bytes at the end, inode 12), which is no file the test damaged"}},
        {"a file damaged while processes held it, written since",
         {damage("damaged", true)},
         {{kept, {"written since", kDamagedInode}}},
         {}},
        {"a file damaged while processes held it, cut since",
         {damage("damaged", true)},
         {{kept, {"dam", kDamagedInode}}},
         {"[set aside] set aside " + kept +
          " (3 bytes at the end, 7 when damaged at 1 while processes held it, inode 11), which is shorter than its "
          "damage left it"}},
        {"a file damaged twice, as its last damage left it",
         {damage("first"), damage("second")},
         {{kept, {"second", kDamagedInode}}},
         {}},
        {"a file damaged twice, as its first damage left it",
         {damage("first"), damage("second")},
         {{kept, {"first", kDamagedInode}}},
         {"[set aside] set aside " + kept +
          " (5 bytes at the end, 6 when damaged at 2, inode 11), which no longer holds the bytes its damage left"}},
        {"a store set aside where only its journal was damaged",
         {journalDamage()},
         {{kept, {"damaged", kDamagedInode}}},
         {"[set aside] set aside " + kept + " (7 bytes at the end, inode 11), which is no file the test damaged"}},
    };
}

TEST(StoreHistory, KnowsEachFileSetAsideByTheInodeOfTheFileDamaged) {
    for (const auto& row : setAsideCases()) {
        SCOPED_TRACE(row.what);
        StoreHistory history;
        for (const auto& each : row.damages) history.damaged(each);
        StoreFinalState final;
        final.read = true;
        final.contents = "- config=- categories=-";
        final.setAside = row.setAside;
        EXPECT_EQ(history.violations(final), row.findings);
    }
}

TEST(StoreHistory, TellsAnOpeningThatFailedWithNoFaultArmedBesideASettingAside) {
    const std::string openingFailed =
        "E:Unresolved error Error Domain=YOUR_ERROR_DOMAIN Code=9999 \"Failed to initialize the application's saved "
        "data\", {NSUnderlyingError=disk I/O error}";
    const std::string setAside =
        "W:The store /d/Vantorell.sqlite could not be read (the store /d/Vantorell.sqlite is damaged); it was kept as "
        "/d/Vantorell.sqlite.unreadable-20261215T101500Z and a new store was made";
    for (const bool faultArmed : {false, true}) {
        SCOPED_TRACE(faultArmed ? "a fault armed" : "no fault armed");
        StoreHistory history;
        const auto failing = history.sent(operation(0, 1, "add", faultArmed));
        const auto setter = history.sent(operation(1, 2, "read"));
        const auto beside = history.sent(operation(2, 3, "read"));
        history.answered(failing, "failed", "-", {openingFailed});
        history.answered(setter, "ok", "-", {setAside});
        history.answered(beside, "ok", "-", {});
        const auto after = history.sent(operation(3, 4, "read"));
        history.answered(after, "ok", "-", {});
        const std::string told =
            "[its opening failed with no fault armed; beside p1#2 read (sent at 2, set a file aside), p2#3 read (sent at 3)]";
        EXPECT_EQ(history.describe().find(told) != std::string::npos, !faultArmed) << history.describe();
    }
}

// The course the search met (seed 16155555058372584993): a process holds the store, the store
// is damaged, another judges it and is held before moving it; meanwhile the holder adds a line,
// answered ok, and the store is then moved aside with it. Where the holder's open of the store's
// lock file met a lasting refusal, the change went on without the lock, as the README allows, and
// may land in the store judged; with the lock it waits for the move, so the line must be at the
// path. Its quantity likewise, and a setting aside that was over before the change leaves it held.
struct LocklessChangeCase {
    const char* what;
    bool openRefused;
    bool setAsideOverFirst;  // the setting aside answered before the change was sent
    std::vector<std::string> findings;
};

TEST(StoreHistory, HoldsAChangeWithoutTheLockOnlyWhereNoSettingAsideMayMoveTheStoreAfterIt) {
    const std::string setAside =
        "W:The store /d/Vantorell.sqlite could not be read (the store /d/Vantorell.sqlite is damaged); it was kept as "
        "/d/Vantorell.sqlite.unreadable-20261215T101500Z and a new store was made";
    const std::vector<LocklessChangeCase> rows = {
        {"with the lock", false, false,
         {"[quantity] the store at the end read line L0 with quantity 1, where the change sent at 8 stored 4 last",
          "[kept] the store at the end lost line L3"}},
        {"its lock file refused for a lasting reason", true, false, {}},
        {"its lock file refused, the setting aside over before it", true, true,
         {"[quantity] the store at the end read line L0 with quantity 1, where the change sent at 9 stored 4 last",
          "[kept] the store at the end lost line L3"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        StoreHistory history;
        auto add = operation(0, 1, "add");
        add.line = "L0";
        add.value = "1";
        history.answered(history.sent(add), "ok", "L0:1", {});
        history.damaged(damage("damaged", true));
        const auto setter = history.sent(operation(2, 2, "add"));
        history.judged(setter, "judged");
        if (row.setAsideOverFirst) history.answered(setter, "ok", "-", {setAside});
        // The holder's two changes, each answered ok, made with or without the lock as the row says.
        const auto madeByTheHolder = [&](const char* kind, const char* line, const char* value, const char* readBack,
                                         std::uint64_t startedAt) {
            auto made = operation(0, 1, kind, row.openRefused);
            made.line = line;
            made.value = value;
            const auto index = history.sent(made);
            history.answered(index, "ok", readBack, {});
            history.timed(index, startedAt, startedAt + 1, false, row.openRefused);
        };
        madeByTheHolder("add", "L3", "1", "L0:1,L3:1", 1);
        madeByTheHolder("change", "L0", "4", "L0:4,L3:1", 3);
        if (!row.setAsideOverFirst) history.answered(setter, "ok", "-", {setAside});
        StoreFinalState final;
        final.read = true;
        final.contents = "L0:1 config=- categories=-";
        EXPECT_EQ(history.violations(final), row.findings) << history.describe();
    }
}

}  // namespace
}  // namespace vantorell::testing
