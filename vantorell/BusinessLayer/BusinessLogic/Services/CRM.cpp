#include "vantorell/BusinessLayer/BusinessLogic/Services/CRM.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

namespace {

/// Sends a CRM GET and hands the mapped reply to exactly one callback.
template <class Value, class Mapping>
void sendCrmRequest(ParsingConstant kind, std::string url, Mapping map, Callback<Value> successMessage,
                    Callback<std::string> failureMessage) {
    auto request = std::make_shared<HttpRequest>();
    request->tag = rawValue(kind);
    request->MethodNamee = "GET";
    request->_serviceURL = std::move(url);
    request->doGetSOAPResponse([map, successMessage = std::move(successMessage),
                                failureMessage = std::move(failureMessage)](bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) return failureMessage(BaseBL::SERVER_ERROR);
        auto outcome = map(*reply);
        if (auto* message = std::get_if<std::string>(&outcome)) return failureMessage(std::move(*message));
        successMessage(std::get<Value>(std::move(outcome)));
    });
}

/// The CRM's own verdict: "response"."status"."success" is the text "true" in any letter case.
bool crmReportsSuccess(const Json& response) {
    const auto* status = platform::objectAt(response, "status");
    const auto success = status ? platform::textAt(*status, "success") : std::nullopt;
    return success && platform::asciiLowercase(*success) == "true";
}

/// "response"."customers"."customer" when it is a list of objects.
const Json* crmCustomers(const Json& response) {
    const auto* customers = platform::objectAt(response, "customers");
    return customers ? platform::listOfObjectsAt(*customers, "customer") : nullptr;
}

void readText(const Json& object, std::string_view key, std::string& field) {
    if (auto text = platform::textAt(object, key)) field = std::move(*text);
}

void readWhole(const Json& object, std::string_view key, std::int64_t& field) {
    if (auto whole = platform::wholeAt(object, key)) field = *whole;
}

void fillProfile(const Json& customer, UserProfileBO& profile) {
    readText(customer, "firstname", profile.FirstName);
    readText(customer, "lastname", profile.LastName);
    readText(customer, "mobile", profile.MobileNo);
    readText(customer, "gender", profile.Gender);
    readText(customer, "email", profile.UserName);
    const auto* customFields = platform::objectAt(customer, "custom_fields");
    if (const auto* fields = customFields ? platform::listOfObjectsAt(*customFields, "field") : nullptr) {
        profile.arrcustomFields.assign(fields->begin(), fields->end());
    }
}

Ref<StoresBO> store(const Json& element) {
    auto store = std::make_shared<StoresBO>();
    readText(element, "address1", store->address1);
    readText(element, "address2", store->address2);
    readText(element, "address3", store->address3);
    readText(element, "address4", store->address4);
    readText(element, "area_code", store->area_code);
    readText(element, "area_name", store->area_name);
    readText(element, "city_code", store->city_code);
    readText(element, "city_name", store->city_name);
    readText(element, "country_code", store->country_code);
    readText(element, "country_name", store->country_name);
    readText(element, "email", store->email);
    if (auto open = platform::boolAt(element, "is24hrs")) store->is24hrs = *open;
    readText(element, "longitude", store->longitude);
    readText(element, "lattitide", store->lattitude);
    readText(element, "mobile", store->mobile);
    readText(element, "phone", store->phone);
    readText(element, "state_code", store->state_code);
    readText(element, "state", store->state_name);
    readText(element, "store_name", store->store_name);
    return store;
}

}  // namespace

void CRM::getCustomerDataFromCRMWithMobileNumber(const std::string& mobileNo, Callback<Ref<UserProfileBO>> successMessage,
                                                 Callback<std::string> failureMessage) {
    const auto extensionCode = platform::replaceAll(VantorellUserDefaults::getExtensionCode(), "+", "");
    auto url = FrameworkSession::sharedQZSession().CRM_CUSTOMER_DATA() + queryValue(extensionCode) + queryValue(mobileNo);
    sendCrmRequest(ParsingConstant::getCRMData, std::move(url), mapCustomerReply, std::move(successMessage),
                   std::move(failureMessage));
}

void CRM::getStoresDataFromCRM(Callback<std::vector<Ref<StoresBO>>> successMessage, Callback<std::string> failureMessage) {
    sendCrmRequest(ParsingConstant::getStoresData, FrameworkSession::sharedQZSession().CRM_STORES(), mapStoresReply,
                   std::move(successMessage), std::move(failureMessage));
}

void CRM::getSecurePoints(Callback<Ref<VeltoSecureBO>> successMessage, Callback<std::string> failureMessage) {
    // The stored mobile number says whose points are read: without one nothing is asked.
    const auto profile = VantorellUserDefaults::getUserProfile();
    const auto mobileNo = profile ? platform::replaceAll(profile->MobileNo, "-", "") : std::string();
    if (mobileNo.empty()) return failWithoutSending(std::move(failureMessage));
    auto url = FrameworkSession::sharedQZSession().CRM_SECUREPOINTS() + queryValue(mobileNo) + "&points_summary=true";
    sendCrmRequest(ParsingConstant::getSecuredPoints, std::move(url), mapPointsReply, std::move(successMessage),
                   std::move(failureMessage));
}

CRM::CustomerOutcome CRM::mapCustomerReply(const Json& reply) {
    const auto* response = platform::objectAt(reply, "response");
    if (!response || !crmReportsSuccess(*response)) return SERVER_ERROR;
    auto profile = std::make_shared<UserProfileBO>();
    // A CRM that knows no customer still answers: the profile stays empty.
    if (const auto* customers = crmCustomers(*response); customers && !customers->empty()) {
        fillProfile(customers->front(), *profile);
    }
    return profile;
}

CRM::StoresOutcome CRM::mapStoresReply(const Json& reply) {
    const auto* elements = platform::listOfObjectsAt(reply, "JSON");
    if (!elements) return STORES_ERROR;
    std::vector<Ref<StoresBO>> stores;
    stores.reserve(elements->size());
    for (const auto& element : *elements) stores.push_back(store(element));
    return stores;
}

CRM::PointsOutcome CRM::mapPointsReply(const Json& reply) {
    const auto* response = platform::objectAt(reply, "response");
    const auto* customers = response ? crmCustomers(*response) : nullptr;
    if (!customers || customers->empty() || !crmReportsSuccess(*response)) return SERVER_ERROR;

    const auto& customer = customers->front();
    auto points = std::make_shared<VeltoSecureBO>();
    // Hosts read the record by these pairings, which cross the CRM's own names: the lifetime
    // total is the record's loyalty_points and the CRM's loyalty_points its fltReturned.
    readWhole(customer, "lifetime_points", points->loyalty_points);
    readWhole(customer, "loyalty_points", points->fltReturned);
    if (const auto* summary = platform::objectAt(customer, "points_summary")) {
        readWhole(*summary, "expired", points->fltExpired);
        readWhole(*summary, "redeemed", points->fltRedeemed);
        readWhole(*summary, "adjusted", points->fltAdjusted);
    }
    return points;
}

}  // namespace vantorell
