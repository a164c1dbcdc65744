/*
 * Requests a customer record, the store list and a points summary from the merchant's CRM, and
 * maps each reply into business objects. Each operation builds its URL from a FrameworkSession
 * endpoint plus query values and sends a GET tagged with its own ParsingConstant. A generic
 * completion passes the reply through one of three static mappers, routing a string outcome to
 * failureMessage and a record to successMessage. getSecurePoints reads the stored profile first
 * and fails without sending when it has no mobile number.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/CRM.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CatalogueReading.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

namespace {

using platform::textAt;
using Reading = CatalogueReading;

/// The CRM's own verdict: "response"."status"."success" is the text "true" in any letter case.
bool crmReportsSuccess(const Json& response) {
    // A missing status object or a non-text "success" counts as failure; "TRUE" and "True" both
    // pass after lowercasing.
    const auto* status = platform::objectAt(response, "status");
    const auto success = status ? textAt(*status, "success") : std::nullopt;
    return success && platform::asciiLowercase(*success) == "true";
}

/// "response"."customers"."customer" when it is a list of objects.
const Json* crmCustomers(const Json& response) {
    // Returns null when either level is missing or "customer" is not a list of objects, so callers
    // treat that as no customers.
    const auto* customers = platform::objectAt(response, "customers");
    return customers ? platform::listOfObjectsAt(*customers, "customer") : nullptr;
}

// Fills only fields the customer has as text; "email" goes into UserName. Custom fields are copied
// as raw JSON objects only when "custom_fields"."field" is a list of objects; otherwise
// arrcustomFields keeps what it held.
void fillProfile(const Json& customer, UserProfileBO& profile) {
    Reading::assign(profile.FirstName, textAt(customer, "firstname"));
    Reading::assign(profile.LastName, textAt(customer, "lastname"));
    Reading::assign(profile.MobileNo, textAt(customer, "mobile"));
    Reading::assign(profile.Gender, textAt(customer, "gender"));
    Reading::assign(profile.UserName, textAt(customer, "email"));
    const auto* customFields = platform::objectAt(customer, "custom_fields");
    if (const auto* fields = customFields ? platform::listOfObjectsAt(*customFields, "field") : nullptr) {
        profile.arrcustomFields.assign(fields->begin(), fields->end());
    }
}

// Maps one store-locator entry; is24hrs is read as a boolean and the CRM's "state" fills
// state_name.
Ref<StoresBO> store(const Json& element) {
    auto store = std::make_shared<StoresBO>();
    Reading::assign(store->address1, textAt(element, "address1"));
    Reading::assign(store->address2, textAt(element, "address2"));
    Reading::assign(store->address3, textAt(element, "address3"));
    Reading::assign(store->address4, textAt(element, "address4"));
    Reading::assign(store->area_code, textAt(element, "area_code"));
    Reading::assign(store->area_name, textAt(element, "area_name"));
    Reading::assign(store->city_code, textAt(element, "city_code"));
    Reading::assign(store->city_name, textAt(element, "city_name"));
    Reading::assign(store->country_code, textAt(element, "country_code"));
    Reading::assign(store->country_name, textAt(element, "country_name"));
    Reading::assign(store->email, textAt(element, "email"));
    Reading::assign(store->is24hrs, platform::boolAt(element, "is24hrs"));
    Reading::assign(store->longitude, textAt(element, "longitude"));
    Reading::assign(store->lattitude, textAt(element, "lattitide"));
    Reading::assign(store->mobile, textAt(element, "mobile"));
    Reading::assign(store->phone, textAt(element, "phone"));
    Reading::assign(store->state_code, textAt(element, "state_code"));
    Reading::assign(store->state_name, textAt(element, "state"));
    Reading::assign(store->store_name, textAt(element, "store_name"));
    return store;
}

}  // namespace

void CRM::getCustomerDataFromCRMWithMobileNumber(const std::string& mobileNo, Callback<Ref<UserProfileBO>> successMessage,
                                                 Callback<std::string> failureMessage) {
    // All "+" signs are stripped, so "+12" becomes "12".
    const auto extensionCode = platform::replaceAll(VantorellUserDefaults::getExtensionCode(), "+", "");
    // The extension code's query value comes before the mobile number's.
    auto url = FrameworkSession::sharedQZSession().CRM_CUSTOMER_DATA() + queryValue(extensionCode) + queryValue(mobileNo);
    Reading::sendGet(rawValue(ParsingConstant::getCRMData), std::move(url),
                     Reading::completion<Ref<UserProfileBO>>(mapCustomerReply, std::move(successMessage),
                                                             std::move(failureMessage)));
}

void CRM::getStoresDataFromCRM(Callback<std::vector<Ref<StoresBO>>> successMessage, Callback<std::string> failureMessage) {
    Reading::sendGet(rawValue(ParsingConstant::getStoresData), FrameworkSession::sharedQZSession().CRM_STORES(),
                     Reading::completion<std::vector<Ref<StoresBO>>>(mapStoresReply, std::move(successMessage),
                                                                     std::move(failureMessage)));
}

void CRM::getSecurePoints(Callback<Ref<VeltoSecureBO>> successMessage, Callback<std::string> failureMessage) {
    // The stored mobile number says whose points are read: without one nothing is asked.
    const auto profile = VantorellUserDefaults::getUserProfile();
    if (!profile) return failWithoutSending("getSecurePoints", "no user profile is stored", std::move(failureMessage));
    // Dashes are removed before the number is sent, e.g. "555-0100" becomes "5550100". A number
    // made only of dashes ends up empty and is refused below.
    const auto mobileNo = platform::replaceAll(profile->MobileNo, "-", "");
    if (mobileNo.empty()) {
        return failWithoutSending("getSecurePoints", "the stored profile has no mobile number", std::move(failureMessage));
    }
    // points_summary=true asks the CRM for the summary object whose counters mapPointsReply reads.
    auto url = FrameworkSession::sharedQZSession().CRM_SECUREPOINTS() + queryValue(mobileNo) + "&points_summary=true";
    Reading::sendGet(rawValue(ParsingConstant::getSecuredPoints), std::move(url),
                     Reading::completion<Ref<VeltoSecureBO>>(mapPointsReply, std::move(successMessage),
                                                             std::move(failureMessage)));
}

CRM::CustomerOutcome CRM::mapCustomerReply(const Json& reply) {
    const auto* response = platform::objectAt(reply, "response");
    // A missing envelope and a CRM-reported failure both give SERVER_ERROR, so callers cannot tell
    // them apart.
    if (!response || !crmReportsSuccess(*response)) return SERVER_ERROR;
    auto profile = std::make_shared<UserProfileBO>();
    // A CRM that knows no customer still answers: the profile stays empty.
    if (const auto* customers = crmCustomers(*response); customers && !customers->empty()) {
        fillProfile(customers->front(), *profile);
    }
    return profile;
}

CRM::StoresOutcome CRM::mapStoresReply(const Json& reply) {
    // Only a list of objects under "JSON" is accepted; an empty list maps to an empty store list,
    // not an error.
    const auto* elements = platform::listOfObjectsAt(reply, "JSON");
    if (!elements) return STORES_ERROR;
    return Reading::recordsOf(*elements, store);
}

CRM::PointsOutcome CRM::mapPointsReply(const Json& reply) {
    const auto* response = platform::objectAt(reply, "response");
    const auto* customers = response ? crmCustomers(*response) : nullptr;
    // The customers are tested before crmReportsSuccess because a non-null list implies `response`
    // is non-null, so dereferencing it is then sound. An empty customer list fails here, unlike in
    // mapCustomerReply.
    if (!customers || customers->empty() || !crmReportsSuccess(*response)) return SERVER_ERROR;

    const auto& customer = customers->front();
    auto points = std::make_shared<VeltoSecureBO>();
    // Hosts read the record by these pairings, which cross the CRM's own names: the lifetime
    // total is the record's loyalty_points and the CRM's loyalty_points its fltReturned.
    Reading::assign(points->loyalty_points, platform::wholeAt(customer, "lifetime_points"));
    Reading::assign(points->fltReturned, platform::wholeAt(customer, "loyalty_points"));
    // Without a points_summary object the expired, redeemed and adjusted counters keep their
    // defaults.
    if (const auto* summary = platform::objectAt(customer, "points_summary")) {
        Reading::assign(points->fltExpired, platform::wholeAt(*summary, "expired"));
        Reading::assign(points->fltRedeemed, platform::wholeAt(*summary, "redeemed"));
        Reading::assign(points->fltAdjusted, platform::wholeAt(*summary, "adjusted"));
    }
    return points;
}

}  // namespace vantorell
