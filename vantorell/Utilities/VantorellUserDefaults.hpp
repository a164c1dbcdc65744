#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorell/Platform/PropertyList/PropertyList.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

class UserProfileBO;

/// The library's persistent settings: login state, session tokens, the customer's identity and
/// profile, the chosen store and city, delivery choices and merchant-set limits. Each setting has
/// one fixed key in the process's settings store (platform::Settings), shared with whatever the
/// host stores there; every write reaches the settings file at once.
///
/// Getters never fail: a missing entry, or one of another kind, reads as the empty text, false,
/// 0 or the epoch (getStoreId() and getuserFirstName() as no value). Safe from any thread; two
/// writers of one key race and the last one wins. The calls that write several settings
/// (keepLoginSession, clearLoginSession, setUserProfileAndMobile) write them as one change: no
/// reader sees some of them without the others.
///
/// The user's password is the exception to persistence: it is kept in memory for the life of the
/// process and never written to the settings file.
///
/// Every change of a token or the password tells the text it replaces, and the one it stores, to
/// ReplacedSecrets, so that the Debug lines of the requests in flight mask both: a setter's, and
/// a token that the host writes under storedTokenKeys() straight through platform::Settings.
class VantorellUserDefaults {
public:
    using Date = std::chrono::system_clock::time_point;
    using TextDictionary = std::map<std::string, std::string>;

    /// "isAlreadyLogin"
    static bool getLoginStatus();
    static void setLoginStatus(bool object);
    /// "LastOrderAvailable"
    static bool getIsLastOrderAvailable();
    static void setIsLastOrderAvailable(bool object);
    /// "shopOnline"
    static bool getIsShopOnline();
    static void setIsShopOnline(bool object);

    /// "Username"
    static void setUserName(const std::string& object);
    static std::string getUserName();
    /// "CountryCode"
    static void setCountryCode(const std::string& object);
    static std::string getCountryCode();
    /// "StoreName"
    static void setStoreName(const std::string& object);
    static std::string getStoreName();
    /// "Currency": stored, but getCurrency() does not read it.
    static void setCurrency(const std::string& object);
    /// "AccessToken"
    static std::string getAccessToken();
    /// "OTPToken"
    static std::string getOTPToken();
    /// A token that a setting could not take from a reply (see whyTextNotStorableFromReply: more
    /// than kMaxSettingBytesFromReply, say), or one that holds a control character (below U+0020,
    /// or DEL), is refused with a logged Warning, "The setting \"OTPToken\" was not stored: <why>"
    /// ("... it holds a control character"), and the stored one stays; the same for
    /// setAccessToken, for setConfigValue with either key and for keepLoginSession's token.
    static void setOTPToken(const std::string& object);
    /// Always "S$".
    static std::string getCurrency();
    /// "ExtensionCode"
    static void setExtensionCode(const std::string& object);
    static std::string getExtensionCode();
    /// "saveLastOrderId"
    static void setLastOrderId(const std::string& object);
    static std::string getLastOrderId();
    /// "Email"
    static void setUserEMail(const std::string& object);
    /// The password, kept in memory only (never in the settings file).
    static void setUserPassword(const std::string& object);
    static std::string getUserPassword();
    static std::string getUserEMail();
    /// "storeId": no value when none is stored or the entry is not text. Logs two debug lines.
    static std::optional<std::string> getStoreId();
    /// "minOrderAmount": stored, read by no getter.
    static void setMinOrderAmount(const std::string& object);
    /// "Mobile"
    static std::string getUserMobile();
    static void setUserMobile(const std::string& object);
    static void setStoreId(const std::string& object);
    /// "StoreAddress"
    static void setStoreAddress(const std::string& object);
    static std::string getStoreAddress();
    /// "cityid"
    static void setCityId(const std::string& object);
    static std::string getcityId();
    /// "StoreArea"
    static void setStoreArea(const std::string& object);
    static std::string getStoreArea();
    /// "StoreDeliverymode"
    static void setStoreDeliveryMode(const std::string& object);
    static std::string getStoreDeliveryMode();
    /// "UserId"
    static void setUserId(const std::string& object);
    static std::string getUserId();
    /// "AccessToken": refused as setOTPToken refuses.
    static void setAccessToken(const std::string& object);
    /// "ImagePath"
    static std::string getImagePath();
    static void setImagePath(const std::string& object);
    /// "BannerImagePath"
    static std::string getBannerImagePath();
    static void setBannerImagePath(const std::string& object);
    /// "AboutUs": stored, but getAboutUs() does not read it.
    static void setAboutUs(const std::string& object);
    /// Always the fixed placeholder text.
    static std::string getAboutUs();
    /// "PasswordLength": 0 when missing or not a number.
    static void setPasswordLength(std::int64_t object);
    static std::int64_t getPasswordLength();
    /// "MobileNoLength": 0 when missing or not a number.
    static void setMobileNoLength(std::int64_t object);
    static std::int64_t getMobileNoLength();
    /// "MobileNoStart"
    static void setMobileNoStart(const std::string& object);
    static std::string getMobileNoStart();
    /// "FirstName": no value when none is stored or the entry is not text.
    static void setuserFirstName(const std::string& object);
    static std::optional<std::string> getuserFirstName();
    /// "LastName"
    static void setuserLastName(const std::string& object);
    static std::string getuserLastName();
    /// "ShippingMode"
    static void setShippngMode(const std::string& object);
    static std::string GetShippngMode();
    /// "DeliverySlotId": no value removes the entry.
    static void setDeliverySlotID(const std::optional<std::string>& object);
    static std::string getDeliverySlotID();

    /// Any property-list value under any key (the typed settings share these keys). The
    /// "password" key reaches the in-memory password, never the settings file.
    static void setConfigValue(platform::PropertyValue value, const std::string& key);
    /// The stored value unchanged, or the empty text when the key has no entry.
    static platform::PropertyValue getConfigValue(const std::string& key);

    /// The most property-list text that one setting may take from a reply: the settings file is
    /// rewritten whole at every change and read whole at every start.
    static constexpr std::size_t kMaxSettingBytesFromReply = 256 * 1024;
    /// Why a value taken from a reply would not be stored (more than kMaxSettingBytesFromReply
    /// of property-list text, or a value that would not read back as it is), or nullopt when it
    /// would. For a caller that must store several values or none.
    static std::optional<std::string> whyNotStorableFromReply(const platform::PropertyValue& value);
    /// The same for a text, without copying it: one longer than kMaxSettingBytesFromReply is
    /// refused before its property-list text is made.
    static std::optional<std::string> whyTextNotStorableFromReply(std::string_view text);

    /// The settings keys that hold tokens: "AccessToken" and "OTPToken".
    static const std::vector<std::string>& storedTokenKeys();

    /// A login's whole session as one change: "AccessToken", "UserId", "Username" and
    /// "isAlreadyLogin" true in the settings, and the password in memory. Two logins that finish
    /// at once leave the session of one of them, never a mix. False, with nothing changed and a
    /// logged warning, when a value would not be stored: a token that setAccessToken refuses is
    /// refused with its Warning.
    static bool keepLoginSession(const std::string& accessToken, const std::string& userId,
                                 const std::string& userName, const std::string& password);
    /// Ends the session on the device as one change: "isAlreadyLogin" false, "AccessToken" and
    /// "UserId" empty. The user name and the password are left as they are.
    static void clearLoginSession();

    /// "UserProfile", an archived profile (its password fields archived empty).
    static void removeUseProfile();
    static void setUserProfile(const UserProfileBO& objProfile);
    /// "UserProfile" and "Mobile" (the profile's MobileNo) as one change.
    static void setUserProfileAndMobile(const UserProfileBO& objProfile);
    /// nullptr when missing, not archive data, empty, malformed or of another class.
    static Ref<UserProfileBO> getUserProfile();

    /// "LoginDate": the epoch when missing or not a date.
    static void setLoginDate(Date date);
    static Date getLoginDate();
    /// "TimeSlotDate": the epoch when missing or not a date.
    static void setTimeSlotDate(Date date);
    static Date getTimeSlotDate();

    /// "DeliverySlot", an archived text dictionary; no value archives "nothing".
    static void setDeliverySlot(const std::optional<TextDictionary>& objDeliverySlot);
    /// No value when missing, "nothing", malformed or not a text dictionary.
    static std::optional<TextDictionary> getDeliverySlot();
};

}  // namespace vantorell
