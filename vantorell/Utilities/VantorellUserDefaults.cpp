#include "vantorell/Utilities/VantorellUserDefaults.hpp"

#include <mutex>
#include <string_view>
#include <utility>

#include "vantorell/BusinessLayer/BusinessObjects/UserProfileBO.hpp"
#include "vantorell/Platform/KeyedArchive.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/ReplacedSecrets.hpp"

namespace vantorell {
namespace {

using platform::PropertyValue;
using platform::Settings;

// Keys named once here because more than one operation (or the request layer) uses them.
constexpr const char* UserNameKey = "Username";
constexpr const char* UserEmail = "Email";
constexpr const char* UserMobile = "Mobile";
constexpr const char* StoreId = "storeId";
constexpr const char* StoreAddress = "StoreAddress";
constexpr const char* StoreArea = "StoreArea";
constexpr const char* StoreDeliverymode = "StoreDeliverymode";
constexpr const char* StoreName = "StoreName";
constexpr const char* AccessToken = "AccessToken";
constexpr const char* OTPToken = "OTPToken";
constexpr const char* UserId = "UserId";
constexpr const char* cityId = "cityid";
constexpr const char* shopOnline = "shopOnline";
constexpr const char* PasswordLength = "PasswordLength";
constexpr const char* MobileNoLength = "MobileNoLength";
constexpr const char* MobileNoStart = "MobileNoStart";
constexpr const char* AboutUs = "AboutUs";
constexpr const char* UserProfile = "UserProfile";
constexpr const char* LoginDate = "LoginDate";
constexpr const char* TimeSlotDate = "TimeSlotDate";
constexpr const char* DeliverySlots = "DeliverySlot";
constexpr const char* FirstName = "FirstName";
constexpr const char* saveLastOrderId = "saveLastOrderId";
constexpr const char* LoginStatus = "isAlreadyLogin";

Settings& settings() { return Settings::shared(); }

std::string text(const char* key) { return settings().stringValue(key).value_or(std::string()); }
void setText(const char* key, const std::string& value) { settings().setObject(key, PropertyValue(value)); }
void setFlag(const char* key, bool value) { settings().setObject(key, PropertyValue(value)); }

VantorellUserDefaults::Date date(const char* key) {
    return settings().dateValue(key).value_or(VantorellUserDefaults::Date());
}

// The archive bytes stored under a key, or nullopt when the entry is missing, not data or empty.
std::optional<std::string> archive(const char* key) {
    const auto data = settings().dataValue(key);
    if (!data || data->empty()) return std::nullopt;
    return std::string(data->begin(), data->end());
}

void setArchive(const char* key, const std::string& bytes) {
    settings().setObject(key, PropertyValue(PropertyValue::Data(bytes.begin(), bytes.end())));
}

// A token is sent with requests and masked in every Debug line in many forms: one that a setting
// could not take from a reply is refused, as the settings refuse a value that would not read back;
// so is one with a control character, as a token from a reply is: a header could carry a tab,
// but every request would carry it, and the library keeps such bytes out of its headers. Every
// path that stores a token asks here, with the one Warning for a refusal. True when it may be stored.
bool tokenStorable(const char* key, const std::string& token) {
    auto refusal = VantorellUserDefaults::whyTextNotStorableFromReply(token);
    if (!refusal && platform::holdsControlCharacter(token)) refusal = "it holds a control character";
    if (refusal) platform::Log::warning("The setting \"" + std::string(key) + "\" was not stored: " + *refusal);
    return !refusal;
}

// Stores the token; the settings tell what it replaced to the requests in flight (ReplacedSecrets),
// whose replies may echo either.
void setToken(const char* key, const std::string& token) {
    if (!tokenStorable(key, token)) return;
    setText(key, token);
}

// The password lives only as long as the process: a settings file is no place for it. It keeps
// its key in the shared key space, so that the generic pair reaches the same value and cannot
// write it to the file either.
constexpr const char* Password = "password";

struct PasswordSlot {
    std::mutex mutex;
    std::optional<PropertyValue> password;
};

PasswordSlot& passwordSlot() {
    static auto* slot = new PasswordSlot;
    return *slot;
}

std::string_view textOf(const std::optional<PropertyValue>& value) {
    const auto* text = value ? value->as<std::string>() : nullptr;
    return text ? std::string_view(*text) : std::string_view();
}

// Each change of the password is told to the requests in flight, whose replies may echo either text.
void setPassword(PropertyValue value) {
    std::lock_guard lock(passwordSlot().mutex);
    auto before = std::exchange(passwordSlot().password, std::move(value));
    ReplacedSecrets::changed(ReplacedSecrets::Kind::Password, textOf(before), textOf(passwordSlot().password));
}

std::optional<PropertyValue> password() {
    std::lock_guard lock(passwordSlot().mutex);
    return passwordSlot().password;
}

// For a login whose session gave way to another process's later one: its password goes with it,
// unless a later login of this process has put its own in its place meanwhile.
void forgetPasswordIfItIs(const PropertyValue& value) {
    std::lock_guard lock(passwordSlot().mutex);
    if (passwordSlot().password != value) return;
    passwordSlot().password.reset();
    ReplacedSecrets::changed(ReplacedSecrets::Kind::Password, textOf(value), {});
}

}  // namespace

bool VantorellUserDefaults::getLoginStatus() { return settings().boolValue(LoginStatus); }
void VantorellUserDefaults::setLoginStatus(bool object) { setFlag(LoginStatus, object); }
bool VantorellUserDefaults::getIsLastOrderAvailable() { return settings().boolValue("LastOrderAvailable"); }
void VantorellUserDefaults::setIsLastOrderAvailable(bool object) { setFlag("LastOrderAvailable", object); }
bool VantorellUserDefaults::getIsShopOnline() { return settings().boolValue(shopOnline); }
void VantorellUserDefaults::setIsShopOnline(bool object) { setFlag(shopOnline, object); }

void VantorellUserDefaults::setUserName(const std::string& object) { setText(UserNameKey, object); }
std::string VantorellUserDefaults::getUserName() { return text(UserNameKey); }
void VantorellUserDefaults::setCountryCode(const std::string& object) { setText("CountryCode", object); }
std::string VantorellUserDefaults::getCountryCode() { return text("CountryCode"); }
void VantorellUserDefaults::setStoreName(const std::string& object) { setText(StoreName, object); }
std::string VantorellUserDefaults::getStoreName() { return text(StoreName); }
void VantorellUserDefaults::setCurrency(const std::string& object) { setText("Currency", object); }
std::string VantorellUserDefaults::getAccessToken() { return text(AccessToken); }
std::string VantorellUserDefaults::getOTPToken() { return text(OTPToken); }
void VantorellUserDefaults::setOTPToken(const std::string& object) { setToken(OTPToken, object); }
std::string VantorellUserDefaults::getCurrency() { return "S$"; }
void VantorellUserDefaults::setExtensionCode(const std::string& object) { setText("ExtensionCode", object); }
std::string VantorellUserDefaults::getExtensionCode() { return text("ExtensionCode"); }
void VantorellUserDefaults::setLastOrderId(const std::string& object) { setText(saveLastOrderId, object); }
std::string VantorellUserDefaults::getLastOrderId() { return text(saveLastOrderId); }
void VantorellUserDefaults::setUserEMail(const std::string& object) { setText(UserEmail, object); }

void VantorellUserDefaults::setUserPassword(const std::string& object) { setPassword(PropertyValue(object)); }

std::string VantorellUserDefaults::getUserPassword() {
    const auto value = password();
    const auto* text = value ? value->as<std::string>() : nullptr;
    return text ? *text : std::string();
}

std::string VantorellUserDefaults::getUserEMail() { return text(UserEmail); }

std::optional<std::string> VantorellUserDefaults::getStoreId() {
    const auto storeId = settings().stringValue(StoreId);
    platform::Log::debug(storeId ? "Stored store id: \"" + *storeId + "\"" : std::string("No store id stored"));
    return storeId;
}

void VantorellUserDefaults::setMinOrderAmount(const std::string& object) { setText("minOrderAmount", object); }
std::string VantorellUserDefaults::getUserMobile() { return text(UserMobile); }
void VantorellUserDefaults::setUserMobile(const std::string& object) { setText(UserMobile, object); }
void VantorellUserDefaults::setStoreId(const std::string& object) { setText(StoreId, object); }
void VantorellUserDefaults::setStoreAddress(const std::string& object) { setText(StoreAddress, object); }
std::string VantorellUserDefaults::getStoreAddress() { return text(StoreAddress); }
void VantorellUserDefaults::setCityId(const std::string& object) { setText(cityId, object); }
std::string VantorellUserDefaults::getcityId() { return text(cityId); }
void VantorellUserDefaults::setStoreArea(const std::string& object) { setText(StoreArea, object); }
std::string VantorellUserDefaults::getStoreArea() { return text(StoreArea); }
void VantorellUserDefaults::setStoreDeliveryMode(const std::string& object) { setText(StoreDeliverymode, object); }
std::string VantorellUserDefaults::getStoreDeliveryMode() { return text(StoreDeliverymode); }
void VantorellUserDefaults::setUserId(const std::string& object) { setText(UserId, object); }
std::string VantorellUserDefaults::getUserId() { return text(UserId); }
void VantorellUserDefaults::setAccessToken(const std::string& object) { setToken(AccessToken, object); }
std::string VantorellUserDefaults::getImagePath() { return text("ImagePath"); }
void VantorellUserDefaults::setImagePath(const std::string& object) { setText("ImagePath", object); }
std::string VantorellUserDefaults::getBannerImagePath() { return text("BannerImagePath"); }
void VantorellUserDefaults::setBannerImagePath(const std::string& object) { setText("BannerImagePath", object); }
void VantorellUserDefaults::setAboutUs(const std::string& object) { setText(AboutUs, object); }

std::string VantorellUserDefaults::getAboutUs() {
    return "About us dskafd flkdsf lkdfjd fs,dajf ksdljfadfjk;djflaj dklfjkdsafjk dafjkdfs";
}

void VantorellUserDefaults::setPasswordLength(std::int64_t object) {
    settings().setObject(PasswordLength, PropertyValue(object));
}
std::int64_t VantorellUserDefaults::getPasswordLength() { return settings().integerValue(PasswordLength); }
void VantorellUserDefaults::setMobileNoLength(std::int64_t object) {
    settings().setObject(MobileNoLength, PropertyValue(object));
}
std::int64_t VantorellUserDefaults::getMobileNoLength() { return settings().integerValue(MobileNoLength); }
void VantorellUserDefaults::setMobileNoStart(const std::string& object) { setText(MobileNoStart, object); }
std::string VantorellUserDefaults::getMobileNoStart() { return text(MobileNoStart); }
void VantorellUserDefaults::setuserFirstName(const std::string& object) { setText(FirstName, object); }
std::optional<std::string> VantorellUserDefaults::getuserFirstName() { return settings().stringValue(FirstName); }
void VantorellUserDefaults::setuserLastName(const std::string& object) { setText("LastName", object); }
std::string VantorellUserDefaults::getuserLastName() { return text("LastName"); }
void VantorellUserDefaults::setShippngMode(const std::string& object) { setText("ShippingMode", object); }
std::string VantorellUserDefaults::GetShippngMode() { return text("ShippingMode"); }

void VantorellUserDefaults::setDeliverySlotID(const std::optional<std::string>& object) {
    if (object) {
        setText("DeliverySlotId", *object);
    } else {
        settings().removeObject("DeliverySlotId");
    }
}

std::string VantorellUserDefaults::getDeliverySlotID() { return text("DeliverySlotId"); }

void VantorellUserDefaults::setConfigValue(PropertyValue value, const std::string& key) {
    if (key == Password) {
        setPassword(std::move(value));
        return;
    }
    if (key == AccessToken || key == OTPToken) {
        if (const auto* token = value.as<std::string>()) return setToken(key.c_str(), *token);
        // A value of another kind reads as no token; the one it replaces may still be echoed, and
        // the settings tell it.
        settings().setObject(key, std::move(value));
        return;
    }
    settings().setObject(key, std::move(value));
}

PropertyValue VantorellUserDefaults::getConfigValue(const std::string& key) {
    const auto value = key == Password ? password() : settings().object(key);
    return value.value_or(PropertyValue(std::string()));
}

namespace {

std::string takesMoreThanTheBound(std::string_view what, std::size_t size) {
    return std::string(what) + " " + std::to_string(size) + " bytes, more than a setting may take from a reply (" +
           std::to_string(VantorellUserDefaults::kMaxSettingBytesFromReply) + ")";
}

}  // namespace

std::optional<std::string> VantorellUserDefaults::whyNotStorableFromReply(const PropertyValue& value) {
    if (const auto* text = value.as<std::string>()) return whyTextNotStorableFromReply(*text);
    const std::size_t size = platform::PropertyList::toXml(value).size();
    if (size > kMaxSettingBytesFromReply) return takesMoreThanTheBound("it takes", size);
    // One level below the file's root dictionary, where the settings keep it.
    return platform::PropertyList::whyNotReadBack(value, 1);
}

std::optional<std::string> VantorellUserDefaults::whyTextNotStorableFromReply(std::string_view text) {
    // Its property-list text is never shorter: a text of megabytes is refused before any is made.
    if (text.size() > kMaxSettingBytesFromReply) return takesMoreThanTheBound("its text takes", text.size());
    const std::size_t size = platform::PropertyList::toXml(PropertyValue(std::string(text))).size();
    if (size > kMaxSettingBytesFromReply) return takesMoreThanTheBound("it takes", size);
    if (auto reason = platform::PropertyList::whyTextNotReadBack(text)) return "its text " + *reason;
    return std::nullopt;
}

const std::vector<std::string>& VantorellUserDefaults::storedTokenKeys() {
    static const auto* keys = new std::vector<std::string>{AccessToken, OTPToken};
    return *keys;
}

bool VantorellUserDefaults::keepLoginSession(const std::string& accessToken, const std::string& userId,
                                             const std::string& userName, const std::string& password) {
    if (!tokenStorable(AccessToken, accessToken)) return false;
    Settings::Change session;
    session.set(AccessToken, PropertyValue(accessToken))
        .set(UserId, PropertyValue(userId))
        .set(UserNameKey, PropertyValue(userName))
        .set(LoginStatus, PropertyValue(true));
    // The password changes in the same order as the stored session: of two logins, the one
    // whose session stays also leaves its password.
    const bool kept = settings().apply(session, [&password] { setPassword(PropertyValue(password)); },
                                       [password] { forgetPasswordIfItIs(PropertyValue(password)); });
    return kept;
}

void VantorellUserDefaults::clearLoginSession() {
    Settings::Change ended;
    ended.set(LoginStatus, PropertyValue(false))
        .set(AccessToken, PropertyValue(std::string()))
        .set(UserId, PropertyValue(std::string()));
    settings().apply(ended);
}

void VantorellUserDefaults::removeUseProfile() { settings().removeObject(UserProfile); }

void VantorellUserDefaults::setUserProfile(const UserProfileBO& objProfile) {
    setArchive(UserProfile, objProfile.archivedData());
}

void VantorellUserDefaults::setUserProfileAndMobile(const UserProfileBO& objProfile) {
    const std::string bytes = objProfile.archivedData();
    Settings::Change profile;
    profile.set(UserProfile, PropertyValue(PropertyValue::Data(bytes.begin(), bytes.end())))
        .set(UserMobile, PropertyValue(objProfile.MobileNo));
    settings().apply(profile);
}

Ref<UserProfileBO> VantorellUserDefaults::getUserProfile() {
    const auto bytes = archive(UserProfile);
    if (!bytes) return nullptr;
    return UserProfileBO::fromArchive(*bytes);
}

void VantorellUserDefaults::setLoginDate(Date value) { settings().setObject(LoginDate, PropertyValue(value)); }
VantorellUserDefaults::Date VantorellUserDefaults::getLoginDate() { return date(LoginDate); }
void VantorellUserDefaults::setTimeSlotDate(Date value) { settings().setObject(TimeSlotDate, PropertyValue(value)); }
VantorellUserDefaults::Date VantorellUserDefaults::getTimeSlotDate() { return date(TimeSlotDate); }

void VantorellUserDefaults::setDeliverySlot(const std::optional<TextDictionary>& objDeliverySlot) {
    setArchive(DeliverySlots, objDeliverySlot ? platform::KeyedArchive::archiveTextDictionary(*objDeliverySlot)
                                              : platform::KeyedArchive::archiveNull());
}

std::optional<VantorellUserDefaults::TextDictionary> VantorellUserDefaults::getDeliverySlot() {
    const auto bytes = archive(DeliverySlots);
    if (!bytes) return std::nullopt;
    return platform::KeyedArchive::unarchiveTextDictionary(*bytes);
}

}  // namespace vantorell
