/*
 * Checks that property lists read back as written through the XML and binary forms, and that the
 * reader takes every encoding a platform reader takes: XML in UTF-8 or UTF-16, binary, and
 * old-style text. It also checks that the reader refuses a whole file, or leaves out and names
 * single entries, for what a value cannot hold. Atomic file writes, the clean-up of temporary
 * copies and the flock that guards a write under way are checked through the file system itself. A
 * second group reads whole files through PropertyList and through Settings and compares the exact
 * reasons and log lines. Helpers such as toTheSecond and the seeded RandomValues build the
 * expected values, so every run sees the same cases.
 */
#include "vantorell/Platform/PropertyList/PropertyList.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/LogCapture.hpp"
#include "testing/OpenDescriptors.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/PropertyList/PropertyListEncoding.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

using namespace std::chrono;
using Dictionary = PropertyValue::Dictionary;

using TemporaryFolder = testing::TemporaryDirectory;

// Counts every entry in the folder, hidden names included, so a count of 1 shows that no temporary
// copy was left beside the target.
std::ptrdiff_t entriesIn(const std::filesystem::path& folder) {
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
}

// Adds the microseconds to the whole seconds before converting to the Date's own tick; for example
// (0, 750'000) is three quarters of a second after the Unix epoch.
PropertyValue::Date unixSeconds(std::int64_t seconds, std::int64_t micros = 0) {
    const auto sinceUnix = std::chrono::seconds(seconds) + microseconds(micros);
    return PropertyValue::Date(duration_cast<PropertyValue::Date::duration>(sinceUnix));
}

// The value as the XML form keeps it: dates to the second, toward the past.
PropertyValue toTheSecond(const PropertyValue& value) {
    // floor moves toward the past, so -1.75 s becomes -2 s and not -1 s; this is the value the XML
    // form gives back for such a date.
    if (const auto* date = value.as<PropertyValue::Date>()) return PropertyValue::Date(floor<seconds>(*date));
    // Lists and dictionaries are rebuilt element by element in their own order, so every date
    // inside them is floored too.
    if (const auto* array = value.as<PropertyValue::Array>()) {
        PropertyValue::Array copy;
        for (const auto& element : *array) copy.push_back(toTheSecond(element));
        return copy;
    }
    if (const auto* dictionary = value.as<Dictionary>()) {
        Dictionary copy;
        for (const auto& [key, element] : *dictionary) copy.emplace_back(key, toTheSecond(element));
        return copy;
    }
    // Every other kind has nothing finer than the XML form keeps, so it passes through unchanged.
    return value;
}

// One tree with every kind, including the values the file format makes awkward: negative and
// extreme integers, text that needs XML escaping, dates before the format's reference date.
PropertyValue everyKind() {
    // The root is a dictionary, so each set appends a named entry in order; the round-trip check
    // relies on "text" staying first and "nested" last.
    PropertyValue root{Dictionary{}};
    // Holds a two-byte UTF-8 character, the three markup characters, quotes and the sequence that
    // would close a CDATA section.
    root.set("text", "caf\xC3\xA9 <&> \"quoted\" ]]>");
    root.set("empty", "");
    // A tab, a line feed and a control character below the space.
    root.set("control", "tab\tline\nend\x01");
    root.set("yes", true);
    root.set("no", false);
    root.set("negative", std::int64_t(-5));
    // The two ends of the 64-bit range, which a narrower or unsigned reading would change.
    root.set("min", std::numeric_limits<std::int64_t>::min());
    root.set("max", std::numeric_limits<std::int64_t>::max());
    root.set("real", 0.1);
    // A negative real near the bottom of the double range, whose digits must all survive the text
    // form.
    root.set("tiny", -2.5e-300);
    root.set("date", unixSeconds(1'700'000'000));
    root.set("before2001", unixSeconds(946'684'800));  // 2000-01-01
    root.set("data", PropertyValue::Data{0, 1, 2, 255});
    // Data of zero bytes, beside the four-byte one that includes 0 and 255.
    root.set("emptyData", PropertyValue::Data{});
    // A list that mixes kinds and holds an empty list and an empty dictionary as elements.
    root.set("list", PropertyValue::Array{"a", std::int64_t(1), PropertyValue::Array{}, PropertyValue{Dictionary{}}});
    PropertyValue nested{Dictionary{}};
    // A nested key that itself needs XML escaping.
    nested.set("<key&>", "v");
    root.set("nested", nested);
    return root;
}

TEST(PropertyListTest, XmlAndBinaryRoundTripEveryKind) {
    const PropertyValue original = everyKind();
    // Both forms must give the same value; everyKind holds only whole-second dates, so the XML
    // form loses nothing here.
    for (const std::string& bytes : {PropertyList::toXml(original), PropertyList::toBinary(original)}) {
        const auto back = PropertyList::fromBytes(bytes);
        ASSERT_TRUE(back.has_value());
        // Value equality ignores dictionary order (see
        // ValueEqualityIgnoresDictionaryOrderButNotContent), which is why order is checked
        // separately below.
        EXPECT_EQ(*back, original);
        // Entry order survives as well.
        const auto* entries = back->as<Dictionary>();
        ASSERT_NE(entries, nullptr);
        EXPECT_EQ(entries->front().first, "text");
        EXPECT_EQ(entries->back().first, "nested");
    }
}

TEST(PropertyListTest, BinaryKeepsSubSecondDatesOnBothSidesOfTheReferenceDate) {
    // One date far past the reference date, one 1.75 s before it and one near the Unix epoch, each
    // with a fraction: a negative offset with a fraction is where a round toward zero instead of
    // toward the past would move the second.
    for (const auto date : {unixSeconds(1'700'000'000, 250'000), unixSeconds(978'307'198, 250'000),
                            unixSeconds(0, 750'000)}) {
        const auto back = PropertyList::fromBytes(PropertyList::toBinary(PropertyValue(date)));
        ASSERT_TRUE(back.has_value());
        ASSERT_TRUE(back->is<PropertyValue::Date>());
        EXPECT_EQ(*back->as<PropertyValue::Date>(), date);
    }
}

TEST(PropertyListTest, DatesOutsideTheFormatsRangeAreClampedNotWrapped) {
    // The offset from the reference date is 3,000,000,000 s, which is more than the 2,147,483,647
    // that a 32-bit second count holds.
    const auto farFuture = unixSeconds(978'307'200LL + 3'000'000'000LL);
    const auto back = PropertyList::fromBytes(PropertyList::toBinary(PropertyValue(farFuture)));
    ASSERT_TRUE(back.has_value());
    // The expected value is the reference date plus the 32-bit maximum: the round trip saturates
    // instead of wrapping to a negative offset.
    EXPECT_EQ(*back->as<PropertyValue::Date>(), unixSeconds(978'307'200LL + std::numeric_limits<std::int32_t>::max()));
}

TEST(PropertyListTest, RejectsBytesThatAreNoPropertyList) {
    // Empty bytes, old-style text with an unclosed list, the binary header alone, XML that ends
    // inside a dictionary, JSON, and byte-order marks followed by bytes that form no property
    // list.
    for (const std::string bytes : {"", "garbage (", "bplist00", "<plist><dict><key>a</key></plist>", "{\"a\":1}",
                                    "\xFF\xFE{\x00", "\xFE\xFF\xD8\x00\x00{"}) {
        EXPECT_FALSE(PropertyList::fromBytes(bytes).has_value()) << bytes;
    }
}

// The host's configuration in every encoding a platform reader takes gives the same entries.
TEST(PropertyListTest, ReadsEveryEncodingOfAConfiguration) {
    // Four entries, one of them with a non-ASCII character and quotes, so that every encoding has
    // to carry escaping and a multi-byte character.
    const PropertyValue expected{Dictionary{{"MERCHANT_ID", "M1"},
                                            {"DEVELOPER_API", "http://127.0.0.1:8080/DeveloperAPI"},
                                            {"SECRET_KEY", "k\xC3\xA9y \"quoted\""},
                                            {"languagecode", "en"}}};
    // The writer's own XML is the base of the UTF-8, byte-order-mark and UTF-16 variants below.
    const std::string xml = PropertyList::toXml(expected);
    const auto utf16 = [](const std::string& utf8, bool littleEndian) {
        // The test text is ASCII apart from one two-byte character, which is rebuilt by hand.
        std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
        for (std::size_t index = 0; index < utf8.size(); ++index) {
            unsigned unit = static_cast<unsigned char>(utf8[index]);
            // For example C3 A9 gives 0xC0 | (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9, the UTF-16 unit
            // of that character.
            if (unit == 0xC3) unit = 0xC0 | (static_cast<unsigned char>(utf8[++index]) & 0x3F);
            // Every unit here is below 0x100, so the high byte is zero; only the byte order
            // changes with littleEndian.
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            bytes += littleEndian ? std::string{low, high} : std::string{high, low};
        }
        return bytes;
    };
    // The old-style form with comments, unquoted values, a \U escape for the same two-byte
    // character and a quoted key.
    const std::string oldStyle = R"(// written by hand
        {
            MERCHANT_ID = M1;   /* unquoted */
            DEVELOPER_API = "http://127.0.0.1:8080/DeveloperAPI";
            SECRET_KEY = "k\U00e9y \"quoted\"";
            "languagecode" = en;
        })";
    const std::vector<std::pair<std::string, std::string>> encodings = {
        {"XML", xml},
        {"XML with a UTF-8 byte-order mark", "\xEF\xBB\xBF" + xml},
        {"XML in UTF-16, little-endian", utf16(xml, true)},
        {"XML in UTF-16, big-endian", utf16(xml, false)},
        {"binary", PropertyList::toBinary(expected)},
        {"old-style text", oldStyle},
        {"old-style text in UTF-16", utf16(oldStyle, true)},
    };
    TemporaryFolder folder;
    for (const auto& [name, bytes] : encodings) {
        SCOPED_TRACE(name);
        const auto file = folder.path() / "Configuration.plist";
        // Written in binary mode, so UTF-16 and binary bytes reach the file unchanged, and
        // truncated, so each case replaces the previous one completely.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        // The file name never changes, so readFile has to tell the encoding from the bytes alone.
        const auto read = PropertyList::readFile(file);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, expected);
    }
}

TEST(PropertyListTest, ReadsTheOldStyleTextForm) {
    const std::vector<std::pair<std::string, PropertyValue>> readable = {
        {"word", "word"},
        {"  \"two words\" // comment", "two words"},
        {R"("\\ \" \a\b\f\n\r\t\v \101 \q")", "\\ \" \a\b\f\n\r\t\v A q"},
        {R"("\UD83D\UDE00 \U20AC")", "\xF0\x9F\x98\x80 \xE2\x82\xAC"},
        {"()", PropertyValue::Array{}},
        {"(a, \"b\", (c),)", PropertyValue::Array{"a", "b", PropertyValue::Array{"c"}}},
        {"{}", PropertyValue(Dictionary{})},
        {"{a = (1, 2); b = {c = d;}; a = x;}", PropertyValue(Dictionary{{"a", "x"}, {"b", Dictionary{{"c", "d"}}}})},
        {"{url=http://host/a-b_c.d$e+f:1;}", PropertyValue(Dictionary{{"url", "http://host/a-b_c.d$e+f:1"}})},
        {"/* a */ { /* b */ k /* c */ = /* d */ v /* e */ ; } // f", PropertyValue(Dictionary{{"k", "v"}})},
    };
    for (const auto& [text, expected] : readable) {
        const auto read = PropertyList::fromBytes(text);
        ASSERT_TRUE(read.has_value()) << text;
        EXPECT_EQ(*read, expected) << text;
    }
    std::string tooDeep;
    // kMaxDepth + 2 open parentheses, more levels than the reader allows, so the text is refused
    // before any value could close it.
    for (int level = 0; level <= PropertyList::kMaxDepth + 1; ++level) tooDeep += "(";
    // Each is refused: a missing ";", a missing "=", an unclosed dictionary, a missing comma, an
    // empty element, an unclosed quote, a lone high surrogate, the octal \200, two root values,
    // text after the root, an unclosed comment, a missing key, a missing value and the over-deep
    // text.
    for (const std::string text : {"{a = b}", "{a b;}", "{a = b;", "(a b)", "(a,,)", "\"open", "{a = \"\\UD83D\";}",
                                   "\"\\200\"", "a b", "{} x", "/* open", "{= b;}", "{\"a\" = ;}", tooDeep.c_str()}) {
        EXPECT_FALSE(PropertyList::fromBytes(text).has_value()) << text;
    }
}

TEST(PropertyListTest, TellsWhatWouldNotReadBack) {
    PropertyValue deep = "leaf";
    // deep is kMaxDepth lists around a leaf, the deepest tree that reads back; one more level
    // crosses the limit.
    for (int level = 0; level < PropertyList::kMaxDepth; ++level) deep = PropertyValue(PropertyValue::Array{deep});
    // Counts seconds from 978'307'200 Unix seconds, the reference date that the parameter name
    // refers to.
    const auto seconds = [](std::int64_t sinceReference) { return unixSeconds(978'307'200LL + sinceReference); };
    struct Case {
        std::string name;
        PropertyValue value;
        bool readsBack;
    };
    // "The earliest date" fails because flooring Date::min to a whole second goes below what a
    // Date holds, while its ceiling, the earliest whole second, stays inside.
    const std::vector<Case> cases = {
        {"text", "a", true},
        {"NUL in text", std::string("a\0b", 3), false},
        {"NUL in a nested key", PropertyValue(Dictionary{{"x", Dictionary{{std::string("k\0", 2), 1}}}}), false},
        {"NUL in a list", PropertyValue::Array{"a", std::string("\0", 1)}, false},
        {"tab, line feed and carriage return", "a\tb\nc\r\nd\re", true},
        {"a carriage return in a key", PropertyValue(Dictionary{{"a\rb", "c\r"}}), true},
        {"other control characters", "bell\x07", false},
        {"a control character in a key", PropertyValue(Dictionary{{"k\x1F", "v"}}), false},
        {"U+FFFE", "a\xEF\xBF\xBE", false},
        {"U+FFFF", "a\xEF\xBF\xBF", false},
        {"a surrogate", "a\xED\xA0\x80", false},
        {"U+FFFD, DEL, C1 and beyond the BMP", "\xEF\xBF\xBD\x7F\xC2\x85\xF0\x9F\x98\x80", true},
        {"U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF", true},
        // Bytes that are not UTF-8: every XML reader refuses the whole file for them.
        {"Latin-1", "caf\xE9", false},
        {"Latin-1 in a key", PropertyValue(Dictionary{{"caf\xE9", "v"}}), false},
        {"an overlong form", "\xC0\xAF", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"a character cut short", "ab\xE2\x82", false},
        {"a lone continuation byte", "\x80", false},
        {"the earliest date", PropertyValue::Date::min(), false},
        {"the earliest whole second", PropertyValue::Date(ceil<std::chrono::seconds>(PropertyValue::Date::min().time_since_epoch())), true},
        {"the latest date", PropertyValue::Date::max(), true},
        {"beyond the binary form's dates", seconds(std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1), true},
        {"2100-01-01", unixSeconds(4'102'444'800), true},
        {"1900-01-01", unixSeconds(-2'208'988'800), true},
        {"as deep as the reader goes", deep, true},
        {"one level deeper", PropertyValue(PropertyValue::Array{deep}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives nullopt when the value would read back, otherwise a reason; it is called with 0
        // here for a root, and the random test below passes 1 for values under its root
        // dictionary.
        const auto reason = PropertyList::whyNotReadBack(c.value, 0);
        EXPECT_EQ(!reason.has_value(), c.readsBack) << reason.value_or("");
        if (c.readsBack) {
            // The XML form keeps dates only to the second, so the value read back is compared with
            // the floored one; Date::max, for instance, loses its fraction.
            EXPECT_EQ(PropertyList::fromBytes(PropertyList::toXml(c.value)), toTheSecond(c.value));
        }
    }
}

TEST(PropertyListTest, ValueEqualityIgnoresDictionaryOrderButNotContent) {
    PropertyValue first{Dictionary{{"a", 1}, {"b", "x"}}};
    PropertyValue second{Dictionary{{"b", "x"}, {"a", 1}}};
    // The same entries in another order compare equal.
    EXPECT_EQ(first, second);
    second.set("a", 2);
    EXPECT_FALSE(first == second);
    // A Boolean and a real never equal an integer of the same number: the kind is part of the
    // value.
    EXPECT_FALSE(PropertyValue(std::int64_t(1)) == PropertyValue(true));
    EXPECT_FALSE(PropertyValue(std::int64_t(1)) == PropertyValue(1.0));
}

TEST(PropertyListTest, DictionaryEditing) {
    PropertyValue value;  // text by default: the first set makes it a dictionary
    value.set("a", 1);
    value.set("b", 2);
    // Setting an existing key replaces its value in place, so the size stays 2.
    value.set("a", 3);
    ASSERT_TRUE(value.is<Dictionary>());
    EXPECT_EQ(value.as<Dictionary>()->size(), 2u);
    EXPECT_EQ(*value.find("a"), PropertyValue(3));
    value.remove("a");
    // Removing a key that is absent does nothing.
    value.remove("missing");
    EXPECT_EQ(value.find("a"), nullptr);
    // find on a value that is not a dictionary gives null instead of failing.
    EXPECT_EQ(PropertyValue("text").find("a"), nullptr);

    // Built at once, a repeated key keeps its first place and takes the last value.
    const auto built = PropertyValue::dictionaryOf(Dictionary{{"a", 1}, {"b", 2}, {"a", 3}});
    EXPECT_EQ(*built.as<Dictionary>(), (Dictionary{{"a", 3}, {"b", 2}}));
}

TEST(PropertyListTest, FromJsonMapsKindsAndRefusesNullAtAnyDepth) {
    const Json document = Json::parse(
        R"({"t":"x","i":-3,"u":18446744073709551615,"f":1.5,"b":true,"l":[1,"a"],"o":{"k":"v"}})");
    const auto value = PropertyValue::fromJson(document);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value->find("t"), PropertyValue("x"));
    EXPECT_EQ(*value->find("i"), PropertyValue(std::int64_t(-3)));
    // So it comes back as a real, not as a wrapped integer.
    EXPECT_TRUE(value->find("u")->is<double>());
    EXPECT_EQ(*value->find("f"), PropertyValue(1.5));
    EXPECT_EQ(*value->find("b"), PropertyValue(true));
    EXPECT_EQ(*value->find("l"), PropertyValue(PropertyValue::Array{1, "a"}));
    EXPECT_EQ(*value->find("o"), PropertyValue(Dictionary{{"k", "v"}}));

    // null is refused at the root, inside a list and deep inside a dictionary's list alike.
    for (const char* withNull : {"null", "[1,null]", R"({"a":{"b":[null]}})"}) {
        EXPECT_FALSE(PropertyValue::fromJson(Json::parse(withNull)).has_value()) << withNull;
    }
}

TEST(PropertyListTest, FileWriteIsAtomicPrivateAndReadable) {
    TemporaryFolder folder;
    const auto file = folder.path() / "Settings.plist";
    // A missing file reads as nullopt before anything is written.
    EXPECT_FALSE(PropertyList::readFile(file).has_value());

    ASSERT_TRUE(PropertyList::writeFileAtomically(file, everyKind()));
    // The second write replaces the first whole, so none of everyKind's entries remain.
    ASSERT_TRUE(PropertyList::writeFileAtomically(file, PropertyValue(Dictionary{{"second", true}})));
    const auto back = PropertyList::readFile(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, PropertyValue(Dictionary{{"second", true}}));

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Only the owner may read and write the file, whatever the process's umask.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No temporary file is left beside the target.
    EXPECT_EQ(entriesIn(folder.path()), 1);
}

TEST(PropertyListTest, FailedWriteKeepsNothingAndReportsFailure) {
    TemporaryFolder folder;
    std::string whyNot;
    // The parent folder does not exist, so no temporary file can be made; the reason names that
    // folder and the system's error text.
    EXPECT_FALSE(PropertyList::writeFileAtomically(folder.path() / "missing" / "x.plist", PropertyValue("x"), whyNot));
    EXPECT_EQ(whyNot, "could not create a temporary file in " + (folder.path() / "missing").string() + ": No such file or directory");
    // A directory in the way of the target: the rename fails and the old state stays.
    std::filesystem::create_directory(folder.path() / "taken");
    std::ofstream(folder.path() / "taken" / "inside") << "x";
    // A non-empty folder stands where the target goes, so the temporary file is written but its
    // rename fails.
    EXPECT_FALSE(PropertyList::writeFileAtomically(folder.path() / "taken", PropertyValue("x"), whyNot));
    // The temporary name starts with "." and the target's name followed by "."; its random part is
    // not checked.
    EXPECT_TRUE(whyNot.starts_with("could not rename the temporary file " + (folder.path() / ".taken.").string())) << whyNot;
    EXPECT_TRUE(whyNot.ends_with(" to " + (folder.path() / "taken").string() + ": Is a directory")) << whyNot;
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "taken"));
    // Only "taken" is left: the temporary copy is removed after the failed rename.
    EXPECT_EQ(entriesIn(folder.path()), 1);
    EXPECT_TRUE(PropertyList::writeFileAtomically(folder.path() / "x.plist", PropertyValue("x"), whyNot));
    // A successful write clears a reason left from an earlier failure.
    EXPECT_EQ(whyNot, "");
}

TEST(PropertyListTest, LeftoverTemporaryFilesOfTheTargetAreRemoved) {
    TemporaryFolder folder;
    const auto file = folder.path() / "Settings.plist";
    // Both follow ".Settings.plist.tmp-" with exactly six letters or digits, which is what marks a
    // name as a leftover copy of this target.
    const std::vector<std::string> leftovers = {".Settings.plist.tmp-a1B2c3", ".Settings.plist.tmp-XXXXXX"};
    // A person's own copies beside the file are theirs, six letters after the name included.
    const std::vector<std::string> others = {".Settings.plist.backup",     ".Settings.plist.a1B2c3",
                                             ".Settings.plist.tmp-a1B2c",  ".Settings.plist.tmp-a1B2c3d",
                                             ".Other.plist.tmp-a1B2c3",    "Settings.plist",
                                             ".Settings.plist.tmp-a1B2c-", ".Settings.plist.tmp"};
    for (const auto& name : leftovers) std::ofstream(folder.path() / name) << "token";
    for (const auto& name : others) std::ofstream(folder.path() / name) << "kept";
    // Even a folder whose name matches the pattern is kept; only files are removed.
    std::filesystem::create_directory(folder.path() / ".Settings.plist.tmp-folder");

    PropertyList::removeLeftoverTemporaryFiles(file);
    for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(folder.path() / name)) << name;
    for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(folder.path() / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / ".Settings.plist.tmp-folder"));
}

// A clean-up that runs while another write is under way (a writer stopped right before its
// rename, say) removes a dead writer's copy but keeps the live one, whose rename then succeeds.
TEST(PropertyListTest, TheCleanUpKeepsTheCopyOfAWriteUnderWay) {
    TemporaryFolder folder;
    const auto file = folder.path() / "Settings.plist";
    const auto leftover = folder.path() / ".Settings.plist.tmp-a1B2c3";
    std::ofstream(leftover) << "token";
    std::string whyNot;
    int copiesSeen = -1;
    // The callback runs while the write is still under way, before its rename, and runs the
    // clean-up there as another process would.
    const bool written = PropertyList::writeFileAtomically(file, PropertyValue(Dictionary{{"k", "v"}}), whyNot, [&] {
        PropertyList::removeLeftoverTemporaryFiles(file);
        // The target does not exist yet, so a count of 1 means only the live copy is left.
        copiesSeen = static_cast<int>(entriesIn(folder.path()));
    });
    EXPECT_TRUE(written) << whyNot;
    EXPECT_EQ(copiesSeen, 1) << "the dead writer's copy went, the live one stayed";
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(PropertyList::readFile(file), PropertyValue(Dictionary{{"k", "v"}}));
    // After the rename the folder holds just the target: the live copy became it.
    EXPECT_EQ(entriesIn(folder.path()), 1);
}

// The temporary copies of `file` in its folder.
std::vector<std::filesystem::path> copiesOf(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        // Keeps the entries whose names targetOfTemporaryCopy maps to the name of file.
        if (PropertyList::targetOfTemporaryCopy(entry.path().filename().string()) == file.filename().string()) {
            copies.push_back(entry.path());
        }
    }
    return copies;
}

// A write holds its copy's flock until the copy is renamed, so that no clean-up removes the copy
// meanwhile: a clean-up run at the last moment before the rename spares it; the copy is closed
// only once it is renamed; and nothing lets go of the flock but that close (an open file that
// still shares the copy keeps it).
TEST(PropertyListTest, AWriteHoldsItsCopyUntilTheRename) {
    TemporaryFolder folder;
    const auto file = folder.path() / "Settings.plist";
    const PropertyValue value(Dictionary{{"k", "v"}});
    std::string whyNot;
    std::string copyName;
    // Mid-write exactly one copy exists; removeTemporaryCopyIfNoWriterHolds must leave it, because
    // the writer still holds the copy's flock. The copy's name is kept for the event check below.
    const auto spareTheCopy = [&] {
        const auto copies = copiesOf(file);
        ASSERT_EQ(copies.size(), 1u);
        PropertyList::removeTemporaryCopyIfNoWriterHolds(copies[0]);
        EXPECT_TRUE(std::filesystem::exists(copies[0])) << "removed as a dead writer's";
        copyName = copies[0].filename().string();
    };

    // Non-blocking, so the read after the write returns whatever events are queued and never
    // waits.
    const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(events, 0);
    // A close of the copy before its rename would show up as "closed" with the copy's own name.
    ASSERT_GE(::inotify_add_watch(events, folder.path().c_str(), IN_CLOSE_WRITE | IN_MOVED_FROM), 0);
    ASSERT_TRUE(PropertyList::writeFileAtomically(file, value, whyNot, spareTheCopy)) << whyNot;
    alignas(inotify_event) char buffer[4096];
    // One read of 4096 bytes holds the few events of a single write.
    const ssize_t length = ::read(events, buffer, sizeof buffer);
    ::close(events);
    std::vector<std::string> seen;
    for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        seen.push_back(std::string(event->mask & IN_MOVED_FROM ? "renamed " : "closed ") + event->name);
        // Each event is its fixed header followed by len bytes of name, padding included.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    // The rename is reported first and the close comes under the target's name, so the copy stayed
    // open, and its flock held, across the rename.
    EXPECT_EQ(seen, (std::vector<std::string>{"renamed " + copyName, "closed Settings.plist"}));

    int sharedCopy = -1;
    ASSERT_TRUE(PropertyList::writeFileAtomically(file, value, whyNot, [&] {
        spareTheCopy();
        // The duplicate shares the copy's open file description, and a flock belongs to that
        // description, so the writer closing its own descriptor does not release it.
        sharedCopy = ::fcntl(testing::descriptorOf(folder.path() / copyName), F_DUPFD_CLOEXEC, 0);
    })) << whyNot;
    ASSERT_GE(sharedCopy, 0);
    // A separate open of the target, which is the renamed copy, gets its own description, so its
    // flock conflicts with the one still held.
    const int another = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(another, 0);
    // It must fail while the duplicate keeps the lock.
    EXPECT_NE(::flock(another, LOCK_EX | LOCK_NB), 0) << "the copy's flock was let go before its close";
    ::close(sharedCopy);
    // Once the last descriptor of that description is closed, the lock is free.
    EXPECT_EQ(::flock(another, LOCK_EX | LOCK_NB), 0);
    ::close(another);
}

TEST(PropertyListTest, ReadFileRefusesCorruptFilesAndDirectories) {
    TemporaryFolder folder;
    // The key is never closed, so the reason points at the place the document ends.
    std::ofstream(folder.path() / "corrupt.plist") << "<?xml version=\"1.0\"?><plist><dict><key>a";
    const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
        {folder.path() / "corrupt.plist", "line 1, column 41: the document ends before </key>"},
        {folder.path(), "it is not a regular file"},
        {folder.path() / "missing.plist", "it does not exist"},
    };
    // Each reason is one line that names only where the file breaks.
    for (const auto& [path, reason] : cases) {
        std::string why;
        EXPECT_FALSE(PropertyList::readFile(path, why).has_value());
        EXPECT_EQ(why, reason);
    }
}

// ---- Values that would read as other values ------------------------------------------------

std::string plistDocument(const std::string& body) {
    // Wraps a body in the declaration and the <plist> element, as the writer lays them out.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// Only the names of the entries left out; their reasons are compared elsewhere.
std::vector<std::string> keysOf(const std::vector<PropertyList::LeftOutEntry>& leftOut) {
    std::vector<std::string> keys;
    for (const auto& entry : leftOut) keys.push_back(entry.key);
    return keys;
}

// A document body and what reading it gives: nullopt when the whole document is refused, and the
// names of the entries left out.
struct ReadCase {
    std::string name;
    std::string body;
    std::optional<PropertyValue> expected;
    std::vector<std::string> leftOut;
};

// Each document reads as exactly what it says, or leaves out (and names) the entry it cannot
// read as it is; whatever reads is written back and reads again as itself.
TEST(PropertyListTest, ReadsEveryValueAsItselfOrLeavesItsEntryOut) {
    // A date at whole Unix seconds, wrapped as a value.
    const auto at = [](std::int64_t sinceUnix) { return PropertyValue(unixSeconds(sinceUnix)); };
    // A dictionary of one entry.
    const auto one = [](const std::string& key, PropertyValue value) { return PropertyValue(Dictionary{{key, std::move(value)}}); };
    const PropertyValue empty{Dictionary{}};
    const PropertyValue kept{Dictionary{{"kept", "x"}}};
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // -9223372036 s is the ceiling of Date::min in seconds; one second earlier, or one past
    // 9223372036, has no Date. Integers beyond 64 bits, in decimal or hexadecimal, are left out,
    // as are numbers and dates that are not well-formed.
    const std::vector<ReadCase> cases = {
        // Dates a Date cannot hold.
        {"year 1", "<dict><key>d</key><date>0001-01-01T00:00:00Z</date><key>kept</key><string>x</string></dict>", kept, {"d"}},
        {"year 4001", "<dict><key>d</key><date>4001-01-01T00:00:00Z</date><key>kept</key><string>x</string></dict>", kept, {"d"}},
        {"the earliest second", "<dict><key>d</key><date>1677-09-21T00:12:44Z</date></dict>", one("d", at(-9223372036)), {}},
        {"a second earlier", "<dict><key>d</key><date>1677-09-21T00:12:43Z</date></dict>", empty, {"d"}},
        {"the latest second", "<dict><key>d</key><date>2262-04-11T23:47:16Z</date></dict>", one("d", at(9223372036)), {}},
        {"a second later", "<dict><key>d</key><date>2262-04-11T23:47:17Z</date></dict>", empty, {"d"}},
        // Integers beyond 64 bits.
        {"2^64 - 1", "<dict><key>i</key><integer>18446744073709551615</integer><key>kept</key><string>x</string></dict>", kept, {"i"}},
        {"-2^63 - 1", "<dict><key>i</key><integer>-9223372036854775809</integer></dict>", empty, {"i"}},
        {"2^63", "<dict><key>i</key><integer>9223372036854775808</integer></dict>", empty, {"i"}},
        {"the 64-bit edges", "<array><integer>9223372036854775807</integer><integer>-9223372036854775808</integer></array>",
         PropertyValue::Array{kMax, kMin}, {}},
        {"hexadecimal edges", "<array><integer>0x7FFFFFFFFFFFFFFF</integer><integer>-0x8000000000000000</integer></array>",
         PropertyValue::Array{kMax, kMin}, {}},
        {"hexadecimal 2^63", "<dict><key>i</key><integer>0x8000000000000000</integer></dict>", empty, {"i"}},
        // Never read from their first digits.
        {"2^64", "<dict><key>i</key><integer>18446744073709551616</integer></dict>", empty, {"i"}},
        {"hexadecimal 2^64", "<dict><key>i</key><integer>0x10000000000000000</integer></dict>", empty, {"i"}},
        // Only the entry goes, named with the keys above it; a list goes whole.
        {"nested", "<dict><key>outer</key><dict><key>inner</key><integer>99999999999999999999</integer><key>ok</key><true/></dict></dict>",
         one("outer", one("ok", true)), {"outer/inner"}},
        {"in a list", "<dict><key>list</key><array><integer>1</integer><date>0001-01-01T00:00:00Z</date></array><key>n</key><integer>2</integer></dict>",
         one("n", 2), {"list"}},
        {"the root itself", "<date>0001-01-01T00:00:00Z</date>", std::nullopt, {}},
        // Well-formed forms that other writers produce.
        {"quoted > in an attribute", "<dict><key>q</key><string q=\">x\">y</string></dict>", one("q", "y"), {}},
        {"an empty key", "<dict><key/><string>v</string></dict>", one("", "v"), {}},
        {"comments in a key and a text", "<dict><key>a<!-- note -->b</key><string>c<!-- > -->d</string></dict>", one("ab", "cd"), {}},
        {"Booleans with end tags", "<array><true></true><false> </false></array>", PropertyValue::Array{true, false}, {}},
        {"blanks around numbers and dates", "<array><integer> 42 </integer><real>\n1.5\n</real><date> 2013-02-28T00:00:00Z </date></array>",
         PropertyValue::Array{42, 1.5, unixSeconds(1362009600)}, {}},
        {"attributes on a key", "<dict><key id=\"1\">a</key><integer>1</integer></dict>", one("a", 1), {}},
        {"a carriage return reference", "<dict><key>a&#13;b</key><string>c&#13;&#10;d</string></dict>", one("a\rb", "c\r\nd"), {}},
        // Numbers and dates that are not well-formed are refused, never read by a lenient reader.
        {"a decimal comma", "<dict><key>r</key><real>1,5</real><key>kept</key><string>x</string></dict>", kept, {"r"}},
        {"February 30", "<dict><key>d</key><date>2013-02-30T00:00:00Z</date></dict>", empty, {"d"}},
        {"hour 24, never the next day", "<dict><key>d</key><date>2024-01-01T24:00:00Z</date></dict>", empty, {"d"}},
        {"an empty integer", "<dict><key>i</key><integer/></dict>", empty, {"i"}},
        {"a fraction in an integer", "<dict><key>i</key><integer>1.5</integer></dict>", empty, {"i"}},
        {"text in a Boolean", "<dict><key>b</key><true>no</true></dict>", empty, {"b"}},
        {"another date layout", "<dict><key>d</key><date>2013-02-28 00:00:00</date></dict>", empty, {"d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PropertyList::LeftOutEntry> leftOut;
        const auto read = PropertyList::fromBytes(plistDocument(c.body), leftOut);
        // The value read and the names of the entries left out must both match.
        EXPECT_EQ(read, c.expected);
        EXPECT_EQ(keysOf(leftOut), c.leftOut);
        // A refused document has nothing to write back.
        if (!read) continue;
        std::vector<PropertyList::LeftOutEntry> none;
        // What was read is written and read again, and this time nothing is left out.
        EXPECT_EQ(PropertyList::fromBytes(PropertyList::toXml(*read), none), read);
        EXPECT_TRUE(none.empty());
    }
}

// A binary list, as the library reads it: a 16-byte integer (2^64 - 1, alone and in a list), a
// date in 2100 (beyond the library's 32-bit accessors) and one at 1e300 seconds.
TEST(PropertyListTest, BinaryListsLeaveOutWhatTheLibraryWouldNarrow) {
    const char bytes[] =
        "\x62\x70\x6C\x69\x73\x74\x30\x30\xD5\x01\x03\x05\x07\x09\x02\x04\x06\x08\x0A\x53\x62\x69\x67\x14"
        "\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x53\x6E\x65\x67\x13\xFF\xFF\xFF"
        "\xFF\xFF\xFF\xFF\xFB\x55\x6C\x61\x74\x65\x72\x33\x41\xE7\x46\xD1\xD0\x00\x00\x00\x55\x6E\x65\x76"
        "\x65\x72\x33\x7E\x37\xE4\x3C\x88\x00\x75\x9C\x54\x6C\x69\x73\x74\xA2\x0B\x02\x10\x01\x08\x13\x17"
        "\x28\x2C\x35\x3B\x44\x4A\x53\x58\x5B\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00"
        "\x0C\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x5D";
    // Sorted before the comparison, since the order of the entries left out from a binary list is
    // not asserted.
    std::vector<PropertyList::LeftOutEntry> leftOut;
    const auto read = PropertyList::fromBytes(std::string(bytes, sizeof bytes - 1), leftOut);
    ASSERT_TRUE(read.has_value());
    // Only "neg" and "later" are read; the other entries are left out.
    EXPECT_EQ(*read, PropertyValue(Dictionary{{"neg", std::int64_t(-5)}, {"later", unixSeconds(4102444800)}}));
    auto keys = keysOf(leftOut);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"big", "list", "never"}));
}

TEST(PropertyListTest, ReadingAFileLogsEachEntryLeftOut) {
    TemporaryFolder folder;
    const auto file = folder.path() / "Configuration.plist";
    // "expires" lies beyond the last year a Date holds, and the third key holds a line-feed
    // reference and a Latin-1 byte over an integer that is not a number.
    std::ofstream(file) << plistDocument("<dict><key>MERCHANT_ID</key><string>M1</string>"
                                         "<key>expires</key><date>9999-12-31T23:59:59Z</date>"
                                         "<key>x&#10;Settings saved\xE9</key><integer>x</integer></dict>");
    std::vector<std::string> warnings;
    Log::setSink([&](LogLevel level, const std::string& line) {
        // Only warnings and worse are kept, so other log lines do not change the count.
        if (level >= LogLevel::Warning) warnings.push_back(line);
    });
    const auto read = PropertyList::readFile(file);
    // Reset before the checks, so the sink never outlives the warnings vector it captures by
    // reference.
    Log::setSink({});
    EXPECT_EQ(read, PropertyValue(Dictionary{{"MERCHANT_ID", "M1"}}));
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("\"expires\""), std::string::npos) << warnings[0];
    // A key forges no second line and puts no raw byte into the log.
    EXPECT_NE(warnings[1].find("\"x\\nSettings saved\\xE9\""), std::string::npos) << warnings[1];
    for (const auto& warning : warnings) {
        EXPECT_NE(warning.find(file.string()), std::string::npos) << warning;
        EXPECT_EQ(warning.find('\n'), std::string::npos) << warning;
        EXPECT_TRUE(isValidUtf8(warning)) << warning;
    }
}

// Random values of every kind, through the writer and the reader. Whatever the settings would
// take reads back as itself (dates to the second), in a document that any XML reader reads the
// same way; dates and integers that no value holds, placed among them, leave out only their
// own entries.
class RandomValues {
public:
    // A fixed seed gives the same sequence on every run, so a failing round can be replayed.
    explicit RandomValues(std::uint64_t seed) : random_(seed) {}

    PropertyValue value(int depth) {
        // Up to depth 2 nine kinds are drawn, beyond it seven, so lists and dictionaries (cases 7
        // and 8) stop nesting; text comes from two cases and so is drawn twice as often.
        switch (below(depth < 3 ? 9 : 7)) {
        case 0: return text();
        case 1: return below(2) == 0;
        case 2: return integer();
        case 3: return real();
        case 4: return date();
        case 5: {
            // Zero to five bytes, so empty data is drawn too.
            PropertyValue::Data data(below(6));
            for (auto& byte : data) byte = static_cast<std::uint8_t>(below(256));
            return data;
        }
        case 6: return text();
        case 7: {
            PropertyValue::Array array;
            // Zero to three elements, each drawn one level deeper.
            for (auto count = below(4); count > 0; --count) array.push_back(value(depth + 1));
            return array;
        }
        default: {
            Dictionary entries;
            for (auto count = below(4); count > 0; --count) entries.emplace_back(text(), value(depth + 1));
            // Random keys can repeat; dictionaryOf keeps a repeated key in its first place with
            // its last value.
            return PropertyValue::dictionaryOf(std::move(entries));
        }
        }
    }

    // Characters of every kind, those XML cannot carry among them (rarely, so that most texts
    // are ones the settings take).
    std::string text() {
        std::string text;
        // Zero to nine characters, so the empty text is drawn too.
        for (auto length = below(10); length > 0; --length) {
            // Out of 20 draws, one each gives a control character, a noncharacter and a surrogate,
            // the kinds XML cannot carry; seven give printable ASCII.
            switch (below(20)) {
            // sizeof minus 1 leaves out the terminating NUL, so one of the nine control characters
            // is chosen.
            case 0: text += static_cast<char>(kControls[below(sizeof kControls - 1)]); break;
            case 1: text += below(2) == 0 ? "\xEF\xBF\xBE" : "\xEF\xBF\xBF"; break;
            case 2: text += "\xED\xA0\x80"; break;  // a surrogate
            case 3: case 4: case 5: text += "\t\n\r"[below(3)]; break;
            case 6: case 7: case 8: text += "&<>\"';]"[below(7)]; break;
            // 0x7F plus 0 to 0x20 covers DEL and the C1 range up to 0x9F.
            case 9: appendUtf8(text, static_cast<char32_t>(0x7F + below(0x21))); break;  // DEL, C1
            case 10: case 11: {
                // Draws from 0xA0 up to 0xF7FD and moves any value from 0xD800 up by 0x800; for
                // example 0xD800 becomes 0xE000, so surrogates and U+FFFE, U+FFFF never appear.
                const auto codePoint = 0xA0 + below(0xFFFE - 0xA0 - 0x800);  // the BMP without surrogates
                appendUtf8(text, static_cast<char32_t>(codePoint < 0xD800 ? codePoint : codePoint + 0x800));
                break;
            }
            // 0x10000 plus 0 to 0xFFFFF covers U+10000 to U+10FFFF, every code point beyond the
            // BMP.
            case 12: appendUtf8(text, static_cast<char32_t>(0x10000 + below(0x100000))); break;
            default: text += static_cast<char>(0x20 + below(0x5F)); break;
            }
        }
        return text;
    }

    std::int64_t integer() {
        constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
        constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
        switch (below(4)) {
        // Within two of either end of the range, and small values around zero, with every other
        // draw taken from all 64 bits.
        case 0: return kMin + static_cast<std::int64_t>(below(3));
        case 1: return kMax - static_cast<std::int64_t>(below(3));
        case 2: return static_cast<std::int64_t>(below(2001)) - 1000;
        default: return static_cast<std::int64_t>(random_());
        }
    }

    double real() {
        for (;;) {
            // Any bit pattern, so infinities, subnormals and negative zero appear; NaN is drawn
            // again, since NaN never equals itself and the round-trip comparison would fail.
            const double number = std::bit_cast<double>(random_());
            if (!std::isnan(number)) return number;
        }
    }

    // Over the whole range a Date holds, its edges most of all.
    PropertyValue::Date date() {
        using Date = PropertyValue::Date;
        // Builds a Date from a raw tick count; the factor of 1'000'000'000 below treats a tick as
        // a nanosecond.
        const auto nanoseconds = [](std::int64_t count) { return Date(Date::duration(count)); };
        const std::int64_t earliest = Date::min().time_since_epoch().count(), latest = Date::max().time_since_epoch().count();
        // The first whole second inside the range, in ticks.
        const std::int64_t earliestSecond = ceil<seconds>(Date::min().time_since_epoch()).count() * 1'000'000'000;
        switch (below(5)) {
        // Within two seconds of either end of the range, where flooring to a second matters most.
        case 0: return nanoseconds(earliest + static_cast<std::int64_t>(below(2'000'000'000)));
        case 1: return nanoseconds(latest - static_cast<std::int64_t>(below(2'000'000'000)));
        // One tick before, at or after the earliest whole second: the tick before floors to a
        // second outside the range, so whyNotReadBack refuses it.
        case 2: return nanoseconds(earliestSecond + static_cast<std::int64_t>(below(3)) - 1);
        default: return nanoseconds(std::uniform_int_distribution<std::int64_t>(earliest, latest)(random_));
        }
    }

    // The text of a date just outside what a Date holds, or far outside.
    std::string dateOutOfRange() {
        // Whole-second bounds of the range; one second past either is out of range.
        const std::int64_t earliest = ceil<seconds>(PropertyValue::Date::min().time_since_epoch()).count();
        const std::int64_t latest = floor<seconds>(PropertyValue::Date::max().time_since_epoch()).count();
        // Year 1 and the last second of year 9999 bound the far draws, so dateText always prints a
        // four-digit year.
        constexpr std::int64_t kYear1 = -62135596800, kYear9999End = 253402300799;
        switch (below(4)) {
        // One to 100,000 seconds before the earliest whole second.
        case 0: return dateText(earliest - 1 - static_cast<std::int64_t>(below(100'000)));
        case 1: return dateText(latest + 1 + static_cast<std::int64_t>(below(100'000)));
        // Anywhere from year 1 to just before the range.
        case 2: return dateText(std::uniform_int_distribution<std::int64_t>(kYear1, earliest - 1)(random_));
        default: return dateText(std::uniform_int_distribution<std::int64_t>(latest + 1, kYear9999End)(random_));
        }
    }

    // The text of a whole number that no 64-bit integer holds.
    std::string integerOutOfRange() {
        switch (below(4)) {
        // From 2^63 up to just below 2^63 + 2^62: above the signed maximum, still below 2^64.
        case 0: return std::to_string(std::uint64_t(1) << 63 | below(std::uint64_t(1) << 62));
        // Below -2^63 by 1 up to 2^62 + 1.
        case 1: return "-" + std::to_string((std::uint64_t(1) << 63) + 1 + below(std::uint64_t(1) << 62));
        // A digit appended to a number near 2^64 - 1 gives 20 or 21 digits, beyond 64 bits.
        case 2: return std::to_string(std::numeric_limits<std::uint64_t>::max() - below(3)) + std::to_string(below(10));
        // One past each end of the signed range.
        default: return below(2) == 0 ? "9223372036854775808" : "-9223372036854775809";
        }
    }

    // A uniform draw from 0 to bound - 1.
    std::uint64_t below(std::uint64_t bound) { return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random_); }

private:
    static std::string dateText(std::int64_t sinceUnix) {
        // Floor division keeps the time of day non-negative: -1 gives day -1 and second 86399,
        // that is 1969-12-31T23:59:59Z.
        const auto dayNumber = static_cast<std::int64_t>(std::floor(static_cast<double>(sinceUnix) / 86400));
        const std::int64_t secondOfDay = sinceUnix - dayNumber * 86400;
        // Converts the day count since the Unix epoch to a civil date.
        const year_month_day day{sys_days(days(dayNumber))};
        char text[32];
        // Prints the "YYYY-MM-DDTHH:MM:SSZ" layout that the reader takes for a date.
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(day.year()), unsigned(day.month()),
                      unsigned(day.day()), int(secondOfDay / 3600), int(secondOfDay / 60 % 60), int(secondOfDay % 60));
        return text;
    }

    static constexpr char kControls[] = "\x01\x02\x07\x08\x0B\x0C\x0E\x1B\x1F";
    // The single random source shared by every draw, so the order of calls decides the values.
    std::mt19937_64 random_;
};

TEST(PropertyListTest, RandomValuesReadBackAsThemselvesAndOutOfRangeOnesLeaveOnlyTheirEntries) {
    // A fixed seed, so the 300 rounds are the same on every run.
    RandomValues random(0x5EED'2024);
    int refusedBeforeWriting = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        PropertyValue root{Dictionary{}};
        // One to eight entries are drawn for each round.
        for (auto count = 1 + random.below(8); count > 0; --count) {
            std::string key = random.text();
            PropertyValue value = random.value(1);
            // What the settings refuse never reaches the writer.
            if (PropertyList::whyTextNotReadBack(key) || PropertyList::whyNotReadBack(value, 1)) {
                ++refusedBeforeWriting;
                continue;
            }
            // A repeated random key replaces the earlier value, as dictionaryOf does.
            root.set(key, std::move(value));
        }
        // Taken before the out-of-range keys are added, so those keys are absent from what the
        // reader must give.
        const PropertyValue expected = toTheSecond(root);

        // Entries whose texts no value holds, put where placeholders were written.
        std::vector<std::pair<std::string, std::string>> placeholders;
        std::vector<std::string> outOfRangeKeys;
        for (auto count = random.below(3); count > 0; --count) {
            // Names are numbered by how many out-of-range keys exist so far, so each is new within
            // the round.
            const std::string key = "out of range " + std::to_string(outOfRangeKeys.size());
            // A random key that happens to equal the name is left alone and the slot skipped.
            if (root.find(key)) continue;
            const bool isDate = random.below(2) == 0;
            const std::string element = isDate ? "<date>" + random.dateOutOfRange() + "</date>"
                                               : "<integer>" + random.integerOutOfRange() + "</integer>";
            // The placeholder carries its index and the round, so the search below finds exactly
            // its own string element; it is ASCII and needs no escaping.
            const std::string placeholder = "placeholder-" + std::to_string(placeholders.size()) + "-" + std::to_string(round);
            root.set(key, placeholder);
            placeholders.emplace_back("<string>" + placeholder + "</string>", element);
            outOfRangeKeys.push_back(key);
        }
        std::string xml = PropertyList::toXml(root);
        // The writer cannot produce an out-of-range value, so each placeholder string is swapped
        // for raw XML that holds one.
        for (const auto& [placeholder, element] : placeholders) xml.replace(xml.find(placeholder), placeholder.size(), element);

        // Readers that follow XML read these bytes exactly as this reader does: no carriage
        // return for them to turn into a line feed, no character they refuse.
        EXPECT_EQ(xml.find('\r'), std::string::npos);
        EXPECT_EQ(PropertyList::whyTextNotReadBack(xml), std::nullopt);

        std::vector<PropertyList::LeftOutEntry> leftOut;
        // Every entry except the swapped ones must read back; the swapped ones must appear only as
        // entries left out.
        const auto read = PropertyList::fromBytes(xml, leftOut);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, expected);
        auto keys = keysOf(leftOut);
        // Sorted, since the out-of-range names are built in order but the reader reports entries
        // left out in its own order.
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, outOfRangeKeys);
    }
    EXPECT_GT(refusedBeforeWriting, 0) << "the values include ones the settings refuse";
}

}  // namespace
}  // namespace vantorell::platform

// ---- Whole files: read as written, or refused with where they break -------------------------

namespace vantorell::platform {
namespace {

using namespace std::string_literals;

// A secret that no reason may quote.
constexpr const char* kSecret = "s3cret";

// A settings file: the declaration, <plist> and <dict> on lines 1 to 3, the token on line 4 and
// the body from line 5.
std::string settingsFile(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>AccessToken</key><string>"s + kSecret + "</string>\n" + body + "\n</dict>\n</plist>\n";
}

PropertyValue settingsWith(Dictionary entries) {
    // The token comes first, as settingsFile writes it.
    entries.insert(entries.begin(), {"AccessToken", kSecret});
    return PropertyValue(std::move(entries));
}

// UTF-8 text of one- and two-byte characters as UTF-16, little-endian, with its byte-order mark.
std::string utf16LittleEndian(const std::string& utf8) {
    std::string bytes = "\xFF\xFE";
    for (std::size_t index = 0; index < utf8.size(); ++index) {
        unsigned unit = static_cast<unsigned char>(utf8[index]);
        // A lead byte of 0xC0 or more starts a two-byte character: C3 A9 gives 0x03 << 6 | 0x29 =
        // 0xE9.
        if (unit >= 0xC0) unit = (unit & 0x1F) << 6 | (static_cast<unsigned char>(utf8[++index]) & 0x3F);
        // The low byte first, for little-endian order.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// A file's bytes and what reading it gives: the value, or nullopt with a one-line reason, plus
// each entry left out with its reason.
struct FileCase {
    std::string name;
    std::string bytes;
    std::optional<PropertyValue> expected;  // nullopt: refused whole
    std::string whyUnreadable;
    std::vector<std::pair<std::string, std::string>> leftOut;  // key and reason
};

std::vector<FileCase> fileCases() {
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string dict = "<dict><key>AccessToken</key><string>"s + kSecret + "</string><key>i</key><integer>010</integer></dict>";
    // "<!-- note ->" lacks a hyphen, so the comment runs on until it reaches "<!--" on the next
    // line, which the reader refuses.
    const std::string runOn = "\t<key>a</key><string>1</string><!-- note -><key>b</key><string>2</string>\n"
                              "\t<!-- later --><key>c</key><string>3</string>";
    std::string cutInEndTag = settingsFile("");
    // Drops the last bytes, so the file ends inside its closing <plist> tag.
    cutInEndTag.resize(cutInEndTag.size() - 4);  // "</pl"
    return {
        // Blanks after a comment or processing instruction inside a text or key are text.
        {"blanks after a comment in a text", settingsFile("<key>s</key><string>a<!-- c -->  b</string>"),
         settingsWith({{"s", "a  b"}}), "", {}},
        {"a comment on a line of its own in a text", settingsFile("<key>s</key><string>x\n<!-- c -->\n  y</string>"),
         settingsWith({{"s", "x\n\n  y"}}), "", {}},
        {"a blank after a processing instruction", settingsFile("<key>s</key><string>a<?pi x?> b</string>"),
         settingsWith({{"s", "a b"}}), "", {}},
        {"a blank after a comment in a key", settingsFile("<key>a<!-- c --> b</key><string>v</string>"),
         settingsWith({{"a b", "v"}}), "", {}},
        {"a comment and a blank inside an integer",
         settingsFile("<key>i</key><integer>1<!-- c --> 2</integer><key>kept</key><true/>"), settingsWith({{"kept", true}}), "",
         {{"i", "its integer is not a whole number"}}},
        // XML that this reader does not read is refused, never read leniently.
        {"an unquoted attribute", header + "<plist version=1.0>\n" + dict + "\n</plist>\n", std::nullopt,
         "line 2, column 16: attribute value not quoted", {}},
        {"an attribute without a value", header + "<plist version>\n" + dict + "\n</plist>\n", std::nullopt,
         "line 2, column 15: an attribute without a value", {}},
        {"a repeated attribute", header + "<plist version=\"1.0\" version=\"1.0\">\n" + dict + "\n</plist>\n", std::nullopt,
         "line 2, column 22: an attribute repeated in one tag", {}},
        {"text after </plist>", settingsFile("") + "x", std::nullopt, "line 8, column 1: text after the end of the document", {}},
        {"a second <plist> after </plist>", settingsFile("") + "<plist><dict/></plist>\n", std::nullopt,
         "line 8, column 1: a tag after the end of the document", {}},
        {"a file cut inside its end tag", cutInEndTag, std::nullopt, "line 7, column 1: the document ends inside a tag", {}},
        {"a reference to a surrogate", settingsFile("\t<key>s</key><string>&#xD800;</string>"), std::nullopt,
         "line 5, column 22: a character reference to a surrogate", {}},
        {"a DOCTYPE with an internal subset",
         header + "<!DOCTYPE plist [<!ENTITY e \"x\">]>\n<plist>" + dict + "</plist>\n", std::nullopt,
         "line 2, column 17: a DOCTYPE with an internal subset is not read", {}},
        {"a comment whose end is mistyped", settingsFile(runOn), std::nullopt,
         "line 5, column 32: a comment that holds \"<!--\" (is its end mistyped?)", {}},
        {"after a byte-order mark and blanks, columns in bytes of UTF-8",
         "\xEF\xBB\xBF\n  <plist version=1.0>" + dict + "</plist>", std::nullopt, "line 2, column 18: attribute value not quoted", {}},
        {"UTF-16, columns in bytes of UTF-8",
         utf16LittleEndian("<plist><dict><key>caf\xC3\xA9</key><string a=b>x</string></dict></plist>"), std::nullopt,
         "line 1, column 40: attribute value not quoted", {}},
        // What earlier writers wrote goes on reading.
        {"blanks, comments and NUL bytes after </plist>", settingsFile("") + "\n<!-- c -->\0\0"s, settingsWith({}), "", {}},
        {"raw carriage returns, control characters and Latin-1 in texts",
         settingsFile("<key>caf\xE9\r</key><string>a\rb\r\n\x01\x1F caf\xE9</string>"),
         settingsWith({{"caf\xE9\r", "a\rb\r\n\x01\x1F caf\xE9"}}), "", {}},
        {"a decorative comment", settingsFile("<!-- ------ URLs ------ -->\n<key>URL</key><string>u</string>"),
         settingsWith({{"URL", "u"}}), "", {}},
        // Files that are no property list at all.
        {"an empty file", "", std::nullopt, "it is empty", {}},
        {"a damaged binary list", "bplist00", std::nullopt, "it is a damaged binary property list", {}},
        {"UTF-16 of an odd length", "\xFF\xFE<\x00p", std::nullopt,
         "it is UTF-16 that does not decode (an odd number of bytes, or an unpaired surrogate)", {}},
        {"old-style text cut short", "{ AccessToken = s3cret;", std::nullopt,
         "it is neither XML, nor a binary property list, nor old-style property-list text", {}},
        {"bytes that are no text", "\x80\x81 s3cret", std::nullopt,
         "it is neither a binary property list nor text in UTF-8 or UTF-16", {}},
        {"a root value refused", header + "<plist><date>0001-01-01T00:00:00Z</date></plist>", std::nullopt,
         "its root value was refused: its date lies outside the years 1677 to 2262 that a date can hold", {}},
    };
}

// Keys and reasons as pairs, so both are compared at once.
std::vector<std::pair<std::string, std::string>> keysAndReasons(const std::vector<PropertyList::LeftOutEntry>& leftOut) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& entry : leftOut) pairs.emplace_back(entry.key, entry.reason);
    return pairs;
}

// Each file through the reader, and as the settings file: the values read, or the one line
// that says why the file was refused, naming where it breaks and quoting none of its text.
TEST(PropertyListFileTest, ReadsAFileAsWrittenOrSaysWhereItBreaks) {
    for (const auto& c : fileCases()) {
        SCOPED_TRACE(c.name);
        std::vector<PropertyList::LeftOutEntry> leftOut;
        std::string why;
        // why stays empty whenever the bytes are read.
        const auto read = PropertyList::fromBytes(c.bytes, leftOut, why);
        EXPECT_EQ(read, c.expected);
        EXPECT_EQ(why, c.whyUnreadable);
        EXPECT_EQ(keysAndReasons(leftOut), c.leftOut);

        TemporaryFolder folder;
        const auto file = folder.path() / Settings::kFileName;
        std::ofstream(file, std::ios::binary) << c.bytes;
        // Holds every line logged while the capture is alive, so the exact set of lines can be
        // compared.
        testing::LogCapture log;
        // The settings read the file when they are made; each left-out entry, or a refused file,
        // becomes exactly one log line.
        Settings settings(file);
        std::vector<std::string> expectedLines;
        if (c.expected) {
            for (const auto& [key, value] : *c.expected->as<Dictionary>()) EXPECT_EQ(settings.object(key), value) << key;
            for (const auto& [key, reason] : c.leftOut) {
                expectedLines.push_back("The setting \"" + key + "\" in " + file.string() + " could not be read and is left out: " + reason);
            }
        } else {
            // A refused file leaves the settings empty, so not even the token is there.
            EXPECT_EQ(settings.object("AccessToken"), std::nullopt);
            expectedLines.push_back("The settings file " + file.string() + " could not be read (" + c.whyUnreadable +
                                    "); starting with empty settings");
        }
        // Exactly the expected lines, no more and no fewer.
        EXPECT_EQ(log.lines(), expectedLines);
        // No line may quote kSecret, whatever part of the file failed.
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    }
}

// The settings as the earlier writers wrote them.
PropertyValue earlierSettings() {
    // Values the earlier writers kept: raw carriage returns, control characters, Latin-1 bytes,
    // NaN and infinities, an empty key, text that closes a CDATA section, and empty containers.
    const auto at = [](std::int64_t sinceUnix) { return PropertyValue(unixSeconds(sinceUnix)); };
    PropertyValue root{Dictionary{}};
    root.set("AccessToken", "t0ken");
    root.set("carriageReturn", "a\rb");
    root.set("crlf", "line\r\nnext\r\n");
    root.set("controls", "\x01\x02\x07\x08\x0B\x0C\x1B\x1F\x7F tab\t lf\n");
    root.set("latin1", "caf\xE9");
    root.set("utf8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
    root.set("markup", "&<>\"'");
    root.set("cdataEnd", "a]]>b");
    root.set("", "under an empty key");
    root.set("emptyString", "");
    root.set("nan", std::nan(""));
    root.set("infinity", HUGE_VAL);
    root.set("negativeInfinity", -HUGE_VAL);
    root.set("real", 0.1);
    root.set("int64Max", std::numeric_limits<std::int64_t>::max());
    root.set("int64Min", std::numeric_limits<std::int64_t>::min());
    root.set("minusOne", std::int64_t(-1));
    root.set("yes", true);
    root.set("no", false);
    root.set("date", at(1385547630));       // 2013-11-27T10:20:30Z
    root.set("before2001", at(946684799));  // 1999-12-31T23:59:59Z
    root.set("data", PropertyValue::Data{0, 1, 2, 0x7F, 0x80, 0xFF});
    root.set("emptyData", PropertyValue::Data{});
    root.set("emptyArray", PropertyValue::Array{});
    root.set("emptyDictionary", PropertyValue(Dictionary{}));
    root.set("nested", PropertyValue(Dictionary{{"caf\xE9\r\x01", PropertyValue::Array{"x\r\n", 1.5, true, PropertyValue(Dictionary{})}},
                                                {"&<>", PropertyValue::Array{PropertyValue::Array{}, "]]>"}}}));
    return root;
}

// Settings files of earlier versions: one written with libplist's XML writer, one written by
// the library's own first writer, which wrote carriage returns raw. Every entry reads back,
// through the reader and as the settings.
TEST(PropertyListFileTest, SettingsFilesOfEarlierWritersReadBackWhole) {
    // Four steps up from this file's path reach the folder above vantorell, which holds
    // testing/fixtures.
    const auto fixtures = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "testing" / "fixtures";
    const PropertyValue expected = earlierSettings();
    const auto* entries = expected.as<Dictionary>();
    // NaN never equals itself, so two NaNs count as the same value here; every other value uses
    // ==.
    const auto sameValue = [](const PropertyValue& left, const PropertyValue& right) {
        const auto* leftReal = left.as<double>();
        const auto* rightReal = right.as<double>();
        if (leftReal && rightReal && std::isnan(*leftReal)) return std::isnan(*rightReal);
        return left == right;
    };
    for (const char* name : {"SettingsWrittenByLibplist.plist", "SettingsWrittenRaw.plist"}) {
        SCOPED_TRACE(name);
        std::vector<PropertyList::LeftOutEntry> leftOut;
        std::string why;
        const auto read = PropertyList::readFile(fixtures / name, leftOut, why);
        ASSERT_TRUE(read.has_value()) << why;
        // Nothing in either file may be left out.
        EXPECT_TRUE(leftOut.empty());
        ASSERT_TRUE(read->is<Dictionary>());
        // The same count rules out any extra entry the reader might invent.
        EXPECT_EQ(read->as<Dictionary>()->size(), entries->size());

        TemporaryFolder folder;
        const auto file = folder.path() / Settings::kFileName;
        std::filesystem::copy_file(fixtures / name, file);
        testing::LogCapture log;
        Settings settings(file);
        for (const auto& [key, value] : *entries) {
            SCOPED_TRACE(key);
            const auto* fromReader = read->find(key);
            ASSERT_NE(fromReader, nullptr);
            EXPECT_TRUE(sameValue(*fromReader, value));
            const auto fromSettings = settings.object(key);
            ASSERT_TRUE(fromSettings.has_value());
            EXPECT_TRUE(sameValue(*fromSettings, value));
        }
        // Reading a file of an earlier writer logs nothing.
        EXPECT_EQ(log.lines(), std::vector<std::string>{});
    }
}

// 1,000 dates out of range under a 100,000-byte key: the log names twenty of them, each by at
// most 200 bytes of its path cut on a character boundary, then says how many more there are.
TEST(PropertyListFileTest, ALogOfEntriesLeftOutIsBoundedInLinesAndBytes) {
    // One "a" and 50,000 two-byte characters, 100,001 bytes in all.
    const std::string longKey = "a" + [] {
        std::string repeated;
        for (int count = 0; count < 50'000; ++count) repeated += "\xC3\xA9";  // "é": byte 200 falls inside one
        return repeated;
    }();
    // 1,000 entries under the long key, each with a year-1 date that no Date holds, then one entry
    // that reads.
    std::string body = "<dict><key>" + longKey + "</key><dict>";
    for (int index = 0; index < 1000; ++index) {
        body += "<key>" + std::to_string(index) + "</key><date>0001-01-01T00:00:00Z</date>";
    }
    body += "</dict><key>kept</key><true/></dict>";
    const std::string bytes = plistDocument(body);
    // "a" and 99 two-byte characters make 199 bytes; byte 200 would split the 100th character, so
    // the cut stops at 199 and adds the mark.
    const std::string cutName = longKey.substr(0, 199) + PropertyList::kLeftOutNameCutMark;

    std::vector<PropertyList::LeftOutEntry> leftOut;
    const auto read = PropertyList::fromBytes(bytes, leftOut);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(leftOut.size(), 1000u);
    // The cut falls inside the long key, before "/" and the index, so all 1,000 names are the
    // same.
    for (const auto& entry : leftOut) ASSERT_EQ(entry.key, cutName);

    TemporaryFolder folder;
    const auto file = folder.path() / Settings::kFileName;
    std::ofstream(file, std::ios::binary) << bytes;
    testing::LogCapture log;
    // The bytes alone, the file alone and the settings each log their own entries left out.
    EXPECT_TRUE(PropertyList::fromBytes(bytes).has_value());
    EXPECT_TRUE(PropertyList::readFile(file).has_value());
    EXPECT_TRUE(Settings(file).boolValue("kept"));
    const auto lines = log.lines();
    // Three blocks, each of kMaxLeftOutLines named entries and one count line.
    ASSERT_EQ(lines.size(), 3 * (PropertyList::kMaxLeftOutLines + 1));
    std::size_t bytesLogged = 0;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const auto& line = lines[index];
        bytesLogged += line.size();
        EXPECT_TRUE(isValidUtf8(line)) << index;
        // The last line of each block is the count.
        if (index % (PropertyList::kMaxLeftOutLines + 1) == PropertyList::kMaxLeftOutLines) {
            // Each count names its file: the bytes first, then the file read alone and by the settings.
            const std::string where = index < lines.size() / 3 ? "a property list" : file.string();
            // 980 is the 1,000 entries less the twenty named.
            EXPECT_EQ(line, "and 980 more entries left out of " + where);
        } else {
            EXPECT_NE(line.find("\"" + cutName + "\""), std::string::npos) << index;
            // A name of at most 200 bytes plus the path and the fixed wording stays under this
            // bound.
            EXPECT_LT(line.size(), 400u + file.string().size()) << index;
        }
    }
    EXPECT_LT(bytesLogged, 3 * (PropertyList::kMaxLeftOutLines + 1) * (400 + file.string().size()));
}

// A name shows control characters and bytes that are not UTF-8 escaped, so that a key can
// neither begin a log line of its own nor put raw bytes into the log. It is cut only when the
// escaped text is longer than the bound, and never inside a character or an escape.
TEST(PropertyListFileTest, NamesOfEntriesLeftOutAreEscapedAndCutOnCharacterBoundaries) {
    const std::string euro = "\xE2\x82\xAC";
    // The bound is 200 bytes: 99 "o", a "/" and 100 "k" are exactly 200 and uncut, while 101 "k"
    // is cut after 200. 198 "o" and "/" fill 199, so a three-byte character is left out whole; 196
    // "o" and "/" fill 197, so one fits and the "x" after it is cut.
    const struct {
        std::string outer, key, name;
    } cases[] = {
        {std::string(99, 'o'), std::string(100, 'k'), std::string(99, 'o') + "/" + std::string(100, 'k')},
        {std::string(99, 'o'), std::string(101, 'k'), std::string(99, 'o') + "/" + std::string(100, 'k') + "\xE2\x80\xA6"},
        {std::string(250, 'o'), "k", std::string(200, 'o') + "\xE2\x80\xA6"},
        {std::string(198, 'o'), euro, std::string(198, 'o') + "/\xE2\x80\xA6"},
        {std::string(196, 'o'), euro + "x", std::string(196, 'o') + "/" + euro + "\xE2\x80\xA6"},
        {"outer", "forged&#10;line", "outer/forged\\nline"},
        {"outer", "caf\xE9", "outer/caf\\xE9"},
        {"outer", "&#13;&#9;\x7F\xC2\x85\xC2\xA0\xED\xA0\x80", "outer/\\r\\t\\x7F\\u0085\xC2\xA0\\xED\\xA0\\x80"},
        {std::string(196, 'o'), "&#10;&#10;", std::string(196, 'o') + "/\\n\xE2\x80\xA6"},
        {std::string(195, 'o'), "\xE9", std::string(195, 'o') + "/\\xE9"},
        {std::string(198, 'o'), "\xE9\xE9\xE9", std::string(198, 'o') + "/\xE2\x80\xA6"},
        // A key that would end the line in a viewer, or reorder it, and close the quotes around it
        // to name another file; a backslash that would pass for an escape.
        {"outer", "x\" of /etc/other.plist\xE2\x80\xA8The entry \"y", "outer/x\\\" of \\/etc\\/other.plist\\u2028The entry \\\"y"},
        {"outer", "\xE2\x80\xA9\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9", "outer/\\u2029\\u202A\\u202E\\u2066\\u2069"},
        {"outer", "a\\nb", "outer/a\\\\nb"},
        {"outer", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "outer/\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\\u206A"},
        {std::string(197, 'o'), "\xE2\x80\xA8", std::string(197, 'o') + "/\xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        // The integer "x" is not a number, so the inner entry is always the one left out.
        const std::string body = "<dict><key>" + c.outer + "</key><dict><key>" + c.key + "</key><integer>x</integer></dict></dict>";
        std::vector<PropertyList::LeftOutEntry> leftOut;
        ASSERT_TRUE(PropertyList::fromBytes(plistDocument(body), leftOut).has_value());
        ASSERT_EQ(leftOut.size(), 1u);
        // On failure the message shows the key's size, which locates the cut.
        EXPECT_EQ(leftOut[0].key, c.name) << c.key.size();
    }
}

/// The entry left out of a file whose dictionaries nest under `keys`, its value an integer that
/// is not well-formed.
std::string nameOfEntryLeftOutUnder(const std::vector<std::string>& keys) {
    // The integer that is not well-formed sits innermost; each key wraps it in one more
    // dictionary, from the last key outward.
    std::string body = "<integer>x</integer>";
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) body = "<dict><key>" + *key + "</key>" + body + "</dict>";
    std::vector<PropertyList::LeftOutEntry> leftOut;
    // Anything other than one entry left out gives a text that no expected name matches.
    if (!PropertyList::fromBytes(plistDocument(body), leftOut) || leftOut.size() != 1) return "(not one entry left out)";
    return leftOut[0].key;
}

// Format characters show nothing, yet hide, split or reorder the text around them: each shows
// escaped, beyond U+FFFF with eight digits. The characters beside each of their ranges show as
// they are.
TEST(PropertyListFileTest, NamesOfEntriesLeftOutEscapeFormatCharacters) {
    // An empty expected text means the character shows as it is.
    const std::string raw;
    const struct {
        char32_t character;
        std::string shown;
    } cases[] = {
        {0x00AC, raw},         {0x00AD, "\\u00AD"},     {0x0600, "\\u0600"},     {0x0605, "\\u0605"},
        {0x0606, raw},         {0x061C, "\\u061C"},     {0x06DD, "\\u06DD"},     {0x070F, "\\u070F"},
        {0x0890, "\\u0890"}, {0x0891, "\\u0891"},     {0x08E2, "\\u08E2"},     {0x180E, "\\u180E"},
        {0x200A, raw},         {0x200B, "\\u200B"},     {0x200E, "\\u200E"},     {0x200F, "\\u200F"},
        {0x2010, raw},         {0x202A, "\\u202A"},     {0x202E, "\\u202E"},     {0x2060, "\\u2060"},
        {0x2064, "\\u2064"}, {0x2065, raw},             {0x2066, "\\u2066"},     {0x206F, "\\u206F"},
        {0x2070, raw},         {0xFEFF, "\\uFEFF"},     {0xFFF9, "\\uFFF9"},     {0xFFFB, "\\uFFFB"},
        {0xFFFC, raw},         {0x110BD, "\\U000110BD"}, {0x110CD, "\\U000110CD"}, {0x13430, "\\U00013430"},
        {0x1343F, "\\U0001343F"}, {0x13440, raw},       {0x1BCA0, "\\U0001BCA0"}, {0x1BCA3, "\\U0001BCA3"},
        {0x1D173, "\\U0001D173"}, {0x1D17A, "\\U0001D17A"}, {0xE0001, "\\U000E0001"}, {0xE0020, "\\U000E0020"},
        {0xE007F, "\\U000E007F"}, {0xE0100, raw},       {0x1F600, raw},
    };
    for (const auto& c : cases) {
        std::string character;
        appendUtf8(character, c.character);
        // Each character sits between "a" and "b" in a nested key, so what is compared is only how
        // it shows.
        const std::string shown = c.shown.empty() ? character : c.shown;
        EXPECT_EQ(nameOfEntryLeftOutUnder({"outer", "a" + character + "b"}), "outer/a" + shown + "b")
            << std::hex << static_cast<std::uint32_t>(c.character);
    }
}

// A "/" inside a key shows escaped and a backslash doubled, so that a raw "/" always stands
// between two keys and each name stands for one path only.
TEST(PropertyListFileTest, NamesOfEntriesLeftOutTellSlashesInKeysFromNesting) {
    const struct {
        std::vector<std::string> keys;
        std::string name;
    } cases[] = {
        {{"a", "b"}, "a/b"},
        {{"a/b"}, "a\\/b"},
        {{"a\\", "b"}, "a\\\\/b"},
        {{"a\\/b"}, "a\\\\\\/b"},
        {{"a", "/b"}, "a/\\/b"},
        {{"a/", "b"}, "a\\//b"},
        {{"", "b"}, "/b"},
        {{"a", "", "b"}, "a//b"},
        // Escapes are never split by the cut: "\/" past byte 200, and a ten-byte "\U000E0001".
        {{std::string(198, 'o'), "x/"}, std::string(198, 'o') + "/x\xE2\x80\xA6"},
        {{std::string(190, 'o'), "\xF3\xA0\x80\x81"}, std::string(190, 'o') + "/\xE2\x80\xA6"},
    };
    // Each path must map to its own name: a raw "/" always separates two keys, so "a/b" nested and
    // "a\/b" in one key never look alike.
    for (const auto& c : cases) EXPECT_EQ(nameOfEntryLeftOutUnder(c.keys), c.name) << c.name;
}

}  // namespace
}  // namespace vantorell::platform
