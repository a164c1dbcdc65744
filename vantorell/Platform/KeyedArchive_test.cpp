/*
 * Tests the keyed archive classes by building one sample object archive, reading it back, and
 * checking or rewriting the binary property list it is stored as through PropertyList. The helpers
 * share a simple path: sampleArchive makes the bytes, rewritten decodes them, lets a test edit the
 * root dictionary and re-encodes them, and objectsOf pulls out the "$objects" array of key/value
 * pairs. The rejection cases each differ from a valid archive in one top-level key. The damage
 * test truncates the archive at every length and flips bits at every byte, so a crash or
 * acceptance of a truncated archive fails the test.
 */
#include "vantorell/Platform/KeyedArchive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantorell/Platform/PropertyList/PropertyList.hpp"

namespace vantorell::platform {
namespace {

// Mixes non-ASCII text, an empty text and a bool placed between texts, so that kinds, empty values
// and entry order are all exercised.
std::string sampleArchive() {
    KeyedArchiver archiver("SampleBO");
    archiver.encodeText("Name", "Zoë 東京 🙂");
    archiver.encodeText("Empty", "");
    archiver.encodeBool("Flag", true);
    archiver.encodeText("Last", "z");
    return archiver.archivedData();
}

/// Decodes the archive bytes, lets `edit` change the dictionary, and writes it back.
template <class Edit>
std::string rewritten(const std::string& bytes, Edit edit) {
    std::optional<PropertyValue> root = PropertyList::fromBytes(bytes);
    EXPECT_TRUE(root.has_value());
    // When decoding fails the EXPECT above records the failure, and the empty dictionary keeps
    // `value` usable so the test goes on to `edit`.
    PropertyValue value = root.value_or(PropertyValue(PropertyValue::Dictionary{}));
    edit(value);
    return PropertyList::toBinary(value);
}

// Yields an empty array when the bytes do not decode or "$objects" is missing or not an array, so
// callers just see no entries.
PropertyValue::Array objectsOf(const std::string& bytes) {
    std::optional<PropertyValue> root = PropertyList::fromBytes(bytes);
    const PropertyValue* objects = root ? root->find("$objects") : nullptr;
    const PropertyValue::Array* entries = objects ? objects->as<PropertyValue::Array>() : nullptr;
    return entries ? *entries : PropertyValue::Array{};
}

TEST(KeyedArchiveTest, RoundTripKeepsEveryEntryByKeyAndKind) {
    auto unarchiver = KeyedUnarchiver::open(sampleArchive(), "SampleBO");
    ASSERT_TRUE(unarchiver.has_value());
    EXPECT_EQ(unarchiver->decodeText("Name"), "Zoë 東京 🙂");
    EXPECT_EQ(unarchiver->decodeText("Empty"), "");
    EXPECT_EQ(unarchiver->decodeBool("Flag"), true);
    EXPECT_EQ(unarchiver->decodeText("Last"), "z");

    // A read of the wrong kind or of a missing key finds nothing.
    EXPECT_EQ(unarchiver->decodeBool("Name"), std::nullopt);
    EXPECT_EQ(unarchiver->decodeText("Flag"), std::nullopt);
    EXPECT_EQ(unarchiver->decodeText("Missing"), std::nullopt);
    EXPECT_EQ(unarchiver->decodeBool("Missing"), std::nullopt);
}

TEST(KeyedArchiveTest, ArchiveIsABinaryPropertyListKeepingEntryOrder) {
    const std::string bytes = sampleArchive();
    // rfind from position 0 returns 0 only when the bytes begin with the binary property list
    // header "bplist00".
    EXPECT_EQ(bytes.rfind("bplist00", 0), 0u);

    std::vector<std::string> keys;
    // Each element of "$objects" must be a two-member [key, value] array, and the keys must come
    // out in the order they were encoded.
    for (const PropertyValue& pair : objectsOf(bytes)) {
        const auto* members = pair.as<PropertyValue::Array>();
        ASSERT_NE(members, nullptr);
        ASSERT_EQ(members->size(), 2u);
        keys.push_back(*(*members)[0].as<std::string>());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Name", "Empty", "Flag", "Last"}));
    // Index 2 is "Flag", the third encoded entry, so its value must be stored as a property list
    // bool rather than as text.
    EXPECT_TRUE((*objectsOf(bytes)[2].as<PropertyValue::Array>())[1].is<bool>());
}

TEST(KeyedArchiveTest, EntriesOfOtherKindsAreSkippedAndTheRestRestored) {
    const std::string bytes = rewritten(sampleArchive(), [](PropertyValue& root) {
        auto objects = *root.find("$objects")->as<PropertyValue::Array>();
        // Entry 0 ("Name") gets an integer value and an entry with a real value is appended;
        // neither kind is text or bool, so only those entries drop out while the others still read
        // back.
        objects[0] = PropertyValue(
            PropertyValue::Array{PropertyValue("Name"), PropertyValue(std::int64_t{42})});
        objects.push_back(
            PropertyValue(PropertyValue::Array{PropertyValue("Unknown"), PropertyValue(1.5)}));
        root.set("$objects", PropertyValue(std::move(objects)));
    });
    auto unarchiver = KeyedUnarchiver::open(bytes, "SampleBO");
    ASSERT_TRUE(unarchiver.has_value());
    EXPECT_EQ(unarchiver->decodeText("Name"), std::nullopt);
    EXPECT_EQ(unarchiver->decodeText("Last"), "z");
    EXPECT_EQ(unarchiver->decodeBool("Flag"), true);
}

struct RejectedArchive {
    const char* name;
    std::string bytes;
};

std::vector<RejectedArchive> rejectedArchives() {
    const std::string valid = sampleArchive();
    // Overwrites one top-level key of the valid archive, so each case below differs from an
    // accepted archive in that key alone.
    auto withEntry = [&](const char* key, PropertyValue value) {
        return rewritten(valid, [&](PropertyValue& root) { root.set(key, value); });
    };
    return {
        {"empty", ""},
        {"garbage", "not an archive at all"},
        {"truncated", valid.substr(0, valid.size() / 2)},
        {"root is no dictionary", PropertyList::toBinary(PropertyValue(PropertyValue::Array{}))},
        {"plain dictionary",
         PropertyList::toBinary(PropertyValue(PropertyValue::Dictionary{{"Name", "x"}}))},
        {"another class", withEntry("$class", "OtherBO")},
        {"class of another kind", withEntry("$class", std::int64_t{1})},
        {"another archiver", withEntry("$archiver", "SomeoneElse")},
        {"newer version", withEntry("$version", std::int64_t{2})},
        {"dictionary root", withEntry("$root", "dictionary")},
        {"null archive", KeyedArchive::archiveNull()},
        {"entries not a list", withEntry("$objects", "Name")},
        {"entry not a pair",
         withEntry("$objects", PropertyValue::Array{PropertyValue(PropertyValue::Array{"Name"})})},
        {"entry key not text",
         withEntry("$objects", PropertyValue::Array{PropertyValue(
                                   PropertyValue::Array{std::int64_t{1}, "x"})})},
    };
}

TEST(KeyedArchiveTest, MalformedOrForeignArchivesOpenToNothing) {
    for (const RejectedArchive& rejected : rejectedArchives()) {
        EXPECT_FALSE(KeyedUnarchiver::open(rejected.bytes, "SampleBO").has_value())
            << rejected.name;
    }
}

TEST(KeyedArchiveTest, DamagedBytesNeverCrashAndTruncationsAreRejected) {
    const std::string valid = sampleArchive();
    // Every strict prefix, from 0 bytes up to size − 1, must be rejected.
    for (std::size_t length = 0; length < valid.size(); ++length) {
        EXPECT_FALSE(KeyedUnarchiver::open(valid.substr(0, length), "SampleBO").has_value())
            << length;
    }
    for (std::size_t index = 0; index < valid.size(); ++index) {
        // Flips the low bit, the high bit and then all bits of each byte, which is 3 × size
        // damaged archives. The results are discarded, because only the absence of a crash is
        // checked.
        for (unsigned char mask : {0x01, 0x80, 0xFF}) {
            std::string damaged = valid;
            damaged[index] = static_cast<char>(damaged[index] ^ mask);
            if (auto unarchiver = KeyedUnarchiver::open(damaged, "SampleBO")) {
                (void)unarchiver->decodeText("Name");
                (void)unarchiver->decodeBool("Flag");
            }
            (void)KeyedArchive::unarchiveTextDictionary(damaged);
            (void)KeyedArchive::isNullArchive(damaged);
        }
    }
}

TEST(KeyedArchiveTest, TextDictionaryRoundTripsAndRejectsOtherArchives) {
    const std::map<std::string, std::string> slot{
        {"DeliverySlotID", "17"}, {"Day", "Måndag"}, {"Empty", ""}};
    EXPECT_EQ(KeyedArchive::unarchiveTextDictionary(KeyedArchive::archiveTextDictionary(slot)),
              slot);
    EXPECT_EQ(KeyedArchive::unarchiveTextDictionary(KeyedArchive::archiveTextDictionary({})),
              (std::map<std::string, std::string>{}));

    // An object archive whose "$root" is relabelled "dictionary" but whose one value is a bool, so
    // the dictionary reader must refuse it for holding a value that is not text.
    KeyedArchiver flags("SampleBO");
    flags.encodeBool("Flag", true);
    const std::string withFlag = rewritten(
        flags.archivedData(), [](PropertyValue& root) { root.set("$root", "dictionary"); });

    for (const std::string& bytes :
         {std::string(), sampleArchive(), KeyedArchive::archiveNull(), withFlag}) {
        EXPECT_FALSE(KeyedArchive::unarchiveTextDictionary(bytes).has_value());
    }
    // A text dictionary archive must not open as an object of a class either, so the two root
    // kinds are rejected in both directions.
    EXPECT_FALSE(
        KeyedUnarchiver::open(KeyedArchive::archiveTextDictionary(slot), "SampleBO").has_value());
}

TEST(KeyedArchiveTest, NullArchiveIsRecognisedAndNothingElseIs) {
    EXPECT_TRUE(KeyedArchive::isNullArchive(KeyedArchive::archiveNull()));
    // The archive of an empty text dictionary holds nothing as well, yet it must not be taken for
    // the null archive.
    for (const std::string& bytes : {std::string(), std::string("garbage"), sampleArchive(),
                                     KeyedArchive::archiveTextDictionary({})}) {
        EXPECT_FALSE(KeyedArchive::isNullArchive(bytes));
    }
}

}  // namespace
}  // namespace vantorell::platform
