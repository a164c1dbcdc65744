/*
 * Checks VantorellUserDefaults against a settings file of its own for each test, kept behind the
 * shared platform::Settings store. Each setting is written through its setter and read back, often
 * after restart(), which reloads the file as a new process would. Two tables, kTextSettings and
 * kFlagSettings, drive the fallback, round-trip and key checks, so a new text or flag setting is
 * covered by adding one row. ChangeWatch hooks the store's after-change seam to record what a
 * reader sees after each change; that is how the calls writing several keys are shown to write
 * them as one change.
 */
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/SettingsFileTest.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/UserProfileBO.hpp"
#include "vantorell/Platform/KeyedArchive.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "testing/SettingsTestSeam.hpp"

namespace vantorell {
namespace {

using platform::PropertyValue;
using platform::Settings;
using Defaults = VantorellUserDefaults;

// Each test gets its own settings file behind the process-wide settings store; restart() reads
// it afresh, as a new process would.
class VantorellUserDefaultsTest : public testing::SettingsFileTest {
protected:
    // Reloading before each test keeps entries from leaking between tests. The password is cleared
    // by hand because it lives in process memory, which restart() leaves alone.
    void SetUp() override {
        restart();
        Defaults::setUserPassword("");
    }
    // Undoes the process-wide hooks a test may set (the after-change hook, the log sink and the
    // Debug level), so none of them reaches a later test.
    void TearDown() override {
        vantorell::testing::SettingsTestSeam::setAfterChange(Settings::shared(), {});
        platform::Log::setSink({});
        platform::Log::setLevel(platform::LogLevel::Info);
    }

    // Only the store is reloaded from file_. The in-memory password is left as it is, which lets a
    // test tell a persisted setting from a memory-only one.
    void restart() { vantorell::testing::SettingsTestSeam::reload(Settings::shared(), file_); }
};

// One row per text setting: its key, and plain function pointers to its setter and getter.
// Captureless lambdas adapt the optional-taking setter and the optional-returning getters to these
// signatures.
struct TextSetting {
    const char* key;
    void (*set)(const std::string&);
    std::string (*get)();
};

const std::vector<TextSetting> kTextSettings = {
    {"Username", &Defaults::setUserName, &Defaults::getUserName},
    {"CountryCode", &Defaults::setCountryCode, &Defaults::getCountryCode},
    {"StoreName", &Defaults::setStoreName, &Defaults::getStoreName},
    {"AccessToken", &Defaults::setAccessToken, &Defaults::getAccessToken},
    {"OTPToken", &Defaults::setOTPToken, &Defaults::getOTPToken},
    {"ExtensionCode", &Defaults::setExtensionCode, &Defaults::getExtensionCode},
    {"saveLastOrderId", &Defaults::setLastOrderId, &Defaults::getLastOrderId},
    {"Email", &Defaults::setUserEMail, &Defaults::getUserEMail},
    {"Mobile", &Defaults::setUserMobile, &Defaults::getUserMobile},
    {"StoreAddress", &Defaults::setStoreAddress, &Defaults::getStoreAddress},
    {"cityid", &Defaults::setCityId, &Defaults::getcityId},
    {"StoreArea", &Defaults::setStoreArea, &Defaults::getStoreArea},
    {"StoreDeliverymode", &Defaults::setStoreDeliveryMode, &Defaults::getStoreDeliveryMode},
    {"UserId", &Defaults::setUserId, &Defaults::getUserId},
    {"ImagePath", &Defaults::setImagePath, &Defaults::getImagePath},
    {"BannerImagePath", &Defaults::setBannerImagePath, &Defaults::getBannerImagePath},
    {"MobileNoStart", &Defaults::setMobileNoStart, &Defaults::getMobileNoStart},
    {"LastName", &Defaults::setuserLastName, &Defaults::getuserLastName},
    {"ShippingMode", &Defaults::setShippngMode, &Defaults::GetShippngMode},
    {"DeliverySlotId", [](const std::string& value) { Defaults::setDeliverySlotID(value); },
     &Defaults::getDeliverySlotID},
    {"storeId", &Defaults::setStoreId, [] { return Defaults::getStoreId().value_or("<none>"); }},
    {"FirstName", &Defaults::setuserFirstName, [] { return Defaults::getuserFirstName().value_or("<none>"); }},
};

// One row per flag setting: its key and its bool setter and getter.
struct FlagSetting {
    const char* key;
    void (*set)(bool);
    bool (*get)();
};

const std::vector<FlagSetting> kFlagSettings = {
    {"isAlreadyLogin", &Defaults::setLoginStatus, &Defaults::getLoginStatus},
    {"LastOrderAvailable", &Defaults::setIsLastOrderAvailable, &Defaults::getIsLastOrderAvailable},
    {"shopOnline", &Defaults::setIsShopOnline, &Defaults::getIsShopOnline},
};

// A fresh store gives every fallback: the empty text, false, 0, the epoch, nullptr or no value.
TEST_F(VantorellUserDefaultsTest, FreshInstallationGivesTheFallbacks) {
    for (const auto& setting : kTextSettings) {
        const std::string key = setting.key;
        const std::string expected = (key == "storeId" || key == "FirstName") ? "<none>" : "";
        EXPECT_EQ(setting.get(), expected) << key;
    }
    for (const auto& setting : kFlagSettings) EXPECT_FALSE(setting.get()) << setting.key;
    EXPECT_EQ(Defaults::getUserPassword(), "");
    EXPECT_EQ(Defaults::getPasswordLength(), 0);
    EXPECT_EQ(Defaults::getMobileNoLength(), 0);
    EXPECT_EQ(Defaults::getLoginDate(), Defaults::Date());
    EXPECT_EQ(Defaults::getTimeSlotDate(), Defaults::Date());
    EXPECT_EQ(Defaults::getUserProfile(), nullptr);
    EXPECT_EQ(Defaults::getDeliverySlot(), std::nullopt);
    EXPECT_EQ(Defaults::getConfigValue("anything"), PropertyValue(""));
    // No getter writes: after reads alone, the settings file still does not exist.
    EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(VantorellUserDefaultsTest, EverySettingSurvivesARestartUnderItsKey) {
    using namespace std::chrono;
    // The two dates lie 3600 seconds apart, so a getter that read the other date's key would fail.
    const Defaults::Date login = system_clock::time_point(seconds(1'700'000'000));
    const Defaults::Date slot = system_clock::time_point(seconds(1'700'003'600));
    // Each value names its own key, e.g. "value of cityid", so a getter reading another row's key
    // fails on its own row.
    for (const auto& setting : kTextSettings) setting.set(std::string("value of ") + setting.key);
    for (const auto& setting : kFlagSettings) setting.set(true);
    Defaults::setPasswordLength(8);
    // A negative length is stored and read back as given; nothing checks the range.
    Defaults::setMobileNoLength(-10);
    Defaults::setLoginDate(login);
    Defaults::setTimeSlotDate(slot);
    // The generic pair takes any property-list value, here an array.
    Defaults::setConfigValue(PropertyValue::Array{"a", 1}, "list");

    restart();
    for (const auto& setting : kTextSettings) {
        EXPECT_EQ(setting.get(), std::string("value of ") + setting.key) << setting.key;
        // The raw store is checked under the documented key as well, so a renamed key fails even
        // if the getter and setter still agree.
        EXPECT_EQ(Settings::shared().stringValue(setting.key), std::string("value of ") + setting.key);
    }
    for (const auto& setting : kFlagSettings) {
        EXPECT_TRUE(setting.get()) << setting.key;
        EXPECT_EQ(Settings::shared().object(setting.key), PropertyValue(true));
    }
    EXPECT_EQ(Defaults::getPasswordLength(), 8);
    // The length is stored as an integer, not as text.
    EXPECT_EQ(Settings::shared().object("PasswordLength"), PropertyValue(std::int64_t(8)));
    EXPECT_EQ(Defaults::getMobileNoLength(), -10);
    EXPECT_EQ(Defaults::getLoginDate(), login);
    EXPECT_EQ(Defaults::getTimeSlotDate(), slot);
    EXPECT_EQ(Defaults::getConfigValue("list"), PropertyValue(PropertyValue::Array{"a", 1}));
}

TEST_F(VantorellUserDefaultsTest, EntriesOfAnotherKindReadAsFallbacks) {
    for (const char* key : {"UserId", "storeId", "FirstName", "LoginDate", "PasswordLength", "isAlreadyLogin"}) {
        // An empty array is none of the kinds these getters accept, so each one falls back.
        Defaults::setConfigValue(PropertyValue::Array{}, key);
    }
    EXPECT_EQ(Defaults::getUserId(), "");
    EXPECT_EQ(Defaults::getStoreId(), std::nullopt);
    EXPECT_EQ(Defaults::getuserFirstName(), std::nullopt);
    EXPECT_EQ(Defaults::getLoginDate(), Defaults::Date());
    EXPECT_EQ(Defaults::getPasswordLength(), 0);
    EXPECT_FALSE(Defaults::getLoginStatus());

    // The generic pair and the typed operations share one key space.
    Defaults::setConfigValue("abc", "UserId");
    EXPECT_EQ(Defaults::getUserId(), "abc");
    // An integer under a text key reads as the empty text; the number is not turned into text.
    Defaults::setConfigValue(5, "UserId");
    EXPECT_EQ(Defaults::getUserId(), "");
    // The other way does convert: the text "12" reads as the number 12.
    Defaults::setConfigValue("12", "MobileNoLength");
    EXPECT_EQ(Defaults::getMobileNoLength(), 12);
}

TEST_F(VantorellUserDefaultsTest, FixedGettersIgnoreWhatIsStored) {
    Defaults::setCurrency("EUR");
    Defaults::setAboutUs("Our shop");
    Defaults::setMinOrderAmount("25");
    // Both getters return fixed values whatever the setters stored.
    EXPECT_EQ(Defaults::getCurrency(), "S$");
    EXPECT_EQ(Defaults::getAboutUs(), "About us dskafd flkdsf lkdfjd fs,dajf ksdljfadfjk;djflaj dklfjkdsafjk dafjkdfs");
    EXPECT_EQ(Defaults::getAboutUs().size(), 78u);
    // The stored values still reach the store under their keys.
    EXPECT_EQ(Settings::shared().stringValue("Currency"), "EUR");
    EXPECT_EQ(Settings::shared().stringValue("AboutUs"), "Our shop");
    EXPECT_EQ(Settings::shared().stringValue("minOrderAmount"), "25");
}

TEST_F(VantorellUserDefaultsTest, StoreIdReadIsLoggedInPlainWords) {
    std::vector<std::string> lines;
    // Debug level and a capturing sink; TearDown undoes both.
    platform::Log::setLevel(platform::LogLevel::Debug);
    platform::Log::setSink([&](platform::LogLevel, const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(Defaults::getStoreId(), std::nullopt);
    Defaults::setStoreId("S1");
    EXPECT_EQ(Defaults::getStoreId(), "S1");
    // Each read logs one line: the first finds nothing, the second the stored text in quotes.
    EXPECT_EQ(lines, (std::vector<std::string>{"No store id stored", "Stored store id: \"S1\""}));
}

TEST_F(VantorellUserDefaultsTest, PasswordStaysInMemoryOnly) {
    Defaults::setUserName("ann");
    Defaults::setUserPassword("s3cret-pw");
    EXPECT_EQ(Defaults::getUserPassword(), "s3cret-pw");
    restart();
    EXPECT_EQ(Defaults::getUserPassword(), "s3cret-pw");
    // Nothing is stored under "password", and the text appears nowhere in the file.
    EXPECT_EQ(Settings::shared().object("password"), std::nullopt);
    EXPECT_EQ(fileContents().find("s3cret-pw"), std::string::npos);

    // The generic pair shares the key, and so the in-memory slot, with the typed pair.
    Defaults::setConfigValue("other-pw", "password");
    EXPECT_EQ(Defaults::getUserPassword(), "other-pw");
    EXPECT_EQ(Defaults::getConfigValue("password"), PropertyValue("other-pw"));
    Defaults::setUserName("bob");
    EXPECT_EQ(Settings::shared().object("password"), std::nullopt);
    EXPECT_EQ(fileContents().find("other-pw"), std::string::npos);
    // A value that is not text, stored under "password", clears the in-memory password to the
    // empty text.
    Defaults::setConfigValue(5, "password");
    EXPECT_EQ(Defaults::getUserPassword(), "");
}

/// What a reader sees right after each settings change, as `describe` puts it: a call that
/// writes its keys as one change shows one line with all of them, never a line with some.
class ChangeWatch {
public:
    // The hook captures this, so the watch must outlive every change it is meant to see.
    // Installing a second watch would replace this one's hook.
    explicit ChangeWatch(std::function<std::string()> describe) {
        vantorell::testing::SettingsTestSeam::setAfterChange(Settings::shared(), 
            [this, describe = std::move(describe)] { seen_.push_back(describe()); });
    }
    // Removes the hook so later changes append to nothing.
    ~ChangeWatch() { vantorell::testing::SettingsTestSeam::setAfterChange(Settings::shared(), {}); }
    /// The lines seen since the last call.
    std::vector<std::string> take() { return std::exchange(seen_, {}); }

private:
    std::vector<std::string> seen_;  // the hook runs on the thread that made the change
};

// The calls that write several settings: each is one change, seen whole by a reader between
// changes and after a restart, the password apart.
TEST_F(VantorellUserDefaultsTest, ASessionIsKeptAndClearedAsOneChange) {
    // A prior session is written before the watch starts, so the watch records only the changes
    // below.
    Defaults::keepLoginSession("old-tok", "U0", "ann", "old-pw");
    {
        ChangeWatch watch([] {
            return std::string(Defaults::getLoginStatus() ? "in " : "out ") + Defaults::getAccessToken() + " " +
                   Defaults::getUserId() + " " + Defaults::getUserName();
        });
        EXPECT_TRUE(Defaults::keepLoginSession("tok", "U1", "ann", "pw"));
        // A single line with all four values new: a reader never sees the new token beside the old
        // user id.
        EXPECT_EQ(watch.take(), std::vector<std::string>{"in tok U1 ann"});
        Defaults::clearLoginSession();
        // Reads "out", then the empty token and the empty user id, each joined by a space, giving
        // three spaces before the kept name "ann".
        EXPECT_EQ(watch.take(), std::vector<std::string>{"out   ann"});
    }
    // The cleared session also holds after a reload.
    restart();
    EXPECT_FALSE(Defaults::getLoginStatus());
    EXPECT_EQ(Defaults::getAccessToken(), "");
    EXPECT_EQ(Defaults::getUserId(), "");
    EXPECT_EQ(Defaults::getUserName(), "ann");

    EXPECT_TRUE(Defaults::keepLoginSession("tok", "U1", "ann", "pw"));
    restart();
    EXPECT_EQ(Defaults::getAccessToken(), "tok");
    EXPECT_EQ(Defaults::getUserId(), "U1");
    EXPECT_EQ(Defaults::getUserName(), "ann");
    EXPECT_TRUE(Defaults::getLoginStatus());
    EXPECT_EQ(Defaults::getUserPassword(), "pw");
    // Searching for ">pw<" looks for the password as a whole element text, because "pw" alone
    // could occur elsewhere in the file.
    EXPECT_EQ(fileContents().find(">pw<"), std::string::npos) << "the password stays in memory";

    // A NUL in the user name makes the session unstorable, so the earlier token and password stay.
    EXPECT_FALSE(Defaults::keepLoginSession("other", "U2", std::string("b\0b", 3), "pw2"))
        << "a value that would not be stored refuses the whole session";
    EXPECT_EQ(Defaults::getAccessToken(), "tok");
    EXPECT_EQ(Defaults::getUserPassword(), "pw");

    UserProfileBO previous;
    previous.FirstName = "Bea";
    previous.MobileNo = "80000000";
    // A different prior profile and mobile: a half-done change would show as "Bea 91234567" or
    // "Ann 80000000".
    Defaults::setUserProfileAndMobile(previous);
    UserProfileBO profile;
    profile.FirstName = "Ann";
    profile.MobileNo = "91234567";
    {
        ChangeWatch watch([] {
            const auto stored = Defaults::getUserProfile();
            return (stored ? stored->FirstName : std::string("no profile")) + " " + Defaults::getUserMobile();
        });
        Defaults::setUserProfileAndMobile(profile);
        // Exactly one change, seen whole.
        EXPECT_EQ(watch.take(), std::vector<std::string>{"Ann 91234567"});
    }
    restart();
    ASSERT_NE(Defaults::getUserProfile(), nullptr);
    EXPECT_EQ(Defaults::getUserProfile()->FirstName, "Ann");
    EXPECT_EQ(Defaults::getUserMobile(), "91234567");
}

// A token goes into a header of every request: the host's setters refuse a control character, as
// the reply path does, whichever of them stores it, a login's session included; a text under
// another key keeps it.
TEST_F(VantorellUserDefaultsTest, EveryTokenSetterRefusesAControlCharacterWithOneWarning) {
    // Five paths to the two token keys; the last one goes through keepLoginSession.
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> setters = {
        {"AccessToken", &Defaults::setAccessToken},
        {"OTPToken", &Defaults::setOTPToken},
        {"AccessToken", [](const std::string& token) { Defaults::setConfigValue(PropertyValue(token), "AccessToken"); }},
        {"OTPToken", [](const std::string& token) { Defaults::setConfigValue(PropertyValue(token), "OTPToken"); }},
        {"AccessToken", [](const std::string& token) { Defaults::keepLoginSession(token, "U-new", "new-user", "new-pw"); }},
    };
    // The settings refuse NUL and what XML cannot carry already, and say so.
    const std::string tooLong(Defaults::kMaxSettingBytesFromReply + 1, 't');
    // U+001F is also a control character, yet its Warning gives the XML reason: that check comes
    // first, and each refusal logs only one Warning.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"a\r\nb", "it holds a control character"}, {"tok\n", "it holds a control character"},
        {"\ttok", "it holds a control character"}, {"tok\x7F", "it holds a control character"},
        {std::string("tok\0en", 6), "its text holds a NUL character"},
        {"tok\x1F", "its text holds U+001F, which XML cannot carry"},
        {tooLong, "its text takes 262145 bytes, more than a setting may take from a reply (262144)"}};
    for (const auto& [key, set] : setters) {
        // Each setter starts from the same stored token and session, so a refusal can be checked
        // as leaving "kept-Tok-1", "U-kept" and "kept-pw" in place.
        Settings::shared().setObject(key, PropertyValue(std::string("kept-Tok-1")));
        Defaults::keepLoginSession("kept-Tok-1", "U-kept", "kept-user", "kept-pw");
        for (const auto& [token, why] : refused) {
            testing::LogCapture log;
            set(token);
            EXPECT_EQ(log.entries(), (std::vector<testing::LogCapture::Entry>{
                                         {platform::LogLevel::Warning, "The setting \"" + std::string(key) + "\" was not stored: " + why}}))
                << key;
            // The stored token stays as it was.
            EXPECT_EQ(Settings::shared().stringValue(key), "kept-Tok-1") << key;
            // Nothing of a refused session is kept.
            EXPECT_EQ(Defaults::getUserId(), "U-kept") << key;
            // For the keepLoginSession row, the refused session's user id and password are not
            // kept either.
            EXPECT_EQ(Defaults::getUserPassword(), "kept-pw") << key;
        }
        // Blanks, characters beyond ASCII and the C1 controls are no ASCII control characters.
        for (const std::string token : {"tok en", "t\xC3\xB6k", "tok\xC2\x85"}) {
            testing::LogCapture log;
            set(token);
            // An accepted token logs nothing and is stored byte for byte.
            EXPECT_TRUE(log.entries().empty()) << key;
            EXPECT_EQ(Settings::shared().stringValue(key), token) << key;
        }
    }
    // Under a key that holds no token, a tab is stored, and setConfigValue accepts it.
    Defaults::setConfigValue(PropertyValue(std::string("a\tb")), "ShippingMode");
    EXPECT_EQ(Defaults::GetShippngMode(), "a\tb");
}

TEST_F(VantorellUserDefaultsTest, DeliverySlotIdNothingRemovesTheEntry) {
    Defaults::setDeliverySlotID("slot-7");
    // No value removes the entry rather than storing the empty text.
    Defaults::setDeliverySlotID(std::nullopt);
    EXPECT_EQ(Defaults::getDeliverySlotID(), "");
    EXPECT_EQ(Settings::shared().object("DeliverySlotId"), std::nullopt);
}

TEST_F(VantorellUserDefaultsTest, DeliverySlotArchive) {
    const Defaults::TextDictionary slot = {{"SlotId", "3"}, {"From", "10:00"}};
    // A text dictionary is archived as data and survives a reload.
    Defaults::setDeliverySlot(slot);
    restart();
    EXPECT_EQ(Defaults::getDeliverySlot(), slot);
    EXPECT_TRUE(Settings::shared().dataValue("DeliverySlot").has_value());

    // No value still leaves data under the key (the archived "nothing"), unlike setDeliverySlotID,
    // which removes its entry.
    Defaults::setDeliverySlot(std::nullopt);
    EXPECT_EQ(Defaults::getDeliverySlot(), std::nullopt);
    EXPECT_TRUE(Settings::shared().dataValue("DeliverySlot").has_value());
}

TEST_F(VantorellUserDefaultsTest, ProfileArchiveRoundTripsAndBadEntriesGiveNothing) {
    UserProfileBO profile;
    profile.UserId = "u-1";
    profile.FirstName = "Ann";
    profile.AreaName = "Harbour";
    profile.MobileNo = "91234567";
    profile.IsReceiveOffers = true;
    // A password is set only to show that it is archived empty and never reaches the file.
    profile.Password = "s3cret-pw";
    Defaults::setUserProfile(profile);
    restart();
    const auto back = Defaults::getUserProfile();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->UserId, "u-1");
    EXPECT_EQ(back->FirstName, "Ann");
    EXPECT_EQ(back->AreaName, "Harbour");
    EXPECT_EQ(back->MobileNo, "91234567");
    EXPECT_TRUE(back->IsReceiveOffers);
    EXPECT_EQ(back->Password, "");
    EXPECT_EQ(fileContents().find("s3cret-pw"), std::string::npos);

    Defaults::removeUseProfile();
    EXPECT_EQ(Defaults::getUserProfile(), nullptr);

    // Empty data, data that is not an archive, and text instead of data.
    const std::vector<PropertyValue> badEntries = {
        PropertyValue(PropertyValue::Data{}),
        PropertyValue(PropertyValue::Data{'j', 'u', 'n', 'k'}),
        PropertyValue("not data"),
    };
    for (const auto& entry : badEntries) {
        // Each bad entry is put under both archive keys, so both getters are checked against it.
        Defaults::setConfigValue(entry, "UserProfile");
        Defaults::setConfigValue(entry, "DeliverySlot");
        EXPECT_EQ(Defaults::getUserProfile(), nullptr);
        EXPECT_EQ(Defaults::getDeliverySlot(), std::nullopt);
    }
    // An archive of the other kind is no profile, and no delivery slot.
    const std::string dictionaryArchive = platform::KeyedArchive::archiveTextDictionary({{"UserId", "u-1"}});
    Defaults::setConfigValue(PropertyValue::Data(dictionaryArchive.begin(), dictionaryArchive.end()), "UserProfile");
    EXPECT_EQ(Defaults::getUserProfile(), nullptr);
    const std::string profileArchive = profile.archivedData();
    Defaults::setConfigValue(PropertyValue::Data(profileArchive.begin(), profileArchive.end()), "DeliverySlot");
    EXPECT_EQ(Defaults::getDeliverySlot(), std::nullopt);
}

}  // namespace
}  // namespace vantorell
