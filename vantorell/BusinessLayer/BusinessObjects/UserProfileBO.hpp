#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

namespace platform {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace platform

/// The signed-in customer's profile. The settings store keeps it across runs as a keyed archive
/// (see encode/decode below).
class UserProfileBO {
public:
    /// User information id.
    std::string UserInfoId;
    /// User id of the customer.
    std::string UserId;
    /// Merchant id.
    std::string MerchantId;
    /// User name; the CRM entry's "email" fills it.
    std::string UserName;
    /// First name; the CRM entry's "firstname" fills it.
    std::string FirstName;
    /// Last name; the CRM entry's "lastname" fills it.
    std::string LastName;
    /// Postal address.
    std::string PostalAddress;
    /// Alternate e-mail address.
    std::string AlternateEmail;
    /// City, as the service gives it.
    std::string City;
    /// Postal code.
    std::string Pin;
    /// State, as the service gives it.
    std::string State;
    /// Country, as the service gives it.
    std::string Country;
    /// Phone number.
    std::string PhoneNo;
    /// Street.
    std::string Street;
    /// Mobile number; the CRM entry's "mobile" fills it.
    std::string MobileNo;
    /// Birth date, as text.
    std::string BirthDate;
    /// Gender; the CRM entry's "gender" fills it.
    std::string Gender;
    /// Occupation.
    std::string Occupation;
    /// Industry.
    std::string Industry;
    /// Other area.
    std::string OtherArea;
    /// Country name.
    std::string CountryName;
    /// State name.
    std::string StateName;
    /// City name.
    std::string CityName;
    /// Area name.
    std::string AreaName;
    /// Other city.
    std::string OtherCity;
    /// The customer accepts offers.
    bool IsReceiveOffers = false;
    /// Password, plain text. Kept in memory only: the archive holds the empty text in its place.
    std::string Password;
    /// Password confirmation, plain text. Kept in memory only, like Password.
    std::string ConfirmPassword;
    /// Countries, as one text.
    std::string Countries;
    /// States, as one text.
    std::string States;
    /// Mobile-number mapping indication, as text. Starts present and empty, not absent.
    std::optional<std::string> IsMobileMapped = std::string();
    /// The loyalty customer's custom fields: the CRM entry's "custom_fields" -> "field" list,
    /// appended in reply order.
    std::vector<Json> arrcustomFields;
    /// Selection mark for the host application.
    bool isSelected = false;

    /// The class name under which the profile's archive records its root object.
    static constexpr const char* archiveClassName = "UserProfileBO";

    /// Writes the 30 archived entries, each under its field's name, in the archive's fixed order
    /// ("AreaName" directly after "Country"). IsMobileMapped, arrcustomFields and isSelected are
    /// not archived. The password pair is written as the empty text so that no password reaches
    /// the disk; keys, order and kinds stay as they are.
    void encode(platform::KeyedArchiver& archiver) const;

    /// A profile restored from an archive's entries: every field starts at its default, and each
    /// archived field takes its entry when that entry is present and of the right kind. Other
    /// entries are ignored. Always yields a profile.
    static Ref<UserProfileBO> decode(const platform::KeyedUnarchiver& unarchiver);

    /// The archive bytes of this profile, as the settings store keeps them.
    std::string archivedData() const;

    /// The profile held in archive bytes, or nullptr when the bytes are empty or malformed or
    /// hold an object of another class.
    static Ref<UserProfileBO> fromArchive(const std::string& bytes);
};

}  // namespace vantorell
