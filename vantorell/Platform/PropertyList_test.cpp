/*
 * Tests the property-list layer end to end. PropertyValue trees round-trip through toXml and
 * toBinary back via fromBytes, and readFile accepts XML (plain, after a UTF-8 byte-order mark, and
 * in UTF-16 of either byte order), binary, and the old-style text form. whyNotReadBack must
 * predict which values fail to read back. PropertyValue's equality, dictionary editing and
 * fromJson are checked too. File tests run inside a TemporaryDirectory and cover
 * writeFileAtomically's permissions, its behaviour on failure, and which names
 * removeLeftoverTemporaryFiles deletes.
 */
#include "vantorell/Platform/PropertyList.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sys/stat.h>

#include "testing/TemporaryDirectory.hpp"

namespace vantorell::platform {
namespace {

using namespace std::chrono;
using Dictionary = PropertyValue::Dictionary;

using TemporaryFolder = testing::TemporaryDirectory;

// Counts every entry in the folder, hidden names included, so a count of 1 shows that nothing but
// the target is left.
std::ptrdiff_t entriesIn(const std::filesystem::path& folder) {
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
}

// Builds a Date as an offset from the Unix epoch, with micros adding a fraction of a second before
// duration_cast to the Date's own duration; for example, unixSeconds(0, 750'000) is 0.75 s past
// the epoch.
PropertyValue::Date unixSeconds(std::int64_t seconds, std::int64_t micros = 0) {
    const auto sinceUnix = std::chrono::seconds(seconds) + microseconds(micros);
    return PropertyValue::Date(duration_cast<PropertyValue::Date::duration>(sinceUnix));
}

// One tree with every kind, including the values the file format makes awkward: negative and
// extreme integers, text that needs XML escaping, dates before the format's reference date.
PropertyValue everyKind() {
    PropertyValue root{Dictionary{}};
    root.set("text", "caf\xC3\xA9 <&> \"quoted\" ]]>");
    root.set("empty", "");
    root.set("control", "tab\tline\nend\x01");
    root.set("yes", true);
    root.set("no", false);
    root.set("negative", std::int64_t(-5));
    root.set("min", std::numeric_limits<std::int64_t>::min());
    root.set("max", std::numeric_limits<std::int64_t>::max());
    root.set("real", 0.1);
    root.set("tiny", -2.5e-300);
    root.set("date", unixSeconds(1'700'000'000));
    root.set("before2001", unixSeconds(946'684'800));  // 2000-01-01
    root.set("data", PropertyValue::Data{0, 1, 2, 255});
    root.set("emptyData", PropertyValue::Data{});
    root.set("list", PropertyValue::Array{"a", std::int64_t(1), PropertyValue::Array{}, PropertyValue{Dictionary{}}});
    PropertyValue nested{Dictionary{}};
    nested.set("<key&>", "v");
    root.set("nested", nested);
    return root;
}

// Equality ignores dictionary order, as the equality test below shows, so the first and last keys
// are checked separately to prove that entry order also survives both encodings.
TEST(PropertyListTest, XmlAndBinaryRoundTripEveryKind) {
    const PropertyValue original = everyKind();
    for (const std::string& bytes : {PropertyList::toXml(original), PropertyList::toBinary(original)}) {
        const auto back = PropertyList::fromBytes(bytes);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, original);
        // Entry order survives as well.
        const auto* entries = back->as<Dictionary>();
        ASSERT_NE(entries, nullptr);
        EXPECT_EQ(entries->front().first, "text");
        EXPECT_EQ(entries->back().first, "nested");
    }
}

// The quarter and three-quarter seconds sit on dates well after 978'307'200 (the offset other
// tests add for the reference date), two seconds before it, and at the Unix epoch. Fractions must
// survive whichever side of the reference a date falls on.
TEST(PropertyListTest, BinaryKeepsSubSecondDatesOnBothSidesOfTheReferenceDate) {
    for (const auto date : {unixSeconds(1'700'000'000, 250'000), unixSeconds(978'307'198, 250'000),
                            unixSeconds(0, 750'000)}) {
        const auto back = PropertyList::fromBytes(PropertyList::toBinary(PropertyValue(date)));
        ASSERT_TRUE(back.has_value());
        ASSERT_TRUE(back->is<PropertyValue::Date>());
        EXPECT_EQ(*back->as<PropertyValue::Date>(), date);
    }
}

TEST(PropertyListTest, DatesOutsideTheFormatsRangeAreClampedNotWrapped) {
    // 3'000'000'000 seconds past the reference exceeds int32 max (2'147'483'647). The expected
    // result is the reference plus exactly that maximum, so the round trip saturates instead of
    // wrapping to a negative offset.
    const auto farFuture = unixSeconds(978'307'200LL + 3'000'000'000LL);
    const auto back = PropertyList::fromBytes(PropertyList::toBinary(PropertyValue(farFuture)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back->as<PropertyValue::Date>(), unixSeconds(978'307'200LL + std::numeric_limits<std::int32_t>::max()));
}

TEST(PropertyListTest, RejectsBytesThatAreNoPropertyList) {
    // Cases: empty input, a word followed by an opening parenthesis, the binary header alone, XML
    // whose key has no value or closing dict, JSON, and two inputs that begin with UTF-16
    // byte-order marks.
    for (const std::string bytes : {"", "garbage (", "bplist00", "<plist><dict><key>a</key></plist>", "{\"a\":1}",
                                    "\xFF\xFE{\x00", "\xFE\xFF\xD8\x00\x00{"}) {
        EXPECT_FALSE(PropertyList::fromBytes(bytes).has_value()) << bytes;
    }
}

// The host's configuration in every encoding a platform reader takes gives the same entries.
TEST(PropertyListTest, ReadsEveryEncodingOfAConfiguration) {
    // SECRET_KEY carries a two-byte UTF-8 character and escaped quotes, so every encoding below
    // must keep non-ASCII text and quotes intact.
    const PropertyValue expected{Dictionary{{"MERCHANT_ID", "M1"},
                                            {"DEVELOPER_API", "http://127.0.0.1:8080/DeveloperAPI"},
                                            {"SECRET_KEY", "k\xC3\xA9y \"quoted\""},
                                            {"languagecode", "en"}}};
    const std::string xml = PropertyList::toXml(expected);
    const auto utf16 = [](const std::string& utf8, bool littleEndian) {
        // The test text is ASCII apart from one two-byte character, which is rebuilt by hand.
        std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
        for (std::size_t index = 0; index < utf8.size(); ++index) {
            unsigned unit = static_cast<unsigned char>(utf8[index]);
            // For lead byte 0xC3, the code point is 0xC0 plus the low six bits of the following
            // byte: 0xC3 0xA9 gives 0xC0 | 0x29 = 0xE9. The index is advanced past the consumed
            // byte.
            if (unit == 0xC3) unit = 0xC0 | (static_cast<unsigned char>(utf8[++index]) & 0x3F);
            // Each character becomes one 16-bit unit split into two bytes, low byte first for
            // little-endian; 0x41 is written as 0x41 0x00 there and 0x00 0x41 in big-endian.
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            bytes += littleEndian ? std::string{low, high} : std::string{high, low};
        }
        return bytes;
    };
    // This text uses a leading line comment, an unquoted value, a block comment, a \U escape for
    // the non-ASCII character and a quoted key, yet must give the same dictionary as the XML.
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
        // Every case is written to the same file name with trunc and in binary mode, so readFile
        // sees exactly the bytes of the current case and nothing left from the previous one.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        const auto read = PropertyList::readFile(file);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, expected);
    }
}

TEST(PropertyListTest, ReadsTheOldStyleTextForm) {
    // Covers a bare word, a quoted string followed by a line comment, and every backslash escape,
    // including octal \101 (65, giving A) and the unknown \q, which yields q. It also covers \U
    // escapes whose surrogate pair joins into one four-byte character, a trailing comma in an
    // array, and a repeated key a whose last value x wins while keeping its first place.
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
    for (int level = 0; level <= PropertyList::kMaxDepth + 1; ++level) tooDeep += "(";
    // Each text breaks one rule: a missing semicolon, a missing equals sign, an unclosed
    // dictionary, a missing comma, an empty array item, an unclosed quote, a lone high surrogate,
    // the octal escape \200, two top-level words, text after the root, an unclosed block comment,
    // a missing key, a missing value, and nesting past kMaxDepth.
    for (const std::string text : {"{a = b}", "{a b;}", "{a = b;", "(a b)", "(a,,)", "\"open", "{a = \"\\UD83D\";}",
                                   "\"\\200\"", "a b", "{} x", "/* open", "{= b;}", "{\"a\" = ;}", tooDeep.c_str()}) {
        EXPECT_FALSE(PropertyList::fromBytes(text).has_value()) << text;
    }
}

TEST(PropertyListTest, TellsWhatWouldNotReadBack) {
    PropertyValue deep = "leaf";
    // deep ends up as the leaf inside kMaxDepth arrays, the depth the case below expects to read
    // back; wrapping it once more must be refused.
    for (int level = 0; level < PropertyList::kMaxDepth; ++level) deep = PropertyValue(PropertyValue::Array{deep});
    // Turns an offset from 978'307'200 into a Date. The first date case lies one second past int32
    // max from that point, beyond the binary form's dates, yet is expected to read back because
    // the round trip below goes through XML.
    const auto seconds = [](std::int64_t sinceReference) { return unixSeconds(978'307'200LL + sinceReference); };
    struct Case {
        std::string name;
        PropertyValue value;
        bool readsBack;
    };
    const std::vector<Case> cases = {
        {"text", "a", true},
        {"NUL in text", std::string("a\0b", 3), false},
        {"NUL in a nested key", PropertyValue(Dictionary{{"x", Dictionary{{std::string("k\0", 2), 1}}}}), false},
        {"NUL in a list", PropertyValue::Array{"a", std::string("\0", 1)}, false},
        {"beyond the binary form's dates", seconds(std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1), true},
        {"2100-01-01", unixSeconds(4'102'444'800), true},
        {"1900-01-01", unixSeconds(-2'208'988'800), true},
        {"as deep as the reader goes", deep, true},
        {"one level deeper", PropertyValue(PropertyValue::Array{deep}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reason = PropertyList::whyNotReadBack(c.value, 0);
        // whyNotReadBack gives a reason text when the value would not read back and nullopt
        // otherwise; printing the reason on mismatch shows which rule fired.
        EXPECT_EQ(!reason.has_value(), c.readsBack) << reason.value_or("");
        if (c.readsBack) {
            // Only values predicted to read back are round-tripped, through XML, and must come
            // back equal.
            EXPECT_EQ(PropertyList::fromBytes(PropertyList::toXml(c.value)), c.value);
        }
    }
}

TEST(PropertyListTest, ValueEqualityIgnoresDictionaryOrderButNotContent) {
    PropertyValue first{Dictionary{{"a", 1}, {"b", "x"}}};
    PropertyValue second{Dictionary{{"b", "x"}, {"a", 1}}};
    EXPECT_EQ(first, second);
    second.set("a", 2);
    EXPECT_FALSE(first == second);
    // Kinds do not mix in equality: integer 1 equals neither true nor 1.0.
    EXPECT_FALSE(PropertyValue(std::int64_t(1)) == PropertyValue(true));
    EXPECT_FALSE(PropertyValue(std::int64_t(1)) == PropertyValue(1.0));
}

TEST(PropertyListTest, DictionaryEditing) {
    PropertyValue value;  // text by default: the first set makes it a dictionary
    value.set("a", 1);
    value.set("b", 2);
    // Setting an existing key replaces its value where it is, so the size stays 2.
    value.set("a", 3);
    ASSERT_TRUE(value.is<Dictionary>());
    EXPECT_EQ(value.as<Dictionary>()->size(), 2u);
    EXPECT_EQ(*value.find("a"), PropertyValue(3));
    value.remove("a");
    // Removing a key that is not there must be harmless.
    value.remove("missing");
    EXPECT_EQ(value.find("a"), nullptr);
    // find on a value that is not a dictionary gives null rather than failing.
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
    // u is above int64 max, so it comes back as a double instead of an integer.
    EXPECT_TRUE(value->find("u")->is<double>());
    EXPECT_EQ(*value->find("f"), PropertyValue(1.5));
    EXPECT_EQ(*value->find("b"), PropertyValue(true));
    EXPECT_EQ(*value->find("l"), PropertyValue(PropertyValue::Array{1, "a"}));
    EXPECT_EQ(*value->find("o"), PropertyValue(Dictionary{{"k", "v"}}));

    // Null at the top, inside an array, or inside an array inside an object must each make
    // fromJson return nullopt.
    for (const char* withNull : {"null", "[1,null]", R"({"a":{"b":[null]}})"}) {
        EXPECT_FALSE(PropertyValue::fromJson(Json::parse(withNull)).has_value()) << withNull;
    }
}

TEST(PropertyListTest, FileWriteIsAtomicPrivateAndReadable) {
    TemporaryFolder folder;
    const auto file = folder.path() / "Settings.plist";
    // Reading a file that does not exist yet gives nullopt.
    EXPECT_FALSE(PropertyList::readFile(file).has_value());

    ASSERT_TRUE(PropertyList::writeFileAtomically(file, everyKind()));
    // The second write must replace the first whole, leaving only the one-entry dictionary.
    ASSERT_TRUE(PropertyList::writeFileAtomically(file, PropertyValue(Dictionary{{"second", true}})));
    const auto back = PropertyList::readFile(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, PropertyValue(Dictionary{{"second", true}}));

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Only the permission bits are compared: 0600, read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No temporary file is left beside the target.
    EXPECT_EQ(entriesIn(folder.path()), 1);
}

TEST(PropertyListTest, FailedWriteKeepsNothingAndReportsFailure) {
    TemporaryFolder folder;
    // The parent folder does not exist, so the write must fail.
    EXPECT_FALSE(PropertyList::writeFileAtomically(folder.path() / "missing" / "x.plist", PropertyValue("x")));
    // A directory in the way of the target: the rename fails and the old state stays.
    std::filesystem::create_directory(folder.path() / "taken");
    std::ofstream(folder.path() / "taken" / "inside") << "x";
    EXPECT_FALSE(PropertyList::writeFileAtomically(folder.path() / "taken", PropertyValue("x")));
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "taken"));
    // One entry, the directory itself, shows that no temporary file was left after the failed
    // rename.
    EXPECT_EQ(entriesIn(folder.path()), 1);
}

TEST(PropertyListTest, LeftoverTemporaryFilesOfTheTargetAreRemoved) {
    TemporaryFolder folder;
    const auto file = folder.path() / "Settings.plist";
    // Only names formed as a dot, the target's file name, a dot and six letters or digits are
    // removed. Five or seven characters, another target's name, a '-' among the six, the target
    // itself, and a directory named in that form all stay.
    const std::vector<std::string> leftovers = {".Settings.plist.a1B2c3", ".Settings.plist.XXXXXX"};
    const std::vector<std::string> others = {".Settings.plist.a1B2c", ".Settings.plist.a1B2c3d", ".Other.plist.a1B2c3",
                                             "Settings.plist", ".Settings.plist.a1B2c-"};
    for (const auto& name : leftovers) std::ofstream(folder.path() / name) << "token";
    for (const auto& name : others) std::ofstream(folder.path() / name) << "kept";
    std::filesystem::create_directory(folder.path() / ".Settings.plist.folder");

    PropertyList::removeLeftoverTemporaryFiles(file);
    for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(folder.path() / name)) << name;
    for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(folder.path() / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / ".Settings.plist.folder"));
}

TEST(PropertyListTest, ReadFileRefusesCorruptFilesAndDirectories) {
    TemporaryFolder folder;
    std::ofstream(folder.path() / "corrupt.plist") << "<?xml version=\"1.0\"?><plist><dict><key>a";
    // A truncated XML file must give nullopt rather than a partial tree, and so must a directory
    // path.
    EXPECT_FALSE(PropertyList::readFile(folder.path() / "corrupt.plist").has_value());
    EXPECT_FALSE(PropertyList::readFile(folder.path()).has_value());
}

}  // namespace
}  // namespace vantorell::platform
