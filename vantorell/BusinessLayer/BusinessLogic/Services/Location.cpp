/*
 * Fetches the merchant's locations from the developer API and maps the reply into location
 * records. getLocationCodeFromDeveloperAPI posts a Search request and wraps mapLocationsReply in a
 * CatalogueReading completion, which also tells the delegate (callBack) when no usable reply came.
 * mapLocationsReply reads messageCode and Message first, then turns each object of "Locations"
 * into a record through the local location helper.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Location.hpp"

#include <memory>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CatalogueReading.hpp"

namespace vantorell {

namespace {

using platform::textAt;
using Reading = CatalogueReading;

// Reads four text fields of one "Locations" element into a new record. The integration test shows
// that an element without LocationCode still yields a record.
Ref<LocationBO> location(const Json& element) {
    auto record = std::make_shared<LocationBO>();
    Reading::assign(record->strName, textAt(element, "LocationName"));
    Reading::assign(record->strAddress, textAt(element, "Address1"));
    Reading::assign(record->strCode, textAt(element, "LocationCode"));
    Reading::assign(record->strID, textAt(element, "LocationId"));
    return record;
}

}  // namespace

void Location::getLocationCodeFromDeveloperAPI(Callback<std::vector<Ref<LocationBO>>> successMessage,
                                               Callback<std::string> failureMessage) {
    const auto& session = FrameworkSession::sharedQZSession();
    auto request = std::make_shared<HttpRequest>();
    request->tag = rawValue(ParsingConstant::GetLocationCode);
    // Unlike FRONT_API, DEVELOPER_API gets a slash added before "Location". With serviceName
    // "Search", the test server sees /DeveloperAPI/Location/77/Search.
    request->_serviceURL = session.DEVELOPER_API() + "/Location/" + session.MERCHANT_ID();
    request->serviceName = "Search";
    request->MethodNamee = "POST";
    // These params form the request body, which is "InputFormat=application/xml&MerchantId=77" in
    // the integration test.
    request->params = {{"InputFormat", std::string("application/xml")}, {"MerchantId", session.MERCHANT_ID()}};
    request->doGetSOAPResponse(Reading::completionTellingDelegateOfNoReply<std::vector<Ref<LocationBO>>>(
        request->tag, callBack, mapLocationsReply, std::move(successMessage), std::move(failureMessage)));
}

// A missing code or message gives SERVER_ERROR. 1009 returns the Message as it stands, even when
// empty, and any code other than 1004 returns the Message or SERVER_ERROR. 1004 without a list of
// objects under "Locations" returns the Message. Otherwise each element becomes one record, in
// reply order.
std::variant<std::vector<Ref<LocationBO>>, std::string> Location::mapLocationsReply(const Json& reply) {
    auto reading = Reading::codeAndMessage(reply, "messageCode", "Message");
    if (!reading) return SERVER_ERROR;
    if (Reading::codeIs(reading->code, 1009)) return std::move(reading->message);
    if (!Reading::codeIs(reading->code, 1004)) return Reading::messageOrServerError(std::move(reading->message));
    const Json* list = platform::listOfObjectsAt(reply, "Locations");
    if (list == nullptr) return std::move(reading->message);
    return Reading::recordsOf(*list, location);
}

}  // namespace vantorell
