#include "vantorell/BusinessLayer/BusinessLogic/Services/Location.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CatalogueReading.hpp"

namespace vantorell {

namespace {

using platform::textAt;
using Reading = CatalogueReading;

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
    request->_serviceURL = session.DEVELOPER_API() + "/Location/" + session.MERCHANT_ID();
    request->serviceName = "Search";
    request->MethodNamee = "POST";
    request->params = {{"InputFormat", std::string("application/xml")}, {"MerchantId", session.MERCHANT_ID()}};
    request->doGetSOAPResponse([tag = request->tag, delegate = callBack, successMessage = std::move(successMessage),
                                failureMessage = std::move(failureMessage)](bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) {
            if (auto listener = delegate->load()) listener->parsingDidFail(SERVER_ERROR, tag);
            return failureMessage(SERVER_ERROR);
        }
        auto outcome = mapLocationsReply(*reply);
        if (auto* locations = std::get_if<std::vector<Ref<LocationBO>>>(&outcome)) {
            return successMessage(std::move(*locations));
        }
        failureMessage(std::move(std::get<std::string>(outcome)));
    });
}

std::variant<std::vector<Ref<LocationBO>>, std::string> Location::mapLocationsReply(const Json& reply) {
    auto reading = Reading::codeAndMessage(reply, "messageCode", "Message");
    if (!reading) return SERVER_ERROR;
    if (Reading::codeIs(reading->code, 1009)) return std::move(reading->message);
    if (!Reading::codeIs(reading->code, 1004)) return Reading::messageOrServerError(std::move(reading->message));
    const Json* list = platform::listOfObjectsAt(reply, "Locations");
    if (list == nullptr) return std::move(reading->message);
    std::vector<Ref<LocationBO>> locations;
    for (const Json& element : *list) locations.push_back(location(element));
    return locations;
}

}  // namespace vantorell
