/*
 * Saves a UserProfileBO to a keyed archive and restores it. Encode and decode walk the same two
 * tables of key and member-pointer pairs, with the single Boolean entry between them, so both
 * share one key list and one order. archivedData runs encode inside an archiver named by
 * archiveClassName. fromArchive opens an unarchiver checked against that same name, then decode
 * fills a new profile.
 */
#include "vantorell/BusinessLayer/BusinessObjects/UserProfileBO.hpp"

#include <memory>

#include "vantorell/Platform/KeyedArchive.hpp"

namespace vantorell {
namespace {

// Pairs an archive key with the string member that it writes from and restores into; each archived
// text field has one entry across the two tables below.
struct TextEntry {
    const char* key;
    std::string UserProfileBO::*field;
    /// Written as the empty text: the archive lives in a file on the device.
    bool secret = false;
};

// The archive's fixed entry order: the text entries before the Boolean, the Boolean, and the
// text entries after it. "AreaName" sits directly after "Country", out of declaration order, and
// stored archives depend on that order.
const TextEntry textsBeforeOffers[] = {
    {"UserInfoId", &UserProfileBO::UserInfoId},
    {"UserId", &UserProfileBO::UserId},
    {"MerchantId", &UserProfileBO::MerchantId},
    {"UserName", &UserProfileBO::UserName},
    {"FirstName", &UserProfileBO::FirstName},
    {"LastName", &UserProfileBO::LastName},
    {"PostalAddress", &UserProfileBO::PostalAddress},
    {"AlternateEmail", &UserProfileBO::AlternateEmail},
    {"City", &UserProfileBO::City},
    {"Pin", &UserProfileBO::Pin},
    {"State", &UserProfileBO::State},
    {"Country", &UserProfileBO::Country},
    {"AreaName", &UserProfileBO::AreaName},
    {"PhoneNo", &UserProfileBO::PhoneNo},
    {"Street", &UserProfileBO::Street},
    {"MobileNo", &UserProfileBO::MobileNo},
    {"BirthDate", &UserProfileBO::BirthDate},
    {"Gender", &UserProfileBO::Gender},
    {"Occupation", &UserProfileBO::Occupation},
    {"Industry", &UserProfileBO::Industry},
    {"OtherArea", &UserProfileBO::OtherArea},
    {"CountryName", &UserProfileBO::CountryName},
    {"StateName", &UserProfileBO::StateName},
    {"CityName", &UserProfileBO::CityName},
    {"OtherCity", &UserProfileBO::OtherCity},
};

// Written between the two tables, so the flag is always the 26th of the 30 entries: the 25 texts
// before it, then the four after it.
constexpr const char* receiveOffersKey = "IsReceiveOffers";

const TextEntry textsAfterOffers[] = {
    {"Password", &UserProfileBO::Password, true},
    {"ConfirmPassword", &UserProfileBO::ConfirmPassword, true},
    {"Countries", &UserProfileBO::Countries},
    {"States", &UserProfileBO::States},
};

// The auto parameter lets one helper take both arrays, whatever their lengths. Entries go out in
// table order, and that order is the archive's order.
void encodeTexts(const UserProfileBO& profile, platform::KeyedArchiver& archiver,
                 const auto& entries) {
    for (const TextEntry& entry : entries) {
        archiver.encodeText(entry.key, entry.secret ? std::string() : profile.*entry.field);
    }
}

void decodeTexts(UserProfileBO& profile, const platform::KeyedUnarchiver& unarchiver,
                 const auto& entries) {
    for (const TextEntry& entry : entries) {
        // A field whose text comes back empty-handed keeps whatever it held, which is why decode
        // starts from a newly built profile rather than filling an existing one.
        if (auto text = unarchiver.decodeText(entry.key)) {
            profile.*entry.field = std::move(*text);
        }
    }
}

}  // namespace

void UserProfileBO::encode(platform::KeyedArchiver& archiver) const {
    encodeTexts(*this, archiver, textsBeforeOffers);
    archiver.encodeBool(receiveOffersKey, IsReceiveOffers);
    encodeTexts(*this, archiver, textsAfterOffers);
}

Ref<UserProfileBO> UserProfileBO::decode(const platform::KeyedUnarchiver& unarchiver) {
    auto profile = std::make_shared<UserProfileBO>();
    decodeTexts(*profile, unarchiver, textsBeforeOffers);
    // value_or(false) gives a missing or non-Boolean flag the same value as a new profile, as the
    // text and number cases in the tests show.
    profile->IsReceiveOffers = unarchiver.decodeBool(receiveOffersKey).value_or(false);
    decodeTexts(*profile, unarchiver, textsAfterOffers);
    return profile;
}

std::string UserProfileBO::archivedData() const {
    platform::KeyedArchiver archiver(archiveClassName);
    encode(archiver);
    return archiver.archivedData();
}

Ref<UserProfileBO> UserProfileBO::fromArchive(const std::string& bytes) {
    // The name passed here must match the one that archivedData's archiver recorded. A mismatch,
    // like unreadable bytes, yields no unarchiver, and so nullptr rather than a default profile.
    auto unarchiver = platform::KeyedUnarchiver::open(bytes, archiveClassName);
    if (!unarchiver) {
        return nullptr;
    }
    return decode(*unarchiver);
}

}  // namespace vantorell
