// Initial values of the customer, checkout, place, menu and configuration records: every text
// empty, every number zero, every flag false and every list empty, except where a record says
// otherwise. The member pointers also pin each field's name and type.

#include <gtest/gtest.h>

#include <chrono>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/BannersBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CategoryBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ConfigureBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CountriesBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CouponsBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/DaySlotBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/LocationBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/PaymentOptionsBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ReviewBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ShipingAddressBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ShippingOptionBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ShoppingListBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/SideMenuBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/StoreAddressBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/StoresBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/TimeSlotsBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/UserProfileBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/VeltoSecureBO.hpp"
#include "vantorell/Platform/Clock.hpp"

namespace vantorell {
namespace {

// A list of (printed name, pointer to a member of type T in record R) pairs; the name only labels
// failure messages, while the pointer does the reading.
template <class R, class T>
using Fields = std::vector<std::pair<const char*, T R::*>>;

// Expands to a brace pair of the member's spelled name and its member pointer, resolved against
// whatever `R` the enclosing block aliases. That is why each record below sits in its own block
// with its own `using R`. A renamed member fails to compile. A member of another type fails too,
// because the pointer must convert to the list's `T R::*`: a float member cannot enter the
// `std::string` list.
#define FIELD(name) \
    { #name, &R::name }

// Builds one record through its default constructor and checks every listed member against its
// type's zero: text empty, whole number 0, flag false. An empty list simply checks nothing. A
// failure prints the record and field joined by a dot, for example "UserProfileBO.City", and the
// remaining fields are still checked.
template <class R>
void expectDefaults(const char* record, const Fields<R, std::string>& texts,
                    const Fields<R, std::int64_t>& wholes, const Fields<R, bool>& flags) {
    // One instance serves every check, so all fields are read from the same freshly constructed
    // record.
    const auto made = std::make_shared<R>();
    for (const auto& [name, field] : texts) {
        // `.*` reads the member that the pointer names from the instance; the same form is used
        // for the other two lists.
        EXPECT_EQ((*made).*field, "") << record << "." << name;
    }
    for (const auto& [name, field] : wholes) {
        EXPECT_EQ((*made).*field, 0) << record << "." << name;
    }
    for (const auto& [name, field] : flags) {
        EXPECT_FALSE((*made).*field) << record << "." << name;
    }
}

TEST(BusinessObjectsDefaultsTest, CustomerProfile) {
    {
        using R = UserProfileBO;
        // The profile has text and flag members but no whole-number member, hence the empty middle
        // list.
        expectDefaults<R>(
            "UserProfileBO",
            {FIELD(UserInfoId),  FIELD(UserId),     FIELD(MerchantId),      FIELD(UserName),
             FIELD(FirstName),   FIELD(LastName),   FIELD(PostalAddress),   FIELD(AlternateEmail),
             FIELD(City),        FIELD(Pin),        FIELD(State),           FIELD(Country),
             FIELD(PhoneNo),     FIELD(Street),     FIELD(MobileNo),        FIELD(BirthDate),
             FIELD(Gender),      FIELD(Occupation), FIELD(Industry),        FIELD(OtherArea),
             FIELD(CountryName), FIELD(StateName),  FIELD(CityName),        FIELD(AreaName),
             FIELD(OtherCity),   FIELD(Password),   FIELD(ConfirmPassword), FIELD(Countries),
             FIELD(States)},
            {}, {FIELD(IsReceiveOffers), FIELD(isSelected)});
    }
    // A plain value is enough here; the optional and list members do not fit the three typed lists
    // and are checked directly.
    UserProfileBO profile;
    // The default must hold a value that is the empty string. An empty optional, or one holding
    // any other text, fails this comparison.
    EXPECT_EQ(profile.IsMobileMapped, std::optional<std::string>(""))
        << "present and empty, not absent";
    EXPECT_TRUE(profile.arrcustomFields.empty());
}

TEST(BusinessObjectsDefaultsTest, ShippingAddress) {
    {
        using R = ShipingAddressBO;
        // The record's name is spelled as the type is declared, with one "p", so it matches the
        // type when a failure prints.
        expectDefaults<R>("ShipingAddressBO",
                          {FIELD(shippingaddressid),
                           FIELD(userId),
                           FIELD(firstname),
                           FIELD(lastname),
                           FIELD(address1),
                           FIELD(address2),
                           FIELD(state),
                           FIELD(stateId),
                           FIELD(pin),
                           FIELD(countrycode),
                           FIELD(countryId),
                           FIELD(citycode),
                           FIELD(cityId),
                           FIELD(phoneno),
                           FIELD(mobileno),
                           FIELD(email),
                           FIELD(othercity),
                           FIELD(landmark),
                           FIELD(countryName),
                           FIELD(stateName),
                           FIELD(cityName),
                           FIELD(shipTelephone),
                           FIELD(shipEmail),
                           FIELD(shipTelephoneCode),
                           FIELD(billTelephone),
                           FIELD(billTelephoneCode),
                           FIELD(billMobileCode),
                           FIELD(shipMobileCode)},
                          {}, {FIELD(isSelected), FIELD(isShippingAddressDifferent)});
    }
}

TEST(BusinessObjectsDefaultsTest, CheckoutOptions) {
    {
        using R = ShippingOptionBO;
        expectDefaults<R>("ShippingOptionBO",
                          {FIELD(ShippingMode), FIELD(ShippingModeId), FIELD(SupplierId)}, {},
                          {FIELD(isselected)});
    }
    {
        using R = PaymentOptionsBO;
        expectDefaults<R>("PaymentOptionsBO",
                          {FIELD(GatewayId), FIELD(GatewayTitle), FIELD(PaymentType),
                           FIELD(Paymentoption), FIELD(SupplierId)},
                          {}, {FIELD(isSelected)});
    }
    {
        using R = CouponsBO;
        // `RuleId` sits in the whole-number list, so the member pointer pins it as `std::int64_t`,
        // while `VoucherAmount` and `MaxDiscount` are pinned as text.
        expectDefaults<R>("CouponsBO",
                          {FIELD(CampaignId), FIELD(CampaignTitle), FIELD(CampaignType),
                           FIELD(VoucherAmount), FIELD(MaxDiscount), FIELD(VoucherCode)},
                          {FIELD(RuleId)}, {FIELD(isSelected)});
    }
}

TEST(BusinessObjectsDefaultsTest, DeliverySlots) {
    {
        using R = DaySlotBO;
        // The day slot's only text is `Day`. Its list of time slots is checked separately, because
        // a vector fits none of the three lists.
        expectDefaults<R>("DaySlotBO", {FIELD(Day)}, {}, {FIELD(isSelected)});
    }
    {
        using R = TimeSlotsBO;
        // `Status` and `IsDisabled` are pinned as flags, while `MaxOrders`, `LeadTime` and
        // `Intervel` are pinned as text.
        expectDefaults<R>(
            "TimeSlotsBO",
            {FIELD(FormatedSlotRange), FIELD(FormatedDate), FIELD(DeliveryDate),
             FIELD(DeliverySlotDate), FIELD(DeliverySlotID), FIELD(MerchantID), FIELD(StartTime),
             FIELD(EndTime), FIELD(LeadTime), FIELD(Intervel), FIELD(MaxOrders)},
            {}, {FIELD(Status), FIELD(IsDisabled), FIELD(isSelected)});
    }
    // A day starts with no time slots at all.
    EXPECT_TRUE(DaySlotBO().arrTimeSlots.empty());
}

TEST(BusinessObjectsDefaultsTest, Places) {
    {
        using R = LocationBO;
        // `isActive` is the only flag besides the selection mark. The coordinates and the update
        // time are checked further down, since they are neither text, whole number nor flag.
        expectDefaults<R>("LocationBO",
                          {FIELD(strPincode),
                           FIELD(areaCode),
                           FIELD(areaName),
                           FIELD(strCity),
                           FIELD(strCityID),
                           FIELD(strCountry),
                           FIELD(strCountryCode),
                           FIELD(strDelDistanceArial),
                           FIELD(strDelDistanceRoad),
                           FIELD(strDeliveryMode),
                           FIELD(strDisplayCategories),
                           FIELD(strState),
                           FIELD(strStateCode),
                           FIELD(strType),
                           FIELD(strID),
                           FIELD(strCode),
                           FIELD(strName),
                           FIELD(strDescription),
                           FIELD(strTimeZone),
                           FIELD(strExternId),
                           FIELD(strCurrId),
                           FIELD(strLangId),
                           FIELD(strLastUpdatedBy),
                           FIELD(strMobile),
                           FIELD(strLandLine),
                           FIELD(strEmail),
                           FIELD(strLangCode),
                           FIELD(strAddress),
                           FIELD(strLangLocale)},
                          {}, {FIELD(isActive), FIELD(isSelected)});
    }
    {
        using R = StoresBO;
        // Here `lattitude` and `longitude` are text, unlike the float pair of `LocationBO`;
        // `distance` is checked below.
        expectDefaults<R>(
            "StoresBO",
            {FIELD(address1), FIELD(address2), FIELD(address3), FIELD(address4), FIELD(area_code),
             FIELD(area_name), FIELD(city_code), FIELD(city_name), FIELD(country_code),
             FIELD(country_name), FIELD(email), FIELD(lattitude), FIELD(longitude), FIELD(mobile),
             FIELD(phone), FIELD(state_code), FIELD(state_name), FIELD(store_name)},
            {}, {FIELD(is24hrs), FIELD(isSelected)});
    }
    {
        using R = StoreAddressBO;
        // The store address keeps every field as text, including ones named like flags such as
        // `IsDistributionCenter` and `IsInStorePickup`; only `isSelected` is a flag.
        expectDefaults<R>("StoreAddressBO",
                          {FIELD(LocationCode),
                           FIELD(lastname),
                           FIELD(LocationName),
                           FIELD(Address1),
                           FIELD(Address2),
                           FIELD(City),
                           FIELD(Area),
                           FIELD(State),
                           FIELD(Country),
                           FIELD(Pin),
                           FIELD(Contact1),
                           FIELD(Contact2),
                           FIELD(Description),
                           FIELD(Latitude),
                           FIELD(Longitude),
                           FIELD(LocationType),
                           FIELD(IsDistributionCenter),
                           FIELD(EmailId),
                           FIELD(IsParticipateInStock),
                           FIELD(IsDefaultLocation),
                           FIELD(IsOfflinneCheckoutEnabled),
                           FIELD(IsPointOfSale),
                           FIELD(IsOfflineDeals),
                           FIELD(StoreOnTime),
                           FIELD(StoreOffTime),
                           FIELD(StoreOnline),
                           FIELD(IsInStorePickup)},
                          {}, {FIELD(isSelected)});
    }
    {
        using R = CountriesBO;
        expectDefaults<R>("CountriesBO",
                          {FIELD(locationId), FIELD(locationName), FIELD(countryCode),
                           FIELD(countryId), FIELD(currency)},
                          {}, {FIELD(isSelected)});
    }
    // These assertions fail the build, not the test run, if a coordinate type changes: location
    // coordinates must be single precision and store distance double.
    static_assert(std::is_same_v<decltype(LocationBO::lattitude), float>);
    static_assert(std::is_same_v<decltype(LocationBO::longitude), float>);
    static_assert(std::is_same_v<decltype(StoresBO::distance), double>);
    LocationBO location;
    // Each coordinate starts at exactly zero.
    EXPECT_EQ(location.lattitude, 0.0f);
    EXPECT_EQ(location.longitude, 0.0f);
    EXPECT_EQ(StoresBO().distance, 0.0);
}

TEST(BusinessObjectsDefaultsTest, CategoriesAndBanners) {
    {
        using R = CategoryBO;
        // The list matches the header: `displaySequence` is the record's one whole number and
        // `isSelected` its one flag.
        expectDefaults<R>(
            "CategoryBO",
            {FIELD(level1), FIELD(leveltype), FIELD(level2), FIELD(level3), FIELD(level4),
             FIELD(level1_Id), FIELD(level2_Id), FIELD(level3_Id), FIELD(level4_Id)},
            {FIELD(displaySequence)}, {FIELD(isSelected)});
    }
    {
        using R = SideMenuBO;
        expectDefaults<R>("SideMenuBO", {FIELD(strType), FIELD(strValue), FIELD(strID)},
                          {FIELD(displaySequence)}, {FIELD(isSelected)});
    }
    {
        using R = BannersBO;
        // `StoreID` is the banner's only whole number. `Height`, `Width` and `EndDate` are pinned
        // as text.
        expectDefaults<R>(
            "BannersBO",
            {FIELD(BrandID), FIELD(CityID), FIELD(itemid), FIELD(itemtype), FIELD(BrandTagID),
             FIELD(CategoryID), FIELD(ContentType), FIELD(ContentUrl), FIELD(Description),
             FIELD(Height), FIELD(HostingProvider), FIELD(IsTargetNewPage), FIELD(RefCode),
             FIELD(ReferenceType), FIELD(TargetID), FIELD(TargetType), FIELD(Thumbnail),
             FIELD(Width), FIELD(EndDate)},
            {FIELD(StoreID)}, {FIELD(isSelected)});
    }
    // A side-menu entry starts with no sub-categories.
    EXPECT_TRUE(SideMenuBO().arrSubCategories.empty());
}

TEST(BusinessObjectsDefaultsTest, ReviewsShoppingListsLoyaltyAndConfiguration) {
    {
        using R = ReviewBO;
        // `Rating` is a whole number, while `IsGoLive` and `CreatedDateTime` are text.
        expectDefaults<R>("ReviewBO",
                          {FIELD(UserId), FIELD(UserName), FIELD(ProductTitle), FIELD(ReviewTitle),
                           FIELD(ReviewDescription), FIELD(CreatedDateTime), FIELD(IsGoLive)},
                          {FIELD(Rating)}, {FIELD(isSelected)});
    }
    {
        using R = ShoppingListBO;
        // `userGroupId` is the list's only whole number; `allowUserToAddItems` and
        // `displayingMyAccount` are text, not flags.
        expectDefaults<R>(
            "ShoppingListBO",
            {FIELD(shopingListId), FIELD(listName), FIELD(privacyLevel), FIELD(userId),
             FIELD(merchantId), FIELD(createdDate), FIELD(modifiedDate), FIELD(allowUserToAddItems),
             FIELD(displayingMyAccount), FIELD(createdBy), FIELD(refCode)},
            {FIELD(userGroupId)}, {FIELD(isSelected)});
    }
    {
        using R = VeltoSecureBO;
        // This record has no text members to check, hence the empty first list. All five listed
        // numbers are pinned as `std::int64_t` by the list's pointer type, whatever their names
        // suggest.
        expectDefaults<R>("VeltoSecureBO", {},
                          {FIELD(loyalty_points), FIELD(fltExpired), FIELD(fltRedeemed),
                           FIELD(fltAdjusted), FIELD(fltReturned)},
                          {FIELD(isSelected)});
    }
    {
        using R = ConfigureBO;
        // This matches the header: three text members and the selection mark. The shared list is
        // checked at the end of the test.
        expectDefaults<R>("ConfigureBO", {FIELD(propertyname), FIELD(propertyvalue), FIELD(pk)}, {},
                          {FIELD(isSelected)});
    }
    // A shopping list starts with no items.
    EXPECT_TRUE(ShoppingListBO().items.empty());
    // A default `ConfigureBO` has no list at all, not an empty one, so code reading `locationList`
    // must test it for null before dereferencing.
    EXPECT_EQ(ConfigureBO().locationList, nullptr) << "no list at all, not an empty one";
}

#undef FIELD

// Installs a clock source that returns `now`, which is captured by reference. Advancing `now`
// between constructions therefore moves the time each record sees.
TEST(LocationBOTest, LastUpdatedIsTheMomentOfCreation) {
    // A fixed starting instant, so the first record's stamp can be compared exactly.
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    auto now = start;
    platform::Clock::setSourceForTesting([&now] { return now; });
    const auto first = std::make_shared<LocationBO>();
    // Moving one second between the two constructions shows that each record reads the clock when
    // it is built, rather than sharing one stamp.
    now += std::chrono::seconds(1);
    const auto second = std::make_shared<LocationBO>();
    // The test source is cleared as soon as both records exist, before any expectation runs. No
    // later call in this test sees the fixed clock.
    platform::Clock::setSourceForTesting(nullptr);

    EXPECT_EQ(first->strLastUpdatedOn, start);
    // The stamps differ by exactly the one second added to `now`.
    EXPECT_EQ(second->strLastUpdatedOn - first->strLastUpdatedOn, std::chrono::seconds(1));
}

// Storing a double into a float member rounds it to single precision. The printed digits prove the
// member keeps only float accuracy.
TEST(LocationBOTest, CoordinatesAreSinglePrecision) {
    LocationBO location;
    // 77.5945627 becomes the nearest float, which prints as 77.594566 with six decimals, not the
    // 77.594563 that the double would print.
    location.longitude = static_cast<float>(77.5945627);
    char digits[32];
    // Widening the float back to double is exact, so the fixed six-decimal text shows the stored
    // float's digits and not the original literal.
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, double(location.longitude),
                                      std::chars_format::fixed, 6);
    // Stops the test if the conversion failed, so the string below is never built from an
    // unwritten buffer.
    ASSERT_EQ(error, std::errc());
    EXPECT_EQ(std::string(digits, end), "77.594566");
}

TEST(ConfigureBOTest, LocationListIsSharedWithItsOtherHolders) {
    auto list = std::make_shared<std::vector<Json>>();
    ConfigureBO property;
    // Assigning the pointer stores that very list: from here on `list` and `property.locationList`
    // name one vector.
    property.locationList = list;
    // The push goes through the outside handle, yet the size check below reads it through the
    // record, so it counts 1.
    list->push_back(Json{{"LocationCode", "BLR"}});
    ASSERT_NE(property.locationList, nullptr);
    EXPECT_EQ(property.locationList->size(), 1u);

    // Copying the record copies the shared pointer, not the vector, so the copy shares the list
    // too.
    ConfigureBO copy = property;
    copy.locationList->push_back("second");
    // The push made through the copy grows the original list, from 1 to 2 elements.
    EXPECT_EQ(list->size(), 2u);
}

// Day slots hold their time slots by shared pointer, so one slot object can belong to several
// days.
TEST(DaySlotBOTest, ASlotInTwoDaysIsOneObject) {
    auto slot = std::make_shared<TimeSlotsBO>();
    DaySlotBO monday;
    DaySlotBO tuesday;
    monday.arrTimeSlots.push_back(slot);
    tuesday.arrTimeSlots.push_back(slot);
    // An edit made through Monday's list changes the single shared object, and Tuesday reads the
    // same range text.
    monday.arrTimeSlots[0]->FormatedSlotRange = "10:00 - 12:00";
    EXPECT_EQ(tuesday.arrTimeSlots[0]->FormatedSlotRange, "10:00 - 12:00");
}

}  // namespace
}  // namespace vantorell
