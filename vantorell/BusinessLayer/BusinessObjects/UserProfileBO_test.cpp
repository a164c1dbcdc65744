/*
 * Tests the profile archive both through its public round trip and by reading and editing the
 * property list beneath it. sampleProfile fills every archived text field from one table with a
 * distinct sample and moves the unarchived fields off their defaults, and expectRestoredSample
 * checks what comes back. entriesOf, keyOf and valueOf read the archive's "$objects" array as
 * key/value pairs, and withEntries rewrites that array to build damaged archives. A fixed hex
 * archive checks that decode still reads bytes written earlier.
 */
#include "vantorell/BusinessLayer/BusinessObjects/UserProfileBO.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vantorell/Platform/KeyedArchive.hpp"
#include "vantorell/Platform/PropertyList/PropertyList.hpp"

namespace vantorell {
namespace {

using platform::PropertyList;
using platform::PropertyValue;

// One archived text field: its archive key, its member pointer and its sample text. The table
// lists the keys in declaration order, with AreaName after CityName, not in archive order.
struct TextField {
    const char* key;
    std::string UserProfileBO::*field;
    const char* sample;
};

// The 29 archived text fields with distinct sample texts, non-ASCII and an emoji among them.
const std::vector<TextField> textFields = {
    {"UserInfoId", &UserProfileBO::UserInfoId, "info-1"},
    {"UserId", &UserProfileBO::UserId, "user-2"},
    {"MerchantId", &UserProfileBO::MerchantId, "merchant-3"},
    {"UserName", &UserProfileBO::UserName, "zoe@example.com"},
    {"FirstName", &UserProfileBO::FirstName, "Zoë"},
    {"LastName", &UserProfileBO::LastName, "Østergård"},
    {"PostalAddress", &UserProfileBO::PostalAddress, "1 Long Road"},
    {"AlternateEmail", &UserProfileBO::AlternateEmail, "alt@example.com"},
    {"City", &UserProfileBO::City, "city-9"},
    {"Pin", &UserProfileBO::Pin, "560001"},
    {"State", &UserProfileBO::State, "state-11"},
    {"Country", &UserProfileBO::Country, "country-12"},
    {"PhoneNo", &UserProfileBO::PhoneNo, "080 1234"},
    {"Street", &UserProfileBO::Street, "Street 14"},
    {"MobileNo", &UserProfileBO::MobileNo, "+91 98450 00000"},
    {"BirthDate", &UserProfileBO::BirthDate, "1990-01-16"},
    {"Gender", &UserProfileBO::Gender, "F"},
    {"Occupation", &UserProfileBO::Occupation, "Engineer"},
    {"Industry", &UserProfileBO::Industry, "Retail"},
    {"OtherArea", &UserProfileBO::OtherArea, "area-20"},
    {"CountryName", &UserProfileBO::CountryName, "India"},
    {"StateName", &UserProfileBO::StateName, "Karnataka"},
    {"CityName", &UserProfileBO::CityName, "東京"},
    {"AreaName", &UserProfileBO::AreaName, "Area 🙂"},
    {"OtherCity", &UserProfileBO::OtherCity, "city-25"},
    {"Password", &UserProfileBO::Password, "s3cret-pass"},
    {"ConfirmPassword", &UserProfileBO::ConfirmPassword, "s3cret-confirm"},
    {"Countries", &UserProfileBO::Countries, "countries-29"},
    {"States", &UserProfileBO::States, "states-30"},
};

// Compares member pointers rather than keys or samples, so the check holds whatever texts the
// table gives the two password fields.
bool isPassword(const TextField& text) {
    return text.field == &UserProfileBO::Password || text.field == &UserProfileBO::ConfirmPassword;
}

// IsMobileMapped is set to nullopt, away from its present-and-empty default. A restored "" then
// shows that it was not archived, and likewise for the custom fields and isSelected.
UserProfileBO sampleProfile() {
    UserProfileBO profile;
    for (const TextField& text : textFields) {
        profile.*text.field = text.sample;
    }
    profile.IsReceiveOffers = true;
    profile.IsMobileMapped = std::nullopt;
    profile.arrcustomFields = {Json{{"name", "tier"}}, Json{{"name", "store"}}};
    profile.isSelected = true;
    return profile;
}

/// Every archived field holds its sample, the passwords excepted (never on disk), and the
/// unarchived fields hold their defaults.
void expectRestoredSample(const UserProfileBO& restored) {
    for (const TextField& text : textFields) {
        EXPECT_EQ(restored.*text.field, isPassword(text) ? "" : text.sample) << text.key;
    }
    EXPECT_TRUE(restored.IsReceiveOffers);
    EXPECT_EQ(restored.IsMobileMapped, std::optional<std::string>(""));
    EXPECT_TRUE(restored.arrcustomFields.empty());
    EXPECT_FALSE(restored.isSelected);
}

// Yields an empty array when the bytes do not parse or have no "$objects" array, so callers can
// loop over the result without checks.
PropertyValue::Array entriesOf(const std::string& bytes) {
    std::optional<PropertyValue> root = PropertyList::fromBytes(bytes);
    const PropertyValue* objects = root ? root->find("$objects") : nullptr;
    const auto* entries = objects ? objects->as<PropertyValue::Array>() : nullptr;
    return entries ? *entries : PropertyValue::Array{};
}

// Expects each entry to be an array whose first element is the key text; only entries that this
// library wrote or the tests built are passed in.
std::string keyOf(const PropertyValue& entry) {
    return *(*entry.as<PropertyValue::Array>())[0].as<std::string>();
}
// The entry's second element, which holds the archived value of whatever kind it was written as.
const PropertyValue& valueOf(const PropertyValue& entry) {
    return (*entry.as<PropertyValue::Array>())[1];
}

/// The archive with its entries changed by `edit`.
std::string withEntries(const std::string& bytes,
                        const std::function<void(PropertyValue::Array&)>& edit) {
    // Dereferenced without a check, so the bytes must be a property list that parses. The edited
    // entries replace "$objects", and the whole is written back as a binary property list.
    PropertyValue root = *PropertyList::fromBytes(bytes);
    PropertyValue::Array entries = entriesOf(bytes);
    edit(entries);
    root.set("$objects", PropertyValue(std::move(entries)));
    return PropertyList::toBinary(root);
}

// The full sample round trip: all 27 non-password text fields and the flag come back with their
// samples, and the two password fields come back empty.
TEST(UserProfileBOTest, ArchiveRoundTripRestoresEveryArchivedFieldButThePasswords) {
    const UserProfileBO profile = sampleProfile();
    Ref<UserProfileBO> restored = UserProfileBO::fromArchive(profile.archivedData());
    ASSERT_NE(restored, nullptr);
    expectRestoredSample(*restored);
    // The record in memory keeps its passwords.
    EXPECT_EQ(profile.Password, "s3cret-pass");
}

// A default profile still archives all 30 entries, as empty texts and false, and restores to the
// same defaults rather than to nullptr.
TEST(UserProfileBOTest, NewProfileRoundTripsToDefaults) {
    Ref<UserProfileBO> restored = UserProfileBO::fromArchive(UserProfileBO().archivedData());
    ASSERT_NE(restored, nullptr);
    for (const TextField& text : textFields) {
        EXPECT_EQ(*restored.*text.field, "") << text.key;
    }
    EXPECT_FALSE(restored->IsReceiveOffers);
    EXPECT_EQ(restored->IsMobileMapped, std::optional<std::string>(""));
}

// Reads the raw entries, not a restored profile, so it checks key order, value kinds and the
// blanked passwords in the stored bytes themselves.
TEST(UserProfileBOTest, ArchiveHoldsThirtyEntriesInFixedOrderWithoutPasswords) {
    const std::string bytes = sampleProfile().archivedData();
    const std::vector<std::string> expectedKeys = {
        "UserInfoId",      "UserId",        "MerchantId",      "UserName",   "FirstName",
        "LastName",        "PostalAddress", "AlternateEmail",  "City",       "Pin",
        "State",           "Country",       "AreaName",        "PhoneNo",    "Street",
        "MobileNo",        "BirthDate",     "Gender",          "Occupation", "Industry",
        "OtherArea",       "CountryName",   "StateName",       "CityName",   "OtherCity",
        "IsReceiveOffers", "Password",      "ConfirmPassword", "Countries",  "States",
    };
    std::vector<std::string> keys;
    for (const PropertyValue& entry : entriesOf(bytes)) {
        keys.push_back(keyOf(entry));
        // Only the flag may be a Boolean and every other entry must be text, so a change of kind
        // in either direction fails on the entry's own key.
        const bool isFlag = keys.back() == "IsReceiveOffers";
        EXPECT_EQ(valueOf(entry).is<bool>(), isFlag) << keys.back();
        EXPECT_EQ(valueOf(entry).is<std::string>(), !isFlag) << keys.back();
        if (keys.back() == "Password" || keys.back() == "ConfirmPassword") {
            EXPECT_EQ(valueOf(entry), PropertyValue("")) << keys.back();
        }
    }
    EXPECT_EQ(keys, expectedKeys);
    // Both sample passwords begin with "s3cret", so this one search finds either of them anywhere
    // in the bytes, not only in the password entries.
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
}

// One damaged archive: the edit that damages it, and the Pin and flag expected after restoring. ""
// and false are the defaults; "560001" and true are the sample's values.
struct TolerantCase {
    const char* name;
    std::function<void(PropertyValue::Array&)> edit;
    std::string expectedPin;
    bool expectedOffers;
};

// Rebuilds every entry with the key as a new pair: same key, with a value of whatever kind the
// case supplies.
void replaceValue(PropertyValue::Array& entries, const std::string& key, PropertyValue value) {
    for (PropertyValue& entry : entries) {
        if (keyOf(entry) == key) {
            entry = PropertyValue(PropertyValue::Array{PropertyValue(key), std::move(value)});
        }
    }
}

// Removes every entry with the key, using the C++20 std::erase_if helper for containers.
void removeEntry(PropertyValue::Array& entries, const std::string& key) {
    std::erase_if(entries, [&](const PropertyValue& entry) { return keyOf(entry) == key; });
}

// Each case damages one entry. The Pin and flag checks show that this entry alone falls back, and
// AreaName (before the flag) and States (after it) show that the entries on both sides still
// restore.
TEST(UserProfileBOTest, MissingOrMistypedEntriesKeepTheirDefaultsAndTheRestRestores) {
    const std::vector<TolerantCase> cases = {
        {"Pin missing", [](auto& entries) { removeEntry(entries, "Pin"); }, "", true},
        {"Pin a number", [](auto& entries) { replaceValue(entries, "Pin", std::int64_t{560001}); },
         "", true},
        {"offers missing", [](auto& entries) { removeEntry(entries, "IsReceiveOffers"); }, "560001",
         false},
        {"offers as text", [](auto& entries) { replaceValue(entries, "IsReceiveOffers", "true"); },
         "560001", false},
        {"offers as number",
         [](auto& entries) { replaceValue(entries, "IsReceiveOffers", std::int64_t{1}); }, "560001",
         false},
        {"unknown key",
         [](auto& entries) {
             // An extra pair with a key the profile does not read; decode skips it and the case
             // expects the full sample.
             entries.push_back(PropertyValue(PropertyValue::Array{"Nickname", "Zo"}));
         },
         "560001", true},
    };
    // Built once and reused: withEntries returns new bytes, so each case starts from the same
    // undamaged archive.
    const std::string archive = sampleProfile().archivedData();
    for (const TolerantCase& test : cases) {
        Ref<UserProfileBO> restored = UserProfileBO::fromArchive(withEntries(archive, test.edit));
        ASSERT_NE(restored, nullptr) << test.name;
        EXPECT_EQ(restored->Pin, test.expectedPin) << test.name;
        EXPECT_EQ(restored->IsReceiveOffers, test.expectedOffers) << test.name;
        EXPECT_EQ(restored->AreaName, "Area 🙂") << test.name;
        EXPECT_EQ(restored->States, "states-30") << test.name;
    }
}

TEST(UserProfileBOTest, MalformedOrForeignArchivesRestoreNoProfile) {
    const std::string valid = sampleProfile().archivedData();
    // A well-formed archive whose root records a different class name, holding a "UserId" key that
    // the profile also reads; the class name alone must reject it.
    platform::KeyedArchiver otherClass("ShipingAddressBO");
    otherClass.encodeText("UserId", "user-2");
    // Covers no bytes, bytes that are no property list, a list cut short by ten bytes, a root of
    // another class, a null root, and a root holding a plain text dictionary.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"garbage", std::string("\x00\x01\xfe\xffgarbage", 11)},
        {"truncated", valid.substr(0, valid.size() - 10)},
        {"another class", otherClass.archivedData()},
        {"null archive", platform::KeyedArchive::archiveNull()},
        {"text dictionary", platform::KeyedArchive::archiveTextDictionary({{"UserId", "user-2"}})},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_EQ(UserProfileBO::fromArchive(bytes), nullptr) << name;
    }
}

// Accepts only '0' to '9' and lowercase 'a' to 'f'; for example, 'c' gives 'c' - 'a' + 10 = 12.
int hexDigit(char digit) {
    return digit <= '9' ? digit - '0' : digit - 'a' + 10;
}

// Two digits make one byte, high digit first: "3f" gives 3 * 16 + 15 = 63. The index + 1 bound
// drops a lone trailing digit.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2) {
        bytes.push_back(static_cast<char>(hexDigit(hex[index]) * 16 + hexDigit(hex[index + 1])));
    }
    return bytes;
}

// The archive of sampleProfile() as this library writes it. Profiles stored on devices must keep
// restoring: if this test fails, the archive format has changed incompatibly.
const std::string fixedArchiveHex =
    "62706c6973743030d50103050709020406080a592461726368697665725f101656616e746f72656c6c4b65796564"
    "4172636869766572582476657273696f6e10015524726f6f74566f626a6563745624636c6173735d557365725072"
    "6f66696c65424f58246f626a65637473af101e0b0e1114171a1d202326292c2f3235383b3e4144474a4d50535659"
    "5c5e61a20c0d5a55736572496e666f496456696e666f2d31a20f105655736572496456757365722d32a212135a4d"
    "65726368616e7449645a6d65726368616e742d33a2151658557365724e616d655f100f7a6f65406578616d706c65"
    "2e636f6da218195946697273744e616d6563005a006f00eba21b1c584c6173744e616d656900d800730074006500"
    "72006700e500720064a21e1f5d506f7374616c416464726573735b31204c6f6e6720526f6164a221225e416c7465"
    "726e617465456d61696c5f100f616c74406578616d706c652e636f6da22425544369747956636974792d39a22728"
    "5350696e56353630303031a22a2b5553746174655873746174652d3131a22d2e57436f756e7472795a636f756e74"
    "72792d3132a2303158417265614e616d656700410072006500610020d83dde42a233345750686f6e654e6f583038"
    "302031323334a236375653747265657459537472656574203134a2393a584d6f62696c654e6f5f100f2b39312039"
    "38343530203030303030a23c3d594269727468446174655a313939302d30312d3136a23f405647656e6465725146"
    "a242435a4f636375706174696f6e58456e67696e656572a2454658496e6475737472795652657461696ca2484959"
    "4f746865724172656157617265612d3230a24b4c5b436f756e7472794e616d6555496e646961a24e4f5953746174"
    "654e616d65594b61726e6174616b61a2515258436974794e616d656267714eaca25455594f746865724369747957"
    "636974792d3235a257585f100f4973526563656976654f666665727309a25a5b5850617373776f726450a25d5b5f"
    "100f436f6e6669726d50617373776f7264a25f6059436f756e74726965735c636f756e74726965732d3239a26263"
    "56537461746573597374617465732d333000080013001d0036003f00410047004e00550063006c008d0090009b00"
    "a200a500ac00b300b600c100cc00cf00d800ea00ed00f700fe0101010a011d0120012e013a013d014c015e016101"
    "66016d01700174017b017e0184018d0190019801a301a601af01be01c101c901d201d501dc01e601e901f2020402"
    "070211021c021f02260228022b0236023f0242024b02520255025f0267026a0276027c027f028902930296029f02"
    "a402a702b102b902bc02ce02cf02d202db02dc02df02f102f402fe030b030e031500000000000002010000000000"
    "0000640000000000000000000000000000031f";

// Restores bytes fixed in the source rather than freshly archived ones, so decode is checked
// against an archive that does not change when encode does.
TEST(UserProfileBOTest, FixedArchiveRestoresTheExpectedProfile) {
    Ref<UserProfileBO> restored = UserProfileBO::fromArchive(fromHex(fixedArchiveHex));
    ASSERT_NE(restored, nullptr);
    expectRestoredSample(*restored);
}

}  // namespace
}  // namespace vantorell
