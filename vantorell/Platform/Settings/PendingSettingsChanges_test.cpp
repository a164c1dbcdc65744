#include "vantorell/Platform/Settings/PendingSettingsChanges.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/SettingsFileTest.hpp"
#include "vantorell/Platform/PropertyList/PropertyList.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"

namespace vantorell::platform {
namespace {

// Plays another process at a pass of the next listing of the data directory, once: a lock
// holder, or a writer that keeps a change beside the file.
class PendingSettingsChangesTest : public testing::SettingsFileTest {
protected:
    void TearDown() override { PendingSettingsChanges::setDirectoryPassForTesting({}); }

    void atPass(int pass, std::function<void()> play) {
        PendingSettingsChanges::setDirectoryPassForTesting([this, pass, play = std::move(play)](int current) {
            if (current != pass || played_) return;
            played_ = true;
            play();
        });
    }

    void writeSettingsFile(const std::string& storeName) {
        ASSERT_TRUE(PropertyList::writeFileAtomically(
            file_, PropertyValue(PropertyValue::Dictionary{{"store-name", storeName}})));
    }

    /// Keeps a change beside the file. Its record is named after every one there, so it is
    /// listed last.
    std::filesystem::path keepBeside(const std::string& key, const std::string& value) {
        return testing::keepBeside(file_, {{key, PropertyValue(value)}});
    }

    bool played_ = false;
};

// A load lists the kept changes before it takes the file. A holder that writes a kept change
// into a new file and removes it between the two leaves the change in the file taken; had the
// file been taken first, the load would read the old file and find no change beside it.
TEST_F(PendingSettingsChangesTest, AKeptChangeWrittenIntoANewFileAtTheListingIsReadFromThatFile) {
    writeSettingsFile("Corner Shop");
    const auto record = keepBeside("store-name", "Main Street");
    atPass(1, [&] {
        writeSettingsFile("Main Street");
        std::filesystem::remove(record);
    });
    EXPECT_EQ(Settings(file_).stringValue("store-name"), "Main Street");
    EXPECT_TRUE(played_);
}

// A pass over the directory may miss a record made while it runs and find a later one: the
// listing passes again until a pass finds nothing new, so the earlier change is never left out
// while the later is read. The earlier record is held back under a name that is no record's, and
// comes back only at the second pass, as one that the first pass missed.
TEST_F(PendingSettingsChangesTest, ARecordThatTheFirstPassMissedIsReadWithTheLaterOneItFound) {
    writeSettingsFile("Corner Shop");
    const auto earlier = keepBeside("store-name", "Main Street");
    keepBeside("cityid", "C1");
    const auto heldBack = folder_ / "held-back";
    std::filesystem::rename(earlier, heldBack);
    atPass(2, [&] { std::filesystem::rename(heldBack, earlier); });

    Settings settings(file_);
    EXPECT_EQ(settings.stringValue("cityid"), "C1");
    EXPECT_EQ(settings.stringValue("store-name"), "Main Street");
    EXPECT_TRUE(played_);
}

// A pass that finds one new record among many it found before passes again, wherever the new
// one comes in the directory's order: the record that a held-back writer brings at the third
// pass is one that the second could have missed.
TEST_F(PendingSettingsChangesTest, APassThatFindsANewRecordAmongOldOnesIsFollowedByAnother) {
    writeSettingsFile("Corner Shop");
    for (int index = 0; index < 16; ++index) keepBeside("old-" + std::to_string(index), "kept");
    const auto earlier = keepBeside("store-name", "Main Street");
    const auto later = keepBeside("cityid", "C1");
    const auto heldBackEarlier = folder_ / "held-back-earlier";
    const auto heldBackLater = folder_ / "held-back-later";
    std::filesystem::rename(earlier, heldBackEarlier);
    std::filesystem::rename(later, heldBackLater);
    std::vector<int> passes;
    PendingSettingsChanges::setDirectoryPassForTesting([&](int pass) {
        passes.push_back(pass);
        if (pass == 2) std::filesystem::rename(heldBackLater, later);
        if (pass == 3) std::filesystem::rename(heldBackEarlier, earlier);
    });
    Settings settings(file_);
    EXPECT_EQ(settings.stringValue("cityid"), "C1");
    EXPECT_EQ(settings.stringValue("store-name"), "Main Street");
    EXPECT_EQ(passes, (std::vector<int>{1, 2, 3, 4}));
}

// Changes that go beside a stuck record are named just after the newest record of the listing
// they were checked against: a change that another process keeps beside the file after that
// listing, even one written before them, is read over them, never under.
TEST_F(PendingSettingsChangesTest, ARecordNamedAfterThoseFoundIsReadUnderOneNamedAfterTheListing) {
    const auto stuck = keepBeside("shift", "early");
    const auto listed = PendingSettingsChanges::listing(file_).records;
    const auto keptMeanwhile = keepBeside("shift", "noon");
    std::string whyNot;
    ASSERT_TRUE(PendingSettingsChanges::write(file_, {{"shift", PropertyValue("late")}}, listed, whyNot,
                                              PendingSettingsChanges::Naming::AfterFound))
        << whyNot;
    const auto records = PendingSettingsChanges::listing(file_).records;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.front(), stuck);
    EXPECT_EQ(records.back(), keptMeanwhile);
    EXPECT_EQ(Settings(file_).stringValue("shift"), "noon");
    // A later record of this process still goes after every one there.
    const auto later = keepBeside("shift", "dusk");
    EXPECT_EQ(PendingSettingsChanges::listing(file_).records.back(), later);
}

}  // namespace
}  // namespace vantorell::platform
