#include "vantorell/Platform/Settings/Settings.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <iterator>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "testing/SettingsFileTest.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Settings/PendingSettingsChanges.hpp"
#include "testing/SettingsTestSeam.hpp"

namespace vantorell::platform {
namespace {

using namespace std::chrono;

/// The settings lock held as another process holds it, through a descriptor of its own.
class AnotherHolder {
public:
    explicit AnotherHolder(const std::filesystem::path& settingsFile)
        : descriptor_(::open((settingsFile.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_EQ(::flock(descriptor_, LOCK_EX | LOCK_NB), 0) << "the lock could not be taken";
    }
    ~AnotherHolder() { letGo(); }
    AnotherHolder(const AnotherHolder&) = delete;
    AnotherHolder& operator=(const AnotherHolder&) = delete;

    void letGo() {
        if (descriptor_ < 0) return;
        ::flock(descriptor_, LOCK_UN);
        ::close(descriptor_);
        descriptor_ = -1;
    }

private:
    int descriptor_;
};

class SettingsTest : public testing::SettingsFileTest {
protected:
    void SetUp() override {
        Log::setSink([this](LogLevel level, const std::string& line) {
            if (level >= LogLevel::Warning) warnings_.push_back(line);
            if (level == LogLevel::Info) infos_.push_back(line);
        });
    }
    void TearDown() override { Log::setSink({}); }

    /// Makes the change as a process does while another holds the lock past the bound: kept
    /// beside the file, which keeps what it held.
    void keepBesideTheFile(const std::string& key, const std::string& value) {
        Settings kiosk(file_);
        vantorell::testing::SettingsTestSeam::setLockWaitBound(kiosk, milliseconds(20));
        AnotherHolder holder(file_);
        EXPECT_TRUE(kiosk.setObject(key, value));
    }

    std::vector<std::string> warnings_;
    std::vector<std::string> infos_;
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
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(SettingsTest, ReloadForTestingReadsTheFileAfresh) {
    Settings settings(folder_ / "other.plist");
    settings.setObject("key", "first");
    {
        Settings writer(file_);
        writer.setObject("key", "second");
    }
    vantorell::testing::SettingsTestSeam::reload(settings, file_);
    EXPECT_EQ(settings.stringValue("key"), "second");
    EXPECT_EQ(settings.filePath(), file_);
}

struct Coercion {
    const char* name;
    PropertyValue stored;
    bool asBool;
    std::int64_t asInteger;
    bool isText;
};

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
    EXPECT_FALSE(settings.boolValue("missing"));
    EXPECT_EQ(settings.integerValue("missing"), 0);
    EXPECT_EQ(settings.stringValue("missing"), std::nullopt);
    EXPECT_EQ(settings.dateValue("seven"), std::nullopt);
    EXPECT_EQ(settings.dataValue("seven"), std::nullopt);
}

TEST_F(SettingsTest, AnUnreadableFileIsKeptAsideNotOverwritten) {
    for (const std::string& contents : {std::string("not a property list ("),
                                       PropertyList::toXml(PropertyValue(PropertyValue::Array{"a"}))}) {
        testing::TemporaryDirectory folder;
        const auto file = folder.path() / Settings::kFileName;
        warnings_.clear();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
        Settings settings(file);
        EXPECT_EQ(settings.object("anything"), std::nullopt);
        EXPECT_FALSE(settings.boolValue("anything"));
        EXPECT_EQ(warnings_.size(), 1u);
        settings.setObject("key", "value");
        settings.setObject("other", "value");
        EXPECT_EQ(Settings(file).stringValue("key"), "value");

        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            if (entry.path().filename().string().rfind("Settings.plist.unreadable-", 0) == 0) aside.push_back(entry.path());
        }
        ASSERT_EQ(aside.size(), 1u) << "kept once, before the first write";
        std::ifstream kept(aside.front(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), contents);
        struct stat info {};
        ASSERT_EQ(::stat(aside.front().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(warnings_.size(), 2u);
        EXPECT_NE(warnings_[1].find(aside.front().string()), std::string::npos) << "the log tells where it went";
    }
}

TEST_F(SettingsTest, AValueThatWouldNotReadBackIsRefusedAndTheSessionSurvives) {
    PropertyValue deep = "leaf";
    for (int level = 0; level < 300; ++level) deep = PropertyValue(PropertyValue::Dictionary{{"a", deep}});
    PropertyValue justDeepEnough = "leaf";
    for (int level = 0; level < PropertyList::kMaxDepth - 1; ++level) {
        justDeepEnough = PropertyValue(PropertyValue::Array{justDeepEnough});
    }
    const auto year2100 = system_clock::time_point(seconds(4'102'444'800));
    {
        Settings settings(file_);
        settings.setObject("AccessToken", "token");
        settings.setObject("about_us", "old");
        EXPECT_FALSE(settings.setObject("about_us", deep));
        EXPECT_FALSE(settings.setObject("about_us", std::string("cut\0here", 8)));
        EXPECT_FALSE(settings.setObject("about_us", PropertyValue::Array{std::string("\0", 1)}));
        EXPECT_FALSE(settings.setObject(std::string("key\0", 4), "value"));
        // Characters XML cannot carry would make the whole file unreadable to other readers.
        EXPECT_FALSE(settings.setObject("about_us", "bell\x07"));
        EXPECT_FALSE(settings.setObject("about_us", PropertyValue::Array{"a\xEF\xBF\xBE"}));
        EXPECT_FALSE(settings.setObject("about\x1F", "value"));
        EXPECT_FALSE(settings.setObject("LoginDate", system_clock::time_point::min()));
        EXPECT_TRUE(settings.setObject("LoginDate", year2100));
        EXPECT_TRUE(settings.setObject("deepest", justDeepEnough));
        EXPECT_TRUE(settings.setObject("address", "line\r\nfeed\r"));
        EXPECT_EQ(warnings_.size(), 8u);
        EXPECT_NE(warnings_[4].find("U+0007"), std::string::npos) << warnings_[4];
        EXPECT_EQ(settings.stringValue("about_us"), "old");
    }
    EXPECT_NE(fileContents().find("<string>line&#13;\nfeed&#13;</string>"), std::string::npos)
        << "a carriage return is written so that every XML reader reads it back";
    Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("AccessToken"), "token");
    EXPECT_EQ(restarted.stringValue("about_us"), "old");
    EXPECT_EQ(restarted.dateValue("LoginDate"), year2100) << "kept exact, not clamped to 2069";
    EXPECT_EQ(restarted.object("deepest"), justDeepEnough);
    EXPECT_EQ(restarted.stringValue("address"), "line\r\nfeed\r");
    EXPECT_EQ(warnings_.size(), 8u) << "the file read back";
}

// A value that would read as another value costs its own setting only, never the session.
TEST_F(SettingsTest, AnEntryThatCannotBeReadIsLeftOutAndTheRestIsRead) {
    std::ofstream(file_) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                            "\t<key>AccessToken</key>\n\t<string>token</string>\n"
                            "\t<key>LoginDate</key>\n\t<date>0001-01-01T00:00:00Z</date>\n"
                            "\t<key>count</key>\n\t<integer>18446744073709551615</integer>\n"
                            "</dict>\n</plist>\n";
    Settings settings(file_);
    EXPECT_EQ(settings.stringValue("AccessToken"), "token");
    EXPECT_EQ(settings.object("LoginDate"), std::nullopt);
    EXPECT_EQ(settings.object("count"), std::nullopt);
    ASSERT_EQ(warnings_.size(), 2u);
    EXPECT_NE(warnings_[0].find("\"LoginDate\""), std::string::npos) << warnings_[0];
    EXPECT_NE(warnings_[1].find("\"count\""), std::string::npos) << warnings_[1];

    settings.setObject("key", "value");
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        EXPECT_EQ(entry.path().filename().string().find(".unreadable-"), std::string::npos)
            << "the file was readable: nothing is kept aside";
    }
    Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("AccessToken"), "token");
    EXPECT_EQ(restarted.stringValue("key"), "value");
    EXPECT_EQ(warnings_.size(), 2u);
}

// A write's temporary copy may belong to another process's write in progress: only a change,
// holding the lock that every writer takes, knows that each copy it finds is a dead writer's.
// A person's own copy beside the file (".Settings.plist.backup") is not the library's to remove.
// A copy that a live writer holds (a change kept beside the file, written while this process
// holds the lock) is its own, a writer stopped before its rename included.
TEST_F(SettingsTest, CopiesThatADeadWriterLeftBehindAreRemovedUnderTheLock) {
    const auto leftover = folder_ / ".Settings.plist.tmp-Ab12Cd";
    const auto keptChangeLeftover = folder_ / "..Settings.plist.pending-00000000000000000001-0000000001-0000000001.tmp-Ab12Cd";
    const auto liveCopy = folder_ / "..Settings.plist.pending-00000000000000000002-0000000001-0000000001.tmp-Ef34Gh";
    const auto backup = folder_ / ".Settings.plist.backup";
    for (const auto& copy : {leftover, keptChangeLeftover, liveCopy, backup}) std::ofstream(copy) << "AccessToken";
    const int liveWriter = ::open(liveCopy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(liveWriter, LOCK_EX), 0);
    Settings settings(file_);
    EXPECT_EQ(settings.object("key"), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(leftover)) << "a read takes no lock and removes nothing";
    settings.setObject("key", "value");
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_FALSE(std::filesystem::exists(keptChangeLeftover));
    EXPECT_TRUE(std::filesystem::exists(liveCopy));
    EXPECT_TRUE(std::filesystem::exists(backup));
    ::close(liveWriter);

    const auto lockFile = folder_ / "Settings.plist.lock";
    struct stat info {};
    ASSERT_EQ(::stat(lockFile.c_str(), &info), 0) << "the lock file stays";
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(warnings_.empty());
}

// Where no lock can be had, a change is still written, once said in the log, and leaves every
// temporary copy alone. A symbolic link in the lock file's place is never followed: nothing is
// created or locked where it points.
TEST_F(SettingsTest, AChangeThatCannotBeLockedIsWrittenAndSaidOnce) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& lockFile, const std::filesystem::path& elsewhere)> make;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a directory", [](const auto& lockFile, const auto&) { std::filesystem::create_directory(lockFile); },
         "Is a directory"},
        {"a link to nothing", [](const auto& lockFile, const auto& elsewhere) {
             std::filesystem::create_symlink(elsewhere, lockFile);
         }, "Too many levels of symbolic links"},
        {"a link to a file", [](const auto& lockFile, const auto& elsewhere) {
             std::ofstream(elsewhere) << "someone else's";
             std::filesystem::create_symlink(elsewhere, lockFile);
         }, "Too many levels of symbolic links"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        testing::TemporaryDirectory folder;
        const auto file = folder.path() / Settings::kFileName;
        const auto elsewhere = folder.path() / "elsewhere.lock";
        row.make(folder.path() / "Settings.plist.lock", elsewhere);
        const bool elsewhereExisted = std::filesystem::exists(elsewhere);
        const auto leftover = folder.path() / ".Settings.plist.tmp-Ab12Cd";
        std::ofstream(leftover) << "AccessToken";
        warnings_.clear();
        Settings settings(file);
        settings.setObject("key", "value");
        settings.setObject("other", "value");
        EXPECT_EQ(Settings(file).stringValue("other"), "value");
        EXPECT_TRUE(std::filesystem::exists(leftover));
        EXPECT_EQ(std::filesystem::exists(elsewhere), elsewhereExisted) << "nothing is created through a link";
        ASSERT_EQ(warnings_.size(), 1u);
        EXPECT_EQ(warnings_[0].rfind("The settings file " + file.string() + " could not be locked (" + row.reason + ")", 0),
                  0u)
            << warnings_[0];
    }
}

// While another holds the lock past the bound, the file is not written: each change is kept
// whole in a record of its own beside it, which loads read over the file, oldest first, and
// which the next change that takes the lock writes into the file and removes.
TEST_F(SettingsTest, ChangesPastTheBoundAreKeptBesideTheFileUntilAChangeUnderTheLockWritesThem) {
    Settings settings(file_);
    ASSERT_TRUE(settings.setObject("AccessToken", "old"));
    vantorell::testing::SettingsTestSeam::setLockWaitBound(settings, milliseconds(20));
    AnotherHolder holder(file_);
    EXPECT_TRUE(settings.apply(Settings::Change().set("AccessToken", "tok").set("storeId", "S1")));
    EXPECT_TRUE(settings.apply(Settings::Change().set("AccessToken", "later").remove("storeId")));
    EXPECT_EQ(settings.stringValue("AccessToken"), "later");

    using Dictionary = PropertyValue::Dictionary;
    using Array = PropertyValue::Array;
    EXPECT_EQ(PropertyList::readFile(file_), PropertyValue(Dictionary{{"AccessToken", "old"}}));
    const auto records = testing::keptChanges(file_);
    ASSERT_EQ(records.size(), 2u);
    const std::regex recordName(R"(\.Settings\.plist\.pending-\d{20}-\d{10}-\d{10})");
    for (const auto& record : records) {
        EXPECT_TRUE(std::regex_match(record.filename().string(), recordName)) << record;
        struct stat info {};
        ASSERT_EQ(::stat(record.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(PropertyList::readFile(records[0]),
              PropertyValue(Dictionary{{"Set", Dictionary{{"AccessToken", "tok"}, {"storeId", "S1"}}}, {"Removed", Array{}}}));
    EXPECT_EQ(PropertyList::readFile(records[1]),
              PropertyValue(Dictionary{{"Set", Dictionary{{"AccessToken", "later"}}}, {"Removed", Array{"storeId"}}}));
    Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("AccessToken"), "later");
    EXPECT_EQ(restarted.object("storeId"), std::nullopt);

    holder.letGo();
    EXPECT_TRUE(restarted.setObject("cityid", "C1"));
    EXPECT_EQ(PropertyList::readFile(file_), PropertyValue(Dictionary{{"AccessToken", "later"}, {"cityid", "C1"}}));
    EXPECT_TRUE(testing::keptChanges(file_).empty());
    EXPECT_EQ(warnings_.size(), 1u) << "the wait that ran out, and nothing else";
}

// A change kept beside the file that cannot be read is left out of loads, which take no lock
// and tell nothing; a change that holds the lock sets it aside, says so, and goes on.
TEST_F(SettingsTest, AChangeKeptBesideTheFileThatCannotBeReadIsSetAsideUnderTheLock) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"cut short", "<?xml version=\"1.0\"?><plist><dict><key>Set"},
        {"no Removed list", PropertyList::toXml(PropertyValue(PropertyValue::Dictionary{{"Set", PropertyValue::Dictionary{}}}))},
        {"a number for a key", PropertyList::toXml(PropertyValue(PropertyValue::Dictionary{
                                   {"Set", PropertyValue::Dictionary{}}, {"Removed", PropertyValue::Array{std::int64_t(1)}}}))},
        // A change is read whole or not at all: the store without its login date is no change made.
        {"an entry that cannot be read", "<?xml version=\"1.0\"?><plist><dict><key>Set</key><dict>"
                                         "<key>storeId</key><string>S2</string>"
                                         "<key>LoginDate</key><date>0001-01-01T00:00:00Z</date>"
                                         "</dict><key>Removed</key><array/></dict></plist>"},
    };
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        testing::TemporaryDirectory folder;
        const auto file = folder.path() / Settings::kFileName;
        ASSERT_TRUE(Settings(file).setObject("storeId", "S1"));
        const auto record = folder.path() / ".Settings.plist.pending-00000000000000000001-0000000001-0000000001";
        std::ofstream(record) << contents;
        warnings_.clear();
        Settings settings(file);
        EXPECT_EQ(settings.stringValue("storeId"), "S1");
        EXPECT_TRUE(warnings_.empty());

        EXPECT_TRUE(settings.setObject("cityid", "C1"));
        EXPECT_FALSE(std::filesystem::exists(record));
        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            if (entry.path().filename().string().starts_with(record.filename().string() + ".unreadable-")) {
                aside.push_back(entry.path());
            }
        }
        ASSERT_EQ(aside.size(), 1u);
        ASSERT_EQ(warnings_.size(), 1u);
        EXPECT_TRUE(warnings_[0].starts_with("The settings change kept in " + record.string() + " could not be read ("))
            << warnings_[0];
        EXPECT_TRUE(warnings_[0].ends_with(") and was kept as " + aside[0].string())) << warnings_[0];
        EXPECT_TRUE(settings.setObject("more", "x"));
        EXPECT_EQ(warnings_.size(), 1u);
        Settings restarted(file);
        EXPECT_EQ(restarted.stringValue("storeId"), "S1");
        EXPECT_EQ(restarted.stringValue("cityid"), "C1");
    }
}

// A holder that writes the changes kept beside the file into it renames the file first and
// removes them after: a reader at the moment of its rename still reads them. A clean-up of dead
// writers' copies run then (as another holder's would, beside a write made without the file's
// lock) spares the copy that is about to be renamed.
TEST_F(SettingsTest, AKeptChangeReadsBackAtTheRenameOfTheWriteThatTakesItIn) {
    ASSERT_TRUE(Settings(file_).setObject("store-name", "Corner Shop"));
    keepBesideTheFile("store-name", "Main Street");
    Settings writer(file_);
    std::vector<std::optional<std::string>> seen;
    vantorell::testing::SettingsTestSeam::setBeforeRename(writer, [&] {
        seen.push_back(Settings(file_).stringValue("store-name"));
        PropertyList::removeLeftoverTemporaryFiles(file_);
    });
    EXPECT_TRUE(writer.setObject("cityid", "C1"));
    ASSERT_FALSE(seen.empty());
    for (const auto& value : seen) EXPECT_EQ(value, "Main Street");
    EXPECT_EQ(PropertyList::readFile(file_),
              PropertyValue(PropertyValue::Dictionary{{"store-name", "Main Street"}, {"cityid", "C1"}}));
    EXPECT_TRUE(testing::keptChanges(file_).empty());
    EXPECT_EQ(warnings_.size(), 1u) << "the wait that ran out, and nothing else";
}

// A read lists the changes kept beside the file, takes the file, then reads them: a holder may
// write them into a new file and remove them meanwhile (played here at that moment, in the
// read of a change). The file taken is then read again, and no kept change is lost.
TEST_F(SettingsTest, AKeptChangeWrittenIntoANewFileWhileItIsReadIsReadFromThatFile) {
    ASSERT_TRUE(Settings(file_).setObject("store-name", "Corner Shop"));
    keepBesideTheFile("store-name", "Main Street");
    Settings writer(file_);
    bool played = false;
    vantorell::testing::SettingsTestSeam::setBeforeMerge(writer, [&] {
        if (std::exchange(played, true)) return;
        EXPECT_TRUE(PropertyList::writeFileAtomically(
            file_, PropertyValue(PropertyValue::Dictionary{{"store-name", "Main Street"}})));
        for (const auto& record : testing::keptChanges(file_)) std::filesystem::remove(record);
    });
    EXPECT_TRUE(writer.setObject("cityid", "C1"));
    EXPECT_TRUE(played);
    EXPECT_EQ(writer.stringValue("store-name"), "Main Street");
    EXPECT_EQ(PropertyList::readFile(file_),
              PropertyValue(PropertyValue::Dictionary{{"store-name", "Main Street"}, {"cityid", "C1"}}));
}

// A change kept beside the file is read after every one found there, even one from a process
// whose clock runs ahead: the later change of a key wins, in loads and in the file.
TEST_F(SettingsTest, AKeptChangeIsReadAfterOneFromAClockThatRunsAhead) {
    const auto ahead = folder_ / ".Settings.plist.pending-04000000000000000000-0000000001-0000000001";
    ASSERT_TRUE(PropertyList::writeFileAtomically(
        ahead, PropertyValue(PropertyValue::Dictionary{{"Set", PropertyValue::Dictionary{{"store-name", "Earlier"}}},
                                                       {"Removed", PropertyValue::Array{}}})));
    keepBesideTheFile("store-name", "Later");
    EXPECT_EQ(Settings(file_).stringValue("store-name"), "Later");
    EXPECT_TRUE(Settings(file_).setObject("cityid", "C1"));
    EXPECT_EQ(PropertyList::readFile(file_),
              PropertyValue(PropertyValue::Dictionary{{"store-name", "Later"}, {"cityid", "C1"}}));
}

// A change that can neither take the lock nor be kept beside the file fails as a write does:
// told once, kept in memory, and written with the next change that takes the lock.
TEST_F(SettingsTest, AChangeThatCannotBeKeptBesideTheFileWaitsInMemory) {
    // A name that leaves no room (file names end at 255 bytes) for a kept change's temporary
    // copy, while the file's own copy and its lock file fit.
    const auto file = folder_ / (std::string(200, 's') + ".plist");
    Settings settings(file);
    vantorell::testing::SettingsTestSeam::setLockWaitBound(settings, milliseconds(20));
    {
        AnotherHolder holder(file);
        EXPECT_TRUE(settings.setObject("AccessToken", "tok"));
        EXPECT_TRUE(settings.apply(Settings::Change().set("UserId", "U1").set("Username", "ann")));
        EXPECT_EQ(settings.stringValue("AccessToken"), "tok");
        ASSERT_EQ(warnings_.size(), 2u) << "the wait that ran out, and one line for one reason";
        EXPECT_EQ(warnings_[1], "Could not keep a settings change beside the settings file " + file.string() +
                                    ": could not create a temporary file in " + folder_.string() + ": File name too long");
    }
    EXPECT_TRUE(settings.setObject("storeId", "S1"));
    EXPECT_EQ(infos_, std::vector<std::string>{"The settings file " + file.string() +
                                               " was saved again, after 2 writes that failed"});
    Settings restarted(file);
    EXPECT_EQ(restarted.stringValue("AccessToken"), "tok");
    EXPECT_EQ(restarted.stringValue("Username"), "ann");
    EXPECT_EQ(restarted.stringValue("storeId"), "S1");
}

TEST_F(SettingsTest, AChangeOfSeveralKeysIsStoredWholeOrNotAtAll) {
    Settings settings(file_);
    settings.setObject("UserId", "U1");
    settings.setObject("Username", "previous");
    settings.setObject("AccessToken", "old");
    EXPECT_TRUE(settings.apply(Settings::Change().set("AccessToken", "tok").set("Username", "ann").remove("UserId")));
    EXPECT_FALSE(settings.apply(Settings::Change().set("AccessToken", "other").set("Username", "bell\x07")));
    // A removal before the refused value is refused with it.
    EXPECT_FALSE(settings.apply(Settings::Change().remove("AccessToken").set("Username", "bell\x07")));
    ASSERT_EQ(warnings_.size(), 2u);
    for (const auto& warning : warnings_) {
        EXPECT_NE(warning.find("The setting \"Username\" was not stored: "), std::string::npos) << warning;
        EXPECT_NE(warning.find("(nor was the rest of its change)"), std::string::npos) << warning;
    }

    Settings restarted(file_);
    for (Settings* reader : {&settings, &restarted}) {
        EXPECT_EQ(reader->stringValue("AccessToken"), "tok");
        EXPECT_EQ(reader->stringValue("Username"), "ann");
        EXPECT_EQ(reader->object("UserId"), std::nullopt);
    }
}

// Two writers on one file, as two processes on one data directory: a kiosk ends its session
// while another holds the file as it was before; the other's later change of an unrelated key
// must not bring the session back.
TEST_F(SettingsTest, TwoSettingsOnOneFileNeverUndoEachOthersChanges) {
    Settings kiosk(file_);
    Settings other(file_);
    kiosk.apply(Settings::Change().set("isAlreadyLogin", true).set("AccessToken", "tok").set("UserId", "U1"));
    EXPECT_EQ(other.stringValue("AccessToken"), "tok");
    kiosk.apply(Settings::Change().set("isAlreadyLogin", false).set("AccessToken", "").remove("UserId"));
    other.setObject("storeId", "S1");
    kiosk.setObject("cityid", "C1");

    Settings restarted(file_);
    EXPECT_FALSE(restarted.boolValue("isAlreadyLogin"));
    EXPECT_EQ(restarted.stringValue("AccessToken"), "");
    EXPECT_EQ(restarted.object("UserId"), std::nullopt);
    EXPECT_EQ(restarted.stringValue("storeId"), "S1");
    EXPECT_EQ(restarted.stringValue("cityid"), "C1");
    // Each reads what it last read or wrote.
    EXPECT_EQ(other.stringValue("AccessToken"), "");
    EXPECT_EQ(other.object("cityid"), std::nullopt);
    EXPECT_EQ(kiosk.stringValue("storeId"), "S1");
    EXPECT_TRUE(warnings_.empty());
}

// Two writers on one file changing the same keys in turn, each change made after the other's:
// the last change of each key wins, and a writer's earlier change never comes back over the
// other's later one.
TEST_F(SettingsTest, TwoWritersChangingTheSameKeysInTurnLeaveTheLastChangeOfEachKey) {
    Settings first(file_);
    Settings second(file_);
    struct Step {
        Settings* writer;
        const char* key;
        const char* value;
    };
    const std::vector<Step> steps = {
        {&first, "AccessToken", "first-1"}, {&second, "AccessToken", "second-1"}, {&first, "UserId", "first-2"},
        {&second, "UserId", "second-2"},    {&first, "storeId", "first-3"},        {&second, "cityid", "second-3"},
        {&first, "cityid", "first-4"},
    };
    std::map<std::string, std::string> last;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.key) + " = " + step.value);
        ASSERT_TRUE(step.writer->setObject(step.key, step.value));
        last[step.key] = step.value;
        Settings restarted(file_);
        for (const auto& [key, value] : last) {
            EXPECT_EQ(restarted.stringValue(key), value) << key;
            EXPECT_EQ(step.writer->stringValue(key), value) << key << ", as the writer read it";
        }
    }
    EXPECT_TRUE(warnings_.empty());
}

// A data directory that cannot be written (as root too: its path runs through a regular file).
TEST_F(SettingsTest, AWriteThatFailsIsToldOnceWithItsReasonAndItsChangesWaitInMemory) {
    const auto data = folder_ / "data";
    std::ofstream(data) << "a file where the directory should be";
    const auto file = data / Settings::kFileName;
    Settings settings(file);
    settings.setObject("AccessToken", "tok");
    settings.setObject("UserId", "U1");
    settings.apply(Settings::Change().set("Username", "ann").remove("gone"));
    EXPECT_EQ(settings.stringValue("AccessToken"), "tok");
    EXPECT_EQ(settings.stringValue("Username"), "ann");
    const std::string prefix = "Could not save the settings file " + file.string() + ": ";
    ASSERT_EQ(warnings_.size(), 1u) << "one line for one file and one reason";
    EXPECT_EQ(warnings_[0].rfind(prefix, 0), 0u) << warnings_[0];
    EXPECT_GT(warnings_[0].size(), prefix.size()) << "the system's reason follows";
    EXPECT_TRUE(infos_.empty());

    std::filesystem::remove(data);
    std::filesystem::create_directory(data);
    settings.setObject("storeId", "S1");
    EXPECT_EQ(infos_, std::vector<std::string>{"The settings file " + file.string() +
                                               " was saved again, after 3 writes that failed"});
    Settings restarted(file);
    EXPECT_EQ(restarted.stringValue("AccessToken"), "tok");
    EXPECT_EQ(restarted.stringValue("UserId"), "U1");
    EXPECT_EQ(restarted.stringValue("Username"), "ann");
    EXPECT_EQ(restarted.stringValue("storeId"), "S1");

    std::filesystem::remove_all(data);
    std::ofstream(data) << "in the way again";
    settings.setObject("storeId", "S2");
    EXPECT_EQ(warnings_.size(), 2u) << "told again after a write that succeeded";
}

// A file that could not be read, then removed while the process runs (by a person putting it
// right): there is nothing left to keep aside, and the next change writes the file afresh.
TEST_F(SettingsTest, AnUnreadableFileRemovedWhileRunningIsWrittenAfresh) {
    std::ofstream(file_) << "not a property list (";
    Settings settings(file_);
    EXPECT_EQ(settings.object("key"), std::nullopt);
    ASSERT_EQ(warnings_.size(), 1u);
    std::filesystem::remove(file_);
    settings.setObject("key", "value");
    settings.setObject("other", "value");
    EXPECT_EQ(warnings_.size(), 1u) << (warnings_.empty() ? "" : warnings_.back());
    Settings restarted(file_);
    EXPECT_EQ(restarted.stringValue("key"), "value");
    EXPECT_EQ(restarted.stringValue("other"), "value");
}

TEST_F(SettingsTest, MissingFileIsEmptySilentAndNotCreatedByReads) {
    Settings settings(file_);
    EXPECT_EQ(settings.object("key"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file_));
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(SettingsTest, FailedWriteKeepsTheValueInMemoryAndWarns) {
    Settings settings(folder_ / "no-such-folder" / "Settings.plist");
    settings.setObject("key", "value");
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
    Log::setSink([&](LogLevel level, const std::string&) {
        if (level >= LogLevel::Warning) seenBySink = settings.object("key");
    });
    settings.setObject("key", "value");
    ASSERT_TRUE(seenBySink.has_value());
    EXPECT_EQ(*seenBySink->as<std::string>(), "value");
}

}  // namespace
}  // namespace vantorell::platform

namespace vantorell::platform {
namespace {

// Bytes that are not UTF-8 (Latin-1 input, say) would make every XML reader refuse the whole
// file: such a key or text is refused as a NUL is, and the key keeps what it held.
TEST_F(SettingsTest, TextThatIsNotUtf8IsRefusedAndTheKeyKeepsWhatItHeld) {
    Settings settings(file_);
    ASSERT_TRUE(settings.setObject("name", "Zo\xC3\xAB"));
    const std::vector<std::pair<std::string, PropertyValue>> refused = {
        {"name", "caf\xE9"},
        {"name", "\xC0\xAF"},
        {"name", PropertyValue::Array{"\xF4\x90\x80\x80"}},
        {"caf\xE9", "value"},
    };
    for (const auto& [key, value] : refused) {
        warnings_.clear();
        EXPECT_FALSE(settings.setObject(key, value));
        ASSERT_EQ(warnings_.size(), 1u);
        EXPECT_NE(warnings_[0].find("holds bytes that are not UTF-8"), std::string::npos) << warnings_[0];
    }
    EXPECT_EQ(Settings(file_).stringValue("name"), "Zo\xC3\xAB");
}

// A change tells the watch of each watched key whose value it changed as this process reads it:
// its own value, or another writer's that it read under the lock (also where it then replaces
// it); nothing while the watch does not want to know, and nothing of a key that is not watched.
TEST_F(SettingsTest, AChangeTellsTheWatchOfEachWatchedKeyItChanged) {
    Settings kiosk(file_);
    Settings other(file_);
    bool wanted = true;
    std::vector<std::string> told;
    const auto shown = [](const std::optional<PropertyValue>& value) {
        return value ? *value->as<std::string>() : std::string("-");
    };
    testing::SettingsTestSeam::watchValues(kiosk, {"AccessToken", "OTPToken"}, [&wanted] { return wanted; },
                                           [&](const std::string& key, const std::optional<PropertyValue>& before,
                                               const std::optional<PropertyValue>& after) {
                                               told.push_back(key + ": " + shown(before) + " > " + shown(after));
                                           });
    kiosk.setObject("AccessToken", "tok-1");
    kiosk.apply(Settings::Change().set("AccessToken", "tok-2").set("OTPToken", "otp-1").set("UserId", "U1"));
    kiosk.setObject("UserId", "U2");
    kiosk.setObject("AccessToken", "tok-2");
    other.setObject("AccessToken", "tok-of-another");
    kiosk.setObject("storeId", "S1");
    kiosk.removeObject("OTPToken");
    other.setObject("AccessToken", "tok-of-another-2");
    kiosk.setObject("AccessToken", "tok-3");
    wanted = false;
    kiosk.setObject("AccessToken", "tok-unwatched");
    EXPECT_EQ(told, (std::vector<std::string>{"AccessToken: - > tok-1", "AccessToken: tok-1 > tok-2",
                                              "OTPToken: - > otp-1", "AccessToken: tok-2 > tok-of-another",
                                              "OTPToken: otp-1 > -", "AccessToken: tok-of-another > tok-of-another-2",
                                              "AccessToken: tok-of-another-2 > tok-3"}));
}

// The watch of the stored tokens is the library's: a host that could set its own would silently
// replace it, and a token replaced while a request is in flight would no longer be masked.
template <class Watched>
concept OffersAValueWatch = requires(Watched& settings) {
    settings.watchValues(std::vector<std::string>{}, std::function<bool()>{}, nullptr);
};
static_assert(!OffersAValueWatch<Settings>, "a host could replace the library's watch of the stored tokens");

}  // namespace
}  // namespace vantorell::platform
