/*
 * Builds GET requests for the merchant's geography, meaning countries, states and cities from the
 * developer API, and for its stores from the front API. It then maps each JSON reply to either a
 * result or a failure message. Each public operation pairs one URL with one static map function
 * through Reading::completion, which hands the mapped variant to the success or failure callback.
 * The map functions take only the reply, so tests can call them directly. Geography replies are
 * judged by "messageCode" and store replies by "MessageCode"; listed stores and pin-code stores
 * read different keys into LocationBO.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Store.hpp"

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

// Geography codes are compared as text: in the tests "1004" succeeds, while " 1004", "1004.0" and
// a numeric 1004 do not.
constexpr std::int64_t kGeographySuccess = 1004;
// Only states and cities treat this code as a refusal; for them its message, even an empty one,
// becomes the failure.
constexpr std::int64_t kGeographyRefusal = 1009;
// Store codes are compared as text too: "+200" passes, while " 200" and a numeric 200 do not.
constexpr std::int64_t kStoresSuccess = 200;

// The merchant id is appended directly after `path`, so `path` must end in "/". For example
// "/Store/States/" with segment "IN" and merchant 77 gives ".../Store/States/77/IN". pathSegment
// encodes the segment, so "1/../x" becomes "1%2F..%2Fx", and an empty segment leaves a trailing
// "/".
std::string developerApiUrl(std::string_view path, std::optional<std::string_view> segment = std::nullopt) {
    const auto& session = FrameworkSession::sharedQZSession();
    std::string url = session.DEVELOPER_API() + std::string(path) + session.MERCHANT_ID();
    if (!segment) return url;
    return url + "/" + BaseBL::pathSegment(*segment);
}

/// A contact number written with a leading "0" (a trunk prefix) is shown in international form.
std::string contactNumber(std::string_view number) {
    // Examples: "020123" becomes "+20123", "0020" becomes "+020", and a lone "0" becomes "+".
    // "+9120" has no leading zero and is kept as it came.
    if (!number.starts_with('0')) return std::string(number);
    std::string international("+");
    return international.append(number.substr(1));
}

// Reads one all-stores or nearest-stores record. A missing or wrongly typed value leaves its field
// as a new LocationBO holds it. "ID" goes through numberTextAt, so 25 gives "25" and 25.5 gives
// "25.5", but the string "26" gives "". The coordinates are read as numbers only, so "73.8" as
// text leaves longitude at 0 while 18 gives 18.0.
Ref<LocationBO> listedStore(const Json& element, bool withLocationCode) {
    auto store = std::make_shared<LocationBO>();
    Reading::assign(store->strPincode, textAt(element, "Pincode"));
    Reading::assign(store->strID, Reading::numberTextAt(element, "ID"));
    Reading::assign(store->strName, textAt(element, "Name"));
    Reading::assign(store->strAddress, textAt(element, "Address"));
    Reading::assign(store->strCity, textAt(element, "City"));
    Reading::assign(store->strCityID, textAt(element, "CityID"));
    Reading::assign(store->strCountry, textAt(element, "Country"));
    Reading::assign(store->strState, textAt(element, "State"));
    Reading::assign(store->areaCode, textAt(element, "Area"));
    Reading::assign(store->longitude, platform::floatAt(element, "Longitude"));
    Reading::assign(store->lattitude, platform::floatAt(element, "Latitude"));
    Reading::assign(store->areaName, textAt(element, "AreaName"));
    // Only a text "ContactNo" is rewritten into strMobile.
    if (auto contact = textAt(element, "ContactNo")) store->strMobile = contactNumber(*contact);
    // Only the all-stores reply fills strCode; nearest stores leave it empty.
    if (withLocationCode) Reading::assign(store->strCode, textAt(element, "LocationCode"));
    return store;
}

// Pin-code records read "Area" into areaName rather than areaCode, and read "ID" as text only, so
// a numeric 25 leaves strID empty while "26" is kept. No coordinates or contact number are read.
Ref<LocationBO> pincodeStore(const Json& element) {
    auto store = std::make_shared<LocationBO>();
    Reading::assign(store->strCountry, textAt(element, "Country"));
    Reading::assign(store->areaName, textAt(element, "Area"));
    Reading::assign(store->strAddress, textAt(element, "Address"));
    Reading::assign(store->strCity, textAt(element, "City"));
    Reading::assign(store->strCityID, textAt(element, "CityID"));
    Reading::assign(store->strID, textAt(element, "ID"));
    Reading::assign(store->strName, textAt(element, "Name"));
    Reading::assign(store->strPincode, textAt(element, "Pincode"));
    Reading::assign(store->strState, textAt(element, "State"));
    return store;
}

/// The all-stores and nearest-stores reply: a code other than 200 or no list of stores fails
/// with the message as it came.
std::variant<Store::Stores, std::string> listedStoresReply(const Json& reply, bool withLocationCode) {
    // As the tests show, a numeric code or a missing "Message" yields no reading, hence
    // SERVER_ERROR.
    auto reading = Reading::codeAndMessage(reply, "MessageCode", "Message");
    if (!reading) return BaseBL::SERVER_ERROR;
    const Json* list = platform::listOfObjectsAt(reply, "Stores");
    // The message goes out unchanged even when empty. A missing "Stores", or one mixing objects
    // with other values, fails even under code 200.
    if (!Reading::codeIs(reading->code, kStoresSuccess) || list == nullptr) return std::move(reading->message);
    // One record per list element, in reply order.
    return Reading::recordsOf(*list, [withLocationCode](const Json& element) { return listedStore(element, withLocationCode); });
}

}  // namespace

void Store::getAllCountries(Callback<Json> successMessage, Callback<std::string> failureMessage) {
    Reading::sendGet(rawValue(ParsingConstant::GetAllCountries), developerApiUrl("/Store/Countries/"),
                     Reading::completion<Json>(mapCountriesReply, std::move(successMessage), std::move(failureMessage)));
}

void Store::getAllStatesByCountryId(const std::string& countryId, Callback<std::vector<Json>> successMessage,
                                    Callback<std::string> failureMessage) {
    // The lambda binds "State" as the list key; the city call below binds "City" the same way.
    Reading::sendGet(rawValue(ParsingConstant::GetAllStates), developerApiUrl("/Store/States/", countryId),
                     Reading::completion<std::vector<Json>>([](const Json& reply) { return mapRegionsReply(reply, "State"); },
                                                   std::move(successMessage), std::move(failureMessage)));
}

void Store::getAllCitiesByStateId(const std::string& stateId, Callback<std::vector<Json>> successMessage,
                                  Callback<std::string> failureMessage) {
    Reading::sendGet(rawValue(ParsingConstant::GetAllCities), developerApiUrl("/Store/Cities/", stateId),
                     Reading::completion<std::vector<Json>>([](const Json& reply) { return mapRegionsReply(reply, "City"); },
                                                   std::move(successMessage), std::move(failureMessage)));
}

void Store::getAllStores(Callback<Stores> successMessage, Callback<std::string> failureMessage) {
    // With FRONT_API ending in "/", this yields ".../front/Stores/77".
    Reading::sendGet(rawValue(ParsingConstant::getStores), Reading::frontApiUrl("Stores/"),
                     Reading::completion<Stores>(mapAllStoresReply, std::move(successMessage), std::move(failureMessage)));
}

void Store::getStoresWithPincode(const std::string& strPinCode, Callback<Stores> successMessage,
                                 Callback<std::string> failureMessage) {
    // The pin code is encoded as a query value, so "411 001" becomes "pincode=411%20001" and
    // "4&x=1" cannot add a parameter.
    Reading::sendGet(rawValue(ParsingConstant::GetStoreID), Reading::frontApiUrl("Stores/", {{"pincode", strPinCode}}),
                     Reading::completion<Stores>(mapStoresWithPincodeReply, std::move(successMessage), std::move(failureMessage)));
}

void Store::getNearestLocations(const std::string& latitude, const std::string& logitute,
                                Callback<Stores> successMessage, Callback<std::string> failureMessage) {
    // The pairs are sent in this order, giving "?latitude=...&longitude=...".
    const TextPairs query = {{"latitude", latitude}, {"longitude", logitute}};
    Reading::sendGet(rawValue(ParsingConstant::getNearestLocations), Reading::frontApiUrl("Stores/", query),
                     Reading::completion<Stores>(mapNearestLocationsReply, std::move(successMessage), std::move(failureMessage)));
}

std::variant<Json, std::string> Store::mapCountriesReply(const Json& reply) {
    auto reading = Reading::codeAndMessage(reply, "messageCode", "Message");
    if (!reading) return SERVER_ERROR;
    // Any code other than 1004, including 1009, fails; an empty message there becomes
    // SERVER_ERROR.
    if (!Reading::codeIs(reading->code, kGeographySuccess)) return Reading::messageOrServerError(std::move(reading->message));
    // Success hands back the entire reply, "Countries" included and unexamined.
    return reply;
}

std::variant<std::vector<Json>, std::string> Store::mapRegionsReply(const Json& reply, std::string_view listKey) {
    auto reading = Reading::codeAndMessage(reply, "messageCode", "Message");
    if (!reading) return SERVER_ERROR;
    // The refusal check comes before the success check, and its message is returned even when
    // empty, unlike other failing codes.
    if (Reading::codeIs(reading->code, kGeographyRefusal)) return std::move(reading->message);
    if (!Reading::codeIs(reading->code, kGeographySuccess)) return Reading::messageOrServerError(std::move(reading->message));
    std::vector<Json> regions;
    // A missing key, a non-list, or a list holding any non-object yields an empty success rather
    // than a failure.
    if (const Json* list = platform::listOfObjectsAt(reply, listKey)) regions.assign(list->begin(), list->end());
    return regions;
}

std::variant<Store::Stores, std::string> Store::mapAllStoresReply(const Json& reply) {
    return listedStoresReply(reply, true);
}

std::variant<Store::Stores, std::string> Store::mapNearestLocationsReply(const Json& reply) {
    return listedStoresReply(reply, false);
}

std::variant<Store::Stores, std::string> Store::mapStoresWithPincodeReply(const Json& reply) {
    auto reading = Reading::codeAndMessage(reply, "MessageCode", "Message");
    if (!reading) return SERVER_ERROR;
    // Unlike listed stores, an empty failure message here becomes SERVER_ERROR.
    if (!Reading::codeIs(reading->code, kStoresSuccess)) return Reading::messageOrServerError(std::move(reading->message));
    // A missing or mixed "Stores" still succeeds here, per the tests.
    return Reading::recordsAt(reply, "Stores", pincodeStore);
}

}  // namespace vantorell
