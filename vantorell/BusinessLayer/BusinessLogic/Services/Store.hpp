#pragma once

#include <string>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/LocationBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The merchant's address geography (countries, states, cities) from the developer API and its
/// stores from the front API. Every operation calls exactly one of its callbacks, once, on a
/// library thread; failureMessage receives the server's "Message" or SERVER_ERROR. Ids, the pin
/// code and the coordinates go out as one path segment or query value each.
class Store : public BaseBL {
public:
    using Stores = std::vector<Ref<LocationBO>>;

    /// successMessage receives the whole reply object.
    void getAllCountries(Callback<Json> successMessage, Callback<std::string> failureMessage);
    /// successMessage receives the reply's "State" objects as they came (none when there is no
    /// such list).
    void getAllStatesByCountryId(const std::string& countryId, Callback<std::vector<Json>> successMessage,
                                 Callback<std::string> failureMessage);
    /// successMessage receives the reply's "City" objects as they came (none when there is no
    /// such list).
    void getAllCitiesByStateId(const std::string& stateId, Callback<std::vector<Json>> successMessage,
                               Callback<std::string> failureMessage);

    /// Every store of the merchant, one record each, in reply order.
    void getAllStores(Callback<Stores> successMessage, Callback<std::string> failureMessage);
    /// The stores that serve a pin code (none when the reply lists none).
    void getStoresWithPincode(const std::string& strPinCode, Callback<Stores> successMessage,
                              Callback<std::string> failureMessage);
    /// The stores nearest to a position.
    void getNearestLocations(const std::string& latitude, const std::string& logitute,
                             Callback<Stores> successMessage, Callback<std::string> failureMessage);

    /// Maps a countries reply: "messageCode" the text of 1004 gives the whole reply.
    static std::variant<Json, std::string> mapCountriesReply(const Json& reply);
    /// Maps a states or cities reply; `listKey` is "State" or "City".
    static std::variant<std::vector<Json>, std::string> mapRegionsReply(const Json& reply, std::string_view listKey);
    /// Maps an all-stores reply: "MessageCode" the text of 200 and "Stores" a list of objects.
    static std::variant<Stores, std::string> mapAllStoresReply(const Json& reply);
    /// As mapAllStoresReply, but the stores carry no location code.
    static std::variant<Stores, std::string> mapNearestLocationsReply(const Json& reply);
    /// Maps a pin-code reply: code 200 is success, with the stores when "Stores" lists them.
    static std::variant<Stores, std::string> mapStoresWithPincodeReply(const Json& reply);
};

}  // namespace vantorell
