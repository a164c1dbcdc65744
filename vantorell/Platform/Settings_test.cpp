/*
 * Unit tests for Settings covering round trips through the file, typed reads with coercion,
 * reloading, and behaviour on a missing, unreadable or unwritable file. The SettingsTest fixture
 * builds on SettingsFileTest, which provides folder_, file_ and fileContents(). It routes Log
 * output into warnings_ so each test can demand an exact warning count. The last test installs a
 * sink that reads a setting while a warning is logged, checking that the store logs outside its
 * lock.
 */
#include "vantorell/Platform/Settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testing/SettingsFileTest.hpp"
#include "vantorell/Platform/Log.hpp"

namespace vantorell::platform {
namespace {

using namespace std::chrono;

class SettingsTest : public testing::SettingsFileTest {
protected:
    void SetUp() override {
        // Only Warning and above are collected, so informational lines never change the counts the
        // tests check.
        Log::setSink([this](LogLevel level, const std::string& line) {
            if (level >= LogLevel::Warning) warnings_.push_back(line);
        });
    }
    // The sink captures this fixture, so an empty sink is restored before the fixture is
    // destroyed.
    void TearDown() override { Log::setSink({}); }

    std::vector<std::string> warnings_;
};

TEST_F(SettingsTest, EveryKindSurvivesARestart) {
    const auto date = system_clock::time_point(seconds(1'700'000'000));
    const PropertyValue list{PropertyValue::Array{"a", std::int64_t(2)}};
    const PropertyValue dictionary{PropertyValue::Dictionary{{"k", "v"}, {"n", 1.5}}};
    {
        Settings settings(file_);
        settings.setObject("text", "hello");
        settings.setObject("flag", true);
        settings.setObject("number", std::int64_t(-42));
        settings.setObject("date", date);
        settings.setObject("data", PropertyValue::Data{1, 2, 3});
        settings.setObject("list", list);
        settings.setObject("dictionary", dictionary);
        settings.setObject("gone", "x");
        // Setting and then removing gone checks that removals are saved too, not only additions.
        settings.removeObject("gone");
    }
    Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("text"), "hello");
    EXPECT_TRUE(restarted.boolValue("flag"));
    EXPECT_EQ(restarted.integerValue("number"), -42);
    EXPECT_EQ(restarted.dateValue("date"), date);
    EXPECT_EQ(restarted.dataValue("data"), (PropertyValue::Data{1, 2, 3}));
    EXPECT_EQ(restarted.object("list"), list);
    EXPECT_EQ(restarted.object("dictionary"), dictionary);
    EXPECT_EQ(restarted.object("gone"), std::nullopt);

    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    // The saved file must be readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A normal save and load must not log any warning.
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(SettingsTest, ReloadForTestingReadsTheFileAfresh) {
    Settings settings(folder_ / "other.plist");
    settings.setObject("key", "first");
    {
        Settings writer(file_);
        writer.setObject("key", "second");
    }
    // The instance switches to file_ and drops what it held: key now reads second from that file,
    // not first as set on other.plist.
    settings.reloadForTesting(file_);
    EXPECT_EQ(settings.stringValue("key"), "second");
    EXPECT_EQ(settings.filePath(), file_);
}

// One row of the coercion table: the value stored under name, what boolValue and integerValue must
// return, and whether stringValue gives a value.
struct Coercion {
    const char* name;
    PropertyValue stored;
    bool asBool;
    std::int64_t asInteger;
    bool isText;
};

// Reals truncate toward zero (3.9 gives 3, -3.9 gives -3) and saturate (1e300 gives the int64
// maximum). Text yields its leading integer after spaces, so " -12abc" gives -12 and "3.9" gives
// 3, while YES is true but integer 0. Dates and arrays read as false and 0 and never as text.
TEST_F(SettingsTest, TypedReadsCoerceLikeThePlatform) {
    const std::vector<Coercion> table = {
        {"true", true, true, 1, false},
        {"false", false, false, 0, false},
        {"zero", std::int64_t(0), false, 0, false},
        {"seven", std::int64_t(7), true, 7, false},
        {"real", 3.9, true, 3, false},
        {"negativeReal", -3.9, true, -3, false},
        {"hugeReal", 1e300, true, std::numeric_limits<std::int64_t>::max(), false},
        {"smallReal", 0.25, true, 0, false},
        {"YES", "YES", true, 0, true},
        {"yes", "yes", true, 0, true},
        {"trueText", "true", true, 0, true},
        {"oneText", "1", true, 1, true},
        {"NO", "NO", false, 0, true},
        {"falseText", "false", false, 0, true},
        {"zeroText", "0", false, 0, true},
        {"numberText", " -12abc", true, -12, true},
        {"plusText", "+5", true, 5, true},
        {"realText", "3.9", true, 3, true},
        {"word", "maybe", false, 0, true},
        {"hugeText", "99999999999999999999", true, std::numeric_limits<std::int64_t>::max(), true},
        {"date", system_clock::time_point(seconds(5)), false, 0, false},
        {"list", PropertyValue::Array{std::int64_t(1)}, false, 0, false},
    };
    Settings settings(file_);
    for (const auto& row : table) settings.setObject(row.name, row.stored);
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(settings.boolValue(row.name), row.asBool);
        EXPECT_EQ(settings.integerValue(row.name), row.asInteger);
        EXPECT_EQ(settings.stringValue(row.name).has_value(), row.isText);
    }
    // A key never set reads as false, 0 and no string, and dates or data are never coerced from a
    // number.
    EXPECT_FALSE(settings.boolValue("missing"));
    EXPECT_EQ(settings.integerValue("missing"), 0);
    EXPECT_EQ(settings.stringValue("missing"), std::nullopt);
    EXPECT_EQ(settings.dateValue("seven"), std::nullopt);
    EXPECT_EQ(settings.dataValue("seven"), std::nullopt);
}

TEST_F(SettingsTest, UnreadableFileGivesEmptySettingsAndOneWarning) {
    // Two bad inputs: bytes that form no property list at all, and a valid property list whose top
    // level is an array.
    for (const std::string& contents : {std::string("not a property list"),
                                       PropertyList::toXml(PropertyValue(PropertyValue::Array{"a"}))}) {
        warnings_.clear();
        // The temporary ofstream is flushed and closed at the end of this statement, before
        // Settings opens the file.
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << contents;
        Settings settings(file_);
        EXPECT_EQ(settings.object("anything"), std::nullopt);
        EXPECT_FALSE(settings.boolValue("anything"));
        EXPECT_EQ(warnings_.size(), 1u);
        // Reading leaves the file alone; the next change replaces it with a sound one.
        EXPECT_EQ(fileContents(), contents);
        settings.setObject("key", "value");
        // A fresh instance proves the replacement reached the file.
        EXPECT_EQ(Settings(file_).stringValue("key"), "value");
    }
}

TEST_F(SettingsTest, MissingFileIsEmptySilentAndNotCreatedByReads) {
    Settings settings(file_);
    EXPECT_EQ(settings.object("key"), std::nullopt);
    // A read must not create the file.
    EXPECT_FALSE(std::filesystem::exists(file_));
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(SettingsTest, FailedWriteKeepsTheValueInMemoryAndWarns) {
    // The parent folder does not exist, so every save fails.
    Settings settings(folder_ / "no-such-folder" / "Settings.plist");
    settings.setObject("key", "value");
    // The failed save leaves the value readable from memory.
    EXPECT_EQ(settings.stringValue("key"), "value");
    EXPECT_EQ(warnings_.size(), 1u);
}

}  // namespace
}  // namespace vantorell::platform

namespace vantorell::platform {
namespace {

// A host's log sink may read a setting while the settings store logs its own warning: the
// warning is logged after the store's lock is released, so this returns instead of hanging.
TEST_F(SettingsTest, ALogSinkThatReadsASettingDoesNotWaitForItself) {
    Settings settings(folder_ / "no-such-folder" / "Settings.plist");
    std::optional<PropertyValue> seenBySink;
    // seenBySink stays empty unless the sink ran, so the assertion below also proves a warning was
    // logged.
    Log::setSink([&](LogLevel level, const std::string&) {
        if (level >= LogLevel::Warning) seenBySink = settings.object("key");
    });
    settings.setObject("key", "value");
    ASSERT_TRUE(seenBySink.has_value());
    // The sink already sees the new value, so memory is updated before the warning is logged.
    EXPECT_EQ(*seenBySink->as<std::string>(), "value");
}

}  // namespace
}  // namespace vantorell::platform
